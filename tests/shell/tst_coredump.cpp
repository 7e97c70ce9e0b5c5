#include "shell/startup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// The terminal's memory holds the client secret, the token key (Base64 and raw) and bearer
// headers. It makes itself undumpable before it reads a setting, so that a crash leaves no core
// for anyone to read, whatever core limit the machine gives it.
namespace {

// A child process started in a directory of its own, under the largest core limit this process
// may give it, and ended by SIGSEGV.
class CrashingChild
{
public:
    ~CrashingChild()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool start(const QStringList &command, const QString &directory, const QStringList &environment)
    {
        std::vector<QByteArray> env;
        for (const QString &entry : environment)
            env.push_back(entry.toLocal8Bit());
        std::vector<char *> envp;
        for (QByteArray &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<QByteArray> args;
        for (const QString &arg : command)
            args.push_back(QFile::encodeName(arg));
        std::vector<char *> argv;
        for (QByteArray &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const QByteArray dir = QFile::encodeName(directory);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            pid = -1;
        return error == 0;
    }

    // Whether the kernel wrote a core when the child crashed.
    bool crashLeavesCore()
    {
        int status = 0;
        ::kill(pid, SIGSEGV);
        const bool ended = ::waitpid(pid, &status, 0) == pid;
        pid = -1;
        return ended && WIFSIGNALED(status) && WCOREDUMP(status);
    }

private:
    pid_t pid = -1;
};

QStringList environmentWithHome(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("RUNTIME_DIRECTORY"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name :
         {"HV_ATTENDANCE_SPOOL_DIR", "HV_ADSUM_SPOOL_DIR", "HV_ATTENDANCE_NAME_CACHE_FILE"})
        env.remove(QLatin1String(name));
    return env.toStringList();
}

} // namespace

class TestCoreDump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crashedTerminalLeavesNoCore();
    void startUpMakesTheProcessUndumpable();
};

void TestCoreDump::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(HV_BINARY_DIR "/halvora")), "build the program first");
    rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_CORE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_CORE, &limit), 0);
}

void TestCoreDump::crashedTerminalLeavesNoCore()
{
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("config/Orvenhaus")));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
    // Its services lie on a closed local port; the test needs the process, not its services.
    QCOMPARE(QProcess::execute(QStringLiteral("python3"),
                               {QStringLiteral(HV_SIMULATOR), QStringLiteral("--write-settings"),
                                home.filePath(QStringLiteral("config/Orvenhaus/Halvora2.conf")),
                                QStringLiteral("--port"), QStringLiteral("9")}),
             0);
    const QStringList env = environmentWithHome(home.path());

    CrashingChild control;
    QVERIFY(control.start({QStringLiteral("/bin/sleep"), QStringLiteral("60")}, home.path(), env));
    if (!control.crashLeavesCore())
        QSKIP("this machine writes no core of a crashed process (core limit or core_pattern)");

    CrashingChild terminal;
    QVERIFY(terminal.start({QStringLiteral(HV_BINARY_DIR "/halvora")}, home.path(), env));
    // Running with its settings read: the first status document is out.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.filePath(QStringLiteral("runtime/status.json"))),
                             30000);
    QVERIFY(!terminal.crashLeavesCore());
}

// The first step of the start, seen from inside; it also holds where this machine writes no core
// at all.
void TestCoreDump::startUpMakesTheProcessUndumpable()
{
    QCOMPARE(::prctl(PR_GET_DUMPABLE), 1);
    Startup::prepareProcess();
    QCOMPARE(::prctl(PR_GET_DUMPABLE), 0);
}

QTEST_GUILESS_MAIN(TestCoreDump)
#include "tst_coredump.moc"
