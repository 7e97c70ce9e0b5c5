#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (what `systemctl stop`, a reboot and a package upgrade send) and SIGINT end the
// terminal the way the quit key does: the window closes, so the attendance worker stops and
// saves the name cache, then the configuration worker stops and the status document says that
// the terminal has stopped. Without this, either signal would end the process on the spot.
//
// A signal handler may call almost nothing, so it only writes the signal's number into a socket
// pair; a notifier of the main thread reads it on the event loop and does the rest there. A
// signal that arrives while no event loop runs (start-up, a window being rebuilt) is acted on as
// soon as the next one does.
//
// Main thread only; the handler touches nothing but the write end of the socket pair.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers once; the object is a child of the application object.
    static StopSignals *install();

    // The last signal acted on, 0 before any.
    int received() const { return _received; }

signals:
    void stopRequested(int signal);

private slots:
    void onSignal();

private:
    explicit StopSignals(QObject *parent);
    static void handle(int signal);

    QSocketNotifier *_notifier = nullptr;
    int _received = 0;
};
