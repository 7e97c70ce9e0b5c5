#include "schedule/schedulefeed.h"

#include "base/config.h"
#include "health/healthstate.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/scheduledownload.h"
#include "schedule/schedulestore.h"

#include <QDebug>
#include <QThreadPool>

ScheduleFeed::ScheduleFeed(QObject *parent) : QObject(parent)
{
    Config *config = Config::instance();
    connect(config, &Config::kalendoLocationIdChanged, this, &ScheduleFeed::announceRoom);
    connect(config, &Config::configChanged, this, &ScheduleFeed::followConfiguration);
}

EventLocation *ScheduleFeed::kalendoLocation() const
{
    return roomOf(Config::instance()->kalendoLocationId());
}

EventLocation *ScheduleFeed::roomOf(int id) const
{
    return _current ? _current->locationById(id) : nullptr;
}

bool ScheduleFeed::downloading(const QUrl &url) const
{
    return _pending && _pending->url() == url;
}

void ScheduleFeed::refresh()
{
    EventData *running = _pending;
    auto *data = new EventData(this);
    ScheduleDownload::start(data, _current);
    track(data);
    if (running) {
        qDebug() << "Ending the schedule download still running for a new one";
        // Deleting it ends its download or its read; nothing of it is adopted any more.
        disconnect(running, nullptr, this, nullptr);
        // The first snapshot is still empty: the new one takes its place at once.
        if (running == _current) {
            _current = data;
            emit eventDataChanged(data);
        }
        running->deleteLater();
    }
    if (!_current)
        _current = data;
}

void ScheduleFeed::track(EventData *data)
{
    connect(data, &EventData::readEventDataFinished, this,
            &ScheduleFeed::newEventDataFinishedReading);
    _pending = data;
}

void ScheduleFeed::newEventDataFinishedReading(EventData *d)
{
    _pending = nullptr;
    reportHealth(d);
    if (d->notModified()) {
        confirm(d->fetchedAt());
        d->deleteLater();
        return;
    }
    if (d->error() && !d->isKept() && (d == _current || _current->error()))
        readKeptSchedule(d);
    if (d != _current) {
        if (d->error()) {
            d->deleteLater();
            return;
        }
        _current->deleteLater();
        _current = d;
        emit eventDataChanged(d);
    }
    announceRoom(Config::instance()->kalendoLocationId());
}

// A kept copy that cannot be read is no use on the next failure either.
void ScheduleFeed::reportHealth(const EventData *d)
{
    if (d->isKept()) {
        if (d->error()) {
            qWarning().noquote() << "Kept schedule refused and deleted:" << d->errorMessage();
            ScheduleStore::discard(d->url(), d->day());
        }
    } else if (d->error()) {
        HealthState::instance()->scheduleFailed(d->errorMessage());
    } else {
        HealthState::instance()->scheduleRead();
    }
}

// Without a schedule of the day on screen, the copy kept from the last good download takes
// its place until the server answers again.
void ScheduleFeed::readKeptSchedule(const EventData *failed)
{
    const ScheduleStore::Kept kept = ScheduleStore::load(failed->url(), failed->day());
    if (kept.isEmpty())
        return;
    auto *data = new EventData(this);
    data->setOrigin(kept.url, failed->day(), true);
    data->setValidators(kept.etag, kept.lastModified);
    data->setFetchedAt(kept.fetchedAt);
    qDebug() << "Reading the kept schedule of" << failed->day().toString(Qt::ISODate) << "from"
             << kept.fetchedAt.toString(Qt::ISODate);
    data->startReading({kept.document});
    track(data);
}

// The server has confirmed the snapshot on screen at this time; the copy on disk is renewed
// with it.
void ScheduleFeed::confirm(const QDateTime &at)
{
    _current->setFetchedAt(at);
    const QUrl url = _current->url();
    const QDate day = _current->day();
    // Off the interface thread: the write waits for the disk.
    QThreadPool::globalInstance()->start([url, day, at] { ScheduleStore::renew(url, day, at); });
}

// The portal may name another room; the views follow it without waiting for the next read.
void ScheduleFeed::followConfiguration()
{
    const int id = Config::instance()->kalendoLocationId();
    if (!_announcedRoomId || *_announcedRoomId != id)
        announceRoom(id);
}

void ScheduleFeed::announceRoom(int id)
{
    _announcedRoomId = id;
    emit locationChanged(roomOf(id));
}

#include "moc_schedulefeed.cpp"
