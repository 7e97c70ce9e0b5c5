#include "app/hvapi.h"
#include "attendance/attendancerequest.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "messagecapture.h"
#include "notifications/notification.h"
#include "shorttimeout.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>

// A worker reading a real pseudo-terminal and logging to a real local server: the path of a
// scan from the reader's bytes to the signed request and the answer on screen.
class TestAttendanceLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pendingDataIsDiscarded();
    void signedScanReachesKalendo();
    void framing_data();
    void framing();
    void outcomes_data();
    void outcomes();
    void registrationTakesTheScan();
    void disabledAttendanceSendsNothing();
    void readerUnpluggedAndBack();
    void readerPluggedBackOpensAtOnce();
    // Last: the lines it leaves taken in the last second would bound the cases after it.
    void floodIsBounded();

private:
    QList<quint64> scansUntilSentinel();
    Notification *scan(quint64 tid);

    // A pointer, because the rig may only be built once initTestCase() has prepared the settings.
    std::unique_ptr<WorkerRig> rig;
    VirtualReader reader;
    MessageCapture *log = nullptr;
};

// Lets a response be a column of the test data: addColumn and QFETCH need a type known to the
// meta-type system.
Q_DECLARE_METATYPE(TestHttpResponse)

namespace {

// The highest number eight hexadecimal digits can hold. Test data must not use it as a scan, since
// scansUntilSentinel() leaves it out of its result.
const quint64 Sentinel = 0xFFFFFFFFu;
const QString TemporaryText = QStringLiteral(
    "A temporary error occurred. However, the logging of your attendance has been successfully "
    "queued for later execution.\n\n");
const QString FinalText = QStringLiteral("Failed to log your attendance. Please call on a staff "
                                         "member in charge and ask for instructions.\n\n");

// Gives 0 when the element is missing or no number, a value the reader tests treat as no valid
// transponder.
quint64 tidOf(const TestHttpRequest &request)
{
    return Kalendo::element(request.body, "transponderId").toULongLong();
}

QStringList readerWarnings(const MessageCapture &log)
{
    QStringList result;
    // Warnings come first, then critical messages, so the result is in order of time only within
    // one level. Other lines are left out to keep unrelated messages from failing a comparison.
    for (const QString &line : log.messages(QtWarningMsg) + log.messages(QtCriticalMsg)) {
        if (line.startsWith(QLatin1String("Ignoring transponder ID")) ||
            line.startsWith(QLatin1String("Dropping reader data")) ||
            line.startsWith(QLatin1String("Failed to parse transponder ID")))
            result << line;
    }
    return result;
}

} // namespace

void TestAttendanceLogging::initTestCase()
{
    // The order matters: the settings must be in the store before the configuration is created,
    // and the rig's constructor then changes the address in that configuration.
    WorkerRig::prepareSettings();
    QVERIFY(Config::instance());
    QVERIFY(HVAPI::instance());
    rig = std::make_unique<WorkerRig>();
    QVERIFY(rig->server.isListening());
    log = new MessageCapture;
}

void TestAttendanceLogging::cleanupTestCase()
{
    // The worker's thread has to end first, while the rig, the log and the API object it may still
    // use exist.
    QVERIFY(rig->stop());
    rig.reset();
    delete log;
    delete HVAPI::instance();
}

void TestAttendanceLogging::pendingDataIsDiscarded()
{
    // The link and the bytes are there before the worker starts, so it finds them waiting when it
    // opens the port, like a card read before the program was up.
    QVERIFY(reader.open(rig->readerLink()));
    reader.write("12345678\r");
    rig->start();
    QTRY_COMPARE(rig->readerStates, QList<bool>{true});
    QCOMPARE(log->count(QtWarningMsg,
                        "Serial port had buffered data which was discarded: \"12345678\\r\""),
             1);
    QCOMPARE(log->count(QtInfoMsg, "Serial port opened."), 1);
    // The discarded data is never sent, checked over a while.
    QTest::qWait(200);
    QCOMPARE(rig->server.requestCount(), 0);
}

// Older notifications leave the model when their countdowns end, so the new one is told by its
// insertion, not by the count.
Notification *TestAttendanceLogging::scan(quint64 tid)
{
    // The spy is made before the write, so an insertion that follows at once is not missed.
    QSignalSpy inserted(HVAPI::instance()->notifications(), &QAbstractItemModel::rowsInserted);
    // Pads to the eight digits a transponder line needs: 0x1A becomes "0000001a". Waiting runs the
    // event loop, which the notification needs to arrive; after 5 s without one the result is
    // null.
    reader.write(QByteArray::number(tid, 16).rightJustified(8, '0') + '\r');
    if (!inserted.wait(5000))
        return nullptr;
    return newestNotification();
}

void TestAttendanceLogging::signedScanReachesKalendo()
{
    // The delay keeps the answer back for 400 ms, long enough to look at the spool file and the
    // loading notification before they change.
    TestHttpResponse slow = Kalendo::xml(Kalendo::answer());
    slow.delayMs = 400;
    rig->server.enqueue(WorkerRig::AnswerPath, slow);
    rig->server.clearRequests();

    reader.write("1A2B3C4D\r");
    QVERIFY(rig->server.waitForRequests(1));
    const TestHttpRequest request = rig->server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/xml"));
    // The reader sends hexadecimal and the request carries decimal: 1A2B3C4D is 439041101. The
    // location 7 comes from prepareSettings().
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(
                "^<\\?xml version=\"1\\.0\" encoding=\"UTF-8\"\\?><attendance><clientTime>"
                "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d</clientTime><locationId>7</locationId>"
                "<transponderId>439041101</transponderId></attendance>\\n$"))
            .match(QString::fromUtf8(request.body))
            .hasMatch(),
        request.body.constData());
    QCOMPARE(Kalendo::tokenProblem(request), QString());
    // While the answer is pending the scan already lies in the spool with as many bytes as the
    // request body, so it would outlast a failed request.
    QCOMPARE(rig->spoolFiles().size(), 1);
    QCOMPARE(QFile(QDir(rig->spoolDir()).filePath(rig->spoolFiles().first())).size(),
             qint64(request.body.size()));

    // The pointer turns null if the notification is deleted. The checks further down use the same
    // object, as the answer changes the loading notification instead of adding another.
    QPointer<Notification> loading = newestNotification();
    QVERIFY(loading);
    QCOMPARE(loading->type(), int(Notification::LOADING));
    QCOMPARE(loading->title(), QStringLiteral("Attendance"));
    QCOMPARE(loading->message(), QStringLiteral("Logging attendance..."));
    QCOMPARE(loading->timeout(), 0u);
    QVERIFY(!loading->closable());

    QTRY_COMPARE(loading->type(), int(Notification::CONFIRMATION));
    QCOMPARE(loading->title(), QStringLiteral("Welcome"));
    QCOMPARE(loading->message(), QStringLiteral("Attendance recorded"));
    QCOMPARE(loading->timeout(), 5000u);
    QVERIFY(!loading->timeoutCancelable());
    QVERIFY(loading->closable());
    // The worker removes the file in its own thread, so this may come after the notification has
    // changed.
    QTRY_COMPARE(rig->spoolFiles(), QStringList());

    rig->server.enqueue(WorkerRig::AnswerPath, slow);
    // The same transponder again: the title is now the name from the first answer, shown before
    // the second answer is in.
    QPointer<Notification> second = scan(0x1A2B3C4D);
    QVERIFY(second && second != loading);
    QCOMPARE(second->type(), int(Notification::LOADING));
    QCOMPARE(second->title(), QStringLiteral("Jane Doe"));
    QVERIFY(rig->server.waitForRequests(2));
    const TestHttpRequest again = rig->server.lastRequest();
    // A token is not used twice, even for the same transponder, and the new one must be valid as
    // well.
    QVERIFY(again.header("X-Kalendo-Token") != request.header("X-Kalendo-Token"));
    QCOMPARE(Kalendo::tokenProblem(again), QString());
    // Waits for the end of the second scan, so that its answer does not fall into the next case.
    QTRY_COMPARE(second->type(), int(Notification::CONFIRMATION));
}

void TestAttendanceLogging::framing_data()
{
    // Pieces are written one after the other with a pause between them. The scans are listed in
    // ascending order, as scansUntilSentinel() sorts them, and the warnings in the order of
    // readerWarnings().
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<quint64>>("scans");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("errorNotifications");

    const QString unusual = QStringLiteral("Ignoring transponder ID with unusual length %1 \"%2\"");
    QTest::newRow("carriage return")
        << QList<QByteArray>{"1A2B3C4D\r"} << QList<quint64>{0x1A2B3C4D} << QStringList() << 0;
    // CR already ends the line, so LF ends a second, empty one. That gives a warning with length 0
    // but no scan and no error on screen.
    QTest::newRow("lower case, CR LF")
        << QList<QByteArray>{"0a1b2c3d\r\n"} << QList<quint64>{0x0A1B2C3D}
        << QStringList{unusual.arg(0).arg(QString())} << 0;
    QTest::newRow("line in two pieces")
        << QList<QByteArray>{"1A2B", "3C4D\r"} << QList<quint64>{0x1A2B3C4D} << QStringList() << 0;
    QTest::newRow("two lines at once")
        << QList<QByteArray>{"12345678\nDEADBEEF\n"} << QList<quint64>{0x12345678, 0xDEADBEEF}
        << QStringList() << 0;
    // A wrong length is only logged, while a line of the right length that is no number also shows
    // an error, as the next row expects.
    QTest::newRow("five characters") << QList<QByteArray>{"1A2B3\n"} << QList<quint64>()
                                     << QStringList{unusual.arg(5).arg("1A2B3")} << 0;
    QTest::newRow("not hexadecimal")
        << QList<QByteArray>{"1A2B3C4G\n"} << QList<quint64>()
        << QStringList{"Failed to parse transponder ID \"1A2B3C4G\""} << 1;
    // Only eight digits are a transponder: what the number parser would also take (a prefix, a
    // blank, a sign) and the number 0 are parse failures, never requests that no service takes.
    for (const char *line : {"00000000", "0x00ABCD", " 1234567", "+1234567", "-1234567"})
        QTest::newRow(line) << QList<QByteArray>{QByteArray(line) + '\n'} << QList<quint64>()
                            << QStringList{QStringLiteral("Failed to parse transponder ID \"%1\"")
                                               .arg(QLatin1String(line))}
                            << 1;
    // The second line is handled only when more data comes. Here that is the sentinel line written
    // by scansUntilSentinel(), so the scan still shows up in the result.
    QTest::newRow("line after a parse failure waits for the next data")
        << QList<QByteArray>{"1A2B3C4G\n12345678\n"} << QList<quint64>{0x12345678}
        << QStringList{"Failed to parse transponder ID \"1A2B3C4G\""} << 1;
    // Of the 3000 bytes the first 1024 are kept, all of them x; the rest is dropped with a single
    // warning. The next CR then ends a line of length 1024, which is refused for its length, and
    // the scan after it is read as usual.
    QTest::newRow("noise without line end is bounded, warned once")
        << QList<QByteArray>{QByteArray(1500, 'x'), QByteArray(1500, 'y'), "\r1A2B3C4D\r"}
        << QList<quint64>{0x1A2B3C4D}
        << QStringList{"Dropping reader data beyond 1024 bytes without a line end",
                       unusual.arg(1024).arg(QString(1024, 'x'))}
        << 0;
}

void TestAttendanceLogging::framing()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<quint64>, scans);
    QFETCH(QStringList, warnings);
    QFETCH(int, errorNotifications);

    rig->server.clearRequests();
    log->clear();
    int errorsShown = 0;
    NotificationsModel *model = HVAPI::instance()->notifications();
    // Errors are counted as they are inserted, because a notification can leave the model before
    // the end of the case.
    connect(model, &QAbstractItemModel::rowsInserted, this, [&errorsShown] {
        errorsShown += newestNotification()->title() == QLatin1String("Error") ? 1 : 0;
    });
    for (const QByteArray &piece : pieces) {
        reader.write(piece);
        // The pieces come apart in time, so that each reaches the worker as a read of its own.
        QTest::qWait(60);
    }
    QCOMPARE(scansUntilSentinel(), scans);
    QCOMPARE(readerWarnings(*log), warnings);
    // The requests and log lines may be there before the notification reaches this thread, hence
    // the wait.
    QTRY_COMPARE(errorsShown, errorNotifications);
    disconnect(model, nullptr, this, nullptr);
    if (errorNotifications) {
        Notification *error = nullptr;
        // The list has the newest first, so the first match is the error of this row and not one
        // left from an earlier row.
        for (Notification *n : shownNotifications()) {
            if (n->title() == QLatin1String("Error") && !error)
                error = n;
        }
        QCOMPARE(error->type(), int(Notification::ERR));
        QCOMPARE(error->message(), FinalText + "Failed to parse transponder ID. :O");
    }
}

// The scans sent since the requests were last cleared, in ascending order (they travel on
// several connections), up to a sentinel
// line written now: the worker handles lines in order, so everything before it has been read.
QList<quint64> TestAttendanceLogging::scansUntilSentinel()
{
    // Callers clear the requests first; an older sentinel among them would end the wait at once.
    reader.write("FFFFFFFF\r");
    const bool seen = QTest::qWaitFor(
        [this] {
            for (const TestHttpRequest &r : rig->server.requests()) {
                if (tidOf(r) == Sentinel)
                    return true;
            }
            return false;
        },
        5000);
    // A list that no caller expects. An empty one would pass as success in the cases that expect
    // no scans.
    if (!seen)
        return {Sentinel};
    // Scans sent beside the sentinel on other connections may arrive just after it.
    QTest::qWait(100);
    QList<quint64> tids;
    for (const TestHttpRequest &r : rig->server.requests()) {
        if (tidOf(r) != Sentinel)
            tids << tidOf(r);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

void TestAttendanceLogging::outcomes_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("fileSizeLimited");

    const auto answer = [](const QByteArray &body) {
        return Kalendo::xml(body);
    };
    const QString final = FinalText;
    QTest::newRow("valid, with an unknown extra element")
        << answer(Kalendo::answer().replace("<title>", "<extra>x</extra><title>"))
        << int(Notification::CONFIRMATION) << "Attendance recorded" << false << true << false;
    QTest::newRow("valid without name")
        << answer(Kalendo::answer(QByteArray())) << int(Notification::CONFIRMATION)
        << "Attendance recorded" << false << true << false;
    QTest::newRow("type in lower case")
        << answer(Kalendo::answer("Jane Doe", "confirmation")) << int(Notification::ERR)
        << final + "Invalid server response (3)." << false << true << false;
    QTest::newRow("empty title") << answer(Kalendo::answer("Jane Doe", "CONFIRMATION", ""))
                                 << int(Notification::ERR) << final + "Invalid server response (3)."
                                 << false << true << false;
    QTest::newRow("timeout 5s") << answer(Kalendo::answer("Jane Doe", "CONFIRMATION", "Welcome",
                                                          "Recorded", "5s"))
                                << int(Notification::ERR) << final + "Invalid server response (3)."
                                << false << true << false;
    QTest::newRow("other root") << answer("<?xml version=\"1.0\"?><attendanceAnswer/>")
                                << int(Notification::ERR) << final + "Invalid server response (1)."
                                << false << true << false;
    QTest::newRow("not XML") << answer("Service down") << int(Notification::ERR)
                             << final + "Invalid server response (1)." << false << true << false;
    QTest::newRow("cut off in an element")
        << answer(Kalendo::answer().left(120)) << int(Notification::ERR)
        << final + "Invalid server response (2)." << false << true << false;
    QTest::newRow("child with an element")
        << answer(Kalendo::answer().replace("<title>Welcome", "<title><b>Welcome</b>"))
        << int(Notification::ERR) << final + "Invalid server response (2)." << false << true
        << false;
    QByteArray huge = Kalendo::answer();
    huge.insert(huge.indexOf("<title>"),
                "<padding>" + QByteArray(int(AttendanceRequest::MaxAnswerSize), 'p') +
                    "</padding>");
    QTest::newRow("answer over 1 MiB")
        << answer(huge) << int(Notification::ERR) << final + "Invalid server response (2)." << false
        << true << false;
    QTest::newRow("HTTP 500") << Kalendo::xml("oops", 500) << int(Notification::WARNING)
                              << TemporaryText + "Network error: 401 " << true << true << false;
    QTest::newRow("HTTP 500 over 1 MiB")
        << Kalendo::xml(QByteArray(2 * 1024 * 1024, 'o'), 500) << int(Notification::WARNING)
        << TemporaryText + "Network error: 401 " << true << true << false;
    TestHttpResponse moved;
    moved.status = 302;
    moved.headers << qMakePair(QByteArray("Location"), QByteArray("/kalendo/moved"));
    QTest::newRow("redirect") << moved << int(Notification::WARNING)
                              << TemporaryText +
                                     "The server answered with a redirect to http://127.0.0.1:"
                              << true << true << false;
    TestHttpResponse silent;
    silent.delayMs = -1;
    QTest::newRow("accepted, never answered")
        << silent << int(Notification::WARNING)
        << TemporaryText + "Network error: 5 Operation canceled" << true << true << false;
    // A full disk does not drop a scan while Kalendo answers; only if that fails too is it lost.
    QTest::newRow("spool file cannot be written, Kalendo takes it")
        << answer(Kalendo::answer()) << int(Notification::CONFIRMATION) << "Attendance recorded"
        << false << true << true;
    QTest::newRow("spool file cannot be written, Kalendo fails too")
        << Kalendo::xml("oops", 500) << int(Notification::ERR)
        << final + "failed to write to file \"" << false << true << true;
}

void TestAttendanceLogging::outcomes()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(bool, fileKept);
    QFETCH(bool, sent);
    QFETCH(bool, fileSizeLimited);

    // The answer that never comes ends after 1.5 s; the product's own length is kept to be checked.
    std::atomic<qint64> productTransfer{0};
    // The hook notes the length the product asks for and gives back 1500 ms in its place. The
    // value is atomic because it may be written in another thread than the one that compares it.
    ShortTimeout shortTransfer(Timeout::AttendanceTransfer, [&productTransfer](qint64 ms) {
        productTransfer = ms;
        return qint64(1500);
    });
    rig->server.clearRequests();
    if (sent)
        rig->server.enqueue(WorkerRig::AnswerPath, response);
    // Counts on across the rows, so each has a transponder of its own, from 0x10000001. One
    // already answered would start with the person's name as title, and the failure rows expect
    // "Attendance".
    static quint64 tid = 0x10000000u;
    ++tid;
    const bool limitFileSize = fileSizeLimited;
    rlimit saved{};
    if (limitFileSize) {
        // Writing past the limit raises SIGXFSZ, which would end the process by default. Ignored,
        // it makes the write fail with an error, as a full disk does.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit tiny = saved;
        // 16 bytes are less than any request body. Only the soft limit is lowered, as a process
        // without privileges could not raise the hard one again.
        tiny.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    QPointer<Notification> notification = scan(tid);
    QVERIFY(notification);
    // The outcome reaches the notification as a series of queued setters; closable comes last in
    // every outcome, so once it is set the others have arrived too.
    QTRY_VERIFY_WITH_TIMEOUT(notification->closable(), 10000);
    // The limit holds for the whole process and would hit other files too, so it is lifted as soon
    // as the outcome is in.
    if (limitFileSize)
        setrlimit(RLIMIT_FSIZE, &saved);
    if (sent)
        QCOMPARE(productTransfer.load(), qint64(30000));

    QCOMPARE(notification->type(), type);
    QVERIFY2(notification->message().startsWith(message), qPrintable(notification->message()));
    QCOMPARE(notification->title(), type == Notification::CONFIRMATION
                                        ? QStringLiteral("Welcome")
                                        : QStringLiteral("Attendance"));
    QVERIFY(notification->closable());
    if (type != Notification::CONFIRMATION)
        QCOMPARE(notification->timeout(), 30000u);
    QTRY_COMPARE(rig->spoolFiles().size(), fileKept ? 1 : 0);
    QCOMPARE(rig->server.requestCount(), sent ? 1 : 0);
    // Removes kept files so that the next row starts its count from an empty spool.
    for (const QString &name : rig->spoolFiles())
        QVERIFY(QDir(rig->spoolDir()).remove(name));
    rig->server.closeConnections();
}

// A reader flooding lines: 20 a second are taken, the rest dropped with one warning a minute,
// and the next scan at a human rate goes through.
void TestAttendanceLogging::floodIsBounded()
{
    rig->server.clearRequests();
    log->clear();
    // 200 numbers in a row in a single write, ten times what is taken in a second. The first flood
    // runs from 0x20000000 to 0x200000C7.
    const auto flood = [this](quint64 first) {
        QByteArray lines;
        for (quint64 tid = first; tid < first + 200; ++tid)
            lines += QByteArray::number(tid, 16).rightJustified(8, '0') + '\n';
        reader.write(lines);
    };
    const auto warnings = [this] {
        return log->countStartingWith(QtWarningMsg, "The reader sends more than 20 lines a second");
    };
    const auto logged = [this] {
        // Both floods fall in this pattern: 0x20000000 is 536870912 and 0x20001000 is 536875008.
        // The single scan, 715827882 in decimal, does not.
        return log->messages(QtDebugMsg)
            .filter(QRegularExpression("^Logging 53687\\d{4} \\.\\.\\.$"))
            .size();
    };
    flood(0x20000000);
    // The lines of one read are taken or dropped at once; a scan of the case before may still
    // count in the last second.
    QTRY_COMPARE(warnings(), 1);
    // Fewer than 20 are possible, as lines from the case before can use up part of the second.
    QVERIFY2(logged() >= 1 && logged() <= 20, qPrintable(QString::number(logged())));
    flood(0x20001000);
    // Once the second has passed, a scan is taken again: written until it is seen.
    bool through = false;
    // A line written within the flooded second is dropped like the rest, so it is repeated every
    // 250 ms, for 10 s at most.
    for (int attempt = 0; attempt < 40 && !through; ++attempt) {
        reader.write("2AAAAAAA\r");
        through = QTest::qWaitFor(
            [this] {
                for (const TestHttpRequest &r : rig->server.requests())
                    if (tidOf(r) == 0x2AAAAAAA)
                        return true;
                return false;
            },
            250);
    }
    QVERIFY(through);
    int flooded = 0;
    for (const TestHttpRequest &r : rig->server.requests())
        flooded += tidOf(r) != 0x2AAAAAAA;
    // Two floods with at most 20 lines each give 40. The warning count stays at 1 because the
    // second flood falls in the same minute.
    QVERIFY2(flooded <= 40, qPrintable(QString::number(flooded)));
    QCOMPARE(warnings(), 1);
}

void TestAttendanceLogging::registrationTakesTheScan()
{
    rig->server.clearRequests();
    QSignalSpy scanned(HVAPI::instance(), &HVAPI::transponderScanned);
    HVAPI::instance()->setScanTransponder(true);
    // The page gets the number, in the one form the portal knows, not the line as typed.
    reader.write("1a2B3c4D\r");
    QVERIFY(scanned.wait(5000));
    QCOMPARE(scanned.first().first().toString(), QStringLiteral("1A2B3C4D"));
    // The mode ends by itself after one scan. The check below relies on it: the sentinel is sent
    // as a request again, while the registered transponder is not.
    QVERIFY(!HVAPI::instance()->scanTransponder());
    QCOMPARE(scansUntilSentinel(), QList<quint64>());
}

void TestAttendanceLogging::disabledAttendanceSendsNothing()
{
    int shown = 0;
    NotificationsModel *model = HVAPI::instance()->notifications();
    connect(model, &QAbstractItemModel::rowsInserted, this, [&shown] { ++shown; });
    log->clear();
    Config::instance()->setAttendanceEnabled(false);
    reader.write("1A2B3C4D\r");
    QTRY_COMPARE(log->count(QtDebugMsg, "Logging 439041101 ..."), 1);
    // The log line comes just before the worker reads the setting.
    QTest::qWait(300);
    Config::instance()->setAttendanceEnabled(true);
    rig->server.clearRequests();
    QCOMPARE(scansUntilSentinel(), QList<quint64>());
    // The one notification belongs to the sentinel, so the scan made while attendance was off has
    // shown none.
    QCOMPARE(shown, 1);
    QCOMPARE(rig->spoolFiles(), QStringList());
    disconnect(model, nullptr, this, nullptr);
}

// After a port error the worker retries after 1 s, then once shows that no port was found and
// looks again a minute later; a successful open starts the count afresh.
void TestAttendanceLogging::readerUnpluggedAndBack()
{
    // Shown notifications go away with their countdowns, so they are recorded as they come.
    QStringList shown;
    NotificationsModel *model = HVAPI::instance()->notifications();
    connect(model, &QAbstractItemModel::rowsInserted, this, [&shown] {
        Notification *n = newestNotification();
        // Each entry holds type, timeout and message, such as "3 30000 No serial port found.".
        // Other titles are left out, because the sentinel scans show notifications too.
        if (n->title() == QLatin1String("Serial port error"))
            shown << QStringLiteral("%1 %2 %3").arg(n->type()).arg(n->timeout()).arg(n->message());
    });
    // The second round shows that a successful open resets the count: it has to begin with the
    // retry after 1 s again, not with the long wait.
    for (int round = 0; round < 2; ++round) {
        const int before = shown.size();
        rig->readerStates.clear();
        reader.close();
        QTRY_COMPARE(rig->readerStates, QList<bool>{false});
        QTRY_COMPARE(shown.size(), before + 1);
        QVERIFY2(shown.last().startsWith(QLatin1String("3 5000 ")), qPrintable(shown.last()));
        QVERIFY2(shown.last().endsWith(QLatin1String("\nRetrying in 1 seconds.")),
                 qPrintable(shown.last()));
        // 3 s leave room for the retry after 1 s, which finds no port as the link is gone.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), before + 2, 3000);
        QCOMPARE(shown.last(), QStringLiteral("3 30000 No serial port found."));

        QVERIFY(reader.open(rig->readerLink()));
        // The worker looks again only after a minute, so the limit is 65 s and the whole case
        // takes about two minutes. The brackets keep the macro from splitting the list at its
        // comma.
        QTRY_COMPARE_WITH_TIMEOUT(rig->readerStates, (QList<bool>{false, true}), 65000);
        // Neither further looks nor the return of the reader add a message.
        QCOMPARE(shown.size(), before + 2);
        rig->server.clearRequests();
        // Shows that data flows again: if the sentinel did not get through, the list would hold
        // one entry.
        QCOMPARE(scansUntilSentinel().size(), 0);
    }
    disconnect(model, nullptr, this, nullptr);
}

// A reader plugged back in, once the fast retries are over, is opened as its device appears,
// not at the next minute's search.
void TestAttendanceLogging::readerPluggedBackOpensAtOnce()
{
    rig->readerStates.clear();
    reader.close();
    QTRY_COMPARE(rig->readerStates, QList<bool>{false});
    // Once no port is found, the next search is a minute away.
    QTRY_COMPARE(HealthState::instance()->snapshot().reader.lastError,
                 QStringLiteral("No serial port found."));
    QVERIFY(reader.open(rig->readerLink()));
    QTRY_COMPARE_WITH_TIMEOUT(rig->readerStates, (QList<bool>{false, true}), 10000);
    rig->server.clearRequests();
    QCOMPARE(scansUntilSentinel().size(), 0);
}

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestAttendanceLogging)

#include "tst_attendancelogging.moc"
