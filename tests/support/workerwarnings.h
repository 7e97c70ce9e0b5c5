#pragma once

#include <QString>

// The warnings of the attendance worker at a terminal without reader, without token key and
// before the first name cache is written, as every test window starts one. Tests that insist on
// a log free of warnings let these pass.
inline bool isAttendanceStartWarning(const QString &text)
{
    return text == QLatin1String("No serial port found.") ||
           text.startsWith(QLatin1String("Failed to load name cache: failed to open")) ||
           text.startsWith(QLatin1String("The setting attendanceTokenKey is missing"));
}
