/*
 * Replaces a file's content through a temporary file beside it and reports which step failed.
 * write() goes through its steps strictly in order and stops at the first failure; rename() does
 * only the last two. The helpers leave the cause of a failure in errno, and Outcome turns it into
 * the caller's message.
 */
#include "base/durablefile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString describe(const char *step, const QString &path, int err)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(err)));
}

struct Outcome
{
    QString *error;
    DurableFile::Step *failedStep;

    // Returns false in every case, so a failing step can report and return in one statement.
    // Either pointer may be null.
    bool fail(DurableFile::Step step, const char *what, const QString &path, int err) const
    {
        if (error)
            *error = describe(what, path, err);
        if (failedStep)
            *failedStep = step;
        return false;
    }
};

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    // write() may take fewer bytes than asked: of 10000 bytes it may accept 4096, and the next
    // round offers the other 5904. Empty data skips the loop and succeeds.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    // close() may overwrite errno, which the caller reports.
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Closes the descriptor and removes the temporary file, keeping errno of the failed step.
void discard(int fd, const QByteArray &tempPath)
{
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    ::unlink(tempPath.constData());
    errno = err;
}

} // namespace

bool DurableFile::write(const QString &path, const QByteArray &data, QString *error, mode_t mode,
                        Step *failedStep)
{
    const Outcome outcome{error, failedStep};
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    // The same directory means the same file system, without which rename() could not replace the
    // target in one step. mkostemp() fills in the X characters in place, so tempPath names the
    // real file afterwards.
    QByteArray tempPath = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";

    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return outcome.fail(Step::CreateTemporary, "cannot create a temporary file in",
                            info.absolutePath(), errno);
    // mkostemp() creates the file with mode 0600; fchmod() sets the wanted mode regardless of the
    // umask.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data)) {
        discard(fd, tempPath);
        return outcome.fail(Step::Write, "cannot write", QFile::decodeName(tempPath), errno);
    }
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // missing data.
    if (::fsync(fd) != 0) {
        discard(fd, tempPath);
        return outcome.fail(Step::Sync, "cannot sync", QFile::decodeName(tempPath), errno);
    }
    if (::close(fd) != 0) {
        // The descriptor is not closed a second time, as its number may already belong to another
        // thread's file.
        discard(-1, tempPath);
        return outcome.fail(Step::Close, "cannot close", QFile::decodeName(tempPath), errno);
    }
    if (::rename(tempPath.constData(), target.constData()) != 0) {
        discard(-1, tempPath);
        return outcome.fail(Step::Rename, "cannot rename over", path, errno);
    }
    // The temporary name is gone by now and the target has its new content, so there is nothing to
    // discard.
    if (!syncDirectory(dir))
        return outcome.fail(Step::SyncDirectory, "cannot sync directory", info.absolutePath(),
                            errno);
    return true;
}

bool DurableFile::rename(const QString &from, const QString &to, QString *error)
{
    const Outcome outcome{error, nullptr};
    const QFileInfo target(to);
    if (::rename(QFile::encodeName(from).constData(),
                 QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return outcome.fail(Step::Rename, "cannot rename over", to, errno);
    if (!syncDirectory(QFile::encodeName(target.absolutePath())))
        return outcome.fail(Step::SyncDirectory, "cannot sync directory", target.absolutePath(),
                            errno);
    return true;
}
