#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every message of the process, from any thread, while it exists, and passes each on
// to the handler that was installed before.
class MessageCapture
{
public:
    MessageCapture()
    {
        QMutexLocker locker(&lock());
        current() = this;
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }

    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        QMutexLocker locker(&lock());
        current() = nullptr;
    }

    QStringList messages(QtMsgType type) const
    {
        QMutexLocker locker(&lock());
        QStringList result;
        for (const auto &entry : entries) {
            if (entry.first == type)
                result << entry.second;
        }
        return result;
    }

    QStringList all() const
    {
        QMutexLocker locker(&lock());
        QStringList result;
        for (const auto &entry : entries)
            result << entry.second;
        return result;
    }

    int count(QtMsgType type, const QString &text) const { return int(messages(type).count(text)); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker locker(&lock());
            if (MessageCapture *capture = current()) {
                capture->entries.append({type, text});
                next = capture->previous;
            }
        }
        if (next)
            next(type, context, text);
    }

    static QMutex &lock()
    {
        static QMutex mutex;
        return mutex;
    }

    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }

    QList<QPair<QtMsgType, QString>> entries;
    QtMessageHandler previous = nullptr;
};
