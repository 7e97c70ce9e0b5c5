#include "app/hvapi.h"
#include "app/worker.h"
#include "base/config.h"
#include "net/kcclientcredentials.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shorttimeout.h"
#include "shownitems.h"
#include "simulatorprocess.h"
#include "window/quickwindow.h"
#include "window/savedwindowstate.h"
#include "windowtest.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Every member the portal may send, each set to null: the settings fall back to their
// defaults, so each row of the table below starts from the same system.
QJsonObject allRemoteMembersNull()
{
    QJsonObject settings;
    for (const char *key :
         {"defaultView", "inactivityTimeout", "attendanceEnabled", "attendanceLogUrl", "adsumMode",
          "adsumLogUrl", "adsumGetStatusTimeout", "adsumConfirmTimeout", "adsumNotificationTimeout",
          "tpRegModeQR", "tpRegModeVK", "preferredTpRegMode"})
        settings.insert(QLatin1String(key), QJsonValue::Null);
    return QJsonObject{{"locationId", QJsonValue::Null},
                       {"locationName", QJsonValue::Null},
                       {"kalendoLocationId", QJsonValue::Null},
                       {"settings", settings}};
}

// Members of the row laid over the all-null document; "settings" is merged member by member.
QByteArray rowDocument(const QByteArray &members)
{
    QJsonObject document = allRemoteMembersNull();
    const QJsonObject row = QJsonDocument::fromJson(members).object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.key() != QLatin1String("settings")) {
            document.insert(it.key(), it.value());
            continue;
        }
        QJsonObject settings = document.value(QLatin1String("settings")).toObject();
        const QJsonObject rowSettings = it.value().toObject();
        for (auto member = rowSettings.begin(); member != rowSettings.end(); ++member)
            settings.insert(member.key(), member.value());
        document.insert(QStringLiteral("settings"), settings);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// A getter read in a thread of its own, as the attendance worker reads the attendance and
// presence settings at each scan.
QVariant readInAnotherThread(const std::function<QVariant()> &getter)
{
    QVariant result;
    std::unique_ptr<QThread> reader(QThread::create([&] { result = getter(); }));
    reader->start();
    reader->wait();
    return result;
}

QByteArray portalDocument(const QString &roomName)
{
    return QStringLiteral(R"({"locationName": "%1", "settings": {"defaultView": 0}})")
        .arg(roomName)
        .toUtf8();
}

} // namespace

// The room name on the clock view follows the portal: the configuration worker fetches it with
// a token from the token endpoint, the settings take it, and the window reloads its views.
class TestRemoteConfigView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roomNameFollowsPortal();
    void rebuiltWindowKeepsTheToken();
    void everyRemoteSettingReachesTheRunningSystem_data();
    void everyRemoteSettingReachesTheRunningSystem();

private:
    void startWorker();
    QVariant observe(const QString &observer);
    QVariant evaluateInViews(const QString &expression);
    QQuickItem *root() const { return window->rootObject(); }

    SimulatorProcess simulator;
    QTranslator translator;
    // The five-minute poll shortened, so that a change on the portal shows within the test's
    // patience. Everything else is the product's worker.
    ShortTimeout quickPoll{Timeout::ConfigurationPoll, [](qint64 ms) {
                               return ms == 300000 ? 500 : ms;
                           }};
    QThread workerThread;
    Worker *worker = nullptr;
    std::unique_ptr<QuickWindow> window;
};

void TestRemoteConfigView::initTestCase()
{
    QVERIFY(simulator.start());
    Startup::setApplicationIdentity();
    // A clean store: the room name of an earlier run must not count as the portal's. The file
    // goes before any settings object has read it, since settings objects share what they read.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/Orvenhaus/Halvora2.conf"));
    {
        QSettings settings;
        settings.setValue(
            QStringLiteral("Keycloak/url"),
            simulator.url("/auth/realms/accountia/protocol/openid-connect/token").toString());
        settings.setValue(QStringLiteral("Keycloak/clientId"), QStringLiteral("halvora-demo"));
        settings.setValue(QStringLiteral("Keycloak/clientSecret"), QStringLiteral("demo-secret"));
        settings.setValue(
            QStringLiteral("eventDataUrlTemplate"),
            QStringLiteral("'%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(simulator.url().toString()));
    }
    Config *config = Config::instance();
    config->setPortixUrl(simulator.url());
    config->setDefaultView(Config::DefaultView);
    config->setHideMouseCursor(false);
    QVERIFY(WindowTest::startUp(translator));
    HVAPI::instance();
    QVERIFY(simulator.control("PUT", "/_sim/config", portalDocument(QStringLiteral("Hörsaal A"))));
}

void TestRemoteConfigView::cleanupTestCase()
{
    window.reset();
    workerThread.quit();
    QVERIFY(workerThread.wait(5000));
}

void TestRemoteConfigView::startWorker()
{
    worker = new Worker(Config::instance()->kcSettings());
    Terminal::connectAccessTokens(worker->credentials(), HVAPI::instance());
    worker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(&workerThread, SIGNAL(started()), worker, SLOT(init()));
    workerThread.start();
}

void TestRemoteConfigView::roomNameFollowsPortal()
{
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
    QTRY_VERIFY(showsText(root(), QStringLiteral("Unbekannte Location")));

    startWorker();
    QTRY_VERIFY_WITH_TIMEOUT(showsText(root(), QStringLiteral("Hörsaal A")), 15000);
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/remoteconfig-first.png")));

    QVERIFY(simulator.control("PUT", "/_sim/config", portalDocument(QStringLiteral("Hörsaal B"))));
    QTRY_VERIFY_WITH_TIMEOUT(showsText(root(), QStringLiteral("Hörsaal B")), 15000);
    QVERIFY(!showsText(root(), QStringLiteral("Hörsaal A")));
    QTest::qWait(300); // the reloaded page draws its clock on the following frames
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/remoteconfig-changed.png")));
}

// Ctrl+F5 replaces the window and its engine, but not the API object: the new window must find
// the current token at once and receive the next one too, for the views' own requests.
void TestRemoteConfigView::rebuiltWindowKeepsTheToken()
{
    KCClientCredentials *credentials = worker->credentials();
    QTRY_VERIFY(!HVAPI::instance()->accessToken().isEmpty());
    QPointer<HVAPI> oldApi = HVAPI::instance();

    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier);
    QVERIFY(!savedWindowState.isEmpty());
    window.reset();
    QVERIFY(!oldApi.isNull());
    window = std::make_unique<QuickWindow>();
    window->reload();
    window->showOrRestore();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QString current = credentials->accessToken();
    QVERIFY(!current.isEmpty());
    QCOMPARE(HVAPI::instance()->accessToken(), current);

    QSignalSpy changed(HVAPI::instance(), &HVAPI::accessTokenChanged);
    QVERIFY(simulator.control("DELETE", "/_sim/tokens", QByteArray()));
    credentials->grant();
    QVERIFY(changed.wait(10000));
    QVERIFY(changed.first().first().toString() != current);
    QCOMPARE(HVAPI::instance()->accessToken(), credentials->accessToken());
}

QVariant TestRemoteConfigView::evaluateInViews(const QString &expression)
{
    QQmlExpression qml(window->engine()->rootContext(), root(), expression);
    return qml.evaluate();
}

// What the running system makes of a setting, seen where it takes effect.
QVariant TestRemoteConfigView::observe(const QString &observer)
{
    Config *config = Config::instance();
    if (observer == QLatin1String("inactivity timer after a press")) {
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(960, 1150));
        return (HVAPI::instance()->inactivityTimerRemaining() + 999) / 1000;
    }
    if (observer == QLatin1String("text on screen"))
        return showsText(root(), QStringLiteral("Hörsaal Z"));
    if (observer == QLatin1String("initial page")) {
        auto *stack = root()->findChild<QQuickItem *>(QStringLiteral("stackView"));
        auto *page = qvariant_cast<QQuickItem *>(stack->property("currentItem"));
        if (!page)
            return QVariant();
        return page->property("room").isValid() ? QStringLiteral("LectureRoom.qml")
                                                : QStringLiteral("Default.qml");
    }
    if (observer == QLatin1String("room of the lecture-room page")) {
        auto *stack = root()->findChild<QQuickItem *>(QStringLiteral("stackView"));
        auto *page = qvariant_cast<QQuickItem *>(stack->property("currentItem"));
        auto *room = page ? qvariant_cast<QObject *>(page->property("room")) : nullptr;
        return room ? room->property("name").toString() : QString();
    }
    if (observer == QLatin1String("registration entry in the drawer")) {
        QObject *drawer = root()->findChild<QObject *>(QStringLiteral("drawer"));
        QMetaObject::invokeMethod(drawer, "open");
        const bool shown =
            root()->findChild<QQuickItem *>(QStringLiteral("registerButton"))->isVisible();
        QMetaObject::invokeMethod(drawer, "close");
        return shown;
    }
    // The registration page, opened from the drawer, reads these when it is made.
    if (observer.startsWith(QLatin1String("config.")))
        return evaluateInViews(observer);
    const QHash<QString, std::function<QVariant()>> workerReads = {
        {"locationId",
         [config] {
             return QVariant(config->locationId());
         }},
        {"attendanceEnabled",
         [config] {
             return QVariant(config->attendanceEnabled());
         }},
        {"attendanceLogUrl",
         [config] {
             return QVariant(config->attendanceLogUrl());
         }},
        {"adsumMode",
         [config] {
             return QVariant(int(config->adsumMode()));
         }},
        {"adsumLogUrl",
         [config] {
             return QVariant(config->adsumLogUrl());
         }},
        {"adsumGetStatusTimeout",
         [config] {
             return QVariant(config->adsumGetStatusTimeout());
         }},
        {"adsumConfirmTimeout",
         [config] {
             return QVariant(config->adsumConfirmTimeout());
         }},
        {"adsumNotificationTimeout",
         [config] {
             return QVariant(config->adsumNotificationTimeout());
         }},
    };
    return readInAnotherThread(workerReads.value(observer));
}

// Each setting the portal may change, and the part of the running terminal that has to act on
// the new value without a restart. The attendance and presence settings are read by the
// attendance worker thread at each scan; for them the reader is such a thread.
void TestRemoteConfigView::everyRemoteSettingReachesTheRunningSystem_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("observer");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("inactivityTimeout") << QByteArray(R"({"settings": {"inactivityTimeout": 15}})")
                                       << "inactivity timer after a press" << QVariant(15);
    QTest::newRow("locationName")
        << QByteArray(R"({"locationName": "Hörsaal Z", "settings": {"defaultView": 0}})")
        << "text on screen" << QVariant(true);
    QTest::newRow("defaultView") << QByteArray(R"({"settings": {"defaultView": 0}})")
                                 << "initial page" << QVariant("Default.qml");
    QTest::newRow("kalendoLocationId")
        << QByteArray(R"({"kalendoLocationId": 5})") << "room of the lecture-room page"
        << QVariant("Rechnerlabor 0.12");
    QTest::newRow("tpRegModeQR and tpRegModeVK")
        << QByteArray(R"({"settings": {"tpRegModeQR": false, "tpRegModeVK": false}})")
        << "registration entry in the drawer" << QVariant(false);
    QTest::newRow("tpRegModeQR") << QByteArray(R"({"settings": {"tpRegModeQR": false}})")
                                 << "config.tpRegModeQR" << QVariant(false);
    QTest::newRow("tpRegModeVK") << QByteArray(R"({"settings": {"tpRegModeVK": false}})")
                                 << "config.tpRegModeVK" << QVariant(false);
    QTest::newRow("preferredTpRegMode") << QByteArray(R"({"settings": {"preferredTpRegMode": 0}})")
                                        << "config.preferredTpRegMode" << QVariant(0);
    QTest::newRow("locationId") << QByteArray(R"({"locationId": 23})") << "locationId"
                                << QVariant(23);
    QTest::newRow("attendanceEnabled")
        << QByteArray(R"({"settings": {"attendanceEnabled": false}})") << "attendanceEnabled"
        << QVariant(false);
    QTest::newRow("attendanceLogUrl")
        << QByteArray(R"({"settings": {"attendanceLogUrl": "http://127.0.0.1:9/att"}})")
        << "attendanceLogUrl" << QVariant(QUrl("http://127.0.0.1:9/att"));
    QTest::newRow("adsumMode") << QByteArray(R"({"settings": {"adsumMode": 0}})") << "adsumMode"
                               << QVariant(0);
    QTest::newRow("adsumLogUrl")
        << QByteArray(R"({"settings": {"adsumLogUrl": "http://127.0.0.1:9/log"}})") << "adsumLogUrl"
        << QVariant(QUrl("http://127.0.0.1:9/log"));
    QTest::newRow("adsumGetStatusTimeout")
        << QByteArray(R"({"settings": {"adsumGetStatusTimeout": 1500}})") << "adsumGetStatusTimeout"
        << QVariant(1500);
    QTest::newRow("adsumConfirmTimeout")
        << QByteArray(R"({"settings": {"adsumConfirmTimeout": 9000}})") << "adsumConfirmTimeout"
        << QVariant(9000);
    QTest::newRow("adsumNotificationTimeout")
        << QByteArray(R"({"settings": {"adsumNotificationTimeout": 7000}})")
        << "adsumNotificationTimeout" << QVariant(7000);
}

void TestRemoteConfigView::everyRemoteSettingReachesTheRunningSystem()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, observer);
    QFETCH(QVariant, expected);

    QVERIFY(simulator.control("PUT", "/_sim/config", rowDocument("{}")));
    QTRY_VERIFY_WITH_TIMEOUT(observe(observer) != expected, 15000);

    QVERIFY(simulator.control("PUT", "/_sim/config", rowDocument(members)));
    QTRY_COMPARE_WITH_TIMEOUT(observe(observer), expected, 15000);
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestRemoteConfigView>(argc, argv);
}
#include "tst_remoteconfigview.moc"
