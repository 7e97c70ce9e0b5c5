#include "app/hvapi.h"

#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "scan/scanevents.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulestore.h"

#include <QCoreApplication>
#include <QDebug>

HVAPI::HVAPI(QObject *parent)
    : QObject(parent), _board(this), _pixelShift(this), _spoolBacklog(this)
{
    Config::setLocationLookup(&HVAPI::locationOf);
    ScanEvents *scans = ScanEvents::instance();
    scans->setRegistrationWaiting(false);
    connect(scans, &ScanEvents::transponderScanned, this, &HVAPI::onTransponderScanned);
    connect(scans, &ScanEvents::transponderRead, this, &HVAPI::transponderRead);
}

QObject *HVAPI::locationOf(qlonglong id)
{
    for (EventLocation *location : instance()->eventData()->locationList()) {
        if (location->id() == id)
            return location;
    }
    return nullptr;
}

HVAPI *HVAPI::instance()
{
    static QPointer<HVAPI> api;
    if (!api)
        api = new HVAPI(QCoreApplication::instance());
    return api;
}

Config *HVAPI::config() const
{
    return Config::instance();
}

EventData *HVAPI::eventData()
{
    if (!_eventData)
        refreshEventData();
    return _eventData;
}

bool HVAPI::downloadingEventData(const QUrl &url) const
{
    return _pending && _pending->url() == url;
}

void HVAPI::setScanTransponder(bool b)
{
    ScanEvents::instance()->setRegistrationWaiting(b);
    if (_scanTransponder.exchange(b) != b)
        emit scanTransponderChanged(b);
}

void HVAPI::setNight(bool night)
{
    if (night == _night)
        return;
    _night = night;
    _pixelShift.setActive(!night);
    _spoolBacklog.setActive(!night);
    emit nightChanged(night);
}

void HVAPI::setInactivityTimer(QTimer *timer)
{
    _inactivityTimer = timer;
}

int HVAPI::inactivityTimerRemaining() const
{
    return _inactivityTimer ? _inactivityTimer->remainingTime() : -1;
}

void HVAPI::viewsGone()
{
    _board.clear();
    setScanTransponder(false);
}

void HVAPI::emitReset()
{
    emit reset();
}

void HVAPI::refreshEventData()
{
    EventData *running = _pending;
    auto *data = new EventData(_eventData, this);
    track(data);
    if (running) {
        qDebug() << "Ending the schedule download still running for a new one";
        // Deleting it ends its download or its read; nothing of it is adopted any more.
        disconnect(running, nullptr, this, nullptr);
        // The first snapshot is still empty: the new one takes its place at once.
        if (running == _eventData) {
            _eventData = data;
            emit eventDataChanged(data);
        }
        running->deleteLater();
    }
    if (!_eventData)
        _eventData = data;
}

void HVAPI::track(EventData *data)
{
    connect(data, &EventData::readEventDataFinished, this, &HVAPI::newEventDataFinishedReading);
    _pending = data;
}

// Without a schedule of the day on screen, the copy kept from the last good download takes
// its place until the server answers again.
void HVAPI::readKeptSchedule(const EventData *failed)
{
    const ScheduleStore::Kept kept = ScheduleStore::load(failed->url(), failed->day());
    if (kept.isEmpty())
        return;
    track(EventData::fromKept(kept, failed->day(), this));
}

void HVAPI::newEventDataFinishedReading(EventData *d)
{
    _pending = nullptr;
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
    if (d->notModified()) {
        _eventData->confirm(d->fetchedAt());
        d->deleteLater();
        return;
    }
    if (d->error() && !d->isKept() && (d == _eventData || _eventData->error()))
        readKeptSchedule(d);
    if (d != _eventData) {
        if (d->error()) {
            d->deleteLater();
            return;
        }
        _eventData->deleteLater();
        _eventData = d;
        emit eventDataChanged(d);
    }
    Config::instance()->emitLocationChanged();
}

// Called from any thread, as the board's post() may be.
void HVAPI::addNotification(Notification *n)
{
    _board.post(n);
}

void HVAPI::onTransponderScanned(QString tid)
{
    setScanTransponder(false);
    emit transponderScanned(tid);
}

void HVAPI::setAccessToken(QString token)
{
    if (token == _accessToken)
        return;
    _accessToken = token;
    emit accessTokenChanged(token);
}

#include "moc_hvapi.cpp"
