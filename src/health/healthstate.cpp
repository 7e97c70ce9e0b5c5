/*
 * Gathers reports into one record, _figures, which the report methods change under the mutex and
 * snapshot() copies out under the same mutex, so a reader never sees a half-made change. Error
 * texts are cut to one line before they are stored. A success ends the failing state but does not
 * wipe all traces of it: scheduleRead() resets the flag and keeps the last error, while
 * tokenValidUntil() clears the error text and keeps its time.
 */
#include "health/healthstate.h"

#include "notifications/notification.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <unistd.h>

namespace {

const int MaxErrorLength = 300;

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// The texts end up in one line of a report each; a long reply of a server must not drown it.
QString oneLine(const QString &text)
{
    // simplified() turns line breaks and runs of white space into single spaces, so the limit
    // counts what is left. A text of 301 characters becomes its first 299 and the ellipsis, 300 in
    // all; one of exactly 300 stays whole.
    QString line = text.simplified();
    if (line.size() > MaxErrorLength)
        line = line.left(MaxErrorLength - 1) + QChar(0x2026);
    return line;
}

} // namespace

HealthState::HealthState()
{
    // For the shared object this is the first call of instance(); the start-up grace of the
    // verdict counts from here.
    _figures.pid = ::getpid();
    _figures.startedAt = now();
}

HealthState *HealthState::instance()
{
    static HealthState state;
    return &state;
}

void HealthState::readerKind(const QString &kind)
{
    QMutexLocker locker(&_lock);
    _figures.reader.kind = kind;
}

void HealthState::readerOpened(const QString &port)
{
    QMutexLocker locker(&_lock);
    _figures.reader.port = port;
    _figures.reader.connected = true;
}

void HealthState::readerFailed(const QString &port, const QString &error)
{
    QMutexLocker locker(&_lock);
    // An empty port keeps the one known before, so a report can still name it.
    if (!port.isEmpty())
        _figures.reader.port = port;
    _figures.reader.connected = false;
    _figures.reader.lastError = oneLine(error);
    _figures.reader.lastErrorAt = now();
}

void HealthState::scheduleRead()
{
    QMutexLocker locker(&_lock);
    _figures.scheduleLastGood = now();
    _figures.scheduleFailing = false;
}

void HealthState::scheduleFailed(const QString &error)
{
    QMutexLocker locker(&_lock);
    _figures.scheduleFailing = true;
    _figures.scheduleLastError = oneLine(error);
    _figures.scheduleLastErrorAt = now();
}

void HealthState::tokenValidUntil(const QDateTime &validUntil)
{
    QMutexLocker locker(&_lock);
    _figures.tokenValidUntil = validUntil.toUTC();
    _figures.tokenLastError.clear();
}

void HealthState::tokenFailed(const QString &error)
{
    QMutexLocker locker(&_lock);
    // tokenValidUntil stays as it is: while an earlier token is still valid, the verdict sees no
    // token problem, and this text shows only after it expires.
    _figures.tokenLastError = oneLine(error);
    _figures.tokenLastErrorAt = now();
}

void HealthState::configurationFetched()
{
    QMutexLocker locker(&_lock);
    _figures.configurationLastGood = now();
}

void HealthState::backoff(const QString &peer, int failures, qint64 waitMs)
{
    QMutexLocker locker(&_lock);
    // A peer without failures has no entry at all. Failures 3 with a wait of 60000 ms store both
    // numbers and the moment one minute from now.
    if (failures <= 0) {
        _figures.backoffs.remove(peer);
        return;
    }
    _figures.backoffs.insert(peer, {failures, waitMs, now().addMSecs(waitMs)});
}

void HealthState::attendanceAccepted()
{
    QMutexLocker locker(&_lock);
    _figures.lastAttendanceAccepted = now();
}

void HealthState::scanRead()
{
    QMutexLocker locker(&_lock);
    ++_figures.scansRead;
}

QString HealthState::labelOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted:
        return QStringLiteral("accepted");
    case Outcome::TemporaryError:
        return QStringLiteral("temporary_error");
    case Outcome::FinalError:
        break;
    }
    return QStringLiteral("final_error");
}

void HealthState::attendanceFinished(Outcome outcome)
{
    const QString label = labelOf(outcome);
    QMutexLocker locker(&_lock);
    ++_figures.attendanceOutcomes[label];
}

void HealthState::presenceFinished(Outcome outcome)
{
    const QString label = labelOf(outcome);
    QMutexLocker locker(&_lock);
    ++_figures.presenceOutcomes[label];
}

void HealthState::spoolFileWritten(const QString &spool)
{
    QMutexLocker locker(&_lock);
    ++_figures.spoolFilesWritten[spool];
    _figures.spoolWriteErrors.remove(spool);
}

void HealthState::spoolFileRewritten(const QString &spool)
{
    QMutexLocker locker(&_lock);
    // Only the error goes: the count of written files is for new requests, and a rewrite adds
    // none.
    _figures.spoolWriteErrors.remove(spool);
}

void HealthState::spoolWriteFailed(const QString &spool, const QString &error)
{
    const QString line = oneLine(error);
    QMutexLocker locker(&_lock);
    _figures.spoolWriteErrors.insert(spool, line);
}

void HealthState::presenceAccepted()
{
    QMutexLocker locker(&_lock);
    _figures.lastPresenceAccepted = now();
}

HealthSnapshot HealthState::snapshot() const
{
    HealthSnapshot copy;
    {
        // The lock ends with this block; the version is not part of the shared record and is read
        // after it.
        QMutexLocker locker(&_lock);
        copy = _figures;
    }
    copy.version = QCoreApplication::applicationVersion();
    return copy;
}
