/*
 * Keeps a sliding window of timestamps, so that a line is taken only when fewer than
 * LinesPerSecond were taken in the preceding second.
 */
#include "scan/readerratelimit.h"

#include <QDebug>

ReaderRateLimit::ReaderRateLimit()
{
    _clock.start();
}

bool ReaderRateLimit::take()
{
    const qint64 now = _clock.elapsed();
    while (!_taken.isEmpty() && now - _taken.head() >= 1000)
        _taken.dequeue();
    if (_taken.size() < LinesPerSecond) {
        _taken.enqueue(now);
        return true;
    }
    // The negative initial value lets the first dropped line warn at once.
    if (_lastWarning < 0 || now - _lastWarning >= WarningIntervalMs) {
        _lastWarning = now;
        qWarning() << "The reader sends more than" << LinesPerSecond
                   << "lines a second; lines beyond that are dropped";
    }
    return false;
}
