#include "fifotrap.h"

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FifoTrap::FifoTrap(const QString &path) : _path(path), _encodedPath(QFile::encodeName(path))
{
    _valid = ::mkfifo(_encodedPath.constData(), 0600) == 0;
    if (_valid)
        _watcher = std::thread([this] { watch(); });
}

FifoTrap::~FifoTrap()
{
    _stop = true;
    if (_watcher.joinable())
        _watcher.join();
    if (_valid)
        ::unlink(_encodedPath.constData());
}

// Opening the writing end without blocking succeeds only while a reader has the FIFO open (or
// waits in its open); closing it at once gives that reader the end of the file.
void FifoTrap::watch()
{
    while (!_stop) {
        const int fd = ::open(_encodedPath.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            _opened = true;
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
