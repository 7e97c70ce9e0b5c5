/*
 * Builds the metrics text in memory, from top to bottom, out of one snapshot. The Writer remembers
 * the name given to family(), and the samples after it are written under that name, so a family
 * must be opened before its samples and finished before the next begins. lines() relies on the
 * snapshot's list of problems being filled in beforehand, and it writes no file; directory()
 * separately tells where the file belongs.
 */
#include "health/prometheusexport.h"

#include "base/config.h"

namespace {

class Writer
{
public:
    void family(const char *name, const char *help, const char *type = "gauge")
    {
        // The help text goes out unescaped, so it must hold no line feed or backslash.
        _current = name;
        _out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        _out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    }

    // Every label value of a counter is written from the start, so that a rate exists at once.
    void counts(const char *labelName, const QStringList &values,
                const QMap<QString, qint64> &counts);

    void sample(double value, const QByteArray &labels = QByteArray())
    {
        _out += _current;
        if (!labels.isEmpty())
            _out += '{' + labels + '}';
        // The fixed notation keeps long numbers whole, where the default of number() would shorten
        // a timestamp to six digits and an exponent. Whole values get no decimals, others three:
        // 60 is written as 60, 1.5 as 1.500.
        _out += ' ' + QByteArray::number(value, 'f', value == qint64(value) ? 0 : 3) + '\n';
    }

    void moment(const QDateTime &t, const QByteArray &labels = QByteArray())
    {
        // Without a valid time the HELP and TYPE lines stand alone; a 0 would read as the year
        // 1970.
        if (t.isValid())
            sample(t.toMSecsSinceEpoch() / 1000.0, labels);
    }

    QByteArray result() const { return _out; }

private:
    QByteArray _current;
    QByteArray _out;
};

QByteArray label(const char *name, const QString &value);

void Writer::counts(const char *labelName, const QStringList &values,
                    const QMap<QString, qint64> &counts)
{
    // value() gives 0 for a key not counted yet. A key of the map that is not in the list is not
    // written, so the list must name every value in use.
    for (const QString &value : values)
        sample(double(counts.value(value)), label(labelName, value));
}

// Label values escape backslash, double quote and line feed.
QByteArray label(const char *name, const QString &value)
{
    QByteArray v = value.toUtf8();
    // Backslashes go first: done last, this step would double the ones just added before quotes
    // and line feeds, and a quote in the text would then end the value early.
    v.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return QByteArray(name) + "=\"" + v + '"';
}

} // namespace

QByteArray PrometheusExport::lines(const HealthSnapshot &s)
{
    Writer w;
    w.family("halvora_healthy", "Whether the terminal judges itself healthy (1) or not (0).");
    w.sample(s.problems.isEmpty() ? 1 : 0);
    w.family("halvora_problems", "Number of problems the terminal sees.");
    w.sample(s.problems.size());
    w.family("halvora_info", "Version of the running terminal.");
    w.sample(1, label("version", s.version));
    w.family("halvora_start_time_seconds", "When the terminal was started.");
    w.moment(s.startedAt);
    w.family("halvora_reader_connected", "Whether the transponder reader is open (1) or not (0).");
    // Kind, port and requirement are labels, so a change of one of them starts a new time series.
    w.sample(s.reader.connected ? 1 : 0,
             label("kind", s.reader.kind) + ',' + label("port", s.reader.port) + ',' +
                 label("required",
                       s.reader.required ? QStringLiteral("true") : QStringLiteral("false")));
    w.family("halvora_clock_synchronised",
             "Whether the kernel reports the system clock synchronised (1) or not (0).");
    w.sample(s.clockSynchronised ? 1 : 0);
    w.family("halvora_reader_last_error_timestamp_seconds", "When the reader last failed.");
    w.moment(s.reader.lastErrorAt);
    w.family("halvora_schedule_last_success_timestamp_seconds",
             "When a schedule was last read successfully.");
    w.moment(s.scheduleLastGood);
    w.family("halvora_schedule_failing", "Whether the last schedule read failed (1) or not (0).");
    w.sample(s.scheduleFailing ? 1 : 0);
    w.family("halvora_schedule_last_error_timestamp_seconds", "When a schedule read last failed.");
    w.moment(s.scheduleLastErrorAt);
    w.family("halvora_token_valid_until_timestamp_seconds",
             "When the current access token expires.");
    w.moment(s.tokenValidUntil);
    w.family("halvora_configuration_last_success_timestamp_seconds",
             "When the remote configuration was last fetched successfully.");
    w.moment(s.configurationLastGood);
    w.family("halvora_retry_backoff_seconds",
             "The wait before the next try of a failing peer (0 while it answers).");
    // Walks the fixed list of peers and not the map, since a peer that answers has no entry there
    // and must still show as 0. The failures get a loop of their own because the format wants all
    // samples of a family together.
    for (const QString &peer : HealthSnapshot::BackoffPeers)
        w.sample(double(s.backoffs.value(peer).waitMs) / 1000, label("peer", peer));
    w.family("halvora_retry_failures", "Failed tries of a peer in a row (0 while it answers).");
    for (const QString &peer : HealthSnapshot::BackoffPeers)
        w.sample(s.backoffs.value(peer).failures, label("peer", peer));
    w.family("halvora_spool_files", "Requests waiting in a spool directory.");
    for (const HealthSnapshot::Spool &spool : s.spools)
        w.sample(spool.files, label("spool", spool.name));
    w.family("halvora_spool_file_cap",
             "Requests a spool directory may hold; at the cap a scan is sent live only.");
    for (const HealthSnapshot::Spool &spool : s.spools) {
        // A spool without a cap gets no sample, as a 0 would look like a limit already reached.
        if (spool.cap > 0)
            w.sample(spool.cap, label("spool", spool.name));
    }
    w.family("halvora_spool_oldest_file_timestamp_seconds",
             "Modification time of the oldest waiting request of a spool directory.");
    for (const HealthSnapshot::Spool &spool : s.spools)
        w.moment(spool.oldestFile, label("spool", spool.name));
    w.family("halvora_last_accepted_request_timestamp_seconds",
             "When a service last accepted a request of the kind.");
    w.moment(s.lastAttendanceAccepted, label("kind", QStringLiteral("attendance")));
    w.moment(s.lastPresenceAccepted, label("kind", QStringLiteral("presence")));

    // These must match the texts of HealthState::labelOf(), which are the keys of both outcome
    // maps; an outcome missing here would be counted but never exported.
    const QStringList outcomes = {QStringLiteral("accepted"), QStringLiteral("temporary_error"),
                                  QStringLiteral("final_error")};
    w.family("halvora_scans_total", "Transponder scans read from the reader.", "counter");
    w.sample(double(s.scansRead));
    w.family("halvora_attendance_requests_total",
             "Finished attendance requests by outcome (temporary_error: the request stays "
             "spooled).",
             "counter");
    w.counts("outcome", outcomes, s.attendanceOutcomes);
    w.family("halvora_presence_requests_total",
             "Finished presence requests by outcome (temporary_error: the request stays spooled).",
             "counter");
    w.counts("outcome", outcomes, s.presenceOutcomes);
    w.family("halvora_spool_files_written_total", "Requests written to a spool directory.",
             "counter");
    // The names must equal those passed to HealthState::spoolFileWritten(), for the same reason.
    w.counts("spool", {QStringLiteral("attendance"), QStringLiteral("adsum")}, s.spoolFilesWritten);
    return w.result();
}

QString PrometheusExport::directory()
{
    const QString configured = Config::instance()->prometheusTextfileDir();
    if (!configured.isEmpty())
        return configured;
    // systemd separates several directories with colons, and the first is taken: /run/a:/run/b
    // gives /run/a. An unset variable gives an empty text.
    return qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
}
