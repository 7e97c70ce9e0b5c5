/*
 * Judges a snapshot by passing one growing list through a fixed row of checks, each of which
 * appends its problems and leaves earlier ones alone, so an empty list means healthy and the order
 * of the calls is the order of the lines. problems() looks at the figures only;
 * problemsOfRunning() first asks whether the process that wrote them is still there and puts what
 * it finds in front. Nothing is kept between calls, and the moment of judging is passed in by the
 * caller.
 */
#include "health/healthverdict.h"

#include <cerrno>
#include <signal.h>

namespace {

bool pastGrace(const HealthSnapshot &s, const QDateTime &now)
{
    // An unknown start time gives no grace. After exactly 120 s the grace still holds, at 121 s it
    // is over.
    return !s.startedAt.isValid() || s.startedAt.secsTo(now) > HealthVerdict::StartupGraceSecs;
}

void judgeReader(const HealthSnapshot &s, HealthVerdict::Problems &problems)
{
    if (!s.reader.required || s.reader.connected)
        return;
    problems.append({QStringLiteral("reader"),
                     s.reader.lastError.isEmpty()
                         ? QStringLiteral("reader not connected")
                         : QStringLiteral("reader not connected: %1").arg(s.reader.lastError)});
}

void judgeSchedule(const HealthSnapshot &s, const QDateTime &now, HealthVerdict::Problems &problems)
{
    // A failed read counts at once, even within the grace and after earlier good reads; only the
    // lack of a first result waits for the grace to pass.
    if (s.scheduleFailing)
        problems.append({QStringLiteral("schedule"),
                         QStringLiteral("schedule failing: %1").arg(s.scheduleLastError)});
    else if (!s.scheduleLastGood.isValid() && pastGrace(s, now))
        problems.append({QStringLiteral("schedule"), QStringLiteral("no schedule read yet")});
}

QString withReason(const QString &problem, const HealthSnapshot &s)
{
    // The two-argument arg() fills both places in one pass, so a %1 inside the error text is left
    // as it is.
    return s.tokenLastError.isEmpty() ? problem
                                      : QStringLiteral("%1: %2").arg(problem, s.tokenLastError);
}

void judgeToken(const HealthSnapshot &s, const QDateTime &now, HealthVerdict::Problems &problems)
{
    if (s.tokenValidUntil.isValid()) {
        // An expired token gets no grace, and the moment of expiry itself already counts as
        // expired.
        if (s.tokenValidUntil <= now)
            problems.append(
                {QStringLiteral("token"), withReason(QStringLiteral("access token expired"), s)});
    } else if (pastGrace(s, now)) {
        problems.append(
            {QStringLiteral("token"), withReason(QStringLiteral("no access token"), s)});
    }
}

void judgeConfiguration(const HealthSnapshot &s, const QDateTime &now,
                        HealthVerdict::Problems &problems)
{
    // Until the first fetch the start time stands in, which gives a new process the same 900 s:
    // started 900 s ago and never fetched is no problem, 901 s ago is one. With neither time known
    // the problem is reported at once.
    const QDateTime since =
        s.configurationLastGood.isValid() ? s.configurationLastGood : s.startedAt;
    if (since.isValid() && since.secsTo(now) <= HealthVerdict::ConfigurationStaleSecs)
        return;
    problems.append({QStringLiteral("configuration"),
                     s.configurationLastGood.isValid()
                         ? QStringLiteral("remote configuration not fetched for %1")
                               .arg(HealthVerdict::duration(since.secsTo(now)))
                         : QStringLiteral("remote configuration never fetched")});
}

// A service that gets no credential refuses the terminal's requests until the setting is fixed.
void judgeCredentials(const HealthSnapshot &s, HealthVerdict::Problems &problems)
{
    for (const QString &line : s.credentialsWithheld)
        problems.append({QStringLiteral("credentials"), line});
}

void judgeSpools(const HealthSnapshot &s, const QDateTime &now, HealthVerdict::Problems &problems)
{
    for (const HealthSnapshot::Spool &spool : s.spools) {
        // The checks are independent, so one spool can add up to three problems under the same
        // area.
        if (!spool.writable)
            problems.append({QStringLiteral("spool ") + spool.name,
                             QStringLiteral("%1 spool: directory cannot be written, scans are "
                                            "not spooled")
                                 .arg(spool.name)});
        // A cap of 0 or less is not checked. With a cap of 500, the 500th file already raises the
        // problem.
        if (spool.cap > 0 && spool.files >= spool.cap)
            problems.append({QStringLiteral("spool ") + spool.name,
                             QStringLiteral("%1 spool: %2 files, at its cap of %3, scans are sent "
                                            "live only")
                                 .arg(spool.name)
                                 .arg(spool.files)
                                 .arg(spool.cap)});
        if (!spool.oldestFile.isValid())
            continue;
        const qint64 age = spool.oldestFile.secsTo(now);
        if (age > HealthVerdict::SpoolStaleSecs)
            problems.append({QStringLiteral("spool ") + spool.name,
                             QStringLiteral("%1 spool: %2 files, oldest %3 old")
                                 .arg(spool.name)
                                 .arg(spool.files)
                                 .arg(HealthVerdict::duration(age))});
    }
}

// A process of another user answers EPERM: it exists all the same.
bool processExists(qint64 pid)
{
    // Signal 0 sends nothing and only tests the process. The pid must be checked first, as kill()
    // takes 0 and negative numbers for groups of processes; errno counts only after kill() has
    // failed.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

HealthVerdict::Problems HealthVerdict::problems(const HealthSnapshot &s, const QDateTime &now)
{
    Problems result;
    judgeReader(s, result);
    judgeSchedule(s, now, result);
    judgeToken(s, now, result);
    judgeConfiguration(s, now, result);
    judgeCredentials(s, result);
    judgeSpools(s, now, result);
    return result;
}

HealthVerdict::Problems HealthVerdict::problemsOfRunning(const HealthSnapshot &s,
                                                         const QDateTime &now)
{
    const QString process = QStringLiteral("process");
    // A recorded stop or a vanished process yields just one line, since the other figures describe
    // a terminal that no longer runs.
    if (s.stoppedAt.isValid())
        return {{process, QStringLiteral("stopped %1 ago (process %2)")
                              .arg(duration(s.stoppedAt.secsTo(now)))
                              .arg(s.pid)}};
    if (!processExists(s.pid))
        return {{process, QStringLiteral("not running (process %1 has ended)").arg(s.pid)}};
    Problems result;
    if (!s.updatedAt.isValid() || s.updatedAt.secsTo(now) > DocumentStaleSecs)
        result.append(
            {process, QStringLiteral("not responding: status not updated for %1")
                          .arg(duration(s.updatedAt.isValid() ? s.updatedAt.secsTo(now) : 0))});
    // Even a late document is judged in full, against the present moment, so ages in it have grown
    // since it was written.
    return result + problems(s, now);
}

QStringList HealthVerdict::texts(const Problems &problems)
{
    QStringList result;
    for (const Problem &p : problems)
        result << p.text;
    return result;
}

bool HealthVerdict::concerns(const Problems &problems, const QString &area)
{
    for (const Problem &p : problems) {
        if (p.area == area)
            return true;
    }
    return false;
}

QString HealthVerdict::duration(qint64 secs)
{
    // A moment ahead of the clock gives a negative span, shown as 0 s. Units are cut, not rounded:
    // 119 s gives 1 min, 7380 s gives 2 h 3 min, 93600 s gives 1 d 2 h.
    if (secs < 0)
        secs = 0;
    if (secs < 60)
        return QStringLiteral("%1 s").arg(secs);
    if (secs < 3600)
        return QStringLiteral("%1 min").arg(secs / 60);
    if (secs < 86400)
        return QStringLiteral("%1 h %2 min").arg(secs / 3600).arg(secs % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(secs / 86400).arg(secs % 86400 / 3600);
}
