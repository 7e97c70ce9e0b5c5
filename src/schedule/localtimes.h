#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// Reads the times of one schedule document into the terminal's local time, whatever offset the
// document wrote them with, so that the views show the wall clock beside the door. A local time
// that the clock skips when it moves forward names the instant it would have been without the
// move: 02:15 in a one-hour gap is 03:15.
//
// Each local time costs a question to the C library, which without TZ in the environment looks
// at the zone file on disk every time; a day names the same few dozen times thousands of
// times, so every distinct text is converted once per document. A zone changed between two
// documents is seen by the next one.
//
// Used by one read, in the thread that reads.
class LocalTimes
{
public:
    // An invalid date-time when the text is not an ISO 8601 date-time.
    QDateTime read(const QString &text);

private:
    static QDateTime convert(const QString &text);

    QHash<QString, QDateTime> _converted;
};
