/*
 * Samples both spool directories on a timer and combines them into one count and one overdue flag,
 * emitting changed() only when either differs from the last sample.
 */
#include "health/spoolbacklog.h"

#include "base/config.h"

SpoolBacklog::SpoolBacklog(QObject *parent) : QObject(parent)
{
    _timer.setInterval(DefaultIntervalMs);
    connect(&_timer, &QTimer::timeout, this, &SpoolBacklog::sample);
    _timer.start();
    // Fills in the first figures at once; nobody can be connected to changed() yet, so they are
    // read through the getters.
    sample();
}

void SpoolBacklog::setInterval(int msecs)
{
    _timer.setInterval(msecs);
}

void SpoolBacklog::setActive(bool active)
{
    // A repeated call neither restarts the interval nor takes an extra sample.
    if (active == _timer.isActive())
        return;
    if (!active) {
        _timer.stop();
        return;
    }
    _timer.start();
    sample();
}

void SpoolBacklog::sample()
{
    const Config *config = Config::instance();
    const HealthSnapshot::Spool spools[] = {_attendance.sample(config->attendanceSpoolPath()),
                                            _presence.sample(config->adsumSpoolPath())};
    const QDateTime overdueBefore = QDateTime::currentDateTimeUtc().addSecs(-OverdueAgeSecs);
    int waiting = 0;
    bool overdue = false;
    for (const HealthSnapshot::Spool &spool : spools) {
        waiting += spool.files;
        overdue = overdue || (spool.oldestFile.isValid() && spool.oldestFile < overdueBefore);
    }
    if (waiting == _waiting && overdue == _overdue)
        return;
    _waiting = waiting;
    _overdue = overdue;
    emit changed();
}
