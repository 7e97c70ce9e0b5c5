/*
 * Keeps one QThread for as long as the object lives and gives it a worker on each start. The
 * worker's deletion is tied to the thread's end, so after a stop the same thread can be started
 * again with a fresh worker. Stopping blocks the caller until the thread has ended.
 */
#include "base/workerthread.h"

#include <QDebug>
#include <QObject>
#include <QThread>

WorkerThread::WorkerThread(const QString &subject, IdleStop idleStop)
    : _subject(subject), _idleStop(idleStop), _thread(new QThread)
{}

// A thread still running here would be destroyed while it runs; stop() has ended it either way.
WorkerThread::~WorkerThread()
{
    if (_thread->isRunning())
        stop();
    delete _thread;
}

void WorkerThread::start(QObject *worker, const char *initSlot)
{
    if (_thread->isRunning()) {
        qWarning().noquote() << capitalised() + QStringLiteral(" thread already running.");
        // The call handed the worker over, so a refused start deletes it; the caller must not use
        // it afterwards.
        delete worker;
        return;
    }
    qDebug().noquote() << QStringLiteral("Starting %1 thread...").arg(_subject)
                       << QThread::currentThread();
    worker->moveToThread(_thread);
    QObject::connect(_thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(_thread, SIGNAL(started()), worker, initSlot);
    _thread->start(QThread::InheritPriority);
}

void WorkerThread::stop()
{
    qDebug().noquote() << QStringLiteral("Stopping %1 thread...").arg(_subject);
    if (!_thread->isRunning()) {
        const QString text = capitalised() + QStringLiteral(" thread is not running.");
        if (_idleStop == IdleStop::Warn)
            qWarning().noquote() << text;
        else
            qDebug().noquote() << text;
        return;
    }
    _thread->quit();
    // quit() takes effect only when the worker returns to the event loop; one busy for more than
    // 2000 ms is cut off.
    if (!_thread->wait(StopGraceMs)) {
        qWarning().noquote() << capitalised() +
                                    QStringLiteral(" thread did not stop, terminating...");
        _thread->terminate();
        _thread->wait();
    }
    qDebug().noquote() << capitalised() + QStringLiteral(" thread stopped.");
}

bool WorkerThread::isRunning() const
{
    return _thread->isRunning();
}

QString WorkerThread::capitalised() const
{
    return _subject.left(1).toUpper() + _subject.mid(1);
}
