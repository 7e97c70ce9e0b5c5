/*
 * Refuses a new spool file once the directory is full, counting through one sampler per path that
 * lasts as long as the thread.
 */
#include "spool/spoolcap.h"

#include "base/config.h"
#include "health/spoolsampler.h"
#include "spool/attendanceerrorexception.h"

#include <map>

void SpoolCap::check(const QString &name, const QString &path)
{
    thread_local std::map<QString, SpoolSampler> samplers;
    auto sampler = samplers.find(path);
    if (sampler == samplers.end())
        sampler = samplers.emplace(path, SpoolSampler(name)).first;
    const int cap = Config::instance()->spoolFileCap();
    const int files = sampler->second.sample(path).files;
    // Runs before the new file is written: with a cap of 100, 99 files let one more in and 100
    // throw.
    if (files >= cap)
        throw AttendanceErrorException(QStringLiteral("spool \"%1\" holds %2 files, its cap of %3")
                                           .arg(path)
                                           .arg(files)
                                           .arg(cap));
}
