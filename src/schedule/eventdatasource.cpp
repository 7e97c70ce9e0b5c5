/*
 * Hands the document to the reader block by block from one read position, and turns a cancellation
 * into an early end of data.
 */
#include "schedule/eventdatasource.h"

#include <cstring>

EventDataSource::EventDataSource(const QByteArray &document, int limit,
                                 std::function<bool()> cancelled)
    : _document(document)
    , _limit(qBound(0, limit, document.size()))
    , _cancelled(std::move(cancelled))
{
    open(QIODevice::ReadOnly);
}

qint64 EventDataSource::bytesAvailable() const
{
    return qint64(_limit - _pos) + QIODevice::bytesAvailable();
}

qint64 EventDataSource::readData(char *data, qint64 maxSize)
{
    if (_cancelled()) {
        // Lowering the limit to the position makes bytesAvailable() count nothing more of the
        // document either.
        _limit = _pos;
        return 0;
    }
    const int count = int(qMin<qint64>(maxSize, _limit - _pos));
    std::memcpy(data, _document.constData() + _pos, size_t(count));
    _pos += count;
    return count;
}

#include "moc_eventdatasource.cpp"
