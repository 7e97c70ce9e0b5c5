/*
 * Feeds scan lines to the attendance worker through a virtual reader, lets a local HTTP server
 * answer them, and compares the shared HealthState before and after. The counters are cumulative
 * over the whole process, so the table-driven test checks differences and not absolute values. The
 * same figures are then published and looked up in the metrics file. Slots run in declaration
 * order and share one reader and one worker: the first scan test connects them, and the last test
 * pulls the reader away.
 */
#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthpublisher.h"
#include "health/healthreport.h"
#include "health/healthstate.h"
#include "health/healthverdict.h"
#include "health/prometheusexport.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The reader and the accepted requests of the attendance worker thread in the health figures:
// a reader on a pseudo-terminal, a local Kalendo answering with a person's name, which must not
// reach any of the health outputs.
class TestHealthAttendance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readerAndAcceptedScanAreReported();
    void countersFollowScansAndOutcomes_data();
    void countersFollowScansAndOutcomes();
    void unpluggedReaderIsReported();

private:
    HealthSnapshot figures() const { return HealthState::instance()->snapshot(); }

    QTemporaryDir runtime;
    QTemporaryDir textfiles;
    std::unique_ptr<WorkerRig> rig;
    VirtualReader reader;
};

void TestHealthAttendance::initTestCase()
{
    WorkerRig::prepareSettings();
    {
        QSettings settings;
        settings.setValue("prometheusTextfileDir", textfiles.path());
        settings.sync();
    }
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime.path()));
    QVERIFY(Config::instance());
    QVERIFY(HVAPI::instance());
    rig = std::make_unique<WorkerRig>();
    QVERIFY(rig->server.isListening());
}

void TestHealthAttendance::cleanupTestCase()
{
    // If stopping fails, QVERIFY returns here and the two deletions below are skipped.
    QVERIFY(rig->stop());
    rig.reset();
    delete HVAPI::instance();
}

void TestHealthAttendance::readerAndAcceptedScanAreReported()
{
    QVERIFY(!figures().reader.connected);
    QVERIFY(reader.open(rig->readerLink()));
    rig->start();
    QTRY_VERIFY(figures().reader.connected);
    QCOMPARE(figures().reader.port, rig->readerLink());

    QVERIFY(!figures().lastAttendanceAccepted.isValid());
    rig->server.enqueue(WorkerRig::AnswerPath, Kalendo::xml(Kalendo::answer("Jane Doe")));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    reader.write("1A2B3C4D\r");
    // The worker reports from its own thread, so the figure is polled and not read once.
    QTRY_VERIFY(figures().lastAttendanceAccepted.isValid());
    QVERIFY(figures().lastAttendanceAccepted >= before);

    HealthPublisher publisher(HealthState::instance());
    QVERIFY(publisher.publish());
    const HealthSnapshot s = publisher.current();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QFile status(HealthPublisher::statusFilePath());
    QVERIFY(status.open(QIODevice::ReadOnly));
    QFile metrics(textfiles.path() + '/' + PrometheusExport::FileName);
    QVERIFY(metrics.open(QIODevice::ReadOnly));
    for (const QByteArray &output :
         {status.readAll(), metrics.readAll(),
          HealthReport::text(s, HealthVerdict::problems(s, now), now).toUtf8()}) {
        QVERIFY(output.contains("attendance"));
        // The decimal number is the scanned 1A2B3C4D converted from hexadecimal; a check for the
        // name alone would miss a leaked transponder number.
        QVERIFY2(!output.contains("Jane") && !output.contains("439041101"), output.constData());
    }
}

void TestHealthAttendance::countersFollowScansAndOutcomes_data()
{
    // status and answer are what the server replies with. outcome is the expected label in the
    // metrics, and an empty one means that the line must not lead to a request.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("accepted") << QByteArray("1A2B3C4D\r") << 200 << Kalendo::answer("Jane Doe")
                              << "accepted";
    // A reply with status 200 is not enough to be accepted: a body that is no proper answer ends
    // the request as final_error.
    QTest::newRow("refused for good")
        << QByteArray("1A2B3C4E\r") << 200 << QByteArray("<nonsense/>") << "final_error";
    QTest::newRow("not a transponder") << QByteArray("1A2B\r") << 200 << QByteArray() << "";
    // Last: its spool file stays for the queue run a minute later.
    QTest::newRow("server error, kept")
        << QByteArray("1A2B3C4F\r") << 500 << Kalendo::answer("Jane Doe") << "temporary_error";
}

// Counts since the start, for rates: each scan read, each finished request by its outcome, each
// spool file written. The metrics file has every outcome from the start.
void TestHealthAttendance::countersFollowScansAndOutcomes()
{
    QFETCH(QByteArray, line);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, outcome);
    QTRY_VERIFY(figures().reader.connected);
    // Earlier rows and the first scan test have already raised the counters, so this snapshot is
    // the base for the comparisons below.
    const HealthSnapshot before = figures();
    const int requests = rig->server.requests(WorkerRig::AnswerPath).size();
    if (!outcome.isEmpty())
        rig->server.enqueue(WorkerRig::AnswerPath, Kalendo::xml(answer, status));

    reader.write(line);
    if (outcome.isEmpty()) {
        // A line that is no transponder ends no request; the next good one shows it was read.
        rig->server.enqueue(WorkerRig::AnswerPath, Kalendo::xml(Kalendo::answer()));
        reader.write("1A2B3C50\r");
        // Two lines were sent but scansRead may rise by one only, which shows that the rejected
        // line is not counted as a scan.
        QTRY_COMPARE(figures().attendanceOutcomes.value("accepted"),
                     before.attendanceOutcomes.value("accepted") + 1);
        QCOMPARE(figures().scansRead, before.scansRead + 1);
        return;
    }
    QTRY_COMPARE(figures().attendanceOutcomes.value(outcome),
                 before.attendanceOutcomes.value(outcome) + 1);
    // The outcome has just been counted, so the other figures are compared from one snapshot,
    // which also supplies the numbers expected in the metrics file.
    const HealthSnapshot after = figures();
    QCOMPARE(rig->server.requests(WorkerRig::AnswerPath).size(), requests + 1);
    QCOMPARE(after.scansRead, before.scansRead + 1);
    // One spool file is written for the request whatever its outcome, also when the server accepts
    // it at once.
    QCOMPARE(after.spoolFilesWritten.value("attendance"),
             before.spoolFilesWritten.value("attendance") + 1);
    // The sum over the outcomes must rise by exactly one. This catches a request that is counted
    // under a second outcome as well, which the check of the expected outcome alone would not
    // notice.
    qint64 finished = 0, finishedBefore = 0;
    for (qint64 n : after.attendanceOutcomes)
        finished += n;
    for (qint64 n : before.attendanceOutcomes)
        finishedBefore += n;
    QCOMPARE(finished, finishedBefore + 1);

    HealthPublisher publisher(HealthState::instance());
    QVERIFY(publisher.publish());
    QFile metrics(textfiles.path() + '/' + PrometheusExport::FileName);
    QVERIFY(metrics.open(QIODevice::ReadOnly));
    const QByteArray text = metrics.readAll();
    // The closing newline makes each value exact: without it a sample of 1 would also be found in
    // 12. The last two samples belong to counters that nothing here raises, and they must still be
    // present with 0.
    const QList<QByteArray> expected = {
        "# TYPE halvora_scans_total counter\nhalvora_scans_total " +
            QByteArray::number(after.scansRead) + '\n',
        "halvora_attendance_requests_total{outcome=\"" + outcome.toUtf8() + "\"} " +
            QByteArray::number(after.attendanceOutcomes.value(outcome)) + '\n',
        "halvora_spool_files_written_total{spool=\"attendance\"} " +
            QByteArray::number(after.spoolFilesWritten.value("attendance")) + '\n',
        "halvora_presence_requests_total{outcome=\"accepted\"} 0\n",
        "halvora_spool_files_written_total{spool=\"adsum\"} 0\n"};
    for (const QByteArray &sample : expected)
        QVERIFY2(text.contains(sample), (sample + " not in:\n" + text).constData());
}

void TestHealthAttendance::unpluggedReaderIsReported()
{
    reader.close();
    QTRY_VERIFY(!figures().reader.connected);
    QVERIFY(!figures().reader.lastError.isEmpty());
    QVERIFY(figures().reader.lastErrorAt.isValid());
}

QTEST_GUILESS_MAIN(TestHealthAttendance)
#include "tst_healthattendance.moc"
