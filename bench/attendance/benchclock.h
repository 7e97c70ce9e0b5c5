#pragma once

#include <QtGlobal>

#include <time.h>

// Nanoseconds on the monotonic clock, comparable between threads of the benchmark.
inline qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
