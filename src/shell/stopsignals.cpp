#include "shell/stopsignals.h"

#include "base/watchdog.h"
#include "window/savedwindowstate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSocket[2] = {-1, -1};

const char *signalName(int signal)
{
    return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "a signal";
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0) {
        qWarning() << "No orderly stop on SIGTERM and SIGINT:" << std::strerror(errno);
        return;
    }
    // A handler must never block, even if the main thread has not read for a while.
    ::fcntl(signalSocket[1], F_SETFL, O_NONBLOCK);
    _notifier = new QSocketNotifier(signalSocket[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &StopSignals::onSignal);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &StopSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

StopSignals *StopSignals::install()
{
    static QPointer<StopSignals> installed;
    if (!installed)
        installed = new StopSignals(QCoreApplication::instance());
    return installed;
}

void StopSignals::handle(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (::write(signalSocket[1], &number, 1) < 0) {
        // A full socket already holds a stop that the main thread has yet to act on.
    }
    errno = saved;
}

// A rebuild asked for just before the signal must not bring up a new window.
void StopSignals::onSignal()
{
    unsigned char number = 0;
    if (::read(signalSocket[0], &number, 1) != 1)
        return;
    _received = number;
    qInfo() << "Stopping on" << signalName(number);
    Watchdog::instance()->notifyStopping();
    savedWindowState.take();
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows)
        window->close();
    emit stopRequested(number);
}
