#include "schedule/eventdatareadjob.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace {

std::atomic<bool> shuttingDown{false};

// Runs while the application object is being destroyed: reads still running get no more
// bytes, and the last one ends before the objects they use go away.
void stopReads();

QThreadPool &readerPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        qAddPostRoutine(stopReads);
        return p;
    }();
    return *pool;
}

void stopReads()
{
    shuttingDown = true;
    readerPool().waitForDone();
}

} // namespace

EventDataReadJob *EventDataReadJob::start(EventData *target, QList<QByteArray> chunks, Keeper keep)
{
    auto *job = new EventDataReadJob(target, std::move(chunks), std::move(keep));
    readerPool().start(job);
    return job;
}

EventDataReadJob::EventDataReadJob(EventData *target, QList<QByteArray> chunks, Keeper keep)
    : _target(target), _home(target->thread()), _chunks(std::move(chunks)), _keep(std::move(keep))
{
    setAutoDelete(false);
    connect(this, &EventDataReadJob::readDone, this, &EventDataReadJob::deliver,
            Qt::QueuedConnection);
}

void EventDataReadJob::cancel()
{
    _cancelled = true;
}

bool EventDataReadJob::cancelled() const
{
    return _cancelled || shuttingDown;
}

void EventDataReadJob::run()
{
    const QByteArray document = takeDocument();
    _content = ScheduleReader::read(document, [this] { return cancelled(); });
    if (!_content.error && !cancelled() && _keep)
        _keep(document);
    if (cancelled()) {
        // Never shown to anyone, so it can go here, away from the interface thread.
        qDeleteAll(_content.owners);
        _content = ScheduleReader::Content();
    } else {
        // Each move holds the main thread's event queue for a moment; yielding in between lets
        // the main thread at its queue after every group instead of after all of them.
        for (QObject *owner : qAsConst(_content.owners)) {
            owner->moveToThread(_home);
            QThread::yieldCurrentThread();
        }
    }
    emit readDone();
}

// The chunks are joined here rather than in the main thread: a copy of tens of megabytes
// would stall the interface. Each chunk is released as soon as it has been copied.
QByteArray EventDataReadJob::takeDocument()
{
    if (_chunks.size() == 1)
        return _chunks.takeFirst();
    int size = 0;
    for (const QByteArray &chunk : qAsConst(_chunks))
        size += chunk.size();
    QByteArray document;
    document.reserve(size);
    while (!_chunks.isEmpty())
        document += _chunks.takeFirst();
    return document;
}

void EventDataReadJob::deliver()
{
    if (_target && !_cancelled)
        _target->adopt(std::move(_content));
    else
        EventData::release(std::move(_content.owners));
    deleteLater();
}

#include "moc_eventdatareadjob.cpp"
