#pragma once

#include <QString>
#include <QTime>

// The hours the room is closed, written "HH:mm-HH:mm" (for example "22:00-06:30"). The span may
// cross midnight; it starts at its first time and ends just before its second. An empty text, a
// malformed one or a span of no length means no night at all.
class NightHours
{
public:
    NightHours() = default;

    // Reads the text; *malformed (if given) tells a broken text from an empty one.
    static NightHours parse(const QString &text, bool *malformed = nullptr);

    bool isValid() const { return _start.isValid(); }
    bool contains(const QTime &t) const;
    // Milliseconds from t to the next start or end of the night; -1 without a night.
    int msecsToNextChange(const QTime &t) const;

private:
    NightHours(const QTime &start, const QTime &end) : _start(start), _end(end) {}

    QTime _start;
    QTime _end;
};
