#pragma once

#include "health/healthsnapshot.h"

#include <QDateTime>
#include <QString>

// Counts the waiting requests of one spool directory and finds the oldest. A directory's own
// modification time changes with every file created, renamed or removed in it, so the listing is
// repeated only when that time moved: a spool that grew large while a service was down is then
// not listed again every second. The file system's clock is coarse, so a directory changed within
// the second before a listing is listed again the next time all the same. Hidden files
// (half-written temporary files) are not requests. Not thread-safe: one sampler per directory, used
// in one thread.
class SpoolSampler
{
public:
    SpoolSampler(const QString &name) : _name(name) {}

    HealthSnapshot::Spool sample(const QString &path);

private:
    HealthSnapshot::Spool listed(const QString &path);
    HealthSnapshot::Spool list(const QString &path) const;

    QString _name;
    QString _path;
    QDateTime _dirModified;
    QDateTime _listedAt;
    HealthSnapshot::Spool _last;
};
