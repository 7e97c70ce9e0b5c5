#pragma once

#include <QString>

class QObject;
class QThread;

// Runs one worker object in a thread of its own: start() moves the worker into a new thread,
// has the thread delete it when it ends and calls the worker's initialising slot there once the
// thread runs; stop() asks the thread to quit, waits StopGraceMs and terminates it if it is
// still running. The log texts name the thread by its subject ("worker", "attendance worker").
//
// Thread safety: made, started and stopped in the main thread only.
class WorkerThread
{
public:
    static constexpr unsigned long StopGraceMs = 2000;

    // Whether a stop without a running thread is worth a warning or only a debug line.
    enum class IdleStop { Warn, Note };

    WorkerThread(const QString &subject, IdleStop idleStop);
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // worker has no parent; initSlot is a SLOT() of it, so that it may stay private.
    void start(QObject *worker, const char *initSlot);
    void stop();
    bool isRunning() const;

private:
    QString capitalised() const;

    const QString _subject;
    const IdleStop _idleStop;
    QThread *const _thread;
};
