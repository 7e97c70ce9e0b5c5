/*
 * Hooks Qt's process-wide message handler for the lifetime of an object and keeps what passes
 * through as a list that tests can query. The static handler finds the live object through one
 * shared pointer. A single static mutex guards both that pointer and the entries, since messages
 * may come from other threads.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the messages of every thread while it exists and passes each on to the handler that
// was installed before, so QtTest still sees and prints them.
class MessageCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageCapture()
    {
        QMutexLocker locker(&mutex());
        current() = this;
        // The lock is held until previous is set, so a message from another thread waits in
        // handle() and then finds where to pass it on.
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }

    ~MessageCapture()
    {
        // The old handler goes back first; the pointer is then cleared under the lock, so a
        // handle() still running either finishes its append before that or finds null.
        qInstallMessageHandler(previous);
        QMutexLocker locker(&mutex());
        current() = nullptr;
    }

    QStringList messages(QtMsgType type) const
    {
        QMutexLocker locker(&mutex());
        QStringList result;
        for (const Entry &entry : entries) {
            if (entry.type == type)
                result << entry.text;
        }
        return result;
    }

    QStringList all() const
    {
        QMutexLocker locker(&mutex());
        QStringList result;
        for (const Entry &entry : entries)
            result << entry.text;
        return result;
    }

    // Everything recorded so far, oldest first; the record starts afresh.
    QList<Entry> take()
    {
        QMutexLocker locker(&mutex());
        QList<Entry> taken;
        taken.swap(entries);
        return taken;
    }

    // Counts exact matches of the whole text.
    int count(QtMsgType type, const QString &text) const { return messages(type).count(text); }

    int countStartingWith(QtMsgType type, const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : messages(type))
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    void clear()
    {
        QMutexLocker locker(&mutex());
        entries.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // The next handler is copied out and called after the lock is released, because the mutex
        // is not recursive and the query methods need it too.
        QtMessageHandler next = nullptr;
        {
            QMutexLocker locker(&mutex());
            if (MessageCapture *capture = current()) {
                capture->entries.append({type, QString::fromLatin1(context.category), text});
                next = capture->previous;
            }
        }
        if (next)
            next(type, context, text);
    }

    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }

    QList<Entry> entries;
    QtMessageHandler previous = nullptr;
};
