#pragma once

#include <QByteArray>
#include <QIODevice>

#include <functional>

// The bytes of a schedule as the XML reader sees them: the document up to a limit, and nothing
// more once the read has been cancelled, so that a read nobody waits for any longer ends within
// one block of the reader. Used in the thread that reads; the cancel check may look at flags
// set by other threads.
class EventDataSource : public QIODevice
{
    Q_OBJECT

public:
    EventDataSource(const QByteArray &document, int limit, std::function<bool()> cancelled);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _document;
    int _limit;
    int _pos = 0;
    std::function<bool()> _cancelled;
};
