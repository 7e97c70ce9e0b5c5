/*
 * Sends the terminal's state to systemd with sd_notify. The constructor only prepares the timer;
 * notifyReady announces the start and sets the pings going, and notifyStopping ends them. The two
 * flags let each announcement be made once.
 */
#include "base/watchdog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include <climits>
#include <systemd/sd-daemon.h>

Watchdog::Watchdog(QObject *parent) : QObject(parent), _pingIntervalMs(intervalFromEnvironment())
{
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(_pingIntervalMs);
    connect(&_timer, &QTimer::timeout, this, &Watchdog::ping);
}

Watchdog::~Watchdog()
{
    // A terminal that never reported ready has no stop to announce.
    if (_ready)
        notifyStopping();
}

Watchdog *Watchdog::instance()
{
    // The pointer turns null when the application object deletes its child, so it never dangles.
    static QPointer<Watchdog> watchdog;
    if (!watchdog)
        watchdog = new Watchdog(QCoreApplication::instance());
    return watchdog;
}

int Watchdog::intervalFromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return 0;
    bool ok = false;
    const qint64 usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0)
        return 0;
    // Dividing by 2000 turns microseconds into milliseconds and halves them: 30000000 gives 15000.
    // The lower bound keeps a tiny interval from becoming 0, which would mean no watchdog.
    return int(qBound<qint64>(1, usec / 2000, INT_MAX));
}

void Watchdog::notifyReady()
{
    if (_ready)
        return;
    _ready = true;
    const QByteArray ready =
        "READY=1\nMAINPID=" + QByteArray::number(QCoreApplication::applicationPid());
    // A negative result is an error and 0 means there is no socket to notify, so the latter is not
    // logged. The first argument leaves the environment in place for the later calls.
    const int sent = sd_notify(0, ready.constData());
    if (sent < 0)
        qWarning() << "Could not tell systemd that the terminal is ready:" << sent;
    if (sent > 0)
        qInfo() << "Told systemd the terminal is ready; watchdog interval" << _pingIntervalMs
                << "ms";
    if (_pingIntervalMs > 0) {
        // The timer first fires after a full interval, so one ping goes out at once.
        ping();
        _timer.start();
    }
}

void Watchdog::notifyStopping()
{
    if (_stopping)
        return;
    _stopping = true;
    _timer.stop();
    sd_notify(0, "STOPPING=1");
}

void Watchdog::ping()
{
    sd_notify(0, "WATCHDOG=1");
}
