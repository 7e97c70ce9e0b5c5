/*
 * Ties the configuration worker's thread to the controller's lifetime: the constructor starts it,
 * and the destructor asks it to end, waits, and terminates it as a last resort.
 */
#include "app/workercontroller.h"

#include "app/worker.h"

#include <QDebug>
#include <QThread>

namespace {

const unsigned long stopGraceMs = 2000;

} // namespace

WorkerController::WorkerController(QObject *parent) : QObject(parent), thread(new QThread(this))
{
    qDebug() << "Starting worker thread..." << QThread::currentThread();
    // Has no parent, because Qt refuses to move an object with a parent to another thread; the
    // finished signal deletes it instead.
    auto *worker = new Worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // init() is private to the worker: it must run only once, in the worker's own thread.
    connect(thread, SIGNAL(started()), worker, SLOT(init()));
    thread->start(QThread::InheritPriority);
}

WorkerController::~WorkerController()
{
    qDebug() << "Stopping worker thread...";
    if (!thread->isRunning()) {
        qWarning() << "Worker thread is not running.";
        return;
    }
    thread->quit();
    // quit() takes effect only when the running slot returns, hence the limit of 2000 ms.
    if (!thread->wait(stopGraceMs)) {
        qWarning() << "Worker thread did not stop, terminating...";
        thread->terminate();
        thread->wait();
    }
    qDebug() << "Worker thread stopped.";
}
