/*
 * Gives Qt's log messages a journal priority and writes them to standard error. install checks the
 * stream once and registers handle, which from then on receives the messages; handle lets Qt apply
 * the message pattern, format adds the prefixes, and the result goes straight to the descriptor.
 */
#include "base/journallog.h"

#include <QByteArrayList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool JournalLog::stderrIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    // The expected form is device:inode in decimal, such as 8:12345. An unset variable splits into
    // a single empty part and so counts as no journal.
    const QByteArrayList parts = stream.split(':');
    if (parts.size() != 2)
        return false;
    bool devOk = false;
    bool inoOk = false;
    const qulonglong dev = parts[0].toULongLong(&devOk);
    const qulonglong ino = parts[1].toULongLong(&inoOk);
    struct stat st;
    if (!devOk || !inoOk || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == dev && qulonglong(st.st_ino) == ino;
}

bool JournalLog::install()
{
    if (!stderrIsJournal())
        return false;
    qInstallMessageHandler(&JournalLog::handle);
    return true;
}

int JournalLog::priority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    // Reached only by a value outside the enumeration, which is logged as information.
    return 6;
}

QByteArray JournalLog::format(QtMsgType type, const QString &formatted)
{
    const QByteArray prefix = '<' + QByteArray::number(priority(type)) + '>';
    QByteArray out;
    // A warning "a\nb" becomes "<4>a\n<4>b\n". A text that ends in a line feed yields one more
    // line holding just the prefix.
    for (const QByteArray &line : formatted.toUtf8().split('\n'))
        out += prefix + line + '\n';
    return out;
}

void JournalLog::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QByteArray out = format(type, qFormatLogMessage(type, context, text));
    const char *p = out.constData();
    qint64 left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // The rest of the message is dropped without a word, since logging the failure from here
        // would call this handler again.
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}
