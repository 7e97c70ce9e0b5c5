#pragma once

// Whether the system clock is synchronised, as the kernel keeps it for the time daemons
// (adjtimex): signed attendance requests carry the wall-clock time, and the schedule and the
// refresh grid follow it, so a terminal whose clock runs free is worth a look.
class ClockSync
{
public:
    static bool synchronised();
    // The kernel's answer: the clock state adjtimex returns and its status bits. TIME_ERROR or
    // STA_UNSYNC mean that no time daemon keeps the clock in step.
    static bool synchronised(int clockState, int status);
};
