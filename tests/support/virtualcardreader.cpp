/*
 * Drives a helper process that holds the PC/SC stack, over a line protocol: each public call
 * writes one command line and blocks until one line comes back, and only "ok" counts as success.
 * The constructor points the process's PC/SC clients at the socket and launches the helper without
 * waiting, so a failed launch shows up at the first command. The destructor ends the helper.
 */
#include "virtualcardreader.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpServer>

namespace {

const int CommandWaitMs = 30000;

// vpcd listens for its two virtual readers' cards on a port and the one after it.
quint16 freePortPair()
{
    // Both listeners are held at once, which shows that the neighbouring ports are free together.
    // If the system hands out 40000 and 40001 is taken, the next round asks for another port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        QTcpServer second;
        if (first.listen(QHostAddress::Any) &&
            second.listen(QHostAddress::Any, quint16(first.serverPort() + 1)))
            return first.serverPort();
    }
    return 0;
}

} // namespace

VirtualCardReader::VirtualCardReader()
{
    const QString socket = _dir.filePath(QStringLiteral("pcscd.comm"));
    qputenv("PCSCLITE_CSOCK_NAME", QFile::encodeName(socket));
    _stack.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The library of the virtual cards is Debian's, for Debian's interpreter.
    _stack.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(HV_PCSC_STACK), QStringLiteral("--dir"), _dir.path(),
                  QStringLiteral("--socket"), socket, QStringLiteral("--port"),
                  QString::number(freePortPair())});
}

VirtualCardReader::~VirtualCardReader()
{
    // The helper gets 30 s to end by itself once its input is closed, then it is killed; the last
    // wait collects a killed one.
    _stack.closeWriteChannel();
    if (!_stack.waitForFinished(CommandWaitMs))
        _stack.kill();
    _stack.waitForFinished();
}

bool VirtualCardReader::start()
{
    return command("start");
}

bool VirtualCardReader::stop()
{
    return command("stop");
}

bool VirtualCardReader::present(const QByteArray &identifierHex)
{
    return command("card " + identifierHex);
}

bool VirtualCardReader::presentAnswering(const QByteArray &statusWordHex)
{
    return command("status " + statusWordHex);
}

bool VirtualCardReader::lift()
{
    return command("lift");
}

bool VirtualCardReader::command(const QByteArray &line)
{
    if (_stack.state() == QProcess::NotRunning && !_stack.waitForStarted()) {
        qWarning() << "The PC/SC stack did not start:" << _stack.errorString();
        return false;
    }
    _stack.write(line + '\n');
    const QDeadlineTimer deadline(CommandWaitMs);
    // A wake-up may bring only part of a line; the one deadline bounds all waits together.
    while (!_stack.canReadLine()) {
        if (deadline.hasExpired() || !_stack.waitForReadyRead(int(deadline.remainingTime()))) {
            qWarning() << "The PC/SC stack did not answer" << line;
            return false;
        }
    }
    const QByteArray answer = _stack.readLine().trimmed();
    if (answer != "ok")
        qWarning() << "The PC/SC stack failed" << line << ':' << answer;
    return answer == "ok";
}
