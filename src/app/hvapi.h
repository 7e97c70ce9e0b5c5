#pragma once

#include "app/pixelshift.h"
#include "base/config.h"
#include "health/spoolbacklog.h"
#include "notifications/notificationboard.h"
#include "notifications/notificationsmodel.h"
#include "schedule/schedulefeed.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>

class EventData;
class Notification;

// The object through which the views reach the system; the QML singleton HVAPI.
//
// Thread safety: the object lives in the main thread and all its slots run there. One entry
// point may be used from the worker threads: addNotification(), which hands the notification to
// the board; the board moves it into the main thread and adds it there by a queued call. The
// workers themselves post to the board they were given. The attendance worker's scans arrive
// through ScanEvents as queued signals, and whether the registration page waits for one is mirrored
// into its atomic flag. Everything else is for the main thread.
//
// The schedule and the room on screen are the feed's (ScheduleFeed); the API object hands its
// refreshes and its current snapshot through.
//
// The one object lives as long as the terminal: the QML engines of the windows only borrow it,
// so a rebuilt window finds the access token, the notifications and the schedule as they were.
// The terminal's root connects the Keycloak client's tokens to setAccessToken, queued.
class HVAPI : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool debug READ debug CONSTANT)
    Q_PROPERTY(Config *config READ config CONSTANT)
    Q_PROPERTY(EventData *eventData READ eventData NOTIFY eventDataChanged)
    Q_PROPERTY(ScheduleFeed *schedule READ schedule CONSTANT)
    Q_PROPERTY(NotificationsModel *notifications READ notifications NOTIFY notificationsChanged)
    Q_PROPERTY(bool scanTransponder READ scanTransponder WRITE setScanTransponder NOTIFY
                   scanTransponderChanged)
    Q_PROPERTY(QString accessToken READ accessToken NOTIFY accessTokenChanged)
    // Whether the window is dark for the night: views stop their timers meanwhile.
    Q_PROPERTY(bool night READ night NOTIFY nightChanged)
    // The offset of the views' static parts, against burn-in; it stands still at night.
    Q_PROPERTY(PixelShift *pixelShift READ pixelShift CONSTANT)
    // The scans waiting in the spools, for the views' offline line; not sampled at night.
    Q_PROPERTY(SpoolBacklog *spoolBacklog READ spoolBacklog CONSTANT)

public:
    HVAPI(ScheduleFeed *schedule, QObject *parent = nullptr);

    static HVAPI *instance();

    bool debug() const { return false; }
    Config *config() const;
    // The snapshot on screen; null until the first refresh.
    EventData *eventData() const;
    ScheduleFeed *schedule() const { return _schedule; }
    // True while a schedule download from url is still running.
    bool downloadingEventData(const QUrl &url) const;
    NotificationsModel *notifications() { return _board.model(); }
    // Where the notifications on screen come from; handed to every part that shows one.
    NotificationBoard *board() { return &_board; }
    bool scanTransponder() const { return _scanTransponder; }
    void setScanTransponder(bool b);
    QString accessToken() const { return _accessToken; }
    bool night() const { return _night; }
    PixelShift *pixelShift() { return &_pixelShift; }
    SpoolBacklog *spoolBacklog() { return &_spoolBacklog; }
    void setNight(bool night);

    void setInactivityTimer(QTimer *timer);
    // A window's views have gone: the notifications they showed and the wait of a registration
    // page go with them, so the next window starts without either.
    void viewsGone();
    Q_INVOKABLE int inactivityTimerRemaining() const;

signals:
    void reset();
    void eventDataChanged(EventData *v);
    void notificationsChanged();
    void scanTransponderChanged(bool b);
    void transponderScanned(QString tid);
    void accessTokenChanged(QString token);
    void nightChanged(bool night);
    // A transponder was held to the reader, whatever becomes of the scan.
    void transponderRead();

public slots:
    void emitReset();
    void refreshEventData();
    void addNotification(Notification *n);
    void onTransponderScanned(QString tid);
    void setAccessToken(QString token);

private:
    ScheduleFeed *_schedule;
    NotificationBoard _board;
    std::atomic<bool> _scanTransponder{false};
    QString _accessToken;
    QPointer<QTimer> _inactivityTimer;
    bool _night = false;
    PixelShift _pixelShift;
    SpoolBacklog _spoolBacklog;
};
