#pragma once

#include "schedule/eventdata.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRunnable>

#include <atomic>
#include <functional>

class QThread;

// Reads one downloaded schedule in a thread of the schedule reader pool and hands the finished
// objects to the snapshot in the main thread, so that the interface never waits for a read.
//
// Thread safety: the job is made, cancelled and deleted in the main thread, where it lives.
// run() works in a pool thread on the downloaded bytes and on objects it makes itself; it
// moves those objects to the main thread and then signals readDone, which reaches deliver()
// in the main thread as a queued call, so every object is complete before the main thread
// sees it. The cancel flag is atomic. A cancelled job still runs to its end (quickly: the
// reader gets no more bytes) and then throws its result away.
class EventDataReadJob : public QObject, public QRunnable
{
    Q_OBJECT

public:
    // A document read without error is handed to keep, in the pool thread, before the target
    // hears of it.
    using Keeper = std::function<void(const QByteArray &document)>;

    // The job reports to target, unless target is gone or has cancelled it by then.
    static EventDataReadJob *start(EventData *target, QList<QByteArray> chunks,
                                   Keeper keep = Keeper());

    void cancel();

signals:
    void readDone();

private:
    EventDataReadJob(EventData *target, QList<QByteArray> chunks, Keeper keep);

    void run() override;
    void deliver();
    bool cancelled() const;
    QByteArray takeDocument();

    QPointer<EventData> _target;
    QThread *_home;
    QList<QByteArray> _chunks;
    Keeper _keep;
    std::atomic<bool> _cancelled{false};
    ScheduleReader::Content _content;
};
