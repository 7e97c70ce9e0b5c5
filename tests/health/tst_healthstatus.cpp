/*
 * Checks that health figures come out the same in the JSON status document, in the text and exit
 * code of the status command, and in the Prometheus metrics file. Most tests fill a local
 * HealthState by reports, let a HealthPublisher write the files and read them back; the clock
 * tests at the end call ClockSync directly. Settings and environment variables steer where files
 * go, and they are shared by the whole process. init() therefore resets most of them before every
 * row, and tests that change the metrics setting put it back themselves.
 */
#include "base/config.h"
#include "health/clocksync.h"
#include "health/healthpublisher.h"
#include "health/healthsnapshot.h"
#include "health/healthstate.h"
#include "health/prometheusexport.h"
#include "health/statuscommand.h"
#include "messagecapture.h"
#include "shell/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/stat.h>
#include <sys/timex.h>
#include <utime.h>

// Lets the enumeration be a column type in the table of clockSources(), since QtTest stores and
// fetches the values through QVariant.
Q_DECLARE_METATYPE(ClockSync::Kernel)

// The health figures from the reports of the subsystems to the three things people read: the
// status document, `halvora --status` (text and exit code) and the metrics file.
namespace {

// A recognisable marker that initTestCase() stores as client secret and as token key, so that a
// leak into one of the outputs can be found by searching for it.
const QString Secret = QStringLiteral("sekrit-5d1e");
const QString ReaderPort = QStringLiteral("/dev/rfid-reader");
const QString FullDisk = QStringLiteral(
    "cannot write /var/lib/halvora/spool/.le3cpuu00.Ab12Cd: No space left on device");

// Builds the state of one case from short action names, so each row of the table says what
// happened to the terminal.
void apply(HealthState &state, const QString &action)
{
    // Token times are relative to this moment: a valid token lasts 600 seconds more, an expired
    // one ended 5 seconds ago. Neither can change sides while a row runs. Some actions do not
    // touch the state but write settings, which init() removes again before the next row. An
    // unknown name aborts the run, so a misspelt action cannot pass as a row without effect.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (action == QLatin1String("reader open")) {
        state.readerKind(QStringLiteral("serial"));
        state.readerOpened(ReaderPort);
    } else if (action == QLatin1String("reader gone"))
        state.readerFailed(ReaderPort, QStringLiteral("No such file or directory"));
    else if (action == QLatin1String("schedule ok"))
        state.scheduleRead();
    else if (action == QLatin1String("schedule fails"))
        state.scheduleFailed(QStringLiteral("failed to fetch eventdata: (3) Host not found"));
    else if (action == QLatin1String("token valid"))
        state.tokenValidUntil(now.addSecs(600));
    else if (action == QLatin1String("token expired"))
        state.tokenValidUntil(now.addSecs(-5));
    else if (action == QLatin1String("token refused"))
        state.tokenFailed(QStringLiteral("Network or HTTP error: Host requires authentication; "
                                         "OAuth error \"invalid_client\""));
    else if (action == QLatin1String("configuration ok"))
        state.configurationFetched();
    else if (action == QLatin1String("attendance accepted"))
        state.attendanceAccepted();
    else if (action == QLatin1String("attendance write fails"))
        state.spoolWriteFailed(QStringLiteral("attendance"), FullDisk);
    else if (action == QLatin1String("attendance written"))
        state.spoolFileWritten(QStringLiteral("attendance"));
    else if (action == QLatin1String("adsum write fails"))
        state.spoolWriteFailed(QStringLiteral("adsum"), FullDisk);
    else if (action == QLatin1String("adsum written"))
        state.spoolFileWritten(QStringLiteral("adsum"));
    else if (action == QLatin1String("adsum rewritten"))
        state.spoolFileRewritten(QStringLiteral("adsum"));
    else if (action.startsWith(QLatin1String("spool cap ")))
        QSettings().setValue(QStringLiteral("spoolFileCap"), action.section(' ', 2).toInt());
    else if (action == QLatin1String("portal over plain http"))
        QSettings().setValue(QStringLiteral("portixUrl"),
                             QStringLiteral("http://portal.example.org"));
    else if (action == QLatin1String("closed network"))
        QSettings().setValue(QStringLiteral("credentialsOverPlainHttp"), true);
    else
        qFatal("unknown action %s", qPrintable(action));
}

// Fills a spool directory with count files whose age starts at ageSecs and grows by one second per
// file, so the last one is the oldest. With 3 files and 7230 seconds the ages are 7230, 7231 and
// 7232 seconds. A count of 0 creates nothing.
void makeSpoolFiles(const QString &dir, int count, qint64 ageSecs)
{
    const time_t when = time(nullptr) - ageSecs;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QStringLiteral("/req%1").arg(i);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<attendance/>");
        // Closed before the time is set, because buffered data written afterwards would give the
        // file a new modification time.
        file.close();
        const struct utimbuf times = {when - i, when - i};
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
}

// A file that is missing or cannot be opened gives an empty array, so the caller's check on the
// content fails and shows what was expected.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Follows a dotted path through nested objects and arrays. For "spools.0.files" it takes the
// member spools, then element 0 of that array, then the member files. A missing member or an index
// beyond the end gives an undefined value and no error, and further steps from there stay
// undefined.
QJsonValue at(const QJsonObject &root, const QString &path)
{
    QJsonValue v = root;
    for (const QString &key : path.split(QLatin1Char('.')))
        v = v.isArray() ? v.toArray().at(key.toInt()) : v.toObject().value(key);
    return v;
}

// Turns a value into the form used in the expectation tables. Null and undefined both become
// "null", so "credentialsWithheld.0=null" also holds for an empty list. Numbers are printed with
// six significant digits, which is enough for the small file counts compared here; the process id
// is compared separately as an integer.
QString shown(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toDouble());
    if (v.isNull() || v.isUndefined())
        return QStringLiteral("null");
    return v.toString();
}

} // namespace

class TestHealthStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statesReachEveryReader_data();
    void statesReachEveryReader();
    void writesOnlyWhenSomethingChanged();
    void documentIsReadableByAllAndMetricsOnlyWhenConfigured();
    void metricsFileLocation_data();
    void metricsFileLocation();
    void statusOfTheProcess_data();
    void statusOfTheProcess();
    void freeClockIsReportedAndWarnedOnce();
    void kernelClockState_data();
    void kernelClockState();
    void clockSources_data();
    void clockSources();

private:
    QString statusPath() const { return runtime->path() + QStringLiteral("/status.json"); }
    QString metricsPath() const
    {
        return textfiles->path() + QLatin1Char('/') + QLatin1String(PrometheusExport::FileName);
    }
    // Runs the status command in this process, returns its exit code and adds its output to the
    // end of text.
    int runStatus(const QString &path, QString *text);

    // Held by pointer so that init() can replace a directory with a new, empty one; the old one is
    // deleted with its contents. The directory for the metrics lives for the whole run, so init()
    // removes the file in it instead.
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QTemporaryDir> textfiles;
    std::unique_ptr<QTemporaryDir> attendanceSpool;
    std::unique_ptr<QTemporaryDir> adsumSpool;
};

// The settings are cleared and written once for all tests, before Config is first asked for its
// instance.
void TestHealthStatus::initTestCase()
{
    Startup::setApplicationIdentity();
    textfiles = std::make_unique<QTemporaryDir>();
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("prometheusTextfileDir"), textfiles->path());
    settings.setValue(QStringLiteral("Keycloak/clientSecret"), Secret);
    settings.setValue(QStringLiteral("attendanceTokenKey"), Secret);
    settings.sync();
    Config::instance();
}

// Every case starts with an empty runtime directory and empty spools.
void TestHealthStatus::init()
{
    // QtTest calls init() before each row of a table, not once per test function, so no row sees
    // the files or the spool settings of the one before.
    runtime = std::make_unique<QTemporaryDir>();
    attendanceSpool = std::make_unique<QTemporaryDir>();
    adsumSpool = std::make_unique<QTemporaryDir>();
    QSettings().remove(QStringLiteral("spoolFileCap"));
    QSettings().remove(QStringLiteral("portixUrl"));
    QSettings().remove(QStringLiteral("credentialsOverPlainHttp"));
    QFile::remove(metricsPath());
    // Set again every time because the directories are new, and because metricsFileLocation() may
    // have unset the first variable.
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime->path()));
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(attendanceSpool->path()));
    qputenv("HV_ADSUM_SPOOL_DIR", QFile::encodeName(adsumSpool->path()));
}

int TestHealthStatus::runStatus(const QString &path, QString *text)
{
    QTextStream out(text);
    const int code = StatusCommand::run(out, path);
    out.flush();
    return code;
}

void TestHealthStatus::statesReachEveryReader_data()
{
    // Each row lists the reports in order, the number of old files in the attendance spool, the
    // exit code, and what each output must show. problems is compared as a whole list, so its
    // order counts. document holds "path=value" entries, textLines holds parts of the text, and
    // metrics holds the beginnings of lines.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("oldSpoolFiles");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QStringList>("document");
    QTest::addColumn<QStringList>("textLines");
    QTest::addColumn<QStringList>("metrics");

    // The least that makes the terminal healthy. An accepted request is not part of it: rows
    // further down are healthy without one.
    const QStringList allWell = {"reader open", "schedule ok", "token valid", "configuration ok"};

    // Spool 0 in the document is attendance and spool 1 is adsum. A metrics entry that ends in a
    // space asks for a sample with some value, which is how timestamps are matched without knowing
    // them.
    QTest::newRow("all well") << (allWell + QStringList{"attendance accepted"}) << 0 << 0
                              << QStringList()
                              << QStringList{"healthy=true",
                                             "reader.connected=true",
                                             "reader.kind=serial",
                                             "reader.port=/dev/rfid-reader",
                                             "spools.0.name=attendance",
                                             "spools.0.files=0",
                                             "spools.0.oldestFile=null",
                                             "requests.lastPresenceAccepted=null"}
                              << QStringList{"State:",    "healthy",           "Reader:",
                                             "connected", "Spool attendance:", "0 files"}
                              << QStringList{"halvora_healthy 1",
                                             "halvora_problems 0",
                                             "halvora_info{version=\"0.8.0\"} 1",
                                             "halvora_reader_connected{kind=\"serial\","
                                             "port=\"/dev/rfid-reader\",required=\"true\"} 1",
                                             "halvora_spool_files{spool=\"attendance\"} 0",
                                             "halvora_spool_files{spool=\"adsum\"} 0",
                                             "halvora_last_accepted_request_timestamp_seconds{"
                                             "kind=\"attendance\"} "};

    // The reader was open before it failed, so its kind and port are still shown next to the
    // error, and the metric keeps its labels while its value falls to 0.
    QTest::newRow("reader gone")
        << QStringList{"reader open", "schedule ok", "token valid", "configuration ok",
                       "reader gone"}
        << 0 << 1 << QStringList{"reader not connected: No such file or directory"}
        << QStringList{"healthy=false", "reader.connected=false",
                       "reader.lastError=No such file or directory",
                       "problems.0=reader not connected: No such file or directory"}
        << QStringList{"UNHEALTHY", "serial /dev/rfid-reader, not connected",
                       "Problems:", "  - reader not connected: No such file or directory"}
        << QStringList{"halvora_healthy 0", "halvora_problems 1",
                       "halvora_reader_connected{kind=\"serial\",port=\"/dev/rfid-reader\","
                       "required=\"true\"} 0",
                       "halvora_reader_last_error_timestamp_seconds "};

    // The failure follows a successful read, so both the time of the last success and that of the
    // last error must be exported.
    QTest::newRow("schedule failing")
        << (allWell + QStringList{"schedule fails"}) << 0 << 1
        << QStringList{"schedule failing: failed to fetch eventdata: (3) Host not found"}
        << QStringList{"healthy=false", "schedule.failing=true",
                       "schedule.lastError=failed to fetch eventdata: (3) Host not found"}
        << QStringList{"Schedule:", "last error", "Host not found"}
        << QStringList{"halvora_healthy 0", "halvora_schedule_failing 1",
                       "halvora_schedule_last_success_timestamp_seconds ",
                       "halvora_schedule_last_error_timestamp_seconds "};

    // The files are between 7230 and 7232 seconds old when created, shown as 2 h 0 min. The text
    // would change only at 7260 seconds, which leaves a slow run almost half a minute.
    QTest::newRow("spool with 3 old files")
        << allWell << 3 << 1 << QStringList{"attendance spool: 3 files, oldest 2 h 0 min old"}
        << QStringList{"healthy=false", "spools.0.files=3", "spools.1.files=0"}
        << QStringList{"Spool attendance:", "3 files, oldest 2 h 0 min old"}
        << QStringList{"halvora_healthy 0", "halvora_spool_files{spool=\"attendance\"} 3",
                       "halvora_spool_oldest_file_timestamp_seconds{spool=\"attendance\"} "};

    // Three files with a cap of 3 already count as full. The same files are also old, so the spool
    // yields two problems, the cap before the age.
    QTest::newRow("spool at its cap")
        << (allWell + QStringList{"spool cap 3"}) << 3 << 1
        << QStringList{"attendance spool: 3 files, at its cap of 3, scans are sent live only",
                       "attendance spool: 3 files, oldest 2 h 0 min old"}
        << QStringList{"healthy=false", "spools.0.files=3"} << QStringList{"at its cap of 3"}
        << QStringList{"halvora_healthy 0", "halvora_spool_file_cap{spool=\"attendance\"} 3"};

    const QString withheld = QStringLiteral("bearer token withheld from portixUrl "
                                            "\"http://portal.example.org\": neither https nor "
                                            "this machine");
    QTest::newRow("bearer token withheld")
        << (allWell + QStringList{"portal over plain http"}) << 0 << 1 << QStringList{withheld}
        << QStringList{"healthy=false", "credentialsWithheld.0=" + withheld}
        << QStringList{"Credentials:", "  - " + withheld}
        << QStringList{"halvora_healthy 0", "halvora_problems 1"};
    // The same address as in the row before, but with the setting that permits credentials over
    // plain http: the problem disappears and the list of withheld credentials is empty.
    QTest::newRow("plain http on a closed network")
        << (allWell + QStringList{"portal over plain http", "closed network"}) << 0 << 0
        << QStringList() << QStringList{"healthy=true", "credentialsWithheld.0=null"}
        << QStringList{"Credentials:", "sent where they are needed"}
        << QStringList{"halvora_healthy 1"};

    // The placeholder takes the name of the spool, so that the rows below can expect the same
    // sentence for attendance and for adsum.
    const QString notWritten = "%1 spool: a request could not be written, scans are sent live "
                               "only: " +
                               FullDisk;
    QTest::newRow("spool write failed")
        << (allWell + QStringList{"attendance write fails"}) << 0 << 1
        << QStringList{notWritten.arg("attendance")}
        << QStringList{"healthy=false", "spools.0.writeError=" + FullDisk,
                       "spools.1.writeError=null", "problems.0=" + notWritten.arg("attendance")}
        << QStringList{"UNHEALTHY", "Problems:", "  - " + notWritten.arg("attendance")}
        << QStringList{"halvora_healthy 0", "halvora_problems 1"};
    // The write error is a state and not a history: the next successful write to that spool
    // removes it, and the terminal is healthy again.
    QTest::newRow("a later write clears the failure")
        << (allWell + QStringList{"attendance write fails", "attendance written"}) << 0 << 0
        << QStringList() << QStringList{"healthy=true", "spools.0.writeError=null"}
        << QStringList{"healthy"} << QStringList{"halvora_healthy 1", "halvora_problems 0"};
    QTest::newRow("so does a rewrite")
        << (allWell + QStringList{"adsum write fails", "adsum rewritten"}) << 0 << 0
        << QStringList() << QStringList{"healthy=true", "spools.1.writeError=null"}
        << QStringList{"healthy"} << QStringList{"halvora_healthy 1"};
    // Errors are kept per spool. A successful attendance write says nothing about adsum, so the
    // problem remains.
    QTest::newRow("a write into the other spool does not")
        << (allWell + QStringList{"adsum write fails", "attendance written"}) << 0 << 1
        << QStringList{notWritten.arg("adsum")}
        << QStringList{"healthy=false", "spools.1.writeError=" + FullDisk}
        << QStringList{"  - " + notWritten.arg("adsum")} << QStringList{"halvora_healthy 0"};

    QTest::newRow("token expired")
        << QStringList{"reader open", "schedule ok", "configuration ok", "token expired"} << 0 << 1
        << QStringList{"access token expired"} << QStringList{"healthy=false"}
        << QStringList{"Token:", "valid until"}
        << QStringList{"halvora_healthy 0", "halvora_token_valid_until_timestamp_seconds "};

    const QString refused = QStringLiteral(
        "Network or HTTP error: Host requires authentication; OAuth error \"invalid_client\"");
    // The reason for the refused renewal is appended to the expiry, so there is one problem and
    // not two.
    QTest::newRow("token expired, renewal refused")
        << QStringList{"reader open", "schedule ok", "configuration ok", "token expired",
                       "token refused"}
        << 0 << 1 << QStringList{"access token expired: " + refused}
        << QStringList{"healthy=false", "token.lastError=" + refused}
        << QStringList{"Token:", "; last error ", refused} << QStringList{"halvora_healthy 0"};
    // The refusal comes first here and the valid token after it, which must erase the stored
    // error.
    QTest::newRow("a later token clears the reason")
        << (QStringList{"token refused"} + allWell) << 0 << 0 << QStringList()
        << QStringList{"healthy=true", "token.lastError=null"} << QStringList{"valid until"}
        << QStringList{"halvora_healthy 1"};
}

void TestHealthStatus::statesReachEveryReader()
{
    QFETCH(QStringList, actions);
    QFETCH(int, oldSpoolFiles);
    QFETCH(int, exitCode);
    QFETCH(QStringList, problems);
    QFETCH(QStringList, document);
    QFETCH(QStringList, textLines);
    QFETCH(QStringList, metrics);

    HealthState state;
    for (const QString &action : actions)
        apply(state, action);
    // The 30 seconds on top of two hours keep the age above the full two hours, whatever is lost
    // to rounding.
    makeSpoolFiles(attendanceSpool->path(), oldSpoolFiles, 7200 + 30);
    HealthPublisher publisher(&state);
    // Nothing has been published for this row yet, so this must write. The spool files have to
    // exist by now, because their number and age go into the document.
    QVERIFY(publisher.publish());

    const QByteArray raw = readAll(statusPath());
    const QJsonObject json = QJsonDocument::fromJson(raw).object();
    QVERIFY2(!json.isEmpty(), raw.constData());
    QCOMPARE(HealthSnapshot::fromJson(json).problems, problems);
    QCOMPARE(json.value("pid").toInt(), int(QCoreApplication::applicationPid()));
    for (const QString &expectation : document) {
        // Split at the first equals sign only, so a value may contain further ones.
        const QString path = expectation.section(QLatin1Char('='), 0, 0);
        QCOMPARE(shown(at(json, path)), expectation.section(QLatin1Char('='), 1));
    }

    QString text;
    QCOMPARE(runStatus(statusPath(), &text), exitCode);
    // The search is case sensitive, so an expected "healthy" is not satisfied by "UNHEALTHY".
    for (const QString &part : textLines)
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" not in:\n") + text));

    // Entries must stand at the beginning of a line, either after a newline or at the start of the
    // file. A name that appears in the middle of a comment line does not count.
    const QByteArray prom = readAll(metricsPath());
    for (const QString &line : metrics)
        QVERIFY2(prom.contains('\n' + line.toUtf8()) || prom.startsWith(line.toUtf8()),
                 qPrintable(line + QStringLiteral(" not in:\n") + QString::fromUtf8(prom)));
    // Every sample belongs to a declared family; no sample without a value.
    for (const QByteArray &line : prom.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QVERIFY2(line.startsWith("halvora_") && line.count(' ') >= 1, line.constData());
    }

    // The marker is in the settings throughout, so its absence has to hold in healthy and
    // unhealthy rows alike.
    for (const QByteArray &output : {raw, text.toUtf8(), prom})
        QVERIFY(!output.contains(Secret.toUtf8()));
}

// publish() returns true when it wrote and false when the figures were the same as last time. The
// file's modification time confirms that a false result left the document untouched.
void TestHealthStatus::writesOnlyWhenSomethingChanged()
{
    HealthState state;
    apply(state, QStringLiteral("reader open"));
    HealthPublisher publisher(&state);
    QVERIFY(publisher.publish());
    const QDateTime firstWrite = QFileInfo(statusPath()).lastModified();
    QVERIFY(!publisher.publish());
    // Time passes, so that a write now would give the file a new time.
    QTest::qWait(20);
    QVERIFY(!publisher.publish());
    QCOMPARE(QFileInfo(statusPath()).lastModified(), firstWrite);

    apply(state, QStringLiteral("reader gone"));
    QVERIFY(publisher.publish());
    QVERIFY(!publisher.publish());

    // No report goes to the state here: the publisher has to notice the new file by looking into
    // the spool directory itself.
    makeSpoolFiles(adsumSpool->path(), 1, 10);
    QVERIFY(publisher.publish());
    QCOMPARE(HealthSnapshot::fromJson(QJsonDocument::fromJson(readAll(statusPath())).object())
                 .spools.at(1)
                 .files,
             1);
    // A half-written temporary file of the spool is no request.
    QFile hidden(adsumSpool->path() + QStringLiteral("/.req.XXXXXX"));
    QVERIFY(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    QCOMPARE(publisher.current().spools.at(1).files, 1);
}

void TestHealthStatus::documentIsReadableByAllAndMetricsOnlyWhenConfigured()
{
    HealthState state;
    HealthPublisher publisher(&state);
    QVERIFY(publisher.publish());
    // Both files must be readable by owner, group and others, since other users' processes read
    // them: exactly 0644, with no further permission bits.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(statusPath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0644));
    QCOMPARE(::stat(QFile::encodeName(metricsPath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0644));

    // Without the setting no file may appear in the textfile directory, although the schedule
    // report causes a new publication. RUNTIME_DIRECTORY is still set, so the default place is the
    // one metricsFileLocation() checks.
    QSettings settings;
    settings.remove(QStringLiteral("prometheusTextfileDir"));
    settings.sync();
    QFile::remove(metricsPath());
    apply(state, QStringLiteral("schedule ok"));
    QVERIFY(publisher.publish());
    QVERIFY(!QFile::exists(metricsPath()));
    // init() does not restore this setting, and later tests read the metrics from that directory.
    settings.setValue(QStringLiteral("prometheusTextfileDir"), textfiles->path());
    settings.sync();
}

// Under systemd the metrics file needs no setting: it goes next to the status document, where
// the package's link in the node exporter's directory points.
void TestHealthStatus::metricsFileLocation_data()
{
    // expected names the one place where the file may appear: the configured directory, the
    // runtime directory, or none. A configured directory wins in both environments.
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("underSystemd");
    QTest::addColumn<QString>("expected");

    QTest::newRow("configured, under systemd") << true << true << "textfiles";
    QTest::newRow("configured, by hand") << true << false << "textfiles";
    QTest::newRow("default, under systemd") << false << true << "runtime";
    QTest::newRow("default, by hand") << false << false << "none";
}

void TestHealthStatus::metricsFileLocation()
{
    QFETCH(bool, configured);
    QFETCH(bool, underSystemd);
    QFETCH(QString, expected);
    QSettings settings;
    if (!configured)
        settings.remove(QStringLiteral("prometheusTextfileDir"));
    settings.sync();
    const QByteArray userRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Started by hand means no RUNTIME_DIRECTORY. The user's own runtime directory is pointed at
    // the temporary one, so that the test does not write into the real one.
    if (!underSystemd) {
        qunsetenv("RUNTIME_DIRECTORY");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    const QString inRuntime =
        runtime->path() + QLatin1Char('/') + QLatin1String(PrometheusExport::FileName);

    HealthState state;
    // The second argument answers whether the clock is synchronised. A fixed answer keeps the
    // clock of the test machine out of the result.
    HealthPublisher publisher(&state, [] { return true; });
    const bool published = publisher.publish();
    // Environment and setting are restored before the first check, because a failing check returns
    // at once and would leave them changed for the tests that follow.
    qputenv("XDG_RUNTIME_DIR", userRuntime);
    settings.setValue(QStringLiteral("prometheusTextfileDir"), textfiles->path());
    settings.sync();
    QVERIFY(published);
    QCOMPARE(QFile::exists(metricsPath()), expected == QLatin1String("textfiles"));
    QCOMPARE(QFile::exists(inRuntime), expected == QLatin1String("runtime"));
    // A halvora subdirectory of the runtime directory must not receive the metrics either, which
    // matters for the row started by hand without a setting.
    QVERIFY(!QFile::exists(runtime->path() + QStringLiteral("/halvora/") +
                           QLatin1String(PrometheusExport::FileName)));
}

void TestHealthStatus::statusOfTheProcess_data()
{
    // change names what is done to a good document before the command runs again. The @ in an
    // expected text stands for the path of the document, which differs from row to row because
    // init() creates a new directory.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no document") << "remove"
                                 << "Halvora is not running: no status at";
    QTest::newRow("process ended") << "dead pid"
                                   << "not running (process";
    QTest::newRow("stalled") << "stale"
                             << "not responding: status not updated for 10 min";
    // An orderly stop leaves the last document behind; the process may even live on a moment.
    QTest::newRow("stopped in order") << "stopped"
                                      << "stopped 0 s ago (process";
    // Whatever else stands at the name is refused at once, without blocking or filling memory.
    QTest::newRow("a FIFO") << "fifo"
                            << "Unreadable status at @: not a regular file";
    QTest::newRow("a link to /dev/zero") << "link"
                                         << "Unreadable status at @: a symbolic link";
    // 1536 times 1024 times 1024 is 1610612736 bytes, against a limit of 65536.
    QTest::newRow("far too large") << "giant"
                                   << "Unreadable status at @: 1610612736 bytes, more than 65536";
}

void TestHealthStatus::statusOfTheProcess()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);

    HealthState state;
    for (const char *action : {"reader open", "schedule ok", "token valid", "configuration ok"})
        apply(state, QString::fromLatin1(action));
    HealthPublisher publisher(&state);
    QVERIFY(publisher.publish());
    QString text;
    // The untouched document must give exit code 0. Only then does the failure below prove
    // something about the change made to it.
    QCOMPARE(runStatus(statusPath(), &text), 0);

    QJsonObject json = QJsonDocument::fromJson(readAll(statusPath())).object();
    const bool rewrite = change == QLatin1String("dead pid") || change == QLatin1String("stale");
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(statusPath()));
    } else if (change == QLatin1String("fifo")) {
        QVERIFY(QFile::remove(statusPath()));
        // Nobody writes to this FIFO, so an ordinary open for reading would wait for good; the
        // command has to look at the type of the file first.
        QCOMPARE(::mkfifo(QFile::encodeName(statusPath()).constData(), 0644), 0);
    } else if (change == QLatin1String("link")) {
        QVERIFY(QFile::remove(statusPath()));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), statusPath()));
    } else if (change == QLatin1String("giant")) {
        // Extends the file to 1.5 GiB without the test having to write that much data.
        QVERIFY(QFile::resize(statusPath(), 1536LL * 1024 * 1024));
    } else if (change == QLatin1String("stopped")) {
        // The publisher writes the final document itself. The process id in it is that of this
        // test, which is still alive, so the command must go by the recorded stop and not by the
        // process.
        publisher.publishStopped();
    } else if (change == QLatin1String("dead pid")) {
        QProcess gone;
        gone.start(QStringLiteral("true"), QStringList());
        QVERIFY(gone.waitForStarted());
        // The id is read while the process is still known, because QProcess reports 0 once it has
        // seen the end. Waiting afterwards makes sure that the id belongs to no running process
        // when the command looks.
        json.insert(QStringLiteral("pid"), gone.processId());
        QVERIFY(gone.waitForFinished());
    } else {
        // This branch is the "stale" row. 600 seconds in the past gives the 10 min in the expected
        // message, while the process id remains that of a living process.
        json.insert(QStringLiteral("updatedAt"),
                    QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODateWithMs));
    }
    // The block closes the file before the command reads it; otherwise the new content might still
    // be in the buffer.
    if (rewrite) {
        QFile file(statusPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(json).toJson());
    }
    // The command's output is appended to the string, so the text of the first, healthy run has to
    // go.
    text.clear();
    QCOMPARE(runStatus(statusPath(), &text), 1);
    QVERIFY2(text.contains(expected.replace('@', statusPath())), qPrintable(text));
}

// The clock's state is a figure, not a problem: a terminal whose clock runs free still works.
void TestHealthStatus::freeClockIsReportedAndWarnedOnce()
{
    HealthState state;
    for (const char *action : {"reader open", "schedule ok", "token valid", "configuration ok"})
        apply(state, QString::fromLatin1(action));
    bool synchronised = false;
    // The function captures the variable by reference, so the test can change the clock's state
    // between two publications.
    HealthPublisher publisher(&state, [&] { return synchronised; });
    MessageCapture capture;
    // Counts all matching warnings since the capture began, so the expected numbers below are
    // totals: 1, 1, 1 and 2.
    const auto warnings = [&] {
        return capture.messages(QtWarningMsg)
            .filter(QStringLiteral("The system clock is not synchronised"))
            .size();
    };
    // Checks the three outputs for one state of the clock. The exit code is 0 in both states,
    // which is what makes the clock a figure and not a problem.
    const auto expect = [&](const QString &word, const char *metric) {
        const QJsonObject json = QJsonDocument::fromJson(readAll(statusPath())).object();
        QCOMPARE(shown(at(json, QStringLiteral("clock.synchronised"))),
                 QLatin1String(word == QLatin1String("synchronised") ? "true" : "false"));
        QString text;
        QCOMPARE(runStatus(statusPath(), &text), 0);
        // The word must follow the label directly, so "synchronised" does not match a line that
        // says "not synchronised".
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Clock:\\s+") + word + '\n')),
                 qPrintable(text));
        QVERIFY(readAll(metricsPath())
                    .contains(QByteArray("\nhalvora_clock_synchronised ") + metric + '\n'));
    };

    QVERIFY(publisher.publish());
    expect(QStringLiteral("not synchronised"), "0");
    // Further publications in the same state must not repeat the warning.
    for (int i = 0; i < 3; ++i)
        publisher.publish();
    QCOMPARE(warnings(), 1);

    synchronised = true;
    QVERIFY(publisher.publish());
    expect(QStringLiteral("synchronised"), "1");
    QCOMPARE(warnings(), 1);

    // Losing the synchronisation again is a new event, so it is warned about a second time.
    synchronised = false;
    QVERIFY(publisher.publish());
    QCOMPARE(warnings(), 2);
}

void TestHealthStatus::kernelClockState_data()
{
    QTest::addColumn<int>("clockState");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("synchronised");

    // The clock counts as synchronised only if the state is not TIME_ERROR and the STA_UNSYNC bit
    // is clear. The last two rows set one of the two signs each, and either is enough for false. A
    // pending leap second changes nothing.
    QTest::newRow("kept in step") << int(TIME_OK) << int(STA_PLL) << true;
    QTest::newRow("leap second ahead") << int(TIME_INS) << int(STA_PLL | STA_INS) << true;
    QTest::newRow("no time daemon") << int(TIME_ERROR) << int(STA_UNSYNC) << false;
    QTest::newRow("state error alone") << int(TIME_ERROR) << 0 << false;
    QTest::newRow("unsynchronised bit alone") << int(TIME_OK) << int(STA_UNSYNC) << false;
}

void TestHealthStatus::kernelClockState()
{
    QFETCH(int, clockState);
    QFETCH(int, status);
    QFETCH(bool, synchronised);
    QCOMPARE(ClockSync::synchronised(clockState, status), synchronised);
}

// Inside the unit's sandbox the kernel refuses to answer; timesyncd's flag file then decides.
// Where the kernel answers, a stale or missing flag file does not overrule it.
void TestHealthStatus::clockSources_data()
{
    // kernel is the answer of the kernel, flag says what stands at the path of the flag file. The
    // flag matters only in the rows with Refused; in the last two rows it contradicts the kernel
    // and loses.
    QTest::addColumn<ClockSync::Kernel>("kernel");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("synchronised");

    using K = ClockSync::Kernel;
    QTest::newRow("sandbox, timesyncd synchronised") << K::Refused << "file" << true;
    QTest::newRow("sandbox, not synchronised since boot") << K::Refused << "none" << false;
    QTest::newRow("sandbox, flag is a directory") << K::Refused << "directory" << false;
    QTest::newRow("kernel synchronised, other time daemon") << K::Synchronised << "none" << true;
    QTest::newRow("kernel free running, flag from earlier") << K::Unsynchronised << "file" << false;
}

void TestHealthStatus::clockSources()
{
    QFETCH(ClockSync::Kernel, kernel);
    QFETCH(QString, flag);
    QFETCH(bool, synchronised);
    QTemporaryDir run;
    const QString flagFile = run.path() + QStringLiteral("/timesync/synchronized");
    // For "directory" the path of the flag itself becomes a directory, otherwise only its parent
    // is created. The row "none" therefore has the directory but no flag in it.
    QVERIFY(QDir().mkpath(
        flag == QLatin1String("directory") ? flagFile : run.path() + QStringLiteral("/timesync")));
    if (flag == QLatin1String("file")) {
        // The file stays empty: that it exists as a regular file is enough.
        QFile touched(flagFile);
        QVERIFY(touched.open(QIODevice::WriteOnly));
    }
    QCOMPARE(ClockSync::synchronised(kernel, flagFile), synchronised);
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestHealthStatus)
#include "tst_healthstatus.moc"
