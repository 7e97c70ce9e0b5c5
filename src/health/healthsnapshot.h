#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The figures an operator needs to judge a terminal, as one value. It is what the status
// document holds, what `halvora --status` reads back and what the metrics file and the service
// panel show. It never holds a secret, a token or a person's name: only times, counts, the reader
// port and error texts of the terminal's own subsystems. Times are UTC; a null time means "never".
// A plain value: copies are independent, so it is passed between threads freely.
class HealthSnapshot
{
public:
    struct Reader
    {
        bool required = true;
        // The kind of reader (readerKind: serial, pcsc, keyboard) and the one in use: the
        // serial port or the PC/SC reader's name.
        QString kind;
        QString port;
        bool connected = false;
        QString lastError;
        QDateTime lastErrorAt;
    };
    struct Spool
    {
        QString name;
        int files = 0;
        // Modification time of the oldest file; null when the spool is empty.
        QDateTime oldestFile;
        // Whether requests can be written into the directory.
        bool writable = true;
        // Files the spool may hold (spoolFileCap); 0 when not known.
        int cap = 0;
    };

    QString version;
    qint64 pid = 0;
    QDateTime startedAt;
    // Refreshed at least once a minute while the user-interface thread runs, so a reader can
    // tell a stalled terminal from one that merely has nothing new to say.
    QDateTime updatedAt;
    // When the terminal stopped in order (quit key, SIGTERM, SIGINT); null while it runs.
    QDateTime stoppedAt;
    Reader reader;
    // The kernel's view (ClockSync); reported, not judged: a clock running free still works.
    bool clockSynchronised = true;
    QDateTime scheduleLastGood;
    // Whether the last read failed; the times alone cannot tell two reports of one millisecond.
    bool scheduleFailing = false;
    QString scheduleLastError;
    QDateTime scheduleLastErrorAt;
    QDateTime tokenValidUntil;
    // Why the last token request failed, since the last token; empty when it did not.
    QString tokenLastError;
    QDateTime tokenLastErrorAt;
    QDateTime configurationLastGood;
    // The settings whose service gets no credential from this terminal, as SecretsPolicy words
    // them; empty while every credential can go where it is needed.
    QStringList credentialsWithheld;
    QList<Spool> spools;
    QDateTime lastAttendanceAccepted;
    QDateTime lastPresenceAccepted;
    // Counts since the start of the process, for rates in the metrics: transponder lines read,
    // finished attendance and presence requests by outcome ("accepted", "temporary_error": the
    // spool file stays, "final_error"), spool files written by spool ("attendance", "adsum").
    qint64 scansRead = 0;
    QMap<QString, qint64> attendanceOutcomes;
    QMap<QString, qint64> presenceOutcomes;
    QMap<QString, qint64> spoolFilesWritten;
    // The verdict at the time of writing (HealthVerdict), kept for the metrics and for scripts
    // that read the document themselves.
    QStringList problems;

    QJsonObject toJson() const;
    static HealthSnapshot fromJson(const QJsonObject &json);

    // Equal apart from updatedAt: whether a new document has anything new to say.
    bool sameFigures(const HealthSnapshot &other) const;
};
