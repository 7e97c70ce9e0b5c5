/*
 * Carries a spooled request through its life on disk: create() writes it, rewrite() replaces it,
 * read() and isComplete() take it in again and remove() ends it. Both writing methods report
 * success or failure to HealthState before they return or throw. Errors leave as
 * AttendanceErrorException, which counts as final; remove() instead ends the event loop of its
 * thread.
 */
#include "spool/spoolfile.h"

#include "base/boundedfile.h"
#include "base/durablefile.h"
#include "base/spoolfilename.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "spool/attendanceerrorexception.h"
#include "spool/spoolcap.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

AttendanceErrorException fileFailure(const char *pattern, const QString &path, int code,
                                     const QString &text)
{
    // The arg() with several strings replaces all placeholders in one pass, so a "%2" inside the
    // path is not taken for one.
    return AttendanceErrorException(
        QString::fromLatin1(pattern).arg(path, QString::number(code), text));
}

AttendanceErrorException createFailure(const QString &path, const QString &error)
{
    return fileFailure("failed to create file \"%1\": %2 %3", path, QFileDevice::OpenError, error);
}

AttendanceErrorException writeFailure(const QString &path, const QString &error)
{
    return fileFailure("failed to write to file \"%1\": %2 %3", path, QFileDevice::WriteError,
                       error);
}

} // namespace

QString SpoolFile::create(const Spool &spool, const QByteArray &content, FirstWriteText text)
{
    // Comes first, so a full spool throws before a name is taken or a file exists.
    SpoolCap::check(spool.name, spool.directory);
    const QString path = SpoolFileName::take(spool.directory, QDateTime::currentMSecsSinceEpoch());
    QString error;
    DurableFile::Step failedStep;
    if (DurableFile::write(path, content, &error, 0600, &failedStep)) {
        HealthState::instance()->spoolFileWritten(spool.name);
        return path;
    }
    HealthState::instance()->spoolWriteFailed(spool.name, error);
    // A new file whose directory could not be synced after the rename is already there; the
    // request has failed, so it must not be sent by a later queue run.
    QFile::remove(path);
    if (text == FirstWriteText::Create || failedStep == DurableFile::Step::CreateTemporary)
        throw createFailure(path, error);
    throw writeFailure(path, error);
}

void SpoolFile::rewrite(const Spool &spool, const QString &path, const QByteArray &content)
{
    QString error;
    // Nothing is removed on failure, unlike in create(): the file at path holds a request that is
    // still to be sent.
    if (!DurableFile::write(path, content, &error)) {
        HealthState::instance()->spoolWriteFailed(spool.name, error);
        throw writeFailure(path, error);
    }
    HealthState::instance()->spoolFileRewritten(spool.name);
}

QByteArray SpoolFile::read(const QString &path, bool *tooLarge)
{
    BoundedFile::Result file = BoundedFile::read(path, MaxSize);
    const bool large = file.status == BoundedFile::Status::TooLarge;
    if (tooLarge)
        *tooLarge = large;
    // A missing file throws in either case. A file that is too large throws only when the caller
    // passed no tooLarge; otherwise the flag is set and the content comes back empty.
    if (!file.ok() && !(large && tooLarge))
        throw fileFailure("Failed to open \"%1\" for reading: %2 %3", path, QFileDevice::OpenError,
                          file.error);
    return large ? QByteArray() : std::move(file.content);
}

bool SpoolFile::isComplete(const QString &path, const std::function<void(const QString &)> &load)
{
    try {
        // Runs the caller's own loader and drops its result, so the check accepts exactly what
        // that loader accepts.
        load(path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void SpoolFile::remove(const QString &path, const StopText &stop, NotificationBoard *board)
{
    // A file that is already gone cannot be sent again, so this counts as removed.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (file.remove())
        return;
    const QString text = QCoreApplication::translate(stop.context, stop.message)
                             .arg(path, QString::number(file.error()), file.errorString());
    qCritical().noquote() << text;
    board->post(new Notification(Notification::ERR,
                                 QCoreApplication::translate(stop.context, stop.title), text, 0,
                                 false, false));
    // exit() only asks the event loop to end: this method returns normally, and the caller's code
    // still runs on until control is back in the loop. It must therefore be called in the thread
    // that sends the requests.
    QThread::currentThread()->exit(1);
}
