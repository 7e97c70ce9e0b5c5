/*
 * Opens a pseudo-terminal pair and writes to its master side, so that a program reading the slave
 * side gets the bytes as from a serial device. Both descriptors stay open until close().
 */
#include "virtualreader.h"

#include <QFile>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

VirtualReader::~VirtualReader()
{
    close();
}

bool VirtualReader::open(const QString &linkPath)
{
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        return false;
    deviceName = QString::fromLocal8Bit(name);
    link = linkPath;
    if (link.isEmpty())
        return true;
    // QFile::link() fails if the name exists, so a link left over from before goes first.
    QFile::remove(link);
    return QFile::link(deviceName, link);
}

void VirtualReader::write(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(master, p, size_t(left));
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

void VirtualReader::close()
{
    if (master < 0)
        return;
    if (!link.isEmpty())
        QFile::remove(link);
    ::close(master);
    ::close(slave);
    master = slave = -1;
}
