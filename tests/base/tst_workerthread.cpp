/*
 * Checks how WorkerThread stops in two bad cases: a worker that never returns to its event loop,
 * and a thread that was never started. Both are judged mainly by the log lines, so MessageCapture
 * is in place before the calls that write them. The stuck case also measures time, since stop()
 * has to block for the grace period before it terminates the thread.
 */
#include "base/workerthread.h"
#include "messagecapture.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <unistd.h>

namespace {

// A worker that starts well and then never hands its thread back to the event loop.
class StuckWorker : public QObject
{
    Q_OBJECT
public:
    // Set in the worker's thread and read in the test's, hence atomic; the flag has to outlive the
    // thread.
    std::atomic<bool> &running;
    explicit StuckWorker(std::atomic<bool> &running) : running(running) {}

public slots:
    // Queued, so that init() returns and the start completes before the worker blocks.
    void init() { QMetaObject::invokeMethod(this, &StuckWorker::hang, Qt::QueuedConnection); }

private:
    void hang()
    {
        running = true;
        // pause() returns after a handled signal, hence the loop. It is also a point where a POSIX
        // thread can be cancelled, which a bare busy loop would lack.
        for (;;)
            ::pause();
    }
};

} // namespace

// Needed to use these enums as column types in the data table below.
Q_DECLARE_METATYPE(WorkerThread::IdleStop)
Q_DECLARE_METATYPE(QtMsgType)

// Starting and stopping a worker in its own thread, as both worker threads of the terminal are.
class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void stuckWorkerIsTerminatedAfterTheGrace();
    void stopWithoutThread_data();
    void stopWithoutThread();
};

void TestWorkerThread::stuckWorkerIsTerminatedAfterTheGrace()
{
    std::atomic<bool> running{false};
    WorkerThread thread(QStringLiteral("stuck worker"), WorkerThread::IdleStop::Warn);
    MessageCapture capture;
    thread.start(new StuckWorker(running), SLOT(init()));
    // Stopping earlier could catch the thread before it hangs, and it would then end normally.
    QTRY_VERIFY(running);

    QElapsedTimer stopping;
    stopping.start();
    thread.stop();
    QVERIFY(stopping.elapsed() >= qint64(WorkerThread::StopGraceMs));
    QVERIFY(!thread.isRunning());
    // The termination unwinds through Qt's event handling, which says so in a warning of its own.
    QCOMPARE(capture.messages(QtWarningMsg).filter(QStringLiteral("worker thread")),
             QStringList{"Stuck worker thread did not stop, terminating..."});
    const QStringList debug = capture.messages(QtDebugMsg);
    // This line ends in the thread's address, which changes with each run, so just its beginning
    // is compared.
    QVERIFY2(debug.value(0).startsWith("Starting stuck worker thread... QThread("),
             qPrintable(debug.value(0)));
    QCOMPARE(debug.mid(1),
             (QStringList{"Stopping stuck worker thread...", "Stuck worker thread stopped."}));
}

void TestWorkerThread::stopWithoutThread_data()
{
    QTest::addColumn<WorkerThread::IdleStop>("idleStop");
    QTest::addColumn<QtMsgType>("level");

    QTest::newRow("worth a warning") << WorkerThread::IdleStop::Warn << QtWarningMsg;
    QTest::newRow("only noted") << WorkerThread::IdleStop::Note << QtDebugMsg;
}

void TestWorkerThread::stopWithoutThread()
{
    QFETCH(WorkerThread::IdleStop, idleStop);
    QFETCH(QtMsgType, level);
    WorkerThread thread(QStringLiteral("idle worker"), idleStop);
    MessageCapture capture;
    thread.stop();
    // At debug level the list also holds the "Stopping" line, which the filter drops.
    QCOMPARE(capture.messages(level).filter("not running"),
             QStringList{"Idle worker thread is not running."});
    QCOMPARE(capture.messages(QtDebugMsg).value(0),
             QStringLiteral("Stopping idle worker thread..."));
}

QTEST_GUILESS_MAIN(TestWorkerThread)

#include "tst_workerthread.moc"
