#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "scan/scanevents.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shownitems.h"
#include "simulatorprocess.h"
#include "terminalsandbox.h"
#include "window/keyboardreader.h"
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

// A keyboard-emulating reader at the whole terminal, against the simulator: on the registration
// page its burst is the scan the page waits for, and once the login form is shown a burst ends
// up in neither the user name nor the password, while a person's typing does. Keys are events
// with the times a reader or a person types them at; the pointer clicks go through the X server.
namespace {

bool opaque(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (i->opacity() < 1)
            return false;
    }
    return true;
}

} // namespace

class TestKeyboardLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loginForm_data();
    void loginForm();

private:
    QQuickItem *named(const QString &name) const;
    bool pointerClick(QQuickItem *item);
    void type(const QString &keys, int gapMs);

    SimulatorProcess simulator;
    TerminalSandbox terminal;
    // Runs the worker threads, as the terminal's root does around its windows.
    std::unique_ptr<Terminal> workers;
    std::unique_ptr<QuickWindow> window;
    ulong clock = 1000000;
};

void TestKeyboardLogin::initTestCase()
{
    QVERIFY(simulator.start(
        {QStringLiteral("--token-key"), QString::fromLatin1(WorkerRig::TokenKey.toBase64())}));
    QVERIFY(terminal.prepare(
        {{QStringLiteral("eventDataUrlTemplate"),
          QStringLiteral("'%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(simulator.url().toString())},
         {QStringLiteral("attendanceTokenKey"),
          QString::fromLatin1(WorkerRig::TokenKey.toBase64())},
         {QStringLiteral("readerKind"), QStringLiteral("keyboard")}},
        TerminalSandbox::Reader::Keyboard));
    Config *config = Config::instance();
    config->setAttendanceLogUrl(simulator.url(QStringLiteral("/rs/ov/attendancelog")));
    config->setAdsumMode(0);
    config->setPortixUrl(simulator.url());
    config->setDefaultView(Config::DefaultView);
    config->setHideMouseCursor(false);
    config->setRefreshInterval(3600);
    config->setInactivityTimeout(600);
    config->setTpRegModeQR(true);
    config->setTpRegModeVK(true);
    config->setPreferredTpRegMode(Config::TpRegQR);
    QVERIFY(terminal.startUp());
    QCOMPARE(config->readerKind(), Config::ReaderKeyboard);
    // A token from the simulator's token endpoint, as the Keycloak client would announce it.
    const QString accessToken = simulator.accessToken();
    QVERIFY(!accessToken.isEmpty());
    HVAPI::instance()->setAccessToken(accessToken);

    workers = std::make_unique<Terminal>();
    workers->startAttendance();
    window = std::make_unique<QuickWindow>();
    window->reload();
    window->showOrRestore();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->rootObject());

    QVERIFY(pointerClick(named(QStringLiteral("menuButton"))));
    QObject *drawer = window->rootObject()->findChild<QObject *>(QStringLiteral("drawer"));
    QVERIFY(drawer);
    QTRY_COMPARE(drawer->property("position").toReal(), 1.0);
    QVERIFY(pointerClick(named(QStringLiteral("registerButton"))));
    QTRY_VERIFY(HVAPI::instance()->scanTransponder());
    QTRY_VERIFY(
        showsText(window->contentItem(), QStringLiteral("Bitte scannen Sie Ihren Transponder.")));

    // No text field has the focus: the reader's burst is the scan the page waits for.
    type(QStringLiteral("0BADF00D\r"), 5);
    QQuickItem *qrCode = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((qrCode = named(QStringLiteral("qrCode"))) && onScreen(qrCode), 10000);
    QCOMPARE(
        simulator.recordedRequests(QStringLiteral("/iddb/api/transponder-registration/0BADF00D"))
            .size(),
        1);

    QTRY_COMPARE(qrCode->property("status").toInt(), 1); // Image.Ready
    QQuickItem *keyboardButton = nullptr;
    QTRY_VERIFY((keyboardButton = named(QStringLiteral("keyboardButton"))) &&
                onScreen(keyboardButton));
    // The panels slide to the middle and fade in as the QR code joins them; a click on the way
    // may land beside the button.
    QQuickItem *panels = named(QStringLiteral("panels"));
    QQuickItem *page = named(QStringLiteral("transponderRegistration"));
    QVERIFY(panels && page);
    QTRY_COMPARE(panels->x(), (page->width() - panels->width()) / 2);
    QTRY_VERIFY(opaque(keyboardButton));
    QVERIFY(pointerClick(keyboardButton));
    QTRY_VERIFY(onScreen(named(QStringLiteral("usernameField"))));
    QTRY_VERIFY(named(QStringLiteral("usernameField"))->hasActiveFocus());
}

void TestKeyboardLogin::cleanupTestCase()
{
    window.reset();
    workers.reset();
}

QQuickItem *TestKeyboardLogin::named(const QString &name) const
{
    return findItem(window->contentItem(),
                    [&name](QQuickItem *item) { return item->objectName() == name; });
}

// A real pointer click through the X server at the item's centre, as a finger would press.
bool TestKeyboardLogin::pointerClick(QQuickItem *item)
{
    if (!item || !onScreen(item)) {
        qWarning("the item to click is not on screen");
        return false;
    }
    const QPoint centre = window->mapToGlobal(
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    const int rc = QProcess::execute(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                      QString::number(centre.x()), QString::number(centre.y()),
                                      QStringLiteral("click"), QStringLiteral("1")});
    if (rc != 0)
        qWarning("xdotool ended with %d", rc);
    return rc == 0;
}

// Each key is pressed and released at its time; the clock moves on after the keys, so that no
// row's keys count as part of the burst of the row before.
void TestKeyboardLogin::type(const QString &keys, int gapMs)
{
    for (const QChar c : keys) {
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        const QString text = c == QLatin1Char('\r') ? QString() : QString(c);
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, text);
            event.setTimestamp(clock);
            QCoreApplication::sendEvent(window.get(), &event);
        }
        clock += ulong(gapMs);
    }
    clock += 1000;
}

void TestKeyboardLogin::loginForm_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QString>("fieldText");

    const QString user = QStringLiteral("usernameField");
    const QString password = QStringLiteral("passwordField");
    QTest::newRow("reader burst into the user name") << user << "1A2B3C4D\r" << 5 << QString();
    QTest::newRow("reader burst into the password") << password << "1A2B3C4D\r" << 5 << QString();
    QTest::newRow("person typing the user name") << user << "deadbeef" << 120 << "deadbeef";
    QTest::newRow("person typing the password") << password << "c0ffee42" << 120 << "c0ffee42";
}

void TestKeyboardLogin::loginForm()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(int, gapMs);
    QFETCH(QString, fieldText);
    const QStringList fields = {QStringLiteral("usernameField"), QStringLiteral("passwordField")};
    for (const QString &name : fields)
        QVERIFY(QMetaObject::invokeMethod(named(name), "clear"));
    QQuickItem *input = named(field);
    QVERIFY(input);
    if (!input->hasActiveFocus())
        QVERIFY(QMetaObject::invokeMethod(input, "forceActiveFocus"));
    QTRY_VERIFY(input->hasActiveFocus());
    QSignalSpy scans(ScanEvents::instance(), &ScanEvents::lineTyped);

    type(keys, gapMs);
    QTRY_COMPARE(input->property("text").toString(), fieldText);
    // Keys held back go on at most one gap later; past that nothing more is coming.
    QTest::qWait(2 * KeyboardReader::MaxKeyGapMs);
    QCOMPARE(input->property("text").toString(), fieldText);
    QVERIFY(input->hasActiveFocus());
    QCOMPARE(scans.count(), 0);
    for (const QString &name : fields) {
        if (name != field)
            QCOMPARE(named(name)->property("text").toString(), QString());
    }
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestKeyboardLogin>(argc, argv);
}
#include "tst_keyboardlogin.moc"
