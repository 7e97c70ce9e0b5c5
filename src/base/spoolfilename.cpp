/*
 * Finds a free name by counting up: for 1000 ms the stem is "rs", so "rs0" is tried first, then
 * "rs1". Nothing is created, so the caller must write the file before asking again.
 */
#include "base/spoolfilename.h"

#include <QDir>
#include <QFileInfo>

QString SpoolFileName::take(const QString &directory, qint64 msecsSinceEpoch)
{
    const QDir dir(directory);
    const QString stem = QString::number(msecsSinceEpoch, 36);
    for (qint64 counter = 0;; ++counter) {
        const QString candidate = dir.absoluteFilePath(stem + QString::number(counter, 36));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}
