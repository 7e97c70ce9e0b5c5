/*
 * Joins the schedule feed, the notification board and the scan events into one object for the
 * views. Scans and schedule changes come in as signals and are passed on, while the state kept
 * here emits a change signal only when its value really differs.
 */
#include "app/hvapi.h"

#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "scan/scanevents.h"
#include "schedule/eventdata.h"

#include <QCoreApplication>
#include <QDebug>

HVAPI::HVAPI(ScheduleFeed *schedule, QObject *parent)
    : QObject(parent), _schedule(schedule), _board(this), _pixelShift(this), _spoolBacklog(this)
{
    ScanEvents *scans = ScanEvents::instance();
    // Brings the shared flag in line with _scanTransponder, which starts as false.
    scans->setRegistrationWaiting(false);
    connect(scans, &ScanEvents::transponderScanned, this, &HVAPI::onTransponderScanned);
    connect(scans, &ScanEvents::transponderRead, this, &HVAPI::transponderRead);
    connect(schedule, &ScheduleFeed::eventDataChanged, this, &HVAPI::eventDataChanged);
}

HVAPI *HVAPI::instance()
{
    static QPointer<HVAPI> api;
    if (!api) {
        // The feed has to exist first because the constructor connects to it; afterwards the API
        // object becomes its owner.
        auto *schedule = new ScheduleFeed;
        api = new HVAPI(schedule, QCoreApplication::instance());
        schedule->setParent(api);
    }
    return api;
}

Config *HVAPI::config() const
{
    return Config::instance();
}

EventData *HVAPI::eventData() const
{
    return _schedule->eventData();
}

bool HVAPI::downloadingEventData(const QUrl &url) const
{
    return _schedule->downloading(url);
}

void HVAPI::setScanTransponder(bool b)
{
    ScanEvents::instance()->setRegistrationWaiting(b);
    // exchange() sets the flag and returns the old value in one step, so each change is signalled
    // once.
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

void HVAPI::viewsGone()
{
    _board.clear();
    setScanTransponder(false);
}

int HVAPI::inactivityTimerRemaining() const
{
    // QTimer also returns -1 for a timer that is not running.
    return _inactivityTimer ? _inactivityTimer->remainingTime() : -1;
}

void HVAPI::emitReset()
{
    emit reset();
}

void HVAPI::refreshEventData()
{
    _schedule->refresh();
}

// Called from any thread, as the board's post() may be.
void HVAPI::addNotification(Notification *n)
{
    _board.post(n);
}

void HVAPI::onTransponderScanned(QString tid)
{
    // The wait ends before the scan is passed on, so a receiver can start a new one.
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
