#include "app/hvapi.h"

#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "registration/hvportalrequest.h"
#include "scan/scanevents.h"
#include "schedule/eventdata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>

namespace {

// The last access token announced by the Keycloak client, handed to every new API object.
// Touched in the main thread only.
QString lastAccessToken;

} // namespace

HVAPI::HVAPI(ScheduleFeed *schedule, QObject *parent)
    : QObject(parent)
    , _schedule(schedule)
    , _notifications(this)
    , _accessToken(lastAccessToken)
    , _pixelShift(this)
    , _spoolBacklog(this)
{
    NotificationBoard::setSink(&HVAPI::post);
    HVPortalRequest::setTokenSource([] { return instance()->accessToken(); });
    ScanEvents *scans = ScanEvents::instance();
    scans->setRegistrationWaiting(false);
    connect(scans, &ScanEvents::transponderScanned, this, &HVAPI::onTransponderScanned);
    connect(scans, &ScanEvents::transponderRead, this, &HVAPI::transponderRead);
    connect(schedule, &ScheduleFeed::eventDataChanged, this, &HVAPI::eventDataChanged);
}

// Called from any thread, as the old direct calls of the worker threads were.
void HVAPI::post(Notification *n)
{
    instance()->addNotification(n);
}

HVAPI *HVAPI::instance()
{
    static QPointer<HVAPI> api;
    if (!api) {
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

void HVAPI::emitReset()
{
    emit reset();
}

void HVAPI::refreshEventData()
{
    _schedule->refresh();
}

void HVAPI::addNotification(Notification *n)
{
    QThread *caller = QThread::currentThread();
    if (n->thread() != thread()) {
        if (n->thread() != caller) {
            qCritical() << "Cannot move Notification living in" << n->thread() << "from" << caller
                        << "to" << thread();
            return;
        }
        if (n->parent())
            n->setParent(nullptr);
        n->moveToThread(thread());
    }
    if (caller == thread()) {
        n->setParent(this);
        _notifications.add(n);
        connect(n, &Notification::removed, this, &HVAPI::removeNotification);
    } else {
        // A functor call needs no meta-type registered by name, so it cannot fail at run time.
        QMetaObject::invokeMethod(
            this, [this, n] { addNotification(n); }, Qt::QueuedConnection);
    }
}

void HVAPI::removeNotification(Notification *n)
{
    if (_notifications.remove(n))
        QTimer::singleShot(1000, n, &QObject::deleteLater);
}

void HVAPI::onTransponderScanned(QString tid)
{
    setScanTransponder(false);
    emit transponderScanned(tid);
}

// The API object is owned by the window's QML engine and replaced when the window is rebuilt.
// Looking it up on every token, in the main thread where it lives, keeps each new object
// supplied; a connection to the object of the moment would end with that object.
void HVAPI::followAccessTokens(BearerCredentials *credentials)
{
    connect(credentials, &BearerCredentials::accessTokenChanged, QCoreApplication::instance(),
            [](const QString &token) { instance()->setAccessToken(token); });
}

void HVAPI::setAccessToken(QString token)
{
    lastAccessToken = token;
    if (token == _accessToken)
        return;
    _accessToken = token;
    emit accessTokenChanged(token);
}

#include "moc_hvapi.cpp"
