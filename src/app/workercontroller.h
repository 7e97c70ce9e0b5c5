#pragma once

#include <QObject>

class QThread;

// Owns the configuration worker thread: starts it with the worker at construction and stops it
// at destruction. Lives in the main thread and is used only there.
class WorkerController : public QObject
{
public:
    explicit WorkerController(QObject *parent = nullptr);
    ~WorkerController() override;

private:
    QThread *thread;
};
