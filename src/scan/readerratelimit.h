#pragma once

#include <QElapsedTimer>
#include <QQueue>

// Bounds the lines taken from the reader: a person holds a transponder to it a few times a
// minute, while a broken or hostile device can send thousands of lines a second, each of which
// would become spool files, requests and notifications. Lines beyond LinesPerSecond in any second
// are dropped, with one warning a minute while that goes on.
//
// Thread safety: none; used only in the attendance worker thread.
class ReaderRateLimit
{
public:
    static const int LinesPerSecond = 20;
    static const qint64 WarningIntervalMs = 60000;

    ReaderRateLimit();

    // Whether a line arriving now is taken.
    bool take();

private:
    QElapsedTimer _clock;
    // When the lines of the last second were taken, oldest first.
    QQueue<qint64> _taken;
    qint64 _lastWarning = -1;
};
