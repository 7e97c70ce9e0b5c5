#pragma once

#include <csignal>
#include <sys/resource.h>

// Limits the size of files this process writes while it lives, so that a write fails as on a
// full disk; the tests run as root, where permissions cannot make a write fail.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }

private:
    struct rlimit saved = {};
};
