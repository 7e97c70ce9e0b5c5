#include "app/hvapi.h"
#include "base/watchdog.h"
#include "clockviewsettings.h"
#include "shell/startup.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QGuiApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The messages to systemd as the real window sends them, received on a notify socket of the
// test's own: READY=1 once the first frame is on the screen, then WATCHDOG=1 pings from the
// user-interface thread, which stop while that thread is blocked.
namespace {

using Clock = std::chrono::steady_clock;

const qint64 WatchdogUsec = 400000; // pings every 200 ms

qint64 msSince(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count();
}

// A unix datagram socket standing in for systemd's, read by a thread of its own so that the
// arrival times stay true while the main thread is blocked.
class FakeNotifySocket : public QThread
{
public:
    struct Message
    {
        Clock::time_point at;
        QByteArray text;
    };

    explicit FakeNotifySocket(const QString &path) : path(path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path));
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        timeval timeout = {0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }

    ~FakeNotifySocket() override
    {
        stopping = true;
        wait();
        ::close(fd);
    }

    bool bound = false;

    QList<Message> messages() const
    {
        QMutexLocker locker(&lock);
        return received;
    }

    QList<Clock::time_point> times(const QByteArray &text) const
    {
        QList<Clock::time_point> result;
        for (const Message &m : messages()) {
            if (m.text == text)
                result << m.at;
        }
        return result;
    }

protected:
    void run() override
    {
        char buffer[4096];
        while (!stopping) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                continue;
            QMutexLocker locker(&lock);
            received.append({Clock::now(), QByteArray(buffer, int(n)).trimmed()});
        }
    }

private:
    QString path;
    int fd = -1;
    std::atomic<bool> stopping{false};
    mutable QMutex lock;
    QList<Message> received;
};

} // namespace

class TestWatchdog : public QObject
{
    Q_OBJECT

public:
    explicit TestWatchdog(FakeNotifySocket *socket) : socket(socket) {}

private slots:
    void silentOutsideSystemd();
    void readyAfterFirstFrameThenPings();
    void pingsStopWhileInterfaceThreadIsBlocked();
    void cleanupTestCase();

private:
    FakeNotifySocket *socket;
    std::unique_ptr<QuickWindow> window;
    // Written on the render thread.
    std::atomic<bool> swapped{false};
    std::atomic<Clock::rep> firstFrame{0};
};

void TestWatchdog::silentOutsideSystemd()
{
    const QByteArray notifySocket = qgetenv("NOTIFY_SOCKET");
    qunsetenv("NOTIFY_SOCKET");
    {
        Watchdog outside;
        QCOMPARE(outside.pingIntervalMs(), 0);
        outside.notifyReady();
    }
    qputenv("NOTIFY_SOCKET", notifySocket);
    // Nothing reaches the socket, checked over a while.
    QTest::qWait(300);
    QVERIFY(socket->messages().isEmpty());
}

void TestWatchdog::readyAfterFirstFrameThenPings()
{
    window = std::make_unique<QuickWindow>();
    connect(
        window.get(), &QQuickWindow::frameSwapped, this,
        [this] {
            if (!swapped.exchange(true))
                firstFrame = Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    QVERIFY(WindowTest::showAsProgram(*window));

    // The terminal names itself the main process with its readiness, so that systemd's stop
    // signal reaches it before the compositor.
    const QByteArray readyMessage =
        "READY=1\nMAINPID=" + QByteArray::number(QCoreApplication::applicationPid());
    QTRY_COMPARE_WITH_TIMEOUT(socket->times(readyMessage).size(), 1, 20000);
    QVERIFY(swapped);
    const Clock::time_point ready = socket->times(readyMessage).first();
    QVERIFY(ready.time_since_epoch().count() >= firstFrame);
    QCOMPARE(Watchdog::instance()->pingIntervalMs(), 200);
    QTRY_VERIFY_WITH_TIMEOUT(socket->times("WATCHDOG=1").size() >= 5, 10000);
    for (const Clock::time_point &ping : socket->times("WATCHDOG=1"))
        QVERIFY(ping >= ready);

    // A rebuilt window's first frame does not announce readiness again. The messages arrive in
    // the order they are sent: once a ping sent after that frame is in, so is any announcement.
    QSignalSpy rebuilt(window.get(), &QQuickWindow::frameSwapped);
    window->reload();
    QVERIFY(rebuilt.wait(20000));
    const Clock::time_point drawn = Clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(socket->times("WATCHDOG=1").last() > drawn, 5000);
    QCOMPARE(socket->times(readyMessage).size(), 1);
}

void TestWatchdog::pingsStopWhileInterfaceThreadIsBlocked()
{
    QVERIFY(window);
    // Pings flow for a while before the interface thread blocks.
    QTest::qWait(300);
    const Clock::time_point blockStart = Clock::now();
    QThread::msleep(1500);
    const Clock::time_point blockEnd = Clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(!socket->times("WATCHDOG=1").isEmpty() &&
                                 socket->times("WATCHDOG=1").last() > blockEnd,
                             5000);

    int during = 0;
    for (const Clock::time_point &ping : socket->times("WATCHDOG=1")) {
        // A ping already on its way when the block began may arrive a moment later.
        if (msSince(blockStart, ping) > 50 && ping < blockEnd)
            ++during;
    }
    QCOMPARE(during, 0);
}

void TestWatchdog::cleanupTestCase()
{
    window.reset();
}

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/notify");
    FakeNotifySocket socket(path);
    if (!socket.bound)
        qFatal("cannot bind the notify socket %s", qPrintable(path));
    socket.start();
    qputenv("NOTIFY_SOCKET", QFile::encodeName(path));
    qputenv("WATCHDOG_USEC", QByteArray::number(WatchdogUsec));

    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Startup::setApplicationIdentity();
    TestHttpServer scheduleServer;
    storeClockViewSettings(scheduleServer.url());
    QTranslator translator;
    if (!WindowTest::startUp(translator))
        qFatal("the catalogue did not load");
    HVAPI::instance();

    TestWatchdog test(&socket);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_watchdog.moc"
