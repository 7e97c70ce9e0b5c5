#include "app/hvapi.h"
#include "app/worker.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "notifications/notification.h"
#include "shell/catalogues.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shownitems.h"
#include "simulatorprocess.h"
#include "terminalsandbox.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QQuickItem *findVisibleItem(QQuickItem *item, const std::function<bool(QQuickItem *)> &match)
{
    if (!item || !item->isVisible() || item->opacity() == 0)
        return nullptr;
    if (match(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisibleItem(child, match))
            return found;
    }
    return nullptr;
}

QByteArray failRule(const QJsonObject &rule)
{
    QJsonObject full = rule;
    full.insert(QStringLiteral("path"), QStringLiteral("/rs/ov/attendancelog"));
    full.insert(QStringLiteral("count"), 1);
    return QJsonDocument(full).toJson(QJsonDocument::Compact);
}

} // namespace

// The terminal in German and in English, switched by the portal's configuration as a room's
// setting arrives: every view, the drawer, the registration page with its keyboard, the presence
// choice and each kind of notification, the last ones made in the attendance worker's thread.
// Each state is saved as a picture under the build's artefacts.
class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void viewsFollowLanguage_data();
    void viewsFollowLanguage();
    void notificationsFollowLanguage_data();
    void notificationsFollowLanguage();
    void presenceChoiceFollowsLanguage_data();
    void presenceChoiceFollowsLanguage();
    void localSettingReloadsViews();

private:
    void switchTo(const QString &language, const QJsonObject &settings);
    QQuickItem *root() const { return window->rootObject(); }
    QObject *named(const char *name) const;
    QQuickItem *currentPage() const;
    QVariant evaluate(const QString &expression) const;
    bool shows(const QString &text) const { return showsText(window->contentItem(), text); }
    bool showsMatch(const QRegularExpression &pattern) const;
    QQuickItem *button(const QString &text) const;
    void click(QQuickItem *item);
    bool keyboardBuilt() const;
    void saveScreenshot(const QString &language, const QString &state);

    SimulatorProcess simulator;
    TerminalSandbox terminal;
    std::unique_ptr<Catalogues> catalogues;
    // Runs the worker threads, as the terminal's root does around its windows.
    std::unique_ptr<Terminal> workers;
    std::unique_ptr<QuickWindow> window;
};

void TestLanguage::initTestCase()
{
    QVERIFY(simulator.start());
    // The portal's first answer changes nothing, so that it may come at any time.
    QVERIFY(simulator.control("PUT", "/_sim/config", R"({"locationId": 17})"));
    QVERIFY(terminal.prepare(
        {{"Keycloak/url",
          simulator.url("/auth/realms/accountia/protocol/openid-connect/token").toString()},
         {"Keycloak/clientId", "halvora-demo"},
         {"Keycloak/clientSecret", "demo-secret"},
         {"eventDataUrlTemplate",
          QString("'%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(simulator.url().toString())},
         {"portixUrl", simulator.url().toString()},
         {"defaultView", 0},
         {"hideMouseCursor", false},
         {"locationId", 17},
         {"kalendoLocationId", 3},
         {"attendanceTokenKey", QString::fromLatin1(WorkerRig::TokenKey.toBase64())},
         {"attendanceLogUrl", simulator.url("/rs/ov/attendancelog").toString()},
         {"adsumMode", 0},
         {"adsumLogUrl", simulator.url("/rs/log/v2").toString()},
         {"adsumConfirmTimeout", 30000}}));

    // Start-up's order: the language follows the configuration before any window does.
    catalogues = std::make_unique<Catalogues>(Config::instance());
    catalogues->apply();
    QCOMPARE(catalogues->language(), QStringLiteral("de"));
    Startup::addFonts();
    Startup::registerTypes();
    HVAPI::instance();
    workers = std::make_unique<Terminal>();
    workers->start();
    QTRY_VERIFY_WITH_TIMEOUT(
        !workers->configurationWorker()->credentials()->accessToken().isEmpty(), 10000);
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
    QTRY_VERIFY(HealthState::instance()->snapshot().reader.connected);
}

void TestLanguage::cleanupTestCase()
{
    window.reset();
    workers.reset();
    catalogues.reset();
}

// As the portal's document arrives: applied in the main thread, the views reloaded.
void TestLanguage::switchTo(const QString &language, const QJsonObject &settings)
{
    QJsonObject remote = settings;
    remote.insert(QStringLiteral("language"), language);
    Config::instance()->applyConfiguration(
        QJsonDocument(QJsonObject{{QStringLiteral("settings"), remote}}));
    QCOMPARE(catalogues->language(), language);
    QVERIFY(root());
    QCOMPARE(window->status(), QQuickView::Ready);
    // The keyboard is built in the background after a reload; nothing may meet it half made.
    QTRY_VERIFY_WITH_TIMEOUT(keyboardBuilt(), 30000);
}

QObject *TestLanguage::named(const char *name) const
{
    return root()->findChild<QObject *>(QLatin1String(name));
}

QQuickItem *TestLanguage::currentPage() const
{
    return named("stackView")->property("currentItem").value<QQuickItem *>();
}

QVariant TestLanguage::evaluate(const QString &expression) const
{
    QQmlExpression e(qmlContext(root()), root(), expression);
    return e.evaluate();
}

bool TestLanguage::showsMatch(const QRegularExpression &pattern) const
{
    return findVisibleItem(window->contentItem(), [&pattern](QQuickItem *item) {
        return pattern.match(item->property("text").toString()).hasMatch();
    });
}

QQuickItem *TestLanguage::button(const QString &text) const
{
    return findVisibleItem(window->contentItem(), [&text](QQuickItem *item) {
        return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
    });
}

void TestLanguage::click(QQuickItem *item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

bool TestLanguage::keyboardBuilt() const
{
    const QObject *panel = named("inputPanel");
    return panel && panel->parent() && panel->parent()->property("status").toInt() == 1;
}

void TestLanguage::saveScreenshot(const QString &language, const QString &state)
{
    const QImage image = window->grabWindow();
    QVERIFY(!image.isNull());
    const QString path = QStringLiteral(HV_ARTEFACT_DIR "/language-%1-%2.png").arg(language, state);
    QVERIFY2(image.save(path), qPrintable(path));
}

void TestLanguage::viewsFollowLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("clockDate");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("eventTimes");
    QTest::addColumn<QString>("registerTransponder");
    QTest::addColumn<QString>("scanPrompt");

    QTest::newRow("German") << "de"
                            << "de_DE"
                            << "dddd, d.M.yy"
                            << "Jetzt"
                            << R"(^\d\d:\d\d - \d\d:\d\d Uhr$)"
                            << "Transponder registrieren"
                            << "Bitte scannen Sie Ihren Transponder.";
    QTest::newRow("English") << "en"
                             << "en_GB"
                             << "dddd, d MMMM yyyy"
                             << "Now"
                             << R"(^\d\d:\d\d - \d\d:\d\d$)"
                             << "Register transponder"
                             << "Please scan your transponder.";
}

void TestLanguage::viewsFollowLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, locale);
    QFETCH(QString, clockDate);
    QFETCH(QString, now);
    QFETCH(QString, eventTimes);
    QFETCH(QString, registerTransponder);
    QFETCH(QString, scanPrompt);
    const QLocale shownLocale(locale);

    // The schedule: headings, the day's date over the list and the events' times, 24-hour.
    switchTo(language, {{QStringLiteral("defaultView"), 1}});
    QTRY_VERIFY_WITH_TIMEOUT(shows(now), 10000);
    QTRY_VERIFY(shows(shownLocale.toString(QDate::currentDate(), QLocale::LongFormat)));
    QTRY_VERIFY(showsMatch(QRegularExpression(eventTimes)));
    QVERIFY(!showsMatch(QRegularExpression(QStringLiteral("[AP]M"))));
    saveScreenshot(language, QStringLiteral("lectureroom"));

    // The clock: weekday and month in the language's words, the time on the 24-hour clock.
    switchTo(language, {{QStringLiteral("defaultView"), 0}});
    QObject *date = currentPage()->findChild<QObject *>(QStringLiteral("date"));
    QObject *time = currentPage()->findChild<QObject *>(QStringLiteral("time"));
    QVERIFY(date && time);
    QTRY_COMPARE(date->property("text").toString(),
                 shownLocale.toString(QDate::currentDate(), clockDate));
    QTRY_COMPARE(time->property("text").toString(),
                 shownLocale.toString(QTime::currentTime(), QStringLiteral("H:mm")));
    saveScreenshot(language, QStringLiteral("clock"));

    click(qobject_cast<QQuickItem *>(named("menuButton")));
    QTRY_VERIFY(named("drawer")->property("opened").toBool());
    QCOMPARE(named("registerButton")->property("text").toString(), registerTransponder);
    saveScreenshot(language, QStringLiteral("drawer"));

    click(qobject_cast<QQuickItem *>(named("registerButton")));
    QTRY_COMPARE(currentPage()->objectName(), QStringLiteral("transponderRegistration"));
    QTRY_VERIFY(!named("drawer")->property("visible").toBool());
    QTRY_VERIFY(shows(scanPrompt));
    QVERIFY(shows(registerTransponder));
    saveScreenshot(language, QStringLiteral("registration"));

    // The keyboard takes the layout of the language, as a text field of the page brings it up.
    QCOMPARE(evaluate(QStringLiteral("VirtualKeyboardSettings.locale")).toString(), locale);
    QQmlComponent component(window->engine());
    component.setData("import QtQuick.Controls 2.15\nTextField { width: 600 }", QUrl());
    std::unique_ptr<QQuickItem> field(
        qobject_cast<QQuickItem *>(component.create(qmlContext(currentPage()))));
    QVERIFY2(field, qPrintable(component.errorString()));
    field->setParentItem(currentPage());
    field->forceActiveFocus();
    auto *keyboard = qobject_cast<QQuickItem *>(named("inputPanel"));
    QTRY_VERIFY(keyboard->property("active").toBool());
    QTRY_COMPARE(keyboard->y(), root()->height() - keyboard->height());
    QTRY_COMPARE(evaluate(QStringLiteral("InputContext.locale")).toString(), locale);
    saveScreenshot(language, QStringLiteral("keyboard"));
    field.reset();
    evaluate(QStringLiteral("Qt.inputMethod.hide()"));
    QTRY_VERIFY(!keyboard->property("active").toBool());
    window->reset();
}

void TestLanguage::notificationsFollowLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QByteArray>("transponder");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    const QByteArray slow = failRule({{"delay_ms", 4000}});
    const QByteArray unavailable = failRule({{"status", 503}});
    const QByteArray nonsense = failRule({{"status", 200}, {"body", "<nonsense/>"}});
    const auto info = [](const char *title, const char *message) {
        return failRule(
            {{"status", 200},
             {"body", QString::fromUtf8(Kalendo::answer(QByteArray(), "INFO", title, message))}});
    };

    QTest::newRow("German loading")
        << "de" << slow << QByteArray("0000A001") << int(Notification::LOADING) << "Anwesenheit"
        << "Anwesenheit wird erfasst...";
    QTest::newRow("German confirmation")
        << "de" << QByteArray() << QByteArray("12345678") << int(Notification::CONFIRMATION)
        << "Jane Doe" << QString();
    QTest::newRow("German warning")
        << "de" << unavailable << QByteArray("0000A002") << int(Notification::WARNING)
        << "Anwesenheit"
        << "Vorübergehender Fehler. Deine Anwesenheitsbuchung wurde aber";
    QTest::newRow("German error") << "de" << nonsense << QByteArray("0000A003")
                                  << int(Notification::ERR) << "Anwesenheit"
                                  << "Anwesenheit konnte nicht erfasst werden.";
    QTest::newRow("German info") << "de" << info("Hinweis", "Der Raum schließt um 20 Uhr.")
                                 << QByteArray("0000A004") << int(Notification::INFO) << "Hinweis"
                                 << "Der Raum schließt um 20 Uhr.";
    QTest::newRow("English loading")
        << "en" << slow << QByteArray("0000A011") << int(Notification::LOADING) << "Attendance"
        << "Logging attendance...";
    QTest::newRow("English confirmation")
        << "en" << QByteArray() << QByteArray("DEADBEEF") << int(Notification::CONFIRMATION)
        << "Max Mustermann" << QString();
    QTest::newRow("English warning") << "en" << unavailable << QByteArray("0000A012")
                                     << int(Notification::WARNING) << "Attendance"
                                     << "A temporary error occurred.";
    QTest::newRow("English error")
        << "en" << nonsense << QByteArray("0000A013") << int(Notification::ERR) << "Attendance"
        << "Failed to log your attendance.";
    QTest::newRow("English info") << "en" << info("Notice", "The room closes at 8 pm.")
                                  << QByteArray("0000A014") << int(Notification::INFO) << "Notice"
                                  << "The room closes at 8 pm.";
}

// The worker thread translates a notification's texts when it makes it, so the first one after
// a switch already speaks the new language.
void TestLanguage::notificationsFollowLanguage()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, rule);
    QFETCH(QByteArray, transponder);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);

    switchTo(language,
             {{QStringLiteral("attendanceEnabled"), true}, {QStringLiteral("adsumMode"), 0}});
    QVERIFY(simulator.control("POST", "/_sim/reset", QByteArray()));
    if (!rule.isEmpty())
        QVERIFY(simulator.control("POST", "/_sim/fail", rule));
    terminal.reader.write(transponder + "\r");
    // The worker sets type, title and message one after the other, each a queued call.
    QTRY_VERIFY_WITH_TIMEOUT(newestNotification() && newestNotification()->type() == kind &&
                                 newestNotification()->title() == title &&
                                 newestNotification()->message().startsWith(message),
                             10000);
    QVERIFY2(newestNotification()->message().startsWith(message),
             qPrintable(newestNotification()->message()));
    QTRY_VERIFY(shows(title));
    saveScreenshot(language, QStringLiteral("notification-%1").arg(kind));
}

void TestLanguage::presenceChoiceFollowsLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("transponder");
    QTest::addColumn<QString>("querying");
    QTest::addColumn<QString>("arrive");
    QTest::addColumn<QString>("leave");

    QTest::newRow("German") << "de" << QByteArray("ABCDEF12") << "Status wird abgefragt..."
                            << "Kommen"
                            << "Gehen";
    QTest::newRow("English") << "en" << QByteArray("12345678") << "Querying status..."
                             << "Arrive"
                             << "Leave";
}

void TestLanguage::presenceChoiceFollowsLanguage()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, transponder);
    QFETCH(QString, querying);
    QFETCH(QString, arrive);
    QFETCH(QString, leave);

    switchTo(language,
             {{QStringLiteral("attendanceEnabled"), false}, {QStringLiteral("adsumMode"), 1}});
    QVERIFY(simulator.control("POST", "/_sim/reset", QByteArray()));
    // The status answer comes late enough to see the query on screen.
    QVERIFY(simulator.control(
        "POST", "/_sim/fail",
        R"({"path": "/rs/log/v2", "method": "GET", "delay_ms": 1500, "count": 1})"));
    terminal.reader.write(transponder + "\r");
    QTRY_VERIFY(shows(querying));
    QTRY_VERIFY_WITH_TIMEOUT(button(arrive) && button(leave), 10000);
    saveScreenshot(language, QStringLiteral("presence"));
}

// Set here rather than by the portal, the language reloads the views all the same.
void TestLanguage::localSettingReloadsViews()
{
    switchTo(QStringLiteral("de"), {{QStringLiteral("defaultView"), 0}});
    QPointer<QQuickItem> before = root();
    Config::instance()->setLanguage(QStringLiteral("en"));
    QCOMPARE(catalogues->language(), QStringLiteral("en"));
    QTRY_VERIFY(before.isNull());
    QTRY_COMPARE(
        currentPage()->findChild<QObject *>(QStringLiteral("date"))->property("text"),
        QVariant(QLocale(QLocale::English, QLocale::UnitedKingdom)
                     .toString(QDate::currentDate(), QStringLiteral("dddd, d MMMM yyyy"))));
    QCOMPARE(named("registerButton")->property("text").toString(),
             QStringLiteral("Register transponder"));
    Config::instance()->setLanguage(QStringLiteral("de"));
    QTRY_COMPARE(named("registerButton")->property("text").toString(),
                 QStringLiteral("Transponder registrieren"));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestLanguage>(argc, argv);
}

#include "tst_language.moc"
