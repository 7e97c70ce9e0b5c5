#include "simulatorprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

// The program itself as the terminal runs it: build/halvora as a child process on this test's X
// server, with a home of its own and a settings file that points at the service simulator. Keys
// reach it as a person's would, through the X server's test extension.
namespace {

const QString SchedulePath = QStringLiteral("/rs/ov/hvschedule/");
const QString TokenPath = QStringLiteral("/auth/realms/accountia/protocol/openid-connect/token");
const QString ConfigPath = QStringLiteral("/halvoras/api/config/");

const unsigned long KeyControl = 0xffe3;
const unsigned long KeyF5 = 0xffc2;
const unsigned long KeyQ = 0x0071;

// The few Xlib and XTest calls the test needs, taken from the run-time libraries so that the
// build needs no X development headers.
class XKeyboard
{
public:
    bool open()
    {
        x11.setFileNameAndVersion(QStringLiteral("X11"), 6);
        xtst.setFileNameAndVersion(QStringLiteral("Xtst"), 6);
        if (!x11.load() || !xtst.load())
            return false;
        openDisplay = reinterpret_cast<OpenDisplay>(x11.resolve("XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay>(x11.resolve("XCloseDisplay"));
        rootWindow = reinterpret_cast<RootWindow>(x11.resolve("XDefaultRootWindow"));
        queryPointer = reinterpret_cast<QueryPointer>(x11.resolve("XQueryPointer"));
        keycode = reinterpret_cast<KeysymToKeycode>(x11.resolve("XKeysymToKeycode"));
        flush = reinterpret_cast<Flush>(x11.resolve("XFlush"));
        fakeKey = reinterpret_cast<FakeKey>(xtst.resolve("XTestFakeKeyEvent"));
        if (!openDisplay || !closeDisplay || !rootWindow || !queryPointer || !keycode || !flush ||
            !fakeKey)
            return false;
        display = openDisplay(nullptr);
        return display != nullptr;
    }

    ~XKeyboard()
    {
        if (display)
            closeDisplay(display);
    }

    // The top-level window under the pointer (the program's full-screen window once it is
    // mapped), or 0.
    unsigned long windowUnderPointer()
    {
        unsigned long root = 0, child = 0;
        int rootX, rootY, x, y;
        unsigned int mask;
        queryPointer(display, rootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return child;
    }

    // Presses the keys in order and releases them in reverse, as a person types a chord.
    void chord(const QList<unsigned long> &keysyms)
    {
        for (unsigned long keysym : keysyms)
            fakeKey(display, keycode(display, keysym), 1, 0);
        for (int i = keysyms.size() - 1; i >= 0; --i)
            fakeKey(display, keycode(display, keysyms.at(i)), 0, 0);
        flush(display);
    }

private:
    using OpenDisplay = void *(*)(const char *);
    using CloseDisplay = int (*)(void *);
    using RootWindow = unsigned long (*)(void *);
    using QueryPointer = int (*)(void *, unsigned long, unsigned long *, unsigned long *, int *,
                                 int *, int *, int *, unsigned int *);
    using KeysymToKeycode = unsigned char (*)(void *, unsigned long);
    using Flush = int (*)(void *);
    using FakeKey = int (*)(void *, unsigned int, int, unsigned long);

    QLibrary x11;
    QLibrary xtst;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    RootWindow rootWindow = nullptr;
    QueryPointer queryPointer = nullptr;
    KeysymToKeycode keycode = nullptr;
    Flush flush = nullptr;
    FakeKey fakeKey = nullptr;
    void *display = nullptr;
};

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral("^VmRSS:\\s+(\\d+) kB"),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startsWithItsOwnSettingsAndBothThreads();
    void rebuildKeepsRunningAndQuitEndsCleanly();
    void rebuildsGiveTheirMemoryBack();

private:
    bool writeSettings(const QString &file, int port);
    void startProgram();
    void stopProgram();
    int scheduleDownloads() { return simulator.recordedRequests(SchedulePath).size(); }
    void waitForNewWindow(int downloadsBefore);
    void rebuild();
    void quitAndCheckCleanEnd();
    QStringList logLines();
    int linesStartingWith(const QString &text);

    XKeyboard keyboard;
    std::unique_ptr<QTemporaryDir> home;
    SimulatorProcess simulator;
    QProcess program;
    QByteArray log;
    unsigned long shownWindow = 0;
};

void TestProgram::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(HV_BINARY_DIR "/halvora")), "build the program first");
    QVERIFY2(keyboard.open(), "no X display with the test extension");
    QVERIFY(simulator.start());
    program.setProcessChannelMode(QProcess::MergedChannels);
    connect(&program, &QProcess::readyRead, this, [this] { log += program.readAll(); });
}

// A failed start skips cleanup(), so every start first ends what an earlier one left.
void TestProgram::init()
{
    stopProgram();
    QVERIFY(simulator.control("DELETE", QStringLiteral("/_sim/requests"), QByteArray()));
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    for (const char *dir : {"config", "data", "cache", "runtime"})
        QVERIFY(QDir(home->path()).mkpath(QLatin1String(dir)));
    QFile::setPermissions(home->filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(writeSettings(home->filePath(QStringLiteral("config/Orvenhaus/Halvora2.conf")),
                          simulator.url().port()));
    // The store a program without its name would open. Its services lie on a closed local port:
    // if it were read, nothing would reach the simulator.
    QVERIFY(writeSettings(
        home->filePath(QStringLiteral("config/Unknown Organization/halvora.conf")), 9));
    log.clear();
    shownWindow = 0;
    startProgram();
}

void TestProgram::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "program log:\n" << log;
    stopProgram();
}

void TestProgram::cleanupTestCase()
{
    stopProgram();
}

void TestProgram::stopProgram()
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
    QTRY_COMPARE(keyboard.windowUnderPointer(), 0ul);
}

bool TestProgram::writeSettings(const QString &file, int port)
{
    return QProcess::execute(QStringLiteral("python3"),
                             {QStringLiteral(HV_SIMULATOR), QStringLiteral("--write-settings"),
                              file, QStringLiteral("--port"), QString::number(port)}) == 0;
}

void TestProgram::startProgram()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home->filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    for (const char *name :
         {"HV_ATTENDANCE_SPOOL_DIR", "HV_ADSUM_SPOOL_DIR", "HV_ATTENDANCE_NAME_CACHE_FILE"})
        env.remove(QLatin1String(name));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(HV_BINARY_DIR "/halvora"), QStringList());
    QVERIFY(program.waitForStarted());
    waitForNewWindow(0);
}

// A new window has come up when it has asked for its schedule and is mapped under the pointer,
// ready for keys.
void TestProgram::waitForNewWindow(int downloadsBefore)
{
    const bool downloaded =
        QTest::qWaitFor([&] { return scheduleDownloads() > downloadsBefore; }, 30000);
    QVERIFY2(downloaded, log.constData());
    const bool shown = QTest::qWaitFor(
        [&] {
            const unsigned long window = keyboard.windowUnderPointer();
            return window != 0 && window != shownWindow;
        },
        30000);
    QVERIFY2(shown, log.constData());
    shownWindow = keyboard.windowUnderPointer();
    QCOMPARE(program.state(), QProcess::Running);
}

void TestProgram::rebuild()
{
    const int downloads = scheduleDownloads();
    keyboard.chord({KeyControl, KeyF5});
    waitForNewWindow(downloads);
}

QStringList TestProgram::logLines()
{
    log += program.readAll();
    return QString::fromUtf8(log).split(QLatin1Char('\n'));
}

int TestProgram::linesStartingWith(const QString &text)
{
    const QStringList lines = logLines();
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QString &line) { return line.startsWith(text); }));
}

void TestProgram::quitAndCheckCleanEnd()
{
    keyboard.chord({KeyControl, KeyQ});
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The last window stops the attendance thread, then the controller the configuration
    // thread; neither needs to be terminated.
    const QStringList lines = logLines();
    int attendanceStopped = -1, workerStopped = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(!lines.at(i).contains(QLatin1String("terminating")), qPrintable(lines.at(i)));
        if (lines.at(i).startsWith(QLatin1String("Attendance worker thread stopped.")))
            attendanceStopped = i;
        if (lines.at(i).startsWith(QLatin1String("Worker thread stopped.")))
            workerStopped = i;
    }
    QVERIFY(attendanceStopped >= 0);
    QVERIFY(workerStopped > attendanceStopped);
}

void TestProgram::startsWithItsOwnSettingsAndBothThreads()
{
    // The configuration worker gets a token and the room's settings from the services the
    // settings file names; the window downloads its schedule from there.
    QTRY_VERIFY_WITH_TIMEOUT(!simulator.recordedRequests(ConfigPath).isEmpty(), 30000);
    const QJsonArray tokens = simulator.recordedRequests(TokenPath);
    QVERIFY(!tokens.isEmpty());
    QCOMPARE(tokens.first().toObject().value(QStringLiteral("status")).toInt(), 200);
    const QJsonObject config = simulator.recordedRequests(ConfigPath).first().toObject();
    QCOMPARE(config.value(QStringLiteral("bearerValid")).toBool(), true);
    QCOMPARE(config.value(QStringLiteral("status")).toInt(), 200);
    QVERIFY(scheduleDownloads() >= 1);

    QCOMPARE(linesStartingWith(QStringLiteral("Worker thread started.")), 1);
    QCOMPARE(linesStartingWith(QStringLiteral("Attendance worker thread started.")), 1);
    QVERIFY(!logLines().contains(QStringLiteral("Failed to load translation")));

    quitAndCheckCleanEnd();
}

void TestProgram::rebuildKeepsRunningAndQuitEndsCleanly()
{
    QCOMPARE(linesStartingWith(QStringLiteral("Attendance worker thread started")), 1);

    rebuild();
    if (QTest::currentTestFailed())
        return;
    rebuild();
    if (QTest::currentTestFailed())
        return;

    // A rebuild replaces the window only: both worker threads run on.
    QCOMPARE(linesStartingWith(QStringLiteral("Attendance worker thread started")), 1);
    QCOMPARE(linesStartingWith(QStringLiteral("Attendance worker thread stopped")), 0);
    QCOMPARE(linesStartingWith(QStringLiteral("Worker thread stopped")), 0);
    quitAndCheckCleanEnd();
}

// Every rebuild makes a new engine with all views; what the old one held must go back to the
// system, or a terminal rebuilt now and then grows for months. The start is the terminal after
// its first rebuild, when the caches that every window shares are filled.
void TestProgram::rebuildsGiveTheirMemoryBack()
{
    rebuild();
    if (QTest::currentTestFailed())
        return;
    // The keyboard is built in the background after the first frame; let it settle first.
    QTest::qWait(3000);
    const qint64 before = residentKiB(program.processId());
    QVERIFY(before > 0);
    for (int i = 0; i < 50 && !QTest::currentTestFailed(); ++i)
        rebuild();
    if (QTest::currentTestFailed())
        return;
    // The rebuilt windows' keyboards settle as the first one did before the figure is taken.
    QTest::qWait(3000);
    const qint64 after = residentKiB(program.processId());
    qInfo() << "resident" << before / 1024 << "MiB at start," << after / 1024
            << "MiB after 50 rebuilds";
    QVERIFY2(after - before < 50 * 1024, qPrintable(QString::number((after - before) / 1024)));
    quitAndCheckCleanEnd();
}

QTEST_GUILESS_MAIN(TestProgram)

#include "tst_program.moc"
