#pragma once

#include <QByteArray>
#include <QString>

// The reader as the terminal sees it: a pseudo-terminal in raw mode whose slave side is reached
// through a symbolic link, as a udev rule would name it, or by its own device name. Closing it
// makes the link vanish.
class VirtualReader
{
public:
    ~VirtualReader();
    // Opens a pseudo-terminal and, unless linkPath is empty, links linkPath to its slave side.
    bool open(const QString &linkPath = QString());
    // Writes all of bytes, as the reader sends them.
    void write(const QByteArray &bytes);
    void close();
    bool isOpen() const { return master >= 0; }
    // The slave side's device, for a program that opens the reader by that name.
    QString device() const { return deviceName; }

private:
    QString link;
    QString deviceName;
    int master = -1;
    int slave = -1;
};
