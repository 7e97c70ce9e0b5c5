/*
 * Parses the span and answers questions about a time of day. Times carry no date, so spans and
 * distances wrap at midnight.
 */
#include "window/nighthours.h"

#include <QRegularExpression>

namespace {

const int DayMs = 24 * 60 * 60 * 1000;

int msecsUntil(const QTime &from, const QTime &to)
{
    const int delta = to.msecsSinceStartOfDay() - from.msecsSinceStartOfDay();
    // From 23:00 to 06:30 the difference is -59,400,000 ms, plus a day 27,000,000. Equal times
    // give a whole day, never 0.
    return delta > 0 ? delta : delta + DayMs;
}

} // namespace

NightHours NightHours::parse(const QString &text, bool *malformed)
{
    if (malformed)
        *malformed = false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return NightHours();
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,2}:\\d{2})\\s*-\\s*(\\d{1,2}:\\d{2})$"));
    const QRegularExpressionMatch match = form.match(trimmed);
    const QTime start = QTime::fromString(match.captured(1), QStringLiteral("H:mm"));
    const QTime end = QTime::fromString(match.captured(2), QStringLiteral("H:mm"));
    // The pattern lets "25:00" through; only the QTime check rejects it.
    if (!match.hasMatch() || !start.isValid() || !end.isValid() || start == end) {
        if (malformed)
            *malformed = true;
        return NightHours();
    }
    return NightHours(start, end);
}

bool NightHours::contains(const QTime &t) const
{
    if (!isValid())
        return false;
    if (_start < _end)
        return t >= _start && t < _end;
    // Across midnight either side suffices: in 22:00-06:30, 23:00 passes the first test, 05:00 the
    // second, 06:30 neither.
    return t >= _start || t < _end;
}

int NightHours::msecsToNextChange(const QTime &t) const
{
    if (!isValid())
        return -1;
    return qMin(msecsUntil(t, _start), msecsUntil(t, _end));
}
