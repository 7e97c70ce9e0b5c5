#pragma once

#include "health/healthstate.h"
#include "net/exception.h"
#include "notifications/notification.h"

// A failure of attendance or presence logging. The level is the notification type it is shown
// with: 2 (WARNING) for a temporary failure whose spool file stays for a later attempt, 3 (ERR)
// for a final one. Handlers find it by a dynamic cast from std::exception.
class AttendanceException : public Exception
{
public:
    AttendanceException(const QString &message, int level) : Exception(message), _level(level) {}

    int level() const { return _level; }

    // How a request that ended with failure counts: temporary only for a warning of this kind,
    // final for every other exception; accepted without one.
    static HealthState::Outcome outcomeOf(const std::exception *failure)
    {
        if (!failure)
            return HealthState::Outcome::Accepted;
        const auto *attendance = dynamic_cast<const AttendanceException *>(failure);
        return attendance && attendance->level() == Notification::WARNING
                   ? HealthState::Outcome::TemporaryError
                   : HealthState::Outcome::FinalError;
    }

private:
    int _level;
};
