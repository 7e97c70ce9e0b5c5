/*
 * Asks the kernel whether the clock is synchronised and looks for a flag file only when the kernel
 * gives no answer.
 */
#include "health/clocksync.h"

#include <QFileInfo>

#include <sys/timex.h>

bool ClockSync::synchronised()
{
    return synchronised(askKernel(), QLatin1String(TimesyncFlagFile));
}

bool ClockSync::synchronised(Kernel kernel, const QString &flagFile)
{
    if (kernel != Kernel::Refused)
        return kernel == Kernel::Synchronised;
    return QFileInfo(flagFile).isFile();
}

bool ClockSync::synchronised(int clockState, int status)
{
    // Either sign alone is enough: TIME_OK with STA_UNSYNC set still gives false.
    return clockState != TIME_ERROR && !(status & STA_UNSYNC);
}

// A read only (modes 0), which the sandbox's system call filter still answers with EPERM.
ClockSync::Kernel ClockSync::askKernel()
{
    timex state = {};
    const int clockState = ::adjtimex(&state);
    // Any failure counts as a refusal, not only EPERM.
    if (clockState < 0)
        return Kernel::Refused;
    return synchronised(clockState, state.status) ? Kernel::Synchronised : Kernel::Unsynchronised;
}
