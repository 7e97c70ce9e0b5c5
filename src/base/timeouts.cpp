/*
 * Keeps the installed shortenings in one map and applies them when a length is asked for. The map
 * and its lock are made on first use, and table may be touched only while tableLock is held.
 */
#include "timeouts.h"

#include <QMap>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <limits>

namespace {

QReadWriteLock &tableLock()
{
    static QReadWriteLock lock;
    return lock;
}

QMap<Timeout, Timeouts::Shortening> &table()
{
    static QMap<Timeout, Timeouts::Shortening> shortenings;
    return shortenings;
}

} // namespace

namespace Timeouts {

qint64 length(Timeout name, qint64 productMs)
{
    Shortening shortening;
    {
        QReadLocker locker(&tableLock());
        // The function is copied so that it can run after the lock is released; it may then call
        // setShortening itself without a deadlock. A name without an entry gives an empty
        // function.
        shortening = table().value(name);
    }
    return shortening ? shortening(productMs) : productMs;
}

int length(Timeout name, int productMs)
{
    // The cast selects the qint64 overload; without it this function would call itself. A negative
    // result becomes 0, and one too large for int becomes the largest int.
    return int(qBound<qint64>(0, length(name, qint64(productMs)), std::numeric_limits<int>::max()));
}

void setShortening(Timeout name, Shortening shortening)
{
    QWriteLocker locker(&tableLock());
    if (shortening)
        table().insert(name, std::move(shortening));
    else
        table().remove(name);
}

} // namespace Timeouts
