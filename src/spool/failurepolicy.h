#pragma once

#include <QString>

#include <exception>

// How a failed attendance or presence request ends. A temporary failure keeps its spool file for
// a later queue run; a final one does not, as sending the request again would not change the
// answer.
enum class Failure { Temporary, Final };

// The one place that decides how a failure counts and how the person is shown it.
//
// Stateless and safe to call from any thread.
class FailurePolicy
{
public:
    // What the person reads after a failure, and whether it is final.
    struct Verdict
    {
        Failure failure;
        QString detail;
    };

    // Temporary only for an attendance exception thrown as temporary; final for every other
    // exception and for one that is not known at all (null).
    static Failure of(const std::exception *e);
    // The notification type a failure is shown with: WARNING or ERR.
    static int notificationType(Failure failure);
    // A request whose spool file could not be written keeps nothing for later, so a temporary
    // failure of it is final, and the person reads first why the file is missing. spoolError is
    // empty for a request that has its file.
    static Verdict verdict(const std::exception *e, const QString &spoolError,
                           const QString &unknownDetail);
};
