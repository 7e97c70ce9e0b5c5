#pragma once

#include "health/healthsnapshot.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

// Counts the waiting requests of one spool directory and finds the oldest. A directory's own
// modification time changes with every file created, renamed or removed in it, so the listing is
// repeated only when that time moved (and once a minute, since two changes within the clock's
// resolution look like one): a spool that grew large while a service was down is then not listed
// again every second. Hidden files (half-written temporary files) are not requests.
// Not thread-safe: one sampler per directory, used in one thread.
class SpoolSampler
{
public:
    SpoolSampler(const QString &name) : _name(name) {}

    HealthSnapshot::Spool sample(const QString &path);

private:
    HealthSnapshot::Spool list(const QString &path) const;

    QString _name;
    QString _path;
    QDateTime _dirModified;
    QElapsedTimer _listed;
    HealthSnapshot::Spool _last;
};
