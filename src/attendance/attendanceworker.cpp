/*
 * Runs the attendance worker in one thread that is reused over the life of the process. start()
 * creates a worker, moves it into the thread and connects it before the thread runs; init() then
 * builds the network manager and timers inside that thread. stop() ends the event loop and waits,
 * and the worker is deleted through the thread's finished signal. A later start() therefore begins
 * with a new worker.
 */
#include "attendance/attendanceworker.h"

#include "app/hvapi.h"
#include "net/xnetworkaccessmanager.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

AttendanceWorker::AttendanceWorker(QObject *parent) : QObject(parent) {}

// One thread object serves every worker of the process; it is never deleted, so that no exit
// path can destroy it while it still runs.
QThread *AttendanceWorker::workerThread()
{
    static QThread *const thread = new QThread();
    return thread;
}

void AttendanceWorker::start()
{
    QThread *thread = workerThread();
    if (thread->isRunning()) {
        qWarning() << "Attendance worker thread already running.";
        return;
    }
    qDebug() << "Starting attendance worker thread..." << QThread::currentThread();
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    auto *worker = new AttendanceWorker();
    worker->moveToThread(thread);
    // Qt still carries out deferred deletions when a thread finishes, so the worker and its
    // children are destroyed without the main thread touching them.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // The worker already belongs to the new thread, so init() runs there; connecting after start()
    // could miss the signal.
    connect(thread, &QThread::started, worker, &AttendanceWorker::init);
    thread->start(QThread::InheritPriority);
}

void AttendanceWorker::stop()
{
    qDebug() << "Stopping attendance worker thread...";
    QThread *thread = workerThread();
    if (!thread->isRunning()) {
        qDebug() << "Attendance worker thread is not running.";
        return;
    }
    thread->quit();
    // quit() takes effect only when control returns to the event loop, so a handler that is still
    // running gets 2000 ms to finish before the thread is terminated.
    if (!thread->wait(2000)) {
        qWarning() << "Attendance worker thread did not stop, terminating...";
        thread->terminate();
        thread->wait();
    }
    qDebug() << "Attendance worker thread stopped.";
}

void AttendanceWorker::init()
{
    qDebug() << "Attendance worker thread started." << QThread::currentThread();
    // These objects are created here and not in the constructor, which runs in the thread that
    // called start(): children must share the thread of their parent, and a timer can be started
    // only in its own.
    _nam = new XNetworkAccessManager(this);
    _queueTimer = new QTimer(this);
    _queueTimer->setSingleShot(true);
    connect(_queueTimer, &QTimer::timeout, this, &AttendanceWorker::processQueue);
    _retryTimer = new QTimer(this);
    _retryTimer->setSingleShot(true);
    _retryTimer->setInterval(60000);
    connect(_retryTimer, &QTimer::timeout, this, &AttendanceWorker::initSerialPort);
    connect(this, &AttendanceWorker::transponderScanned, HVAPI::instance(),
            &HVAPI::onTransponderScanned);
}

void AttendanceWorker::restartQueueTimer(bool queued)
{
    // Starting a running timer replaces its deadline. If a queued failure sets 300 s and a live
    // one follows 10 s later, the run is due at 70 s. init() must have created the timer before
    // this is called.
    _queueTimer->start(queued ? 300000 : 60000);
}

// The reader, the attendance requests and the queue run are being built; until then a worker
// reads nothing and sends nothing.
void AttendanceWorker::handleError(AttendanceRequest *, const std::exception *, Notification *,
                                   bool queued)
{
    restartQueueTimer(queued);
}

void AttendanceWorker::initSerialPort() {}
void AttendanceWorker::onSerialPortError(QSerialPort::SerialPortError) {}
void AttendanceWorker::onSerialPortAboutToClose() {}
void AttendanceWorker::onSerialPortReadChannelFinished() {}
void AttendanceWorker::onSerialPortReadyRead() {}
void AttendanceWorker::processQueue() {}
void AttendanceWorker::logTransponder(quint64) {}
