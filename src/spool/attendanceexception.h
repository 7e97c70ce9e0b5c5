#pragma once

#include "health/healthstate.h"
#include "net/exception.h"
#include "spool/failurepolicy.h"

// A failure of attendance or presence logging, temporary or final (see Failure). Its level is
// the notification type it is shown with: 2 (WARNING) for a temporary failure, 3 (ERR) for a
// final one. Handlers find it by a dynamic cast from std::exception.
class AttendanceException : public Exception
{
public:
    AttendanceException(const QString &message, Failure failure)
        : Exception(message), _failure(failure)
    {}

    Failure failure() const { return _failure; }
    int level() const { return FailurePolicy::notificationType(_failure); }

    // How a request that ended with failure counts in the health figures; accepted without one.
    static HealthState::Outcome outcomeOf(const std::exception *failure)
    {
        if (!failure)
            return HealthState::Outcome::Accepted;
        return FailurePolicy::of(failure) == Failure::Temporary
                   ? HealthState::Outcome::TemporaryError
                   : HealthState::Outcome::FinalError;
    }

private:
    Failure _failure;
};
