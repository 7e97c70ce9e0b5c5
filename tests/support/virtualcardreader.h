#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A PC/SC stack of the test's own (pcscstack.py): pcscd with the vpcd virtual reader, on a
// socket and ports nobody else uses, and virtual cards held to it and lifted on command. The
// process's PC/SC clients are pointed at its socket, so create it before any of them connects.
class VirtualCardReader
{
public:
    VirtualCardReader();
    ~VirtualCardReader();

    // Each returns once the stack has done it; false (with a warning) if it failed.
    bool start();
    bool stop();
    bool present(const QByteArray &identifierHex);
    bool presentAnswering(const QByteArray &statusWordHex);
    bool lift();

private:
    bool command(const QByteArray &line);

    QTemporaryDir _dir;
    QProcess _stack;
};
