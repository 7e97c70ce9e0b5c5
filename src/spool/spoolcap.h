#pragma once

#include <QString>

// Keeps a spool directory from growing without bound: a reader flooding lines or a service down
// for weeks would otherwise fill the disk with requests. A spool that holds spoolFileCap files
// takes no new ones; the scan is then sent live only, and the health status says why.
//
// The count comes from a SpoolSampler per directory, which lists a directory again only when it
// changed, so a spool at its cap costs one listing per scan at most.
//
// Thread safety: the samplers are thread-local; every spool write happens in the attendance
// worker thread.
class SpoolCap
{
public:
    // Throws AttendanceErrorException when the spool at path holds spoolFileCap files or more.
    static void check(const QString &name, const QString &path);
};
