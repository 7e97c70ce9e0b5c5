/*
 * Creates a pseudo-terminal pair and a symbolic link to its slave end, so bytes written to the
 * master arrive as serial input for whoever opens the link.
 */
#pragma once

#include <QFile>
#include <QString>

#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// A raw pseudo-terminal reached through a symbolic link, standing in for the reader.
struct BenchPty
{
    int master = -1;
    int slave = -1;

    bool open(const QString &link)
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&master, &slave, name, &raw, nullptr) != 0)
            return false;
        // QFile::link does not overwrite, so a link left at this path would make it fail.
        QFile::remove(link);
        return QFile::link(QString::fromLocal8Bit(name), link);
    }

    void write(const QByteArray &bytes)
    {
        (void)!::write(master, bytes.constData(), size_t(bytes.size()));
    }
};

inline qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
