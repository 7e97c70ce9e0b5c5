#include "base/boundedfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

BoundedFile::Result failure(BoundedFile::Status status, const QString &error)
{
    BoundedFile::Result result;
    result.status = status;
    result.error = error;
    return result;
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Reads until the end of the file or until more than limit bytes have come, in steps, so that
// memory follows what the file really holds rather than the cap.
bool readUpTo(int fd, qint64 limit, qint64 expected, QByteArray *content, int *err)
{
    constexpr qint64 Step = 64 * 1024;
    content->reserve(static_cast<int>(qMin(expected, limit) + 1));
    char buffer[Step];
    while (content->size() <= limit) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(Step));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        if (n == 0)
            break;
        content->append(buffer, static_cast<int>(n));
    }
    return true;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return _fd; }

private:
    int _fd;
};

} // namespace

BoundedFile::Result BoundedFile::read(const QString &path, qint64 maxSize)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. O_NOFOLLOW: a link planted
    // in the terminal's directory must not lead the read elsewhere.
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd() < 0) {
        const int err = errno;
        if (err == ENOENT)
            return failure(Status::Missing, systemError(err));
        if (err == ELOOP)
            return failure(Status::NotRegular, QStringLiteral("a symbolic link"));
        return failure(Status::Unreadable, systemError(err));
    }
    struct stat st = {};
    if (::fstat(file.fd(), &st) != 0)
        return failure(Status::Unreadable, systemError(errno));
    if (!S_ISREG(st.st_mode))
        return failure(Status::NotRegular, QStringLiteral("not a regular file"));
    if (st.st_size > maxSize)
        return failure(Status::TooLarge,
                       QStringLiteral("%1 bytes, more than %2").arg(st.st_size).arg(maxSize));
    Result result;
    int err = 0;
    // The size can change after fstat: what is read is checked against the cap again.
    if (!readUpTo(file.fd(), maxSize, st.st_size, &result.content, &err))
        return failure(Status::Unreadable, systemError(err));
    if (result.content.size() > maxSize)
        return failure(Status::TooLarge, QStringLiteral("more than %1 bytes").arg(maxSize));
    result.status = Status::Read;
    return result;
}
