#pragma once

#include "net/exception.h"

// A failure of attendance or presence logging. The level is the notification type it is shown
// with: 2 (WARNING) for a temporary failure whose spool file stays for a later attempt, 3 (ERR)
// for a final one. Handlers find it by a dynamic cast from std::exception.
class AttendanceException : public Exception
{
public:
    AttendanceException(const QString &message, int level) : Exception(message), _level(level) {}

    int level() const { return _level; }

private:
    int _level;
};
