#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthpublisher.h"
#include "health/healthstate.h"
#include "messagecapture.h"
#include "notifications/notification.h"
#include "processmemory.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The queue run: spool files left by earlier requests are sent again, silently, until Kalendo
// takes them; files that can never succeed stay for an operator.
class TestAttendanceQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void filesGoOutInNameOrderAtOnce();
    void runIsDeferredWhileRequestsLive();
    void bigRunIsBoundedAndSendsEachFileOnce();
    void queuedFailureShowsNothing_data();
    void queuedFailureShowsNothing();
    void undeletableFileEndsLogging();
    void scansWhileDownGoOutAfterRestart();
    void unwritableSpoolKeepsTheTerminalRunning();
    void fullSpoolStillSendsLive();
    void spoolAtItsCapSendsLiveOnly();
    void leftoverTemporaryFilesAtStart();
    void refusesWhatIsNoSpoolFile();

private:
    std::unique_ptr<WorkerRig> rig;
    std::unique_ptr<MessageCapture> log;
};

Q_DECLARE_METATYPE(TestHttpResponse)

namespace {

QByteArray isoAgo(int msecs)
{
    return QDateTime::currentDateTime().addMSecs(-msecs).toString(Qt::ISODate).toLatin1();
}

const QString FinalText = QStringLiteral("Failed to log your attendance. Please call on a staff "
                                         "member in charge and ask for instructions.\n\n");

// Makes the directory unwritable: a read-only file system as the superuser, for whom permissions
// do not count, otherwise the directory's permissions.
bool makeUnwritable(SmallFileSystem &fs, const QString &path)
{
    if (fs.mounted())
        return fs.setReadOnly(true);
    return ::geteuid() != 0 &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

QStringList spoolProblems()
{
    HealthPublisher publisher(HealthState::instance());
    return publisher.current().problems.filter(QStringLiteral("spool"));
}

qint64 lagOf(const TestHttpRequest &r)
{
    return Kalendo::element(r.body, "lag").toLongLong();
}

} // namespace

void TestAttendanceQueue::initTestCase()
{
    WorkerRig::prepareSettings();
    QVERIFY(Config::instance());
    QVERIFY(HVAPI::instance());
}

void TestAttendanceQueue::init()
{
    rig = std::make_unique<WorkerRig>();
    log = std::make_unique<MessageCapture>();
}

void TestAttendanceQueue::cleanup()
{
    QVERIFY(rig->stop());
    rig.reset();
    log.reset();
}

void TestAttendanceQueue::cleanupTestCase()
{
    delete HVAPI::instance();
}

void TestAttendanceQueue::filesGoOutInNameOrderAtOnce()
{
    const QByteArray clientTime = isoAgo(90000);
    rig->writeSpoolFile("le3cpuu02", Kalendo::spoolBody(clientTime, 7, 3));
    rig->writeSpoolFile("le3cpuu00", Kalendo::spoolBody(clientTime, 7, 1));
    rig->writeSpoolFile("LE3CPUU01", Kalendo::spoolBody(clientTime, 7, 2));
    rig->writeSpoolFile(".le3cpuu03", Kalendo::spoolBody(clientTime, 7, 4));
    TestHttpResponse slow = Kalendo::xml(Kalendo::answer());
    slow.delayMs = 1000;
    rig->server.setResponse(WorkerRig::AnswerPath, slow);
    const int shownBefore = shownNotifications().size();

    QElapsedTimer clock;
    clock.start();
    rig->start();
    QVERIFY(rig->server.waitForRequests(3));
    QVERIFY2(clock.elapsed() < 1000, "all three are in flight before the first answer");
    QSet<int> connections;
    QList<quint64> tids;
    for (const TestHttpRequest &r : rig->server.requests()) {
        connections.insert(r.connection);
        tids << Kalendo::element(r.body, "transponderId").toULongLong();
        QCOMPARE(Kalendo::tokenProblem(r), QString());
        const qint64 lag = lagOf(r);
        QVERIFY2(lag >= 90000 && lag < 100000, qPrintable(QString::number(lag)));
        QCOMPARE(r.body,
                 QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendance>"
                            "<clientTime>" +
                            clientTime + "</clientTime><lag>" + QByteArray::number(lag) +
                            "</lag><locationId>7</locationId><transponderId>" +
                            QByteArray::number(tids.last()) + "</transponderId></attendance>\n"));
    }
    QCOMPARE(connections.size(), 3);
    std::sort(tids.begin(), tids.end());
    QCOMPARE(tids, (QList<quint64>{1, 2, 3}));
    QTRY_COMPARE(rig->spoolFiles(), QStringList());
    QCOMPARE(QDir(rig->spoolDir()).entryList(QDir::Hidden | QDir::Files),
             QStringList{".le3cpuu03"});
    // Nothing happens after the run: no request is sent again within a while.
    QTest::qWait(200);
    QCOMPARE(rig->server.requestCount(), 3);
    QCOMPARE(shownNotifications().size(), shownBefore);
}

void TestAttendanceQueue::runIsDeferredWhileRequestsLive()
{
    rig->writeSpoolFile("a", Kalendo::spoolBody(isoAgo(1000), 7, 5));
    TestHttpResponse silent;
    silent.delayMs = -1;
    rig->server.setResponse(WorkerRig::AnswerPath, silent);
    rig->start();
    QVERIFY(rig->server.waitForRequests(1));
    rig->invoke("processQueue");
    QTRY_COMPARE(log->count(QtDebugMsg, "1 ongoing requests - queue processing deferred"), 1);
    // The deferred run sends nothing meanwhile, checked over a while.
    QTest::qWait(200);
    QCOMPARE(rig->server.requestCount(), 1);
}

// Far more files than connections: the run keeps at most six in flight, so no request waits
// for a connection, and a run started meanwhile sends none of them a second time.
void TestAttendanceQueue::bigRunIsBoundedAndSendsEachFileOnce()
{
    const int files = 40;
    for (int i = 0; i < files; ++i)
        rig->writeSpoolFile(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')),
                            Kalendo::spoolBody(isoAgo(5000), 7, quint64(i + 1)));
    int outstanding = 0, peak = 0;
    rig->server.setHandler([&outstanding, &peak](const TestHttpRequest &) {
        peak = qMax(peak, ++outstanding);
        TestHttpResponse r = Kalendo::xml(Kalendo::answer());
        r.delayMs = 60;
        return r;
    });
    connect(&rig->server, &TestHttpServer::requestReceived, this,
            [&outstanding] { QTimer::singleShot(60, [&outstanding] { --outstanding; }); });
    rig->start();
    QVERIFY(rig->server.waitForRequests(10));
    rig->invoke("processQueue");
    QTRY_COMPARE_WITH_TIMEOUT(rig->spoolFiles(), QStringList(), 20000);
    // No file is sent a second time, checked over a while after the run.
    QTest::qWait(300);
    QCOMPARE(rig->server.requestCount(), files);
    QSet<quint64> tids;
    for (const TestHttpRequest &r : rig->server.requests())
        tids.insert(Kalendo::element(r.body, "transponderId").toULongLong());
    QCOMPARE(tids.size(), files);
    // The first six files in name order go out before any later one.
    QSet<quint64> firstSix;
    for (int i = 0; i < 6; ++i)
        firstSix.insert(
            Kalendo::element(rig->server.requests().at(i).body, "transponderId").toULongLong());
    QCOMPARE(firstSix, (QSet<quint64>{1, 2, 3, 4, 5, 6}));
    QVERIFY2(peak <= 6, qPrintable(QString::number(peak)));
    QVERIFY(peak >= 5);
    QCOMPARE(log->countStartingWith(QtDebugMsg, "6 ongoing requests - queue processing"), 1);
    QCOMPARE(log->countStartingWith(QtCriticalMsg, "Error logging attendance"), 0);
}

void TestAttendanceQueue::queuedFailureShowsNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<QString>("error");

    const QByteArray good = Kalendo::spoolBody(isoAgo(1000), 7, 9);
    QTest::newRow("HTTP 500") << good << Kalendo::xml("no", 500)
                              << "Error logging attendance: true Network error: 401 ";
    QTest::newRow("answer not XML")
        << good << Kalendo::xml("no")
        << "Error logging attendance: true Invalid server response (1).";
    QTest::newRow("empty attendance element")
        << QByteArray("<?xml version=\"1.0\"?><attendance/>\n") << TestHttpResponse()
        << "Error logging attendance: true invalid attendance request data";
    QTest::newRow("location 0") << Kalendo::spoolBody(isoAgo(1000), 0, 9) << TestHttpResponse()
                                << "Error logging attendance: true invalid attendance request data";
    QTest::newRow("a lag element")
        << QByteArray(good).replace("<locationId>", "<lag>5</lag><locationId>")
        << TestHttpResponse() << "Error logging attendance: true unexpected element \"lag\"";
    QTest::newRow("cut off") << good.left(60) << TestHttpResponse()
                             << "Error logging attendance: true error parsing XML: 4 ";
}

void TestAttendanceQueue::queuedFailureShowsNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(TestHttpResponse, response);
    QFETCH(QString, error);

    rig->writeSpoolFile("le3cpuu00", content);
    const bool sent = response.status != 200 || !response.body.isEmpty();
    rig->server.setResponse(WorkerRig::AnswerPath, response);
    const int shownBefore = shownNotifications().size();
    rig->start();
    QTRY_COMPARE(log->countStartingWith(QtCriticalMsg, error), 1);
    QCOMPARE(rig->server.requestCount(), sent ? 1 : 0);
    // The failed file stays and shows nothing, checked over a while.
    QTest::qWait(200);
    QCOMPARE(rig->spoolFiles(), QStringList{"le3cpuu00"});
    QCOMPARE(shownNotifications().size(), shownBefore);
    // The failed request no longer counts as active, also when its constructor threw: the next
    // run reads the file again instead of waiting for it.
    rig->invoke("processQueue");
    QTRY_COMPARE(log->countStartingWith(QtCriticalMsg, error), 2);
    QCOMPARE(log->countStartingWith(QtDebugMsg, "1 ongoing requests"), 0);
}

void TestAttendanceQueue::undeletableFileEndsLogging()
{
    rig->writeSpoolFile("le3cpuu00", Kalendo::spoolBody(isoAgo(1000), 7, 9));
    TestHttpResponse slow = Kalendo::xml(Kalendo::answer());
    slow.delayMs = 500;
    rig->server.setResponse(WorkerRig::AnswerPath, slow);
    rig->start();
    QVERIFY(rig->server.waitForRequests(1));
    // A directory of that name cannot be removed as a file.
    const QString path = QDir(rig->spoolDir()).filePath("le3cpuu00");
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path + "/x"));
    QTRY_VERIFY(!rig->isRunning());
    QTRY_VERIFY(newestNotification() &&
                newestNotification()->title() == QLatin1String("FATAL ERROR"));
    Notification *fatal = newestNotification();
    QCOMPARE(fatal->type(), int(Notification::ERR));
    QVERIFY(!fatal->closable());
    QCOMPARE(fatal->timeout(), 0u);
    QVERIFY2(fatal->message().startsWith(
                 "Failed to remove an attendance log request from the queue. Attendance logging "
                 "has been stopped.\n\n" +
                 path + ' '),
             qPrintable(fatal->message()));
    QDir(path).removeRecursively();
}

// The terminal is stopped while Kalendo is down; the next terminal sends every scan with the
// time that has passed since it.
void TestAttendanceQueue::scansWhileDownGoOutAfterRestart()
{
    VirtualReader reader;
    QVERIFY(reader.open(rig->readerLink()));
    Config::instance()->setAttendanceLogUrl(QUrl("http://127.0.0.1:1/rs/ov/attendancelog"));
    rig->start();
    QTRY_COMPARE(rig->readerStates, QList<bool>{true});
    reader.write("00000011\r00000012\r");
    QTRY_COMPARE(log->countStartingWith(QtCriticalMsg, "Error logging attendance: false Network"),
                 2);
    QCOMPARE(rig->spoolFiles().size(), 2);
    QVERIFY(rig->stop());
    const QDateTime stopped = QDateTime::currentDateTime();
    // Time passes while the terminal is off, so the lag of the files grows.
    QTest::qWait(1500);

    Config::instance()->setAttendanceLogUrl(rig->server.url(WorkerRig::AnswerPath));
    rig->start();
    QVERIFY(rig->server.waitForRequests(2));
    QSet<quint64> tids;
    for (const TestHttpRequest &r : rig->server.requests()) {
        tids.insert(Kalendo::element(r.body, "transponderId").toULongLong());
        const QDateTime scanned = QDateTime::fromString(
            QString::fromLatin1(Kalendo::element(r.body, "clientTime")), Qt::ISODate);
        const qint64 expected = scanned.msecsTo(QDateTime::currentDateTime());
        QVERIFY2(qAbs(lagOf(r) - expected) < 1500 && lagOf(r) >= 1500,
                 qPrintable(QString::number(lagOf(r))));
        QVERIFY(scanned <= stopped);
    }
    QCOMPARE(tids, (QSet<quint64>{0x11, 0x12}));
    QTRY_COMPARE(rig->spoolFiles(), QStringList());
}

// The spool directory cannot be written: the terminal keeps running, every scan shows the failed
// write, the health status says why, and the queue run leaves the directory alone and comes back
// a minute later; once it can be written again, its files go out, and the health status names
// the failed writes until a scan is spooled again.
void TestAttendanceQueue::unwritableSpoolKeepsTheTerminalRunning()
{
    SmallFileSystem fs(rig->spoolDir());
    rig->writeSpoolFile("le3cpuu00", Kalendo::spoolBody(isoAgo(1000), 7, 9));
    QVERIFY2(makeUnwritable(fs, rig->spoolDir()), "cannot make the spool unwritable");
    VirtualReader reader;
    QVERIFY(reader.open(rig->readerLink()));
    Config::instance()->setAttendanceLogUrl(QUrl("http://127.0.0.1:1/rs/ov/attendancelog"));
    rig->start();
    QTRY_COMPARE(rig->readerStates, QList<bool>{true});
    const QString refused = QStringLiteral("Spool directory \"%1\" could not be created or is "
                                           "not writable.")
                                .arg(rig->spoolDir());
    // Logged when the worker starts, and again at every scan.
    QTRY_VERIFY(log->count(QtCriticalMsg, refused) >= 1);
    const QString failedWrite = FinalText + "failed to create file \"" + rig->spoolDir() + "/";
    const auto failedScans = [&failedWrite] {
        int count = 0;
        for (Notification *n : shownNotifications())
            count += n->type() == int(Notification::ERR) && n->message().startsWith(failedWrite);
        return count;
    };
    for (int scan = 1; scan <= 2; ++scan) {
        reader.write("00000021\r");
        QTRY_COMPARE(failedScans(), scan);
        QTRY_VERIFY(log->count(QtCriticalMsg, refused) >= 1 + scan);
    }
    QVERIFY(rig->isRunning());
    QCOMPARE(log->countStartingWith(QtCriticalMsg, "Error logging attendance: true"), 0);
    QCOMPARE(spoolProblems(),
             QStringList{"attendance spool: directory cannot be written, scans are not spooled"});

    Config::instance()->setAttendanceLogUrl(rig->server.url(WorkerRig::AnswerPath));
    QVERIFY(fs.mounted() ? fs.setReadOnly(false)
                         : QFile::setPermissions(rig->spoolDir(), QFileDevice::ReadOwner |
                                                                      QFileDevice::WriteOwner |
                                                                      QFileDevice::ExeOwner));
    const QStringList failedWrites = spoolProblems();
    QCOMPARE(failedWrites.size(), 1);
    QVERIFY2(failedWrites.first().startsWith("attendance spool: a request could not be written, "
                                             "scans are sent live only: cannot create a "
                                             "temporary file in " +
                                             rig->spoolDir() + ": "),
             qPrintable(failedWrites.first()));
    rig->invoke("processQueue");
    QTRY_COMPARE(rig->spoolFiles(), QStringList());
    QCOMPARE(rig->server.requestCount(), 1);
    reader.write("00000021\r");
    QVERIFY(rig->server.waitForRequests(2));
    QCOMPARE(spoolProblems(), QStringList());
}

// A full disk (a 64 KiB file system filled up): the scan is sent live and Kalendo's answer shown.
void TestAttendanceQueue::fullSpoolStillSendsLive()
{
    SmallFileSystem fs(rig->spoolDir());
    if (!fs.mounted())
        QSKIP("mounting a small file system needs the superuser");
    fs.fill();
    VirtualReader reader;
    QVERIFY(reader.open(rig->readerLink()));
    rig->start();
    QTRY_COMPARE(rig->readerStates, QList<bool>{true});
    reader.write("00000022\r");
    QVERIFY(rig->server.waitForRequests(1));
    QCOMPARE(Kalendo::element(rig->server.lastRequest().body, "transponderId"), "34");
    QTRY_VERIFY(newestNotification() &&
                newestNotification()->type() == int(Notification::CONFIRMATION));
    QCOMPARE(newestNotification()->message(), QStringLiteral("Attendance recorded"));
    QCOMPARE(log->countStartingWith(QtCriticalMsg,
                                    "Attendance request not spooled, sent live only: \"failed to "),
             1);
    QCOMPARE(rig->spoolFiles(), QStringList());
    // Nothing is lost while Kalendo answers, but everything would be once it fails as well.
    const QStringList failedWrite = spoolProblems();
    QCOMPARE(failedWrite.size(), 1);
    QVERIFY2(failedWrite.first().startsWith("attendance spool: a request could not be written, "
                                            "scans are sent live only: cannot write ") &&
                 failedWrite.first().endsWith(": No space left on device"),
             qPrintable(failedWrite.first()));

    // Room again: the status names the failure until a scan is spooled once more.
    fs.empty();
    QCOMPARE(spoolProblems(), failedWrite);
    reader.write("00000024\r");
    QVERIFY(rig->server.waitForRequests(2));
    QCOMPARE(spoolProblems(), QStringList());
}

// A spool that holds spoolFileCap files takes no new one: the scan is sent live and Kalendo's
// answer shown, and the spool keeps what it had.
void TestAttendanceQueue::spoolAtItsCapSendsLiveOnly()
{
    QSettings().setValue(QStringLiteral("spoolFileCap"), 2);
    const QStringList waiting{QStringLiteral("le3cpuu00"), QStringLiteral("le3cpuu01")};
    for (const QString &name : waiting) {
        rig->writeSpoolFile(name, Kalendo::spoolBody(isoAgo(1000), 7, 9));
        // Refused for now, so both stay in the spool.
        rig->server.enqueue(WorkerRig::AnswerPath, TestHttpResponse::text("busy", 503));
    }
    VirtualReader reader;
    QVERIFY(reader.open(rig->readerLink()));
    rig->start();
    QTRY_COMPARE(rig->readerStates, QList<bool>{true});
    QVERIFY(rig->server.waitForRequests(2));
    reader.write("00000023\r");
    QVERIFY(rig->server.waitForRequests(3));
    QCOMPARE(Kalendo::element(rig->server.lastRequest().body, "transponderId"), "35");
    QTRY_VERIFY(newestNotification() &&
                newestNotification()->type() == int(Notification::CONFIRMATION));
    QSettings().remove(QStringLiteral("spoolFileCap"));
    QCOMPARE(newestNotification()->message(), QStringLiteral("Attendance recorded"));
    QCOMPARE(log->countStartingWith(QtCriticalMsg, "Attendance request not spooled, sent live "
                                                   "only: \"spool \\\""),
             1);
    QCOMPARE(rig->spoolFiles(), waiting);
}

// A kill in the middle of a write left hidden temporary files in both spools: those holding a
// complete request were never sent and join the queue under the name they were written for, the
// others go.
void TestAttendanceQueue::leftoverTemporaryFilesAtStart()
{
    QTemporaryDir adsum;
    qputenv("HV_ADSUM_SPOOL_DIR", QFile::encodeName(adsum.path()));
    const QByteArray good = Kalendo::spoolBody(isoAgo(1000), 7, 0x31);
    rig->writeSpoolFile(".le3cpuu00.Ab12Cd", good);
    rig->writeSpoolFile(".le3cpuu01.Xy34Zw", good.left(good.size() - 20));
    rig->writeSpoolFile(".le3cpuu02", good);
    const QByteArray presence =
        "{\n    \"locationId\": 17,\n    \"logDelay\": 0,\n    \"tid\": 49,\n"
        "    \"time\": \"2026-02-13T22:52:39\",\n    "
        "\"transmissionDelay\": 0,\n    \"type\": 1\n}\n";
    for (const auto &file : {qMakePair(QStringLiteral(".le3cpuu00.Qw12Er"), presence),
                             qMakePair(QStringLiteral(".le3cpuu01.Ty34Ui"), presence.left(50))}) {
        QFile out(QDir(adsum.path()).filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    rig->start();
    QVERIFY(rig->server.waitForRequests(1));
    QCOMPARE(Kalendo::element(rig->server.lastRequest().body, "transponderId"), "49");
    QTRY_COMPARE(rig->spoolFiles(), QStringList());
    QCOMPARE(QDir(rig->spoolDir()).entryList(QDir::Files | QDir::Hidden),
             QStringList{".le3cpuu02"});
    QCOMPARE(QDir(adsum.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"le3cpuu00"});
    QCOMPARE(log->messages(QtWarningMsg).filter("finished as").size(), 2);
    QCOMPARE(log->messages(QtWarningMsg)
                 .filter("finished as \"" + QDir(rig->spoolDir()).filePath("le3cpuu00") + '"')
                 .size(),
             1);
    QCOMPARE(log->messages(QtWarningMsg).filter("removed: it holds no complete request").size(), 2);
    QCOMPARE(rig->server.requestCount(), 1);
    QVERIFY(rig->stop());
    qunsetenv("HV_ADSUM_SPOOL_DIR");
}

// Whatever else stands in the spool is refused without being read whole: links (to a device, to
// a request elsewhere), a FIFO, files far too large, hidden or not. The worker neither blocks
// nor fills its memory, and the request beside them goes out.
void TestAttendanceQueue::refusesWhatIsNoSpoolFile()
{
    QTemporaryDir elsewhere;
    const QString foreign = elsewhere.filePath("request");
    QVERIFY(Planted::file(foreign, Kalendo::spoolBody(isoAgo(1000), 7, 0x41)));
    const QDir spool(rig->spoolDir());
    const qint64 giant = 1536LL * 1024 * 1024;
    QVERIFY(QFile::link("/dev/zero", spool.filePath("le3cpuu00")));
    QCOMPARE(::mkfifo(QFile::encodeName(spool.filePath("le3cpuu01")).constData(), 0600), 0);
    QVERIFY(QFile::link(foreign, spool.filePath("le3cpuu02")));
    QVERIFY(Planted::file(spool.filePath(".le3cpuu03.Ab12Cd"),
                          Kalendo::spoolBody(isoAgo(1000), 7, 0x43), giant));
    QVERIFY(Planted::file(spool.filePath("le3cpuu04"), Kalendo::spoolBody(isoAgo(1000), 7, 0x44),
                          giant));
    rig->writeSpoolFile("le3cpuu05", Kalendo::spoolBody(isoAgo(1000), 7, 0x42));
    const qint64 peakBefore = ProcessMemory::peakKiB();

    rig->start();
    QVERIFY(rig->server.waitForRequests(1));
    QCOMPARE(Kalendo::element(rig->server.lastRequest().body, "transponderId"), "66");
    const auto entries = [&spool] {
        return spool.entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                               QDir::NoDotAndDotDot);
    };
    QTRY_COMPARE(entries(), (QStringList{"le3cpuu00", "le3cpuu01", "le3cpuu02", "le3cpuu04"}));
    const QString refused = "Error logging attendance: true Failed to open \"%1\" for reading: 5 ";
    QTRY_COMPARE(
        log->count(QtCriticalMsg, refused.arg(spool.filePath("le3cpuu02")) + "a symbolic link"), 1);
    QTRY_COMPARE(log->count(QtCriticalMsg, refused.arg(spool.filePath("le3cpuu04")) +
                                               QString::number(giant) + " bytes, more than 65536"),
                 1);
    // The worker still answers, and nothing else was sent.
    rig->invoke("processQueue");
    QTRY_COMPARE(log->countStartingWith(QtCriticalMsg, refused.arg(spool.filePath("le3cpuu02"))),
                 2);
    QCOMPARE(rig->server.requestCount(), 1);
    const qint64 grownKiB = ProcessMemory::peakKiB() - peakBefore;
    QVERIFY2(grownKiB < 256 * 1024, qPrintable(QString::number(grownKiB)));
}

QTEST_GUILESS_MAIN(TestAttendanceQueue)

#include "tst_attendancequeue.moc"
