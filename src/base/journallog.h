#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// When standard error is connected to the journal, every log line starts with its priority in
// the form the journal reads ("<4>" for a warning), so that `journalctl -p warning` shows what
// matters. The text itself is formatted exactly as Qt's own handler formats it
// (QT_MESSAGE_PATTERN applies). On a terminal or a pipe nothing changes: no handler is installed.
//
// The handler may be called from any thread at once; each message is formatted on the caller's
// stack and written with one write call, so lines of two threads never interleave.
class JournalLog
{
public:
    // Whether JOURNAL_STREAM names the device and inode of the current standard error, as systemd
    // sets it for a unit whose output goes to the journal. A variable inherited by a child whose
    // standard error was redirected elsewhere does not match.
    static bool stderrIsJournal();
    // Installs the handler if standard error is the journal; returns whether it did.
    static bool install();

    // syslog priorities: debug 7, info 6, warning 4, critical 3, fatal 2.
    static int priority(QtMsgType type);
    // Each line of a multi-line message carries the prefix; the journal starts a new entry at
    // every line end, and an entry without prefix would be logged at the default priority.
    static QByteArray format(QtMsgType type, const QString &formatted);

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
};
