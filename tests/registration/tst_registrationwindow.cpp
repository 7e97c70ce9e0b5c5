/*
 * Runs one long scenario in which the real window, the attendance worker and a simulator process
 * work together. The set-up starts the simulator first, because its address goes into the
 * settings, and the window last. The test finds items by object name, presses them through the X
 * server and then checks both what the window shows and which requests the simulator recorded.
 * Config, HVAPI and HealthState are shared by the whole process, so the test uses them to change
 * settings and to see the state of the scan while everything runs. The steps build on each other
 * and cannot be reordered.
 */
#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "messagecapture.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shownitems.h"
#include "simulatorprocess.h"
#include "terminalsandbox.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

// A person registers a new transponder at the terminal, against the simulator: drawer, page,
// scan on a pseudo-terminal reader, the QR code, the login form typed on the on-screen keyboard
// with real pointer clicks (xdotool on the key positions), a rejected and an accepted login, the
// idle reset, and the next scan of the same transponder logged as attendance again.
namespace {

// The same eight characters go to the reader and into the path of the expected status request, so
// an identifier changed on the way would not be found there.
const QString Tid = QStringLiteral("0BADF00D");
// Never sent anywhere but to the simulator, and must never reach the log.
const QString WrongPassword = QStringLiteral("geheimnis");

} // namespace

class TestRegistrationWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void registerWithQrCodeAndKeyboard();

private:
    QQuickItem *named(const QString &name) const;
    QQuickItem *key(const std::function<bool(QQuickItem *)> &match) const;
    QQuickItem *letterKey(QChar letter) const;
    QQuickItem *enterKey() const;
    bool pointerClick(QQuickItem *item);
    void typeOnKeyboard(const QString &fieldName, const QString &text);
    void waitForKeyboard();
    void screenshot(const QString &state);

    // Members are destroyed in reverse order, so the simulator and the sandbox outlast the workers
    // and the window that use them.
    SimulatorProcess simulator;
    TerminalSandbox terminal;
    // Runs the worker threads, as the terminal's root does around its windows.
    std::unique_ptr<Terminal> workers;
    std::unique_ptr<QuickWindow> window;
    // Stays null when initTestCase fails early, which is why cleanupTestCase tests it.
    std::unique_ptr<MessageCapture> log;
};

void TestRegistrationWindow::initTestCase()
{
    // The simulator gets the same key that goes into the terminal's settings below, so that both
    // sides work with one key.
    QVERIFY(simulator.start(
        {QStringLiteral("--token-key"), QString::fromLatin1(WorkerRig::TokenKey.toBase64())}));
    // In a Qt date format, text in single quotes is copied as it stands. Without the quotes,
    // letters such as h, d and s in the address would be taken for parts of the time; only
    // yyyy-MM-dd is left to be filled in.
    QVERIFY(terminal.prepare(
        {{QStringLiteral("eventDataUrlTemplate"),
          QStringLiteral("'%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(simulator.url().toString())},
         {QStringLiteral("attendanceTokenKey"),
          QString::fromLatin1(WorkerRig::TokenKey.toBase64())}}));
    Config *config = Config::instance();
    config->setAttendanceLogUrl(simulator.url(QStringLiteral("/rs/ov/attendancelog")));
    config->setAdsumMode(0);
    config->setPortixUrl(simulator.url());
    config->setDefaultView(Config::DefaultView);
    config->setHideMouseCursor(false);
    config->setRefreshInterval(3600);
    // Long enough that the idle reset does not interrupt the registration; the test lowers it once
    // it wants the reset.
    config->setInactivityTimeout(60);
    // Both ways are on and the QR code is preferred, so the scan leads to the code first and the
    // keyboard button leads on to the login form.
    config->setTpRegModeQR(true);
    config->setTpRegModeVK(true);
    config->setPreferredTpRegMode(Config::TpRegQR);
    QVERIFY(terminal.startUp());

    // A token from the simulator's token endpoint, as the Keycloak client would announce it.
    const QString accessToken = simulator.accessToken();
    // Without a token the bearerValid checks would fail much later and hide the cause.
    QVERIFY(!accessToken.isEmpty());
    HVAPI::instance()->setAccessToken(accessToken);

    // Begins before the workers and the window exist, so their messages from the first one on fall
    // under the password check at the end.
    log = std::make_unique<MessageCapture>();
    workers = std::make_unique<Terminal>();
    workers->startAttendance();
    window = std::make_unique<QuickWindow>();
    window->reload();
    window->showOrRestore();
    // The clicks go to real screen positions, so the window has to be on the screen before the
    // first of them.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->rootObject());
}

void TestRegistrationWindow::cleanupTestCase()
{
    // Window and workers end while the capture still runs, so what they log on the way out is
    // checked too.
    window.reset();
    workers.reset();
    if (log) {
        // The lines are copied and the capture ended before the checks, because a failing QVERIFY2
        // leaves the function at once.
        const QStringList lines = log->all();
        log.reset();
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(WrongPassword), qPrintable(line));
            // The accepted password is the same word as the user name and so cannot be searched
            // for. The quoted key finds a logged JSON body whichever password it holds.
            QVERIFY2(!line.contains(QLatin1String("\"password\"")), qPrintable(line));
        }
    }
}

QQuickItem *TestRegistrationWindow::named(const QString &name) const
{
    // Searches the tree anew at each call, so a QTRY loop around it notices items that appear or
    // vanish meanwhile. Null means there is no such item now.
    return findItem(window->contentItem(),
                    [&name](QQuickItem *item) { return item->objectName() == name; });
}

QQuickItem *TestRegistrationWindow::key(const std::function<bool(QQuickItem *)> &match) const
{
    // Looks only inside the keyboard panel and takes an item for a key if it has a property of
    // that name. Keys that are not on screen are passed over, since they could not be clicked.
    // Callers wait for the panel first.
    return findItem(named(QStringLiteral("inputPanel")), [&match](QQuickItem *item) {
        return item->property("key").isValid() && onScreen(item) && match(item);
    });
}

QQuickItem *TestRegistrationWindow::letterKey(QChar letter) const
{
    // The comparison minds the case: a does not match a key showing A. The texts typed here
    // therefore use lower-case letters only.
    return key([letter](QQuickItem *item) {
        return item->property("text").toString() == QString(letter);
    });
}

QQuickItem *TestRegistrationWindow::enterKey() const
{
    return key([](QQuickItem *item) { return item->property("key").toInt() == Qt::Key_Return; });
}

// A real pointer click through the X server at the item's centre, as a finger would press.
bool TestRegistrationWindow::pointerClick(QQuickItem *item)
{
    if (!item || !onScreen(item)) {
        qWarning("the item to click is not on screen");
        return false;
    }
    // Goes from the item to the window to the screen. An unscaled item of 80×60 at (100, 400) has
    // its centre at (140, 430) in the window; with the window at (10, 20), the click goes to (150,
    // 450).
    const QPoint centre = window->mapToGlobal(
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    // With --sync, xdotool waits for the pointer to arrive before it clicks. The call blocks until
    // the program ends and gives a negative number if it could not be started or crashed, so a
    // missing tool also counts as a failed click.
    const int rc = QProcess::execute(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                      QString::number(centre.x()), QString::number(centre.y()),
                                      QStringLiteral("click"), QStringLiteral("1")});
    // No events were handled while xdotool ran; this lets the window take the press and release.
    QTest::qWait(60);
    if (rc != 0)
        qWarning("xdotool ended with %d", rc);
    return rc == 0;
}

void TestRegistrationWindow::waitForKeyboard()
{
    QQuickItem *panel = nullptr;
    // The assignment is repeated at each try, so the panel may be created while this waits.
    QTRY_VERIFY_WITH_TIMEOUT((panel = named(QStringLiteral("inputPanel"))), 10000);
    QTRY_VERIFY(panel->property("active").toBool());
    // A key's position is read once per click, so a panel still moving would be missed. It has
    // arrived when its lower edge meets the window's: with a height of 1080 and a panel of 400, y
    // must be 680.
    QTRY_COMPARE(panel->y(), window->rootObject()->height() - panel->height());
    QTRY_VERIFY(letterKey(QLatin1Char('a')));
}

void TestRegistrationWindow::typeOnKeyboard(const QString &fieldName, const QString &text)
{
    QQuickItem *field = named(fieldName);
    QVERIFY(field);
    // The field is not clicked here. The page, or Enter in the field before, must have given it
    // the focus.
    QTRY_VERIFY(field->hasActiveFocus());
    waitForKeyboard();
    for (int i = 0; i < text.size(); ++i) {
        QVERIFY2(pointerClick(letterKey(text.at(i))), qPrintable(QString(text.at(i))));
        // Waits for each letter before pressing the next, so a lost or doubled key shows at its
        // place: after the second key of demo the field must hold de. The field has to be empty at
        // the start.
        QTRY_COMPARE(field->property("text").toString(), text.left(i + 1));
    }
}

void TestRegistrationWindow::screenshot(const QString &state)
{
    QTest::qWait(700); // the panels fade in over 500 ms
    const QString path = QStringLiteral(HV_ARTEFACT_DIR "/registrationwindow-%1.png").arg(state);
    QVERIFY2(window->grabWindow().save(path), qPrintable(path));
}

void TestRegistrationWindow::registerWithQrCodeAndKeyboard()
{
    QQuickItem *stack = named(QStringLiteral("stackView"));
    QVERIFY(stack);
    QVERIFY(pointerClick(named(QStringLiteral("menuButton"))));
    QQuickItem *drawerButton = named(QStringLiteral("registerButton"));
    QTRY_VERIFY(onScreen(drawerButton));
    // A click while the drawer still slides in may land beside the button.
    QObject *drawer = window->rootObject()->findChild<QObject *>(QStringLiteral("drawer"));
    QVERIFY(drawer);
    QTRY_COMPARE(drawer->property("position").toReal(), 1.0);
    QVERIFY(pointerClick(drawerButton));
    // The start view and the registration page on top of it.
    QTRY_COMPARE(stack->property("depth").toInt(), 2);
    QTRY_VERIFY(named(QStringLiteral("transponderRegistration")));
    // While this is set, a scan goes to the page instead of being logged as attendance.
    QTRY_VERIFY(HVAPI::instance()->scanTransponder());
    // The page fades in with the stack's push transition.
    QTRY_VERIFY(
        showsText(window->contentItem(), QStringLiteral("Bitte scannen Sie Ihren Transponder.")));
    screenshot(QStringLiteral("waiting"));

    // A line written before the worker has opened its reader and dropped what the reader held
    // at the open would be discarded as stale.
    QTRY_VERIFY(HealthState::instance()->snapshot().reader.connected);
    terminal.reader.write(Tid.toLatin1() + "\r");
    QQuickItem *qrCode = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((qrCode = named(QStringLiteral("qrCode"))) && onScreen(qrCode), 10000);
    QTRY_COMPARE(qrCode->property("status").toInt(), 1); // Image.Ready
    // One scan fetches the picture once; a second request would mean that it was loaded twice.
    QCOMPARE(simulator.recordedRequests(QStringLiteral("/iddb/qr/")).size(), 1);
    const QJsonArray statusRequests =
        simulator.recordedRequests(QStringLiteral("/iddb/api/transponder-registration/") + Tid);
    QCOMPARE(statusRequests.size(), 1);
    // The diversion ends with the one scan it was meant for, and that scan was not logged as
    // attendance as well.
    QVERIFY(!HVAPI::instance()->scanTransponder());
    QCOMPARE(simulator.recordedRequests(QStringLiteral("/rs/ov/attendancelog")).size(), 0);
    const QJsonObject status = statusRequests.first().toObject();
    // The simulator's verdict on the access token that initTestCase handed to HVAPI.
    QCOMPARE(status.value(QStringLiteral("bearerValid")).toBool(), true);
    QCOMPARE(status.value(QStringLiteral("headers"))
                 .toObject()
                 .value(QStringLiteral("Accept-Language"))
                 .toString(),
             QStringLiteral("de-DE"));
    screenshot(QStringLiteral("qr-code"));

    QVERIFY(pointerClick(named(QStringLiteral("keyboardButton"))));
    QTRY_VERIFY(onScreen(named(QStringLiteral("usernameField"))));
    typeOnKeyboard(QStringLiteral("usernameField"), QStringLiteral("demo"));
    // Enter in the user name moves the focus to the password, which the next call waits for.
    QVERIFY(pointerClick(enterKey()));
    typeOnKeyboard(QStringLiteral("passwordField"), WrongPassword);
    screenshot(QStringLiteral("login-typed"));
    // In the password field, Enter sends the form.
    QVERIFY(pointerClick(enterKey()));
    QTRY_VERIFY_WITH_TIMEOUT(
        showsText(window->contentItem(), QStringLiteral("Benutzername oder Passwort ist falsch.")),
        10000);
    QCOMPARE(named(QStringLiteral("passwordField"))->property("text").toString(), QString());
    screenshot(QStringLiteral("login-rejected"));

    // This passes only if the rejection also emptied the user name and gave it the focus: with
    // demo left in the field, the first key would give demod instead of d.
    typeOnKeyboard(QStringLiteral("usernameField"), QStringLiteral("demo"));
    QVERIFY(pointerClick(enterKey()));
    typeOnKeyboard(QStringLiteral("passwordField"), QStringLiteral("demo"));
    // The second login is sent with the button, so both ways of sending are covered.
    QVERIFY(pointerClick(named(QStringLiteral("sendButton"))));
    QTRY_VERIFY_WITH_TIMEOUT(showsText(window->contentItem(), QStringLiteral("Dana Demo")), 10000);
    QTRY_VERIFY(showsText(window->contentItem(),
                          QStringLiteral("Der Transponder wurde Ihrem Konto zugeordnet.")));
    const QJsonArray posts =
        simulator.recordedRequests(QStringLiteral("/iddb/api/transponder-registration/"));
    QCOMPARE(posts.size(), 3); // the status and two registrations
    const QJsonObject accepted = posts.last().toObject();
    QCOMPARE(accepted.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(accepted.value(QStringLiteral("bearerValid")).toBool(), true);
    QCOMPARE(QJsonDocument::fromJson(accepted.value(QStringLiteral("body")).toString().toUtf8())
                 .object()
                 .value(QStringLiteral("username"))
                 .toString(),
             QStringLiteral("demo"));
    screenshot(QStringLiteral("registered"));

    // The idle reset takes the page away and stops the diversion of scans.
    Config::instance()->setInactivityTimeout(10);
    // The timeout is 10 seconds, so the wait of 20 leaves room for the reset and the transition.
    QTRY_COMPARE_WITH_TIMEOUT(stack->property("depth").toInt(), 1, 20000);
    QTRY_VERIFY(!named(QStringLiteral("transponderRegistration")));
    QVERIFY(!HVAPI::instance()->scanTransponder());
    // The reset has to put the keyboard away too, or it would cover the start view.
    QTRY_VERIFY(!named(QStringLiteral("inputPanel"))->property("active").toBool());
    screenshot(QStringLiteral("after-reset"));

    // The same transponder again: now the terminal logs attendance for its new holder.
    terminal.reader.write(Tid.toLatin1() + "\r");
    // The count was 0 after the first scan, so this one request belongs to the second.
    QTRY_COMPARE_WITH_TIMEOUT(
        simulator.recordedRequests(QStringLiteral("/rs/ov/attendancelog")).size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(showsText(window->contentItem(), QStringLiteral("Dana Demo")), 10000);
    // Still the three from before: the scan did not go to the registration again.
    QCOMPARE(
        simulator.recordedRequests(QStringLiteral("/iddb/api/transponder-registration/")).size(),
        3);
    QCOMPARE(stack->property("depth").toInt(), 1);
    screenshot(QStringLiteral("attendance"));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestRegistrationWindow>(argc, argv);
}
#include "tst_registrationwindow.moc"
