/*
 * Starts the real program in a private home directory, lets it handle one scan, sends it SIGTERM
 * or SIGINT and checks that it ends in an orderly way. The simulator is started once and serves
 * both rows, while the home directory, notify socket and reader are new for each. The test moves
 * on by polling what the program shows outside: notify messages, its status file, the simulator's
 * recorded requests and the spool directory. After the exit it examines the name cache, the order
 * of the log lines and the last status.
 */
#include "health/healthsnapshot.h"
#include "simulatorprocess.h"
#include "virtualreader.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The program as systemd stops it: build/halvora as a child process on this test's X server,
// with a reader on a real pseudo-terminal, the simulator's services, a notify socket standing in
// for systemd's, and a real signal. A scan first fills the name cache, which only an orderly stop
// writes to its file.
namespace {

// Given both to the simulator at its start and to the settings writer, so that the program and the
// simulator work with the same key.
const QByteArray TokenKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const QString AttendancePath = QStringLiteral("/rs/ov/attendancelog");

// A unix datagram socket that the program's sd_notify messages go to; read on the event loop.
class NotifySocket
{
public:
    // Binding creates the socket file, so the directory must exist and the name must be free. A
    // failure is not reported here but left in bound, which the test checks before starting the
    // program. A path too long for sun_path is cut by qstrncpy.
    explicit NotifySocket(const QString &path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path));
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    }
    ~NotifySocket() { ::close(fd); }

    // Drains what is queued and returns everything received so far. The socket does not block, so
    // recv gives -1 once the queue is empty and the loop ends. Keeping the messages matters
    // because the test polls: one read in an earlier call must still be found later.
    QList<QByteArray> messages()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
            received << QByteArray(buffer, int(n));
        return received;
    }
    // Looks at the start of each message, so a message \"READY=1\" followed by further lines
    // matches, but one carrying it on its second line does not.
    bool has(const QByteArray &prefix)
    {
        const QList<QByteArray> all = messages();
        return std::any_of(all.begin(), all.end(),
                           [&](const QByteArray &m) { return m.startsWith(prefix); });
    }

    bool bound = false;

private:
    int fd = -1;
    QList<QByteArray> received;
};

} // namespace

class TestStopSignal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signalEndsLikeTheQuitKey_data();
    void signalEndsLikeTheQuitKey();
    void cleanup();

private:
    bool writeSettings(const QString &file);
    int lineOf(const QStringList &lines, const QString &start);
    static HealthSnapshot publishedStatus(const QString &file);

    SimulatorProcess simulator;
    // Shared by the rows, so cleanup() must leave it stopped before the next row starts it again.
    QProcess program;
    QByteArray log;
};

void TestStopSignal::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(HV_BINARY_DIR "/halvora")), "build the program first");
    QVERIFY(simulator.start({QStringLiteral("--token-key"), QString::fromLatin1(TokenKey)}));
    // Qt's log goes to standard error by default. Merging it with standard output brings both into
    // log as one stream, in the order written.
    program.setProcessChannelMode(QProcess::MergedChannels);
    connect(&program, &QProcess::readyRead, this, [this] { log += program.readAll(); });
}

void TestStopSignal::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "program log:\n" << log;
    if (program.state() != QProcess::NotRunning) {
        // Reached when a check failed before the program had ended. QProcess refuses to start
        // while its process still runs, so the next row depends on this.
        program.kill();
        program.waitForFinished(5000);
    }
}

// Lets the simulator script write the program's settings and waits for it. The port comes from the
// running simulator, which must therefore be started first. QProcess::execute gives a negative
// value when the script cannot start or crashes, so that counts as failure too.
bool TestStopSignal::writeSettings(const QString &file)
{
    return QProcess::execute(QStringLiteral("python3"),
                             {QStringLiteral(HV_SIMULATOR), QStringLiteral("--write-settings"),
                              file, QStringLiteral("--port"),
                              QString::number(simulator.url().port()),
                              QStringLiteral("--token-key"), QString::fromLatin1(TokenKey)}) == 0;
}

// The status document the program publishes; empty figures while it has none.
HealthSnapshot TestStopSignal::publishedStatus(const QString &file)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return HealthSnapshot();
    // Content that does not parse gives a null document with an empty object, so a poll that comes
    // too early yields empty figures and no error.
    return HealthSnapshot::fromJson(QJsonDocument::fromJson(status.readAll()).object());
}

// Gives the index of the first line with this start, or -1. Matching the start keeps \"Worker
// thread stopped.\" apart from the attendance worker's line, which merely ends in similar words.
int TestStopSignal::lineOf(const QStringList &lines, const QString &start)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(start))
            return i;
    }
    return -1;
}

void TestStopSignal::signalEndsLikeTheQuitKey_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
}

void TestStopSignal::signalEndsLikeTheQuitKey()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QDir dir(home.path());
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QVERIFY(dir.mkpath(QLatin1String(sub)));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The path is the one QSettings forms below XDG_CONFIG_HOME from the organisation and
    // application names.
    QVERIFY(writeSettings(dir.filePath(QStringLiteral("config/Orvenhaus/Halvora2.conf"))));
    NotifySocket notify(dir.filePath(QStringLiteral("notify")));
    QVERIFY(notify.bound);

    VirtualReader reader;
    QVERIFY(reader.open());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    env.insert(QStringLiteral("HV_READER_PORT"), reader.device());
    env.insert(QStringLiteral("NOTIFY_SOCKET"), dir.filePath(QStringLiteral("notify")));
    // Values inherited from the caller could send the spool or the cache elsewhere, or bring in
    // systemd's own settings, and the paths checked below would then be wrong.
    for (const char *unset :
         {"HV_ATTENDANCE_SPOOL_DIR", "HV_ADSUM_SPOOL_DIR", "HV_ATTENDANCE_NAME_CACHE_FILE",
          "RUNTIME_DIRECTORY", "WATCHDOG_USEC"})
        env.remove(QLatin1String(unset));
    program.setProcessEnvironment(env);
    // Without this the second row would find the stop lines of the first.
    log.clear();
    program.start(QStringLiteral(HV_BINARY_DIR "/halvora"), QStringList());
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(notify.has("READY=1"), 60000);
    // The reader counts as connected only once the bytes it held at the open have been dropped:
    // a line written before that is discarded as stale, however soon after the open it came.
    const QString statusFile = dir.filePath(QStringLiteral("runtime/halvora/status.json"));
    QTRY_VERIFY_WITH_TIMEOUT(publishedStatus(statusFile).reader.connected, 30000);
    QCOMPARE(publishedStatus(statusFile).reader.port, reader.device());

    // Jane Doe's transponder; once her answer has come back, its spool file is gone and her name
    // is in the cache in memory only.
    const int before = simulator.recordedRequests(AttendancePath).size();
    reader.write("12345678\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(simulator.recordedRequests(AttendancePath).size() > before, 30000);
    const QDir spool(dir.filePath(QStringLiteral("data/Orvenhaus/Halvora2/spool/attendance")));
    // The request is recorded before the program has dealt with the answer, hence this second
    // wait. The directory must exist as well, since a missing one would also list no files.
    QTRY_VERIFY_WITH_TIMEOUT(spool.exists() && spool.entryList(QDir::Files).isEmpty(), 30000);
    const QString cacheFile =
        dir.filePath(QStringLiteral("cache/Orvenhaus/Halvora2/attendanceNameCache.xml"));
    // Shows that the file found after the exit was written during the stop and not at the scan.
    QVERIFY(!QFile::exists(cacheFile));

    QElapsedTimer stopping;
    stopping.start();
    // Read while the program runs, because processId() is 0 after the end, and kill() with 0 would
    // signal the test's own process group.
    const qint64 pid = program.processId();
    QCOMPARE(::kill(pid_t(pid), signal), 0);
    QVERIFY2(program.waitForFinished(10000), "not ended within 10 s");
    qInfo() << name << "ended the program in" << stopping.elapsed() << "ms";
    // A process killed by the signal itself would be reported as CrashExit, so this shows that the
    // program caught it and returned from main or called exit.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QFile cache(cacheFile);
    QVERIFY2(cache.open(QIODevice::ReadOnly), "name cache not saved");
    QVERIFY(cache.readAll().contains("Jane Doe"));
    QVERIFY(notify.has("STOPPING=1"));

    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'));
    const int stop = lineOf(lines, QStringLiteral("Stopping on ") + name);
    const int attendanceStopped =
        lineOf(lines, QStringLiteral("Attendance worker thread stopped."));
    const int workerStopped = lineOf(lines, QStringLiteral("Worker thread stopped."));
    // A line not found has index -1. As stop must be at least 0 and each later index greater than
    // the one before, a missing line fails the check just like a wrong order.
    QVERIFY(stop >= 0);
    QVERIFY(attendanceStopped > stop);
    QVERIFY(workerStopped > attendanceStopped);
    QVERIFY(!log.contains("terminating"));

    const HealthSnapshot last = publishedStatus(statusFile);
    QVERIFY(last.stoppedAt.isValid());
    // The same pid shows that the final status was written by the process just stopped.
    QCOMPARE(last.pid, pid);
}

QTEST_GUILESS_MAIN(TestStopSignal)

#include "tst_stopsignal.moc"
