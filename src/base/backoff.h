#pragma once

#include <QtGlobal>

// The waits of a terminal that talks to a peer shared with many others. Terminals that started
// in the same minute would otherwise keep their polls and retries in step for as long as they
// run, and all hit a peer at once when it comes back from an outage:
// - jittered() spreads a regular wait over its interval ± 10 %, drawn afresh each time;
// - a Backoff doubles the wait after each failure in a row, up to a cap, and draws each wait
//   from the whole range up to that step ("full jitter"); a success starts it over.
// Every draw comes from the operating system's random source.
//
// Thread safety: jittered() may be called from any thread. A Backoff is a plain value used by
// one thread at a time.
class Backoff
{
public:
    // The spread of a regular wait: a tenth of it either way.
    static constexpr double Spread = 0.1;

    Backoff(qint64 firstStepMs, qint64 capMs);

    // A wait drawn uniformly from intervalMs ± 10 %.
    static qint64 jittered(qint64 intervalMs);
    // A wait drawn uniformly from 0 to maxMs, both included.
    static qint64 upTo(qint64 maxMs);

    // After a failure: the wait before the next try, drawn from 0 to the step this failure
    // reaches (the first step, then twice the one before, at most the cap).
    qint64 failed();
    // After a success: the next failure starts again at the first step.
    void succeeded();

    // Failures in a row since the last success.
    int failures() const { return _failures; }
    // The step of the last failure: 0 after a success, else the upper end of the last wait.
    qint64 stepMs() const;

private:
    qint64 _firstStepMs;
    qint64 _capMs;
    int _failures = 0;
};
