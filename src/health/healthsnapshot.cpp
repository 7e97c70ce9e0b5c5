/*
 * Converts the snapshot to the JSON document and back, and tells whether two snapshots differ in
 * anything worth writing. The small helpers come in pairs, one for each direction, so that times,
 * spools and counts survive the round trip. Unknown times and empty texts are written as JSON null
 * and come back as null times and empty strings. A new figure has to be added in three places that
 * nothing ties together: writing, reading and comparing. The key names are repeated as literals on
 * both sides and must stay equal.
 */
#include "health/healthsnapshot.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

QJsonValue timeValue(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

// A missing key, a JSON null or a value that is not a string gives an empty string here, which
// does not parse; the result is then a null time, the same as "never". A malformed time ends the
// same way.
QDateTime timeOf(const QJsonValue &v)
{
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

// Null lets a script tell "nothing to report" from a text; toString() turns it back into an empty
// string on reading.
QJsonValue textValue(const QString &s)
{
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

QJsonArray spoolsToJson(const QList<HealthSnapshot::Spool> &spools)
{
    QJsonArray array;
    for (const HealthSnapshot::Spool &spool : spools)
        array.append(QJsonObject{{QStringLiteral("name"), spool.name},
                                 {QStringLiteral("files"), spool.files},
                                 {QStringLiteral("oldestFile"), timeValue(spool.oldestFile)},
                                 {QStringLiteral("writable"), spool.writable},
                                 {QStringLiteral("cap"), spool.cap}});
    return array;
}

QList<HealthSnapshot::Spool> spoolsFromJson(const QJsonArray &array)
{
    QList<HealthSnapshot::Spool> spools;
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        // The values are matched to the fields of Spool by position, so their order must follow
        // the declaration: name, files, oldestFile, writable, cap. A spool without "writable"
        // counts as writable, as in the struct's default, and one without "cap" gets 0, which
        // means not known.
        spools.append({o.value(QLatin1String("name")).toString(),
                       o.value(QLatin1String("files")).toInt(),
                       timeOf(o.value(QLatin1String("oldestFile"))),
                       o.value(QLatin1String("writable")).toBool(true),
                       o.value(QLatin1String("cap")).toInt()});
    }
    return spools;
}

QJsonObject countsToJson(const QMap<QString, qint64> &counts)
{
    QJsonObject object;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QMap<QString, qint64> countsFromJson(const QJsonValue &v)
{
    QMap<QString, qint64> counts;
    const QJsonObject object = v.toObject();
    // Read through a variant because toInt() would return 0 for a count above 2147483647, and
    // these counters are 64 bits wide.
    for (auto it = object.begin(); it != object.end(); ++it)
        counts.insert(it.key(), it.value().toVariant().toLongLong());
    return counts;
}

// Compares field by field and in order: the same two spools listed the other way round count as
// different. A field added to Spool must be added here too, or its change goes unnoticed.
bool sameSpools(const QList<HealthSnapshot::Spool> &a, const QList<HealthSnapshot::Spool> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].files != b[i].files ||
            a[i].oldestFile != b[i].oldestFile || a[i].writable != b[i].writable ||
            a[i].cap != b[i].cap)
            return false;
    }
    return true;
}

} // namespace

QJsonObject HealthSnapshot::toJson() const
{
    const QJsonObject readerJson{{QStringLiteral("required"), reader.required},
                                 {QStringLiteral("kind"), textValue(reader.kind)},
                                 {QStringLiteral("port"), textValue(reader.port)},
                                 {QStringLiteral("connected"), reader.connected},
                                 {QStringLiteral("lastError"), textValue(reader.lastError)},
                                 {QStringLiteral("lastErrorAt"), timeValue(reader.lastErrorAt)}};
    const QJsonObject schedule{{QStringLiteral("lastGoodRead"), timeValue(scheduleLastGood)},
                               {QStringLiteral("failing"), scheduleFailing},
                               {QStringLiteral("lastError"), textValue(scheduleLastError)},
                               {QStringLiteral("lastErrorAt"), timeValue(scheduleLastErrorAt)}};
    const QJsonObject requests{
        {QStringLiteral("lastAttendanceAccepted"), timeValue(lastAttendanceAccepted)},
        {QStringLiteral("lastPresenceAccepted"), timeValue(lastPresenceAccepted)}};
    // "healthy" is derived from the list of problems on the spot, so the two cannot contradict
    // each other. It is there for those who read the document directly; fromJson() ignores it and
    // takes the problems alone.
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("pid"), pid},
        {QStringLiteral("startedAt"), timeValue(startedAt)},
        {QStringLiteral("updatedAt"), timeValue(updatedAt)},
        {QStringLiteral("stoppedAt"), timeValue(stoppedAt)},
        {QStringLiteral("healthy"), problems.isEmpty()},
        {QStringLiteral("problems"), QJsonArray::fromStringList(problems)},
        {QStringLiteral("reader"), readerJson},
        {QStringLiteral("clock"), QJsonObject{{QStringLiteral("synchronised"), clockSynchronised}}},
        {QStringLiteral("schedule"), schedule},
        {QStringLiteral("token"),
         QJsonObject{{QStringLiteral("validUntil"), timeValue(tokenValidUntil)},
                     {QStringLiteral("lastError"), textValue(tokenLastError)},
                     {QStringLiteral("lastErrorAt"), timeValue(tokenLastErrorAt)}}},
        {QStringLiteral("configuration"),
         QJsonObject{{QStringLiteral("lastGoodFetch"), timeValue(configurationLastGood)}}},
        {QStringLiteral("credentialsWithheld"), QJsonArray::fromStringList(credentialsWithheld)},
        {QStringLiteral("spools"), spoolsToJson(spools)},
        {QStringLiteral("requests"), requests},
        {QStringLiteral("counters"),
         QJsonObject{{QStringLiteral("scansRead"), scansRead},
                     {QStringLiteral("attendanceRequests"), countsToJson(attendanceOutcomes)},
                     {QStringLiteral("presenceRequests"), countsToJson(presenceOutcomes)},
                     {QStringLiteral("spoolFilesWritten"), countsToJson(spoolFilesWritten)}}}};
}

// Accepts incomplete documents: a missing object reads as an empty one, and its fields then fall
// back to their defaults one by one. No error is reported, so an empty object gives a snapshot
// with null times, zero counts and no problems; the caller has to find out beforehand whether
// there was a document at all.
HealthSnapshot HealthSnapshot::fromJson(const QJsonObject &json)
{
    HealthSnapshot s;
    s.version = json.value(QLatin1String("version")).toString();
    s.pid = json.value(QLatin1String("pid")).toVariant().toLongLong();
    s.startedAt = timeOf(json.value(QLatin1String("startedAt")));
    s.updatedAt = timeOf(json.value(QLatin1String("updatedAt")));
    s.stoppedAt = timeOf(json.value(QLatin1String("stoppedAt")));
    for (const QJsonValue &p : json.value(QLatin1String("problems")).toArray())
        s.problems << p.toString();
    const QJsonObject reader = json.value(QLatin1String("reader")).toObject();
    // The fallback is true, as in the struct, so a document without this key describes a reader
    // that is needed. "connected" below falls back to false.
    s.reader.required = reader.value(QLatin1String("required")).toBool(true);
    s.reader.kind = reader.value(QLatin1String("kind")).toString();
    s.reader.port = reader.value(QLatin1String("port")).toString();
    s.reader.connected = reader.value(QLatin1String("connected")).toBool();
    s.reader.lastError = reader.value(QLatin1String("lastError")).toString();
    s.reader.lastErrorAt = timeOf(reader.value(QLatin1String("lastErrorAt")));
    // Without the key the clock counts as synchronised; a plain toBool() would report it as
    // running free merely because the document does not say.
    s.clockSynchronised = json.value(QLatin1String("clock"))
                              .toObject()
                              .value(QLatin1String("synchronised"))
                              .toBool(true);
    const QJsonObject schedule = json.value(QLatin1String("schedule")).toObject();
    s.scheduleLastGood = timeOf(schedule.value(QLatin1String("lastGoodRead")));
    s.scheduleFailing = schedule.value(QLatin1String("failing")).toBool();
    s.scheduleLastError = schedule.value(QLatin1String("lastError")).toString();
    s.scheduleLastErrorAt = timeOf(schedule.value(QLatin1String("lastErrorAt")));
    const QJsonObject token = json.value(QLatin1String("token")).toObject();
    s.tokenValidUntil = timeOf(token.value(QLatin1String("validUntil")));
    s.tokenLastError = token.value(QLatin1String("lastError")).toString();
    s.tokenLastErrorAt = timeOf(token.value(QLatin1String("lastErrorAt")));
    s.configurationLastGood = timeOf(json.value(QLatin1String("configuration"))
                                         .toObject()
                                         .value(QLatin1String("lastGoodFetch")));
    for (const QJsonValue &line : json.value(QLatin1String("credentialsWithheld")).toArray())
        s.credentialsWithheld << line.toString();
    s.spools = spoolsFromJson(json.value(QLatin1String("spools")).toArray());
    const QJsonObject requests = json.value(QLatin1String("requests")).toObject();
    s.lastAttendanceAccepted = timeOf(requests.value(QLatin1String("lastAttendanceAccepted")));
    s.lastPresenceAccepted = timeOf(requests.value(QLatin1String("lastPresenceAccepted")));
    const QJsonObject counters = json.value(QLatin1String("counters")).toObject();
    // Takes the same way through a variant as the counts by outcome, for the same 64-bit range.
    s.scansRead = counters.value(QLatin1String("scansRead")).toVariant().toLongLong();
    s.attendanceOutcomes = countsFromJson(counters.value(QLatin1String("attendanceRequests")));
    s.presenceOutcomes = countsFromJson(counters.value(QLatin1String("presenceRequests")));
    s.spoolFilesWritten = countsFromJson(counters.value(QLatin1String("spoolFilesWritten")));
    return s;
}

// The publisher calls this every second. updatedAt is new in each snapshot, so comparing it would
// cause a write on every tick. A figure left out of the list is not lost, but its change reaches
// the files only with some other change or the next heartbeat, up to a minute later. Error times
// are compared along with the texts, so the same error happening again counts as news.
bool HealthSnapshot::sameFigures(const HealthSnapshot &o) const
{
    return version == o.version && pid == o.pid && startedAt == o.startedAt &&
           stoppedAt == o.stoppedAt && clockSynchronised == o.clockSynchronised &&
           reader.required == o.reader.required && reader.kind == o.reader.kind &&
           reader.port == o.reader.port && reader.connected == o.reader.connected &&
           reader.lastError == o.reader.lastError && reader.lastErrorAt == o.reader.lastErrorAt &&
           scheduleLastGood == o.scheduleLastGood && scheduleFailing == o.scheduleFailing &&
           scheduleLastError == o.scheduleLastError &&
           scheduleLastErrorAt == o.scheduleLastErrorAt && tokenValidUntil == o.tokenValidUntil &&
           tokenLastError == o.tokenLastError && tokenLastErrorAt == o.tokenLastErrorAt &&
           configurationLastGood == o.configurationLastGood &&
           credentialsWithheld == o.credentialsWithheld && sameSpools(spools, o.spools) &&
           lastAttendanceAccepted == o.lastAttendanceAccepted &&
           lastPresenceAccepted == o.lastPresenceAccepted && problems == o.problems &&
           scansRead == o.scansRead && attendanceOutcomes == o.attendanceOutcomes &&
           presenceOutcomes == o.presenceOutcomes && spoolFilesWritten == o.spoolFilesWritten;
}
