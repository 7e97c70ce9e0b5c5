#include "app/config.h"
#include "app/hvapi.h"
#include "app/startup.h"
#include "notifications/notification.h"
#include "notifications/notificationbutton.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "window/savedwindowstate.h"
#include "workerwarnings.h"

#include <QAtomicInt>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The program's window as start-up builds it, in a real window: the main page, the service
// keys, the idle reset and the rebuild. Every test must leave the log free of QML complaints.
namespace {

struct LogEntry
{
    QtMsgType type;
    QString category;
    QString text;
};

QMutex logLock;
QList<LogEntry> logEntries;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker locker(&logLock);
        logEntries.append({type, QString::fromLatin1(context.category), text});
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

// Every warning counts: the QML engine, Quick Controls and the font system all complain
// through warnings. The failed schedule downloads are criticals and expected here, and so is
// the keyboard's note that no word-prediction dictionary is installed on this machine.
bool isQmlProblem(const LogEntry &entry)
{
    if (entry.category == QLatin1String("qt.virtualkeyboard.hunspell") ||
        isAttendanceStartWarning(entry.text))
        return false;
    return entry.text.contains(QLatin1String("qrc:/")) || entry.type == QtWarningMsg ||
           entry.type == QtFatalMsg;
}

QStringList takeQmlProblems()
{
    QMutexLocker locker(&logLock);
    QStringList problems;
    for (const LogEntry &entry : qAsConst(logEntries)) {
        if (isQmlProblem(entry))
            problems << entry.text;
    }
    logEntries.clear();
    return problems;
}

QUrl baseUrlOf(QObject *object)
{
    QQmlContext *context = object ? qmlContext(object) : nullptr;
    return context ? context->baseUrl() : QUrl();
}

const QUrl DefaultViewUrl(QStringLiteral("qrc:/qml/views/Default.qml"));
const QUrl RegistrationUrl(QStringLiteral("qrc:/qml/views/TransponderRegistration.qml"));

} // namespace

class TestKioskWindow : public QObject
{
    Q_OBJECT

public:
    TestKioskWindow(TestHttpServer *scheduleServer, QTranslator *catalogue)
        : server(scheduleServer), catalogue(catalogue)
    {}

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void mainPageLoadsCleanly();
    void testNotificationKeyShowsPanel();
    void panelShowsEveryControl();
    void panelTakesManyRandomNotifications();
    void countdownFollowsRemainingTime_data();
    void countdownFollowsRemainingTime();
    void loadingIconTurnsUntilTypeChanges();
    void idleResetReturnsToInitialView();
    void configurationChangeReloadsView();
    void languageChangeRetranslatesViews();
    void keyboardSlidesUpForTextField();
    void pointerKeyFollowsStoreRule();
    void resizeCentered_data();
    void resizeCentered();
    void placementKeys();
    void rebuildKeyCarriesPlacement();
    void quitFromViewClosesWindow();

private:
    void openWindow();
    QQuickItem *root() const { return window->rootObject(); }
    QObject *named(const char *name) const;
    QQuickItem *currentPage() const;
    int stackDepth() const;
    void click(const char *name);
    void saveScreenshot(const QString &state);
    void removeAllNotifications();
    QQuickItem *delegatePart(Notification *n, const char *name) const;

    TestHttpServer *server;
    QTranslator *catalogue;
    std::unique_ptr<QuickWindow> window;
    // Counted on the render thread.
    QAtomicInt framesSwapped;
};

void TestKioskWindow::initTestCase()
{
    QVERIFY(server->isListening());
    previousHandler = qInstallMessageHandler(recordMessage);
    openWindow();
}

void TestKioskWindow::cleanup()
{
    removeAllNotifications();
    QTRY_VERIFY(!named("notifications")->property("visible").toBool());
    const QStringList problems = takeQmlProblems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestKioskWindow::cleanupTestCase()
{
    window.reset();
    qInstallMessageHandler(previousHandler);
}

void TestKioskWindow::openWindow()
{
    window = std::make_unique<QuickWindow>();
    connect(
        window.get(), &QQuickWindow::frameSwapped, this, [this] { framesSwapped.ref(); },
        Qt::DirectConnection);
    window->reload();
    window->showOrRestore();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(window->status(), QQuickView::Ready);
    QVERIFY(root());
}

QObject *TestKioskWindow::named(const char *name) const
{
    QObject *object = root()->findChild<QObject *>(QLatin1String(name));
    if (!object)
        qWarning() << "No object named" << name;
    return object;
}

QQuickItem *TestKioskWindow::currentPage() const
{
    return named("stackView")->property("currentItem").value<QQuickItem *>();
}

int TestKioskWindow::stackDepth() const
{
    return named("stackView")->property("depth").toInt();
}

void TestKioskWindow::click(const char *name)
{
    auto *item = qobject_cast<QQuickItem *>(named(name));
    QVERIFY(item);
    QTRY_VERIFY(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void TestKioskWindow::saveScreenshot(const QString &state)
{
    QTest::qWait(50);
    const QImage image = window->grabWindow();
    QVERIFY(!image.isNull());
    const QString path = QStringLiteral(HV_ARTEFACT_DIR "/kioskwindow-%1.png").arg(state);
    QVERIFY2(image.save(path), qPrintable(path));
}

// The part of the delegate that shows the given notification. The delegates live in the
// panel's item tree, which is not its object tree.
QQuickItem *TestKioskWindow::delegatePart(Notification *n, const char *name) const
{
    QList<QQuickItem *> pending{
        named("notifications")->property("contentItem").value<QQuickItem *>()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (!item)
            continue;
        if (item->objectName() == QLatin1String(name)) {
            for (QQuickItem *owner = item; owner; owner = owner->parentItem()) {
                const QVariant shown = owner->property("notification");
                if (shown.isValid() && shown.value<QObject *>() == n)
                    return item;
            }
        }
        pending << item->childItems();
    }
    return nullptr;
}

void TestKioskWindow::removeAllNotifications()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    while (model->rowCount() > 0)
        model->data(model->index(0), Qt::UserRole).value<Notification *>()->remove();
}

void TestKioskWindow::mainPageLoadsCleanly()
{
    QCOMPARE(window->source(), QUrl(QStringLiteral("qrc:/qml/views/Main.qml")));
    QVERIFY(window->errors().isEmpty());
    QCOMPARE(window->windowState(), Qt::WindowFullScreen);
    QCOMPARE(root()->size(), QSizeF(window->size()));
    QCOMPARE(stackDepth(), 1);
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    QTRY_VERIFY(currentPage()->hasActiveFocus());
    QVERIFY(qobject_cast<QQuickItem *>(named("menuButton"))->isVisible());
    QVERIFY(!named("notifications")->property("visible").toBool());
    QTRY_VERIFY(server->requestCount() >= 1);
    const QLocale german(QLocale::German, QLocale::Germany);
    QObject *time = currentPage()->findChild<QObject *>(QStringLiteral("time"));
    QObject *date = currentPage()->findChild<QObject *>(QStringLiteral("date"));
    QVERIFY(time && date);
    QTRY_COMPARE(time->property("text").toString(),
                 german.toString(QTime::currentTime(), QStringLiteral("H:mm")));
    QTRY_COMPARE(date->property("text").toString(),
                 german.toString(QDate::currentDate(), QStringLiteral("dddd, d.M.yy")));
    // Give late bindings and the first clock tick their chance to complain.
    QTest::qWait(600);
    saveScreenshot(QStringLiteral("default-view"));
}

void TestKioskWindow::testNotificationKeyShowsPanel()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    QCOMPARE(model->length(), 0);

    QTest::keyClick(window.get(), Qt::Key_N,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);

    QCOMPARE(model->length(), 1);
    QObject *panel = named("notifications");
    QVERIFY(panel->property("visible").toBool());
    QTRY_VERIFY(panel->property("opened").toBool());
    saveScreenshot(QStringLiteral("test-notification"));

    QTest::keyClick(window.get(), Qt::Key_M,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(model->length(), 1);

    removeAllNotifications();
    QTRY_VERIFY(!panel->property("visible").toBool());
}

void TestKioskWindow::panelShowsEveryControl()
{
    auto *loading = new Notification(Notification::LOADING, QStringLiteral("Logging attendance..."),
                                     QString(), 0, false, false);
    HVAPI::instance()->addNotification(loading);

    auto *full = new Notification(
        Notification::WARNING,
        QStringLiteral("Presence of a person whose name is long enough to need a second line "
                       "in the title"),
        QStringLiteral("Failed to query your presence status. Please select \"enter\" or "
                       "\"leave\" below. A message this long has to wrap onto further lines, "
                       "and the entry has to grow with it without fighting over its height."),
        8000, true, true);
    full->setConfirmable(true);
    full->setCancelable(true);
    full->appendButton(new NotificationButton(QStringLiteral("qrc:/fa/sign-in.svg"),
                                              QStringLiteral("Arrive"), true));
    auto *leave = new NotificationButton(QStringLiteral("qrc:/fa/sign-out.svg"),
                                         QStringLiteral("Leave"), false);
    leave->setFlashing(true);
    full->appendButton(leave);
    full->emitButtonsChanged();
    HVAPI::instance()->addNotification(full);

    QObject *panel = named("notifications");
    QTRY_VERIFY(panel->property("opened").toBool());
    QTest::qWait(800);
    saveScreenshot(QStringLiteral("notification-controls"));

    removeAllNotifications();
    QTRY_VERIFY(!panel->property("visible").toBool());
}

// Random content reaches layouts that hand-made cases miss (wrapping titles and messages
// beside every combination of controls); the log must stay clean for all of it.
void TestKioskWindow::panelTakesManyRandomNotifications()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    for (int i = 0; i < 25; ++i) {
        QTest::keyClick(window.get(), Qt::Key_N,
                        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QTest::qWait(40);
    }
    QVERIFY(model->length() > 0);
    QTest::qWait(600);
    saveScreenshot(QStringLiteral("many-notifications"));
}

void TestKioskWindow::countdownFollowsRemainingTime_data()
{
    QTest::addColumn<bool>("cancelable");

    QTest::newRow("a tap stops a cancelable countdown") << true;
    QTest::newRow("a tap leaves a fixed countdown alone") << false;
}

void TestKioskWindow::countdownFollowsRemainingTime()
{
    QFETCH(bool, cancelable);
    auto *n = new Notification(Notification::INFO, QStringLiteral("Countdown"), QString(), 6000,
                               cancelable, false);
    HVAPI::instance()->addNotification(n);
    QTRY_VERIFY(named("notifications")->property("opened").toBool());
    QQuickItem *circle = nullptr;
    QTRY_VERIFY((circle = delegatePart(n, "countdown")));
    QTRY_VERIFY(circle->isVisible());
    QCOMPARE(circle->property("maxValue").toDouble(), 6000.0);

    // The circle shows the notification's own remaining time: it may lag by an update step or
    // a busy event loop, but it never drifts away from it.
    for (int second = 1; second <= 3; ++second) {
        QTest::qWait(1000);
        const double shown = circle->property("currentValue").toDouble();
        const int remaining = n->remainingTime();
        QVERIFY2(shown >= remaining && shown - remaining < 250,
                 qPrintable(QStringLiteral("%1 shown, %2 left").arg(shown).arg(remaining)));
    }
    QVERIFY(n->remainingTime() < 3300);

    const QPointF centre = circle->mapToScene(QPointF(circle->width() / 2, circle->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());

    if (cancelable) {
        QCOMPARE(n->timeout(), 0u);
        QVERIFY(n->closable());
        QTRY_VERIFY(!circle->isVisible());
        // A stopped countdown costs nothing: no frame is drawn for it any more.
        QTest::qWait(300);
        framesSwapped.storeRelaxed(0);
        QTest::qWait(1000);
        QVERIFY2(framesSwapped.loadRelaxed() <= 2,
                 qPrintable(QString::number(framesSwapped.loadRelaxed())));
        n->remove();
    } else {
        QCOMPARE(n->timeout(), 6000u);
        QVERIFY(!n->closable());
        QVERIFY(circle->isVisible());
        QSignalSpy removed(n, &Notification::removed);
        QVERIFY(removed.wait(6000));
        QVERIFY(circle->property("currentValue").toDouble() < 250);
    }
    QTRY_VERIFY(!named("notifications")->property("visible").toBool());
}

void TestKioskWindow::loadingIconTurnsUntilTypeChanges()
{
    auto *n = new Notification(Notification::LOADING, QStringLiteral("Logging attendance..."),
                               QString(), 0, false, true);
    HVAPI::instance()->addNotification(n);
    QTRY_VERIFY(named("notifications")->property("opened").toBool());
    QQuickItem *icon = nullptr;
    QTRY_VERIFY((icon = delegatePart(n, "typeIcon")));
    QCOMPARE(icon->property("source").toUrl(), QUrl(QStringLiteral("qrc:/icons/loading.svg")));
    const qreal before = icon->rotation();
    QTRY_VERIFY(!qFuzzyCompare(icon->rotation() + 1, before + 1));

    n->setType(Notification::CONFIRMATION);

    QCOMPARE(icon->rotation(), 0.0);
    QCOMPARE(icon->property("source").toUrl(), QUrl(QStringLiteral("qrc:/icons/confirmation.svg")));
    QTest::qWait(200);
    QCOMPARE(icon->rotation(), 0.0);
    n->remove();
    QTRY_VERIFY(!named("notifications")->property("visible").toBool());
}

void TestKioskWindow::idleResetReturnsToInitialView()
{
    Config::instance()->setInactivityTimeout(10);
    QQuickItem *initialPage = currentPage();

    click("menuButton");
    QObject *drawer = named("drawer");
    QTRY_VERIFY(drawer->property("opened").toBool());
    saveScreenshot(QStringLiteral("drawer"));
    QElapsedTimer sinceLastPress;
    sinceLastPress.start();
    click("registerButton");
    QTRY_COMPARE(stackDepth(), 2);
    QTRY_COMPARE(baseUrlOf(currentPage()), RegistrationUrl);
    QTRY_VERIFY(!drawer->property("visible").toBool());
    QVERIFY(!qobject_cast<QQuickItem *>(named("menuButton"))->isVisible());
    saveScreenshot(QStringLiteral("registration-page"));

    const int inactivityRemaining = HVAPI::instance()->inactivityTimerRemaining();
    QVERIFY2(inactivityRemaining > 8000 && inactivityRemaining <= 10000,
             qPrintable(QString::number(inactivityRemaining)));
    HVAPI::instance()->setScanTransponder(true);
    QVERIFY(QMetaObject::invokeMethod(drawer, "open"));
    QTRY_VERIFY(drawer->property("opened").toBool());
    const int downloadsBefore = server->requestCount();

    QTRY_COMPARE_WITH_TIMEOUT(stackDepth(), 1, 15000);
    QVERIFY2(sinceLastPress.elapsed() >= 9990,
             qPrintable(QString::number(sinceLastPress.elapsed())));
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    QVERIFY(currentPage() != initialPage);
    QVERIFY(!HVAPI::instance()->scanTransponder());
    QTRY_VERIFY(!drawer->property("visible").toBool());
    QCOMPARE(HVAPI::instance()->inactivityTimerRemaining(), -1);
    QTRY_VERIFY(server->requestCount() > downloadsBefore);
    QVERIFY(window->nextRefreshDelay() >= 10000);
    saveScreenshot(QStringLiteral("after-idle-reset"));
}

void TestKioskWindow::configurationChangeReloadsView()
{
    QPointer<QQuickItem> before = root();
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(960, 1100));
    QVERIFY(HVAPI::instance()->inactivityTimerRemaining() > 0);
    const int downloadsBefore = server->requestCount();

    emit Config::instance()->configChanged();

    QTRY_VERIFY(before.isNull());
    QVERIFY(root());
    QCOMPARE(window->status(), QQuickView::Ready);
    QCOMPARE(HVAPI::instance()->inactivityTimerRemaining(), -1);
    QTRY_VERIFY(server->requestCount() > downloadsBefore);
    QCOMPARE(stackDepth(), 1);
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
}

void TestKioskWindow::languageChangeRetranslatesViews()
{
    click("menuButton");
    QObject *drawer = named("drawer");
    QTRY_VERIFY(drawer->property("opened").toBool());
    QObject *button = named("registerButton");
    QCOMPARE(button->property("text").toString(), QStringLiteral("Transponder registrieren"));

    QCoreApplication::removeTranslator(catalogue);
    QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Register transponder"));
    QCoreApplication::installTranslator(catalogue);
    QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Transponder registrieren"));

    QVERIFY(QMetaObject::invokeMethod(drawer, "close"));
    QTRY_VERIFY(!drawer->property("visible").toBool());
}

void TestKioskWindow::keyboardSlidesUpForTextField()
{
    // The keyboard is built in the background after the first frame.
    QQuickItem *keyboard = nullptr;
    QTRY_VERIFY((keyboard = root()->findChild<QQuickItem *>(QStringLiteral("inputPanel"))));
    QCOMPARE(keyboard->y(), root()->height());
    QQmlExpression locale(qmlContext(root()), root(),
                          QStringLiteral("VirtualKeyboardSettings.locale"));
    QCOMPARE(locale.evaluate().toString(), QStringLiteral("de_DE"));

    QQmlComponent component(window->engine());
    component.setData("import QtQuick.Controls 2.15\nTextField { width: 600 }", QUrl());
    std::unique_ptr<QQuickItem> field(
        qobject_cast<QQuickItem *>(component.create(qmlContext(currentPage()))));
    QVERIFY2(field, qPrintable(component.errorString()));
    field->setParentItem(currentPage());
    field->forceActiveFocus();

    QTRY_VERIFY(keyboard->property("active").toBool());
    QTRY_COMPARE(keyboard->y(), root()->height() - keyboard->height());
    QVERIFY(keyboard->height() > 0);
    QCOMPARE(named("stackView")->property("height").toReal(), keyboard->y());
    saveScreenshot(QStringLiteral("keyboard"));

    // Leaving the field, as a tap elsewhere does, hides the keyboard again.
    currentPage()->forceActiveFocus();
    field.reset();
    QTRY_VERIFY(!keyboard->property("active").toBool());
    QTRY_COMPARE(keyboard->y(), root()->height());
    QCOMPARE(named("stackView")->property("height").toReal(), root()->height());
}

void TestKioskWindow::pointerKeyFollowsStoreRule()
{
    Config *config = Config::instance();
    QSettings store;
    QVERIFY(config->hideMouseCursor());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    QTest::keyClick(window.get(), Qt::Key_F12, Qt::ShiftModifier);
    QVERIFY(!config->hideMouseCursor());
    QVERIFY(!QGuiApplication::overrideCursor());
    store.sync();
    QVERIFY(store.contains(QStringLiteral("hideMouseCursor")));
    QCOMPARE(store.value(QStringLiteral("hideMouseCursor")).toBool(), false);

    QTest::keyClick(window.get(), Qt::Key_F12, Qt::ShiftModifier);
    QVERIFY(config->hideMouseCursor());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    store.sync();
    QVERIFY(!store.contains(QStringLiteral("hideMouseCursor")));

    // One override level only: restoring it once shows the pointer again.
    QGuiApplication::restoreOverrideCursor();
    QVERIFY(!QGuiApplication::overrideCursor());
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}

void TestKioskWindow::resizeCentered_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("smaller than the screen is centred")
        << QSize(800, 600) << QRect(560, 300, 800, 600);
    QTest::newRow("larger than the screen is clamped")
        << QSize(2560, 1400) << QRect(0, 0, 1920, 1200);
    QTest::newRow("only the height clamped") << QSize(1000, 4000) << QRect(460, 0, 1000, 1200);
}

void TestKioskWindow::resizeCentered()
{
    QFETCH(QSize, requested);
    QFETCH(QRect, expected);
    if (window->screen()->availableGeometry() != QRect(0, 0, 1920, 1200))
        QSKIP("needs a single 1920 x 1200 screen");

    window->showFullScreen();
    QTRY_COMPARE(window->windowState(), Qt::WindowFullScreen);
    window->resizeCentered(requested.width(), requested.height());

    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->geometry(), expected);
}

void TestKioskWindow::placementKeys()
{
    if (window->screen()->availableGeometry() != QRect(0, 0, 1920, 1200))
        QSKIP("needs a single 1920 x 1200 screen");

    window->showFullScreen();
    QTest::keyClick(window.get(), Qt::Key_F11, Qt::AltModifier);
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->geometry(), QRect(307, 192, 1267, 792));
    saveScreenshot(QStringLiteral("second-screen-placement"));

    QTest::keyClick(window.get(), Qt::Key_F11, Qt::ShiftModifier);
    QTRY_COMPARE(window->geometry(), QRect(0, 0, 1920, 1200));

    // Some platforms bind no key to full screen; the toggle itself is tested either way.
    const QList<QKeySequence> fullScreenKeys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    const auto toggle = [&] {
        if (fullScreenKeys.isEmpty()) {
            window->toggleFullScreen();
            return;
        }
        const int combined = fullScreenKeys.first()[0];
        QTest::keyClick(window.get(), Qt::Key(combined & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    };
    toggle();
    QCOMPARE(window->windowState(), Qt::WindowFullScreen);
    toggle();
    QCOMPARE(window->windowState(), Qt::WindowNoState);
}

void TestKioskWindow::rebuildKeyCarriesPlacement()
{
    window->showNormal();
    window->setGeometry(QRect(100, 80, 1200, 900));
    QTRY_COMPARE(window->geometry(), QRect(100, 80, 1200, 900));
    HVAPI::instance()->addNotification(new Notification(
        Notification::INFO, QStringLiteral("Before the rebuild"), QString(), 0, true, true));
    QTRY_VERIFY(named("notifications")->property("opened").toBool());
    QVERIFY(savedWindowState.isEmpty());

    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier);

    QVERIFY(!window->isVisible());
    QVERIFY(!savedWindowState.isEmpty());
    std::unique_ptr<SavedWindowState> saved = savedWindowState.take();
    QCOMPARE(saved->geometry, QRect(100, 80, 1200, 900));
    QCOMPARE(saved->state, Qt::WindowStates(Qt::WindowNoState));
    savedWindowState.store(*saved);

    window.reset();
    openWindow();

    QVERIFY(savedWindowState.isEmpty());
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->geometry(), QRect(100, 80, 1200, 900));
    QCOMPARE(HVAPI::instance()->notifications()->length(), 0);
    QCOMPARE(stackDepth(), 1);
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    saveScreenshot(QStringLiteral("after-rebuild"));
}

void TestKioskWindow::quitFromViewClosesWindow()
{
    QVERIFY(window->isVisible());
    emit window->engine()->quit();
    QVERIFY(!window->isVisible());
    QVERIFY(savedWindowState.isEmpty());
}

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    // Start-up leaves the loop itself when the window closes; here the test keeps running.
    app.setQuitOnLastWindowClosed(false);
    Startup::setApplicationIdentity();

    TestHttpServer scheduleServer;
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("defaultView"), 0);
        // Schedule downloads go to a local server answering 404, never to the real service.
        settings.setValue(
            QStringLiteral("eventDataUrlTemplate"),
            QStringLiteral("'%1schedule/'yyyy-MM-dd").arg(scheduleServer.url().toString()));
        settings.sync();
    }
    Config::instance();
    Startup::setDefaultLocale();
    QTranslator translator;
    Startup::loadCatalogue(translator);
    Startup::addFonts();
    Startup::registerTypes();
    HVAPI::instance();

    TestKioskWindow test(&scheduleServer, &translator);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kioskwindow.moc"
