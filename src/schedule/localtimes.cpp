#include "schedule/localtimes.h"

namespace {

// A document of nothing but distinct times gains nothing from remembering them; this many
// keep the memory of a read small.
const int MaxRemembered = 4096;

} // namespace

QDateTime LocalTimes::read(const QString &text)
{
    const auto known = _converted.constFind(text);
    if (known != _converted.constEnd())
        return known.value();
    const QDateTime local = convert(text);
    if (_converted.size() < MaxRemembered)
        _converted.insert(text, local);
    return local;
}

QDateTime LocalTimes::convert(const QString &text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (parsed.isValid())
        return parsed.toLocalTime();
    if (parsed.timeSpec() != Qt::LocalTime || !parsed.date().isValid() || !parsed.time().isValid())
        return QDateTime();
    const QDateTime asUtc(parsed.date(), parsed.time(), Qt::UTC);
    // Half a day earlier the clock still runs with the offset from before the gap.
    const int offsetBefore = asUtc.addSecs(-12 * 3600).toLocalTime().offsetFromUtc();
    return asUtc.addSecs(-offsetBefore).toLocalTime();
}
