/*
 * Checks where Config places its spool directories and name cache file, that an environment
 * variable outranks a stored entry, and that the settings file ends up with mode 0600. Before each
 * row init clears the store and builds a new Config; cleanup then unsets the variables that rows
 * may have set. The executable also serves as its own child process: main looks for a marker
 * argument before QtTest sees the command line. That lets one test observe the exit status and
 * standard error of a process whose spool directory is unusable.
 */
#include "base/config.h"
#include "base/settingstable.h"
#include "configtesting.h"
#include "messagecapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ConfigTesting;

namespace {

const char *const FatalSpoolChildArgument = "--unusable-spool-child";

// Returns 0 when the file cannot be examined, so a missing file never compares equal to the
// expected 0600.
mode_t fileMode(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100600
    // for a regular file becomes 0600.
    return st.st_mode & 07777;
}

// Runs in a child process: asks for the attendance or presence spool directory named by the
// environment, which must end the process.
int requestSpoolDir(const QString &which)
{
    // The child never runs initTestCase, so it has to set the identity itself before
    // Config::instance() is first used.
    setIdentity();
    if (which == QLatin1String("adsum"))
        Config::instance()->adsumSpoolDir();
    else
        Config::instance()->attendanceSpoolDir();
    // The parent searches for this text as proof that the accessor came back, so the two strings
    // must stay the same.
    fputs("spool directory returned\n", stderr);
    return 0;
}

} // namespace

// Where the settings point on the file system, and how the settings file itself is kept.
class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void spoolPaths_data();
    void spoolPaths();
    void environmentWinsOverEntry_data();
    void environmentWinsOverEntry();
    void unusableSpoolDirIsNotFatal_data();
    void unusableSpoolDirIsNotFatal();
    void writesLeaveFileOwnerOnly_data();
    void writesLeaveFileOwnerOnly();
    void openSettingsFileIsTightened();

private:
    std::unique_ptr<Config> config;
    // Shared by all rows and not emptied between them, so tests put their paths under different
    // names.
    QTemporaryDir scratch;
};

void TestConfigFile::initTestCase()
{
    setIdentity();
    QVERIFY(scratch.isValid());
    clearStore();
}

void TestConfigFile::init()
{
    clearStore();
    config = std::make_unique<Config>();
}

// QtTest calls this after failed and skipped rows too, so a variable set by one row does not reach
// the next.
void TestConfigFile::cleanup()
{
    config.reset();
    for (const SettingsTable::Setting &setting : SettingsTable::all()) {
        if (setting.environment)
            qunsetenv(setting.environment);
    }
}

// An empty environment or setting cell means that the source is left unset. The default rows leave
// both unset, and the "wins" rows fill both with different paths to show which one is used.
void TestConfigFile::spoolPaths_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected"); // "@" stands for the scratch directory

    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QTest::newRow("attendance default") << "attendance"
                                        << ""
                                        << "" << data + "/spool/attendance";
    QTest::newRow("attendance setting") << "attendance"
                                        << ""
                                        << "@/set/att"
                                        << "@/set/att";
    QTest::newRow("attendance environment wins") << "attendance"
                                                 << "@/env/att"
                                                 << "@/set/att"
                                                 << "@/env/att";
    QTest::newRow("adsum default") << "adsum"
                                   << ""
                                   << "" << data + "/spool/adsum";
    QTest::newRow("adsum setting") << "adsum"
                                   << ""
                                   << "@/set/ads"
                                   << "@/set/ads";
    QTest::newRow("adsum environment wins") << "adsum"
                                            << "@/env/ads"
                                            << "@/set/ads"
                                            << "@/env/ads";
    QTest::newRow("name cache default") << "nameCache"
                                        << ""
                                        << "" << cache + "/attendanceNameCache.xml";
    QTest::newRow("name cache setting") << "nameCache"
                                        << ""
                                        << "@/names-set/names.xml"
                                        << "@/names-set/names.xml";
    QTest::newRow("name cache environment wins") << "nameCache"
                                                 << "@/names-env/names.xml"
                                                 << "@/names-set/names.xml"
                                                 << "@/names-env/names.xml";
}

void TestConfigFile::spoolPaths()
{
    QFETCH(QString, which);
    QFETCH(QString, environment);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    // Takes its argument by value because replace() edits in place. With a scratch directory
    // /tmp/x, "@/env/att" becomes "/tmp/x/env/att"; the default paths pass through as they are
    // unless they contain an "@".
    const auto resolve = [this](QString s) {
        return s.replace("@", scratch.path());
    };
    const QHash<QString, QPair<const char *, QString>> names = {
        {"attendance", {"HV_ATTENDANCE_SPOOL_DIR", "attendanceSpoolDir"}},
        {"adsum", {"HV_ADSUM_SPOOL_DIR", "adsumSpoolDir"}},
        {"nameCache", {"HV_ATTENDANCE_NAME_CACHE_FILE", "attendanceNameCacheFile"}}};
    const auto name = names.value(which);
    // init has already built config, so the environment rows pass only if the variable is looked
    // up when the accessor is called, not in the constructor.
    if (!environment.isEmpty())
        qputenv(name.first, resolve(environment).toUtf8());
    if (!setting.isEmpty())
        seed({{name.second, resolve(setting)}});

    if (which == "nameCache") {
        const QFileInfo file = config->attendanceNameCacheFile();
        QCOMPARE(file.filePath(), resolve(expected));
        // Asking for the cache file must not create its parent directory. The default path is left
        // out because the user's cache directory may well exist already.
        if (file.filePath().startsWith(scratch.path()))
            QVERIFY(!QFileInfo::exists(file.absolutePath()));
        return;
    }
    const QDir dir = which == "adsum" ? config->adsumSpoolDir() : config->attendanceSpoolDir();
    QCOMPARE(dir.path(), resolve(expected));
    // No test step creates the directories below the scratch path, so for those rows this holds
    // only if the accessor made them, parents included.
    QVERIFY(QFileInfo(dir.path()).isDir());
    QVERIFY(QFileInfo(dir.path()).isWritable());
}

// Each setting with an environment variable: the variable wins over the entry, and an empty
// variable leaves the entry in force.
void TestConfigFile::environmentWinsOverEntry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("variableSet");

    for (const SettingsTable::Setting &setting : SettingsTable::all()) {
        if (!setting.environment)
            continue;
        QTest::addRow("%s from %s", qPrintable(setting.key), setting.environment)
            << setting.key << true;
        QTest::addRow("%s with %s empty", qPrintable(setting.key), setting.environment)
            << setting.key << false;
    }
}

void TestConfigFile::environmentWinsOverEntry()
{
    QFETCH(QString, key);
    QFETCH(bool, variableSet);
    // The key comes from the same table, so the search finds a row. The two iterators come from
    // separate calls, which requires all() to hand out the same container each time.
    const auto row = std::find_if(SettingsTable::all().cbegin(), SettingsTable::all().cend(),
                                  [&](const SettingsTable::Setting &s) { return s.key == key; });
    // The two values differ only in their prefix, so a failed comparison shows which source was
    // used. filePath() merely joins names and creates nothing.
    const QString fromEntry = scratch.filePath("entry-" + key);
    const QString fromEnvironment = scratch.filePath("environment-" + key);
    seed({{key, fromEntry}});
    // A null QByteArray sets the variable to an empty string; it does not remove it. That is the
    // case the "empty" rows need.
    qputenv(row->environment, variableSet ? QFile::encodeName(fromEnvironment) : QByteArray());

    QCOMPARE(get(*config, key).toString(), variableSet ? fromEnvironment : fromEntry);
}

void TestConfigFile::unusableSpoolDirIsNotFatal_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("kind");

    QTest::newRow("attendance below a file") << "attendance"
                                             << "HV_ATTENDANCE_SPOOL_DIR"
                                             << "below-file";
    QTest::newRow("adsum below a file") << "adsum"
                                        << "HV_ADSUM_SPOOL_DIR"
                                        << "below-file";
    QTest::newRow("attendance read-only") << "attendance"
                                          << "HV_ATTENDANCE_SPOOL_DIR"
                                          << "read-only";
}

void TestConfigFile::unusableSpoolDirIsNotFatal()
{
    QFETCH(QString, which);
    QFETCH(QString, variable);
    QFETCH(QString, kind);
    QString path;
    if (kind == "below-file") {
        // A regular file cannot have children, so creating a directory below it fails whatever the
        // user's rights are.
        QFile blocker(scratch.filePath("blocker-" + which));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        path = blocker.fileName() + "/spool";
    } else {
        // Permission bits do not stop root from writing, so the directory would count as writable
        // and the expected message would not appear.
        if (::geteuid() == 0)
            QSKIP("the superuser may write into any directory");
        path = scratch.filePath("read-only");
        QVERIFY(QDir().mkpath(path));
        // Read and execute without write: the directory already exists, so this row exercises the
        // writability check and not the creation step.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    QProcess child;
    // Starts from the inherited environment so that the child keeps what it needs to run, and
    // replaces just the one variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, path);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {FatalSpoolChildArgument, which});
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardError());
    // Logged, and the terminal goes on: its writes into the directory fail on their own.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(
        output.contains(QString("Spool directory \"%1\" could not be created or is not writable.")
                            .arg(QDir::toNativeSeparators(path))),
        qPrintable(output));
    QVERIFY(output.contains("spool directory returned"));
}

void TestConfigFile::writesLeaveFileOwnerOnly_data()
{
    QTest::addColumn<int>("modeBefore"); // 0: no file yet

    QTest::newRow("new file") << 0;
    QTest::newRow("world-readable file") << 0644;
    QTest::newRow("group-writable file") << 0660;
}

void TestConfigFile::writesLeaveFileOwnerOnly()
{
    QFETCH(int, modeBefore);
    const QString path = settingsPath();
    // With mask 022 a newly created file would normally get 0644. A result of 0600 therefore has
    // to come from Config and not from a strict mask in the caller's shell.
    const mode_t oldMask = ::umask(022);
    QFile::remove(path);
    if (modeBefore) {
        seed({{"locationId", 1}});
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(modeBefore)) == 0);
    }

    config->setAttendanceEnabled(false);
    QCOMPARE(fileMode(path), mode_t(0600));

    // The mode is loosened again before each further write, so that every write has to restore
    // 0600 itself and cannot pass on the work of the one before.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    config->setAttendanceEnabled(true);
    QCOMPARE(fileMode(path), mode_t(0600));

    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    config->applyConfiguration(QJsonDocument::fromJson(R"({"locationId": 5})"));
    QCOMPARE(fileMode(path), mode_t(0600));
    ::umask(oldMask);
}

void TestConfigFile::openSettingsFileIsTightened()
{
    // Drops the instance made by init, so that the file is seeded and loosened before the
    // constructor under test opens it.
    config.reset();
    const QString path = settingsPath();
    seed({{"Keycloak/clientSecret", "s3cret-value"}, {"attendanceTokenKey", "k3y-value"}});
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);

    // Must exist before the constructor runs, since the warning is expected from there.
    MessageCapture capture;
    config = std::make_unique<Config>();
    QCOMPARE(fileMode(path), mode_t(0600));
    const QStringList warnings = capture.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(path), qPrintable(warnings.first()));
    // Looks through messages of every severity, not just the one warning, for the stored values.
    for (const QString &message : capture.all()) {
        QVERIFY(!message.contains("s3cret-value"));
        QVERIFY(!message.contains("k3y-value"));
    }

    // The file is at 0600 by now, so opening it a second time has nothing to tighten and must not
    // warn.
    MessageCapture quiet;
    Config again;
    QVERIFY(quiet.messages(QtWarningMsg).isEmpty());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Three arguments are the program, the marker and the directory kind. This has to come before
    // qExec, which would try to read the marker as a test option.
    if (argc == 3 && qstrcmp(argv[1], FatalSpoolChildArgument) == 0)
        return requestSpoolDir(QString::fromLocal8Bit(argv[2]));
    TestConfigFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config_file.moc"
