#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes files that must survive a kill or a power cut: spool files, the name cache and
// everything an operator reads. The data goes to a hidden temporary file in the target's
// directory (so directory listings that skip hidden files never see it half written), is synced,
// renamed over the target and the directory is synced, so after a crash the target holds either
// its old or its new content, never a mixture or nothing. Every failure removes the temporary
// file. Stateless and safe to call from any thread.
class DurableFile
{
public:
    // Returns false and describes the failed step in *error (when given) if the file could not be
    // replaced; the target is then unchanged.
    static bool write(const QString &path, const QByteArray &data, QString *error = nullptr,
                      mode_t mode = 0600);
};
