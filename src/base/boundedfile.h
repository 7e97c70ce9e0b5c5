#pragma once

#include <QByteArray>
#include <QString>

// Reads the files the terminal keeps in its own directories (spool files, the kept schedule, the
// name cache) without trusting what stands at the path: only a regular file is read, a symbolic
// link is not followed, a device or FIFO is refused without blocking on it, and no more than
// the largest size a valid file can have (plus one byte, to tell a file that is too large) ever
// reaches memory. Stateless and safe to call from any thread.
class BoundedFile
{
public:
    enum class Status { Read, Missing, NotRegular, TooLarge, Unreadable };

    struct Result
    {
        Status status = Status::Unreadable;
        QByteArray content;
        // Why the file was not read, for the log; empty when it was.
        QString error;

        bool ok() const { return status == Status::Read; }
    };

    static Result read(const QString &path, qint64 maxSize);
};
