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
    enum class Step { CreateTemporary, Write, Sync, Close, Rename, SyncDirectory };

    // Returns false if the file could not be replaced, and then describes the failure in *error
    // and names the failed step in *failedStep (each when given). The target is unchanged unless
    // only the final sync of the directory failed.
    static bool write(const QString &path, const QByteArray &data, QString *error = nullptr,
                      mode_t mode = 0600, Step *failedStep = nullptr);
    // Renames from over to, in one directory, and syncs the directory, as write() ends: the
    // step that finishes a write cut short after its sync. Returns false, with *error (when
    // given) describing the failure, if the rename or the sync failed.
    static bool rename(const QString &from, const QString &to, QString *error = nullptr);
};
