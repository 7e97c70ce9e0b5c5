#include "app/workercontroller.h"

#include "app/worker.h"

WorkerController::WorkerController(Worker *worker, QObject *parent)
    : QObject(parent)
    , _worker(worker)
    , _thread(QStringLiteral("worker"), WorkerThread::IdleStop::Warn)
{
    // init() is private to the worker: it must run only once, in the worker's own thread.
    _thread.start(worker, SLOT(init()));
}

WorkerController::~WorkerController()
{
    _thread.stop();
}
