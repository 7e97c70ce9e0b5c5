#pragma once

#include "spool/attendanceexception.h"

// A temporary failure: the request stays in its spool directory for the next queue run.
class AttendanceWarningException : public AttendanceException
{
public:
    explicit AttendanceWarningException(const QString &message)
        : AttendanceException(message, Failure::Temporary)
    {}
};
