#include "health/spoolsampler.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

const qint64 ClockResolutionMs = 1000;

} // namespace

HealthSnapshot::Spool SpoolSampler::listed(const QString &path)
{
    const QFileInfo dir(path);
    const QDateTime modified = dir.exists() ? dir.lastModified() : QDateTime();
    if (path == _path && modified.isValid() && modified == _dirModified &&
        modified.msecsTo(_listedAt) > ClockResolutionMs)
        return _last;
    _listedAt = QDateTime::currentDateTimeUtc();
    _path = path;
    _dirModified = modified;
    _last = list(path);
    return _last;
}

// Checked at every sample: a directory made writable again counts at once. One not made yet is
// fine if the worker can make it: its nearest existing ancestor is a directory it can write.
HealthSnapshot::Spool SpoolSampler::sample(const QString &path)
{
    HealthSnapshot::Spool spool = listed(path);
    QFileInfo dir(path);
    while (!dir.exists() && !dir.isRoot() && dir.absolutePath() != dir.absoluteFilePath())
        dir = QFileInfo(dir.absolutePath());
    spool.writable = dir.isDir() && dir.isWritable();
    return spool;
}

HealthSnapshot::Spool SpoolSampler::list(const QString &path) const
{
    HealthSnapshot::Spool spool;
    spool.name = _name;
    QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QDateTime modified = it.fileInfo().lastModified().toUTC();
        ++spool.files;
        if (!spool.oldestFile.isValid() || modified < spool.oldestFile)
            spool.oldestFile = modified;
    }
    return spool;
}
