/*
 * Asks the kernel for the clock state and judges it in a separate function that depends on its
 * arguments alone.
 */
#include "health/clocksync.h"

#include <sys/timex.h>

bool ClockSync::synchronised()
{
    // With all fields zero, modes included, adjtimex only reads and changes nothing. If the call
    // fails, the clock counts as not synchronised.
    timex state = {};
    const int clockState = ::adjtimex(&state);
    return clockState >= 0 && synchronised(clockState, state.status);
}

bool ClockSync::synchronised(int clockState, int status)
{
    return clockState != TIME_ERROR && !(status & STA_UNSYNC);
}
