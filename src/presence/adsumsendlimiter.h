#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>

#include <functional>

// Bounds the number of spooled presence requests in flight. A queue run may find thousands of
// spool files; sent all at once, they would wait in the network access manager for one of its
// few connections per host, and the later ones would reach their time limit merely by waiting.
// With no more requests in flight than the manager has connections, every request is on the
// wire while its time limit runs.
//
// There is one limiter per attendance worker, a child of the worker. Thread safety: none; it is
// used only in the attendance worker thread.
class AdsumSendLimiter : public QObject
{
    Q_OBJECT

public:
    // The network access manager's connections per host.
    static const int maxInFlight = 6;

    // The limiter of worker, created on first use.
    static AdsumSendLimiter *of(QObject *worker);

    // Calls start now or as soon as a place is free, unless owner has gone by then. The caller
    // then holds a place until it calls release().
    void whenFree(QObject *owner, std::function<void()> start);
    void release();

private:
    explicit AdsumSendLimiter(QObject *parent);
    void startWaiting();

    struct Waiting
    {
        QPointer<QObject> owner;
        std::function<void()> start;
    };
    QQueue<Waiting> _waiting;
    int _inFlight = 0;
};
