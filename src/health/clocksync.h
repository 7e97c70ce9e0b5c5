#pragma once

#include <QString>

// Whether the system clock is synchronised: signed attendance requests carry the wall-clock
// time, and the schedule and the refresh grid follow it, so a terminal whose clock runs free is
// worth a look.
//
// The kernel keeps the state for the time daemons (adjtimex), but the unit's sandbox refuses
// adjtimex even for reading (ProtectClock, SystemCallFilter=@system-service). Where the kernel
// answers, its word counts, whichever daemon keeps the clock; where it refuses, the flag file
// that systemd-timesyncd touches on each synchronisation (Debian's default time daemon) says
// whether the clock has been set since boot (/run is empty at every boot).
class ClockSync
{
public:
    enum class Kernel { Synchronised, Unsynchronised, Refused };

    static constexpr const char *TimesyncFlagFile = "/run/systemd/timesync/synchronized";

    static bool synchronised();
    static bool synchronised(Kernel kernel, const QString &flagFile);
    // The kernel's answer: the clock state adjtimex returns and its status bits. TIME_ERROR or
    // STA_UNSYNC mean that no time daemon keeps the clock in step.
    static bool synchronised(int clockState, int status);

private:
    static Kernel askKernel();
};
