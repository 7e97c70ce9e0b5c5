#pragma once

#include "health/healthsnapshot.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <exception>

// Where the subsystems report how they fare, for the status document (HealthPublisher).
//
// Thread safety: every member function may be called from any thread; each takes the one mutex
// of the object for a few assignments and never calls out while holding it, so a report can
// neither block for long nor deadlock. The reader and the requests report from the attendance
// worker thread, the token and the remote configuration from the configuration worker thread,
// the schedule from the main thread. instance() is created on first use and lives until the
// process ends; it is a plain object, not a QObject, so it belongs to no thread.
class HealthState
{
public:
    HealthState();

    static HealthState *instance();

    // Which kind of reader the attendance worker uses (serial, pcsc, keyboard).
    void readerKind(const QString &kind);
    void readerOpened(const QString &port);
    void readerFailed(const QString &port, const QString &error);
    void scheduleRead();
    void scheduleFailed(const QString &error);
    void tokenValidUntil(const QDateTime &validUntil);
    // Why the last token request brought no token; a later token clears it.
    void tokenFailed(const QString &error);
    void configurationFetched();
    // A peer's retry back-off (HealthSnapshot::BackoffPeers): failures in a row and the wait
    // before the next try; 0 failures after a success.
    void backoff(const QString &peer, int failures, qint64 waitMs);
    void attendanceAccepted();
    void presenceAccepted();
    void scanRead();
    // How an attendance or presence request ended: accepted, or failed for now (its spool file
    // stays) or for good.
    enum class Outcome { Accepted, TemporaryError, FinalError };
    void attendanceFinished(Outcome outcome = Outcome::Accepted);
    void presenceFinished(Outcome outcome = Outcome::Accepted);
    // A new request was written into the spool ("attendance", "adsum"), or an existing one
    // rewritten; either ends a reported write failure of that spool.
    void spoolFileWritten(const QString &spool);
    void spoolFileRewritten(const QString &spool);
    // A request could not be written into the spool (a full disk, a failing one): scans are
    // then sent live only and lost if that fails too, so the spool counts as a problem until a
    // write into it succeeds again.
    void spoolWriteFailed(const QString &spool, const QString &error);

    // The outcome's label in the counters.
    static QString labelOf(Outcome outcome);

    // What has been reported so far; spools, reader requirement and verdict are the publisher's.
    HealthSnapshot snapshot() const;

private:
    mutable QMutex _lock;
    HealthSnapshot _figures;
};
