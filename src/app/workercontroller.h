#pragma once

#include "base/workerthread.h"

#include <QObject>

class Worker;

// Owns the configuration worker thread: starts it with the worker it is given at construction
// and stops it at destruction. Lives in the main thread and is used only there; worker() is
// for the one who made it, to reach the worker's client.
class WorkerController : public QObject
{
public:
    explicit WorkerController(Worker *worker, QObject *parent = nullptr);
    ~WorkerController() override;

    Worker *worker() const { return _worker; }

private:
    Worker *const _worker;
    WorkerThread _thread;
};
