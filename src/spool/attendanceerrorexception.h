#pragma once

#include "spool/attendanceexception.h"

// A final failure: sending the request again would not change the answer.
class AttendanceErrorException : public AttendanceException
{
public:
    explicit AttendanceErrorException(const QString &message)
        : AttendanceException(message, Failure::Final)
    {}
};
