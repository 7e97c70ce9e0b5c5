#pragma once

#include "health/spoolsampler.h"

#include <QObject>
#include <QTimer>

// The scans waiting in the attendance and presence spool directories, for the line that tells a
// person the terminal will send them later. A request that is answered leaves its spool within
// seconds, and one that gets no answer gives up after 30 s; a file older than overdueAge has
// therefore failed at least once, for network reasons or others. The line shows while such a
// file is there, with the number of all waiting files, and goes when the spools are empty.
// It reads the directories, not the workers, on a slow timer; the samplers list a directory
// again only when it changed. Main thread only.
class SpoolBacklog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int waiting READ waiting NOTIFY changed)
    Q_PROPERTY(bool overdue READ overdue NOTIFY changed)

public:
    static const int DefaultIntervalMs = 5000;
    static const int OverdueAgeSecs = 60;

    explicit SpoolBacklog(QObject *parent = nullptr);

    int waiting() const { return _waiting; }
    bool overdue() const { return _overdue; }

    void setInterval(int msecs);
    // Inactive, it neither samples nor changes; becoming active samples at once.
    void setActive(bool active);
    bool isActive() const { return _timer.isActive(); }

public slots:
    void sample();

signals:
    void changed();

private:
    QTimer _timer;
    SpoolSampler _attendance{QStringLiteral("attendance")};
    SpoolSampler _presence{QStringLiteral("presence")};
    int _waiting = 0;
    bool _overdue = false;
};
