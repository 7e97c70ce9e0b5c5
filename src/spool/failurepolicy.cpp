/*
 * Sorts a failure by its dynamic type and derives from that how it is shown and what the person
 * reads.
 */
#include "spool/failurepolicy.h"

#include "notifications/notification.h"
#include "spool/attendanceexception.h"

Failure FailurePolicy::of(const std::exception *e)
{
    const auto *attendance = dynamic_cast<const AttendanceException *>(e);
    return attendance ? attendance->failure() : Failure::Final;
}

int FailurePolicy::notificationType(Failure failure)
{
    return failure == Failure::Temporary ? Notification::WARNING : Notification::ERR;
}

FailurePolicy::Verdict FailurePolicy::verdict(const std::exception *e, const QString &spoolError,
                                              const QString &unknownDetail)
{
    const Failure failure = of(e);
    const QString detail = e ? QString::fromUtf8(e->what()) : unknownDetail;
    // With the spool error "disk full", a temporary "timeout" becomes final with "disk full" and
    // "timeout" on two lines; a failure already final keeps its own text alone.
    if (spoolError.isEmpty() || failure == Failure::Final)
        return {failure, detail};
    return {Failure::Final, spoolError + QLatin1Char('\n') + detail};
}
