#pragma once

#include <QByteArray>
#include <QFile>

// What the kernel counts of this process's memory, for tests and benchmarks that bound what an
// operation may cost: the resident set now, and its peak since the start or the last
// resetPeak(). Figures in KiB; -1 where the kernel does not say.
namespace ProcessMemory {

inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 residentKiB()
{
    return statusKiB("VmRSS");
}

inline qint64 peakKiB()
{
    return statusKiB("VmHWM");
}

// Starts the peak again from the present resident set, so that the next peak is one
// operation's own.
inline bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace ProcessMemory
