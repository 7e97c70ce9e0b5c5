/*
 * Turns a snapshot and its verdict into labelled lines, each with a flag saying whether its area
 * is in order. One function builds the rows; the plain text and the list for the panel are both
 * made from them, so a new row appears in both. The helpers word one figure each and take the
 * present moment as a parameter, so that all ages in a report are measured from the same instant.
 */
#include "health/healthreport.h"

#include "health/healthverdict.h"

#include <QVariantMap>

namespace {

const QString Never = QStringLiteral("never");

QString ago(const QDateTime &t, const QDateTime &now)
{
    if (!t.isValid())
        return Never;
    return HealthReport::moment(t, now);
}

// Kind and port are joined when both are known: "serial" and "/dev/ttyS0" give "serial /dev/ttyS0,
// connected". Without a port, the kind stands before "no port".
QString readerValue(const HealthSnapshot::Reader &r, const QDateTime &now)
{
    QString value = r.port.isEmpty() ? QStringLiteral("no port") : r.port;
    if (!r.kind.isEmpty())
        value = r.kind + QLatin1Char(' ') + value;
    value += r.connected ? QStringLiteral(", connected") : QStringLiteral(", not connected");
    if (!r.required)
        value += QStringLiteral(" (not needed: attendance and presence are off)");
    // Both values go into one arg() call, which fills the places in a single pass; a "%1" inside
    // the error text is therefore left as it is.
    if (!r.lastError.isEmpty())
        value += QStringLiteral("; last error %1: %2").arg(ago(r.lastErrorAt, now), r.lastError);
    return value;
}

QString scheduleValue(const HealthSnapshot &s, const QDateTime &now)
{
    QString value = QStringLiteral("last good read %1").arg(ago(s.scheduleLastGood, now));
    if (!s.scheduleLastError.isEmpty())
        value += QStringLiteral("; last error %1: %2")
                     .arg(ago(s.scheduleLastErrorAt, now), s.scheduleLastError);
    return value;
}

QString tokenValue(const HealthSnapshot &s, const QDateTime &now)
{
    // The end of validity may lie ahead or behind, and moment() words both, so an expired token
    // still reads "valid until" with "ago" after the time.
    QString value =
        s.tokenValidUntil.isValid()
            ? QStringLiteral("valid until %1").arg(HealthReport::moment(s.tokenValidUntil, now))
            : QStringLiteral("none");
    if (!s.tokenLastError.isEmpty())
        value += QStringLiteral("; last error %1: %2")
                     .arg(ago(s.tokenLastErrorAt, now), s.tokenLastError);
    return value;
}

QString spoolValue(const HealthSnapshot::Spool &spool, const QDateTime &now)
{
    // Files may be counted while the oldest time is null, for instance when a document read back
    // lacks it; then the age is left out.
    if (spool.files == 0 || !spool.oldestFile.isValid())
        return QStringLiteral("%1 files").arg(spool.files);
    return QStringLiteral("%1 files, oldest %2 old")
        .arg(spool.files)
        .arg(HealthVerdict::duration(spool.oldestFile.secsTo(now)));
}

bool fine(const HealthVerdict::Problems &problems, const QString &area)
{
    return !HealthVerdict::concerns(problems, area);
}

} // namespace

QString HealthReport::moment(const QDateTime &t, const QDateTime &now)
{
    const qint64 secs = t.secsTo(now);
    QDateTime local = t.toLocalTime();
    // Qt prints no offset for a plain local time. Fixing the offset keeps the clock reading and
    // adds it: 10:00 UTC in a zone two hours ahead prints as 12:00:00+02:00.
    local.setOffsetFromUtc(local.offsetFromUtc());
    const QString when = local.toString(Qt::ISODate);
    if (secs >= 0)
        return QStringLiteral("%1 (%2 ago)").arg(when, HealthVerdict::duration(secs));
    return QStringLiteral("%1 (in %2)").arg(when, HealthVerdict::duration(-secs));
}

// The flags come from the problems passed in, not from the texts stored in the snapshot, so the
// caller should pass the verdict on this same snapshot.
QList<HealthReport::Row> HealthReport::rows(const HealthSnapshot &s,
                                            const HealthVerdict::Problems &problems,
                                            const QDateTime &now)
{
    QList<Row> rows;
    rows.append({QStringLiteral("State"),
                 problems.isEmpty() ? QStringLiteral("healthy") : QStringLiteral("UNHEALTHY"),
                 problems.isEmpty()});
    rows.append({QStringLiteral("Version"), s.version, true});
    rows.append({QStringLiteral("Running since"), ago(s.startedAt, now),
                 fine(problems, QStringLiteral("process"))});
    rows.append({QStringLiteral("Reader"), readerValue(s.reader, now),
                 fine(problems, QStringLiteral("reader"))});
    // This flag follows the figure itself rather than the verdict, so the row can be marked while
    // the state says "healthy".
    rows.append(
        {QStringLiteral("Clock"),
         s.clockSynchronised ? QStringLiteral("synchronised") : QStringLiteral("not synchronised"),
         s.clockSynchronised});
    rows.append({QStringLiteral("Schedule"), scheduleValue(s, now),
                 fine(problems, QStringLiteral("schedule"))});
    rows.append(
        {QStringLiteral("Token"), tokenValue(s, now), fine(problems, QStringLiteral("token"))});
    rows.append({QStringLiteral("Remote configuration"),
                 QStringLiteral("last good fetch %1").arg(ago(s.configurationLastGood, now)),
                 fine(problems, QStringLiteral("configuration"))});
    rows.append({QStringLiteral("Credentials"),
                 s.credentialsWithheld.isEmpty() ? QStringLiteral("sent where they are needed")
                                                 : s.credentialsWithheld.join(QStringLiteral("; ")),
                 fine(problems, QStringLiteral("credentials"))});
    // The area is built from the spool's name, such as "spool attendance", and must match the
    // wording the verdict uses.
    for (const HealthSnapshot::Spool &spool : s.spools)
        rows.append({QStringLiteral("Spool %1").arg(spool.name), spoolValue(spool, now),
                     fine(problems, QStringLiteral("spool ") + spool.name)});
    rows.append(
        {QStringLiteral("Last accepted attendance"), ago(s.lastAttendanceAccepted, now), true});
    rows.append({QStringLiteral("Last accepted presence"), ago(s.lastPresenceAccepted, now), true});
    return rows;
}

QString HealthReport::text(const HealthSnapshot &s, const HealthVerdict::Problems &problems,
                           const QDateTime &now)
{
    const QList<Row> all = rows(s, problems, now);
    // The longest label sets the column. With "Last accepted attendance" (24 characters) the field
    // is 25 wide including the colon, and "State:" gets 19 spaces; the negative width aligns to
    // the left.
    int width = 0;
    for (const Row &row : all)
        width = qMax(width, row.label.size());
    QString text;
    for (const Row &row : all)
        text += QStringLiteral("%1  %2\n")
                    .arg(row.label + QLatin1Char(':'), -(width + 1))
                    .arg(row.value);
    if (!problems.isEmpty()) {
        text += QStringLiteral("Problems:\n");
        for (const HealthVerdict::Problem &problem : problems)
            text += QStringLiteral("  - %1\n").arg(problem.text);
    }
    return text;
}

QVariantList HealthReport::rowsForView(const HealthSnapshot &s,
                                       const HealthVerdict::Problems &problems,
                                       const QDateTime &now)
{
    QVariantList list;
    for (const Row &row : rows(s, problems, now))
        list.append(QVariantMap{{QStringLiteral("label"), row.label},
                                {QStringLiteral("value"), row.value},
                                {QStringLiteral("ok"), row.ok}});
    return list;
}
