/*
 * Runs the attendance worker thread against a virtual reader and a local HTTP server, then checks
 * what the worker reported to the shared HealthState and what HealthPublisher makes of it. One
 * scan line travels from the reader through the worker to the server, and the answer comes back as
 * a health figure. The slots build on each other and run in declaration order: the scan test opens
 * the reader, and the unplug test closes that same reader.
 */
#include "app/config.h"
#include "app/hvapi.h"
#include "attendancerig.h"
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
    // Must be set before the scan test publishes, so that the status document lands in the
    // temporary directory.
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime.path()));
    QVERIFY(Config::instance());
    QVERIFY(HVAPI::instance());
    rig = std::make_unique<WorkerRig>();
    QVERIFY(rig->server.isListening());
}

void TestHealthAttendance::cleanupTestCase()
{
    // The worker is stopped before its rig is destroyed, and HVAPI goes last.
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
    // Taken before the line is sent, so the time of acceptance cannot be earlier than this.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    reader.write("1A2B3C4D\r");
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
        // 439041101 is the scanned hexadecimal 1A2B3C4D in decimal, so neither the name nor the
        // transponder number may appear.
        QVERIFY2(!output.contains("Jane") && !output.contains("439041101"), output.constData());
    }
}

void TestHealthAttendance::unpluggedReaderIsReported()
{
    reader.close();
    QTRY_VERIFY(!figures().reader.connected);
    // Closing the reader must leave a reason and its time behind, beyond clearing the connected
    // flag.
    QVERIFY(!figures().reader.lastError.isEmpty());
    QVERIFY(figures().reader.lastErrorAt.isValid());
}

QTEST_GUILESS_MAIN(TestHealthAttendance)
#include "tst_healthattendance.moc"
