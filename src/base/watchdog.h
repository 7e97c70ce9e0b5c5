#pragma once

#include <QObject>
#include <QTimer>

// Tells systemd that the terminal is up once its first frame is on the screen, and then keeps
// telling it that the user interface is alive. The pings come from a timer of the main thread,
// so a hung user interface stops them, not only a crash, and systemd restarts the terminal.
//
// The interval comes from WATCHDOG_USEC, which systemd sets for a unit with WatchdogSec. The
// terminal runs as a child of the kiosk compositor, so WATCHDOG_PID names the compositor, not
// this process, and is not required to match (the unit allows notifications from all its
// processes). With READY=1 the terminal names itself the unit's main process (MAINPID): the
// unit's stop command then sends SIGTERM to the terminal before the compositor, whose end would
// take the display away in the middle of an orderly stop. Without NOTIFY_SOCKET, as outside
// systemd, nothing is sent.
//
// Main thread only. instance() makes the one object, a child of the application object.
class Watchdog : public QObject
{
    Q_OBJECT

public:
    explicit Watchdog(QObject *parent = nullptr);
    ~Watchdog() override;

    static Watchdog *instance();

    // Half the interval systemd allows, as systemd recommends; 0 when no watchdog is asked for.
    int pingIntervalMs() const { return _pingIntervalMs; }
    bool isReady() const { return _ready; }

public slots:
    // First call: READY=1 and the pings start. Later calls (a rebuilt window) change nothing.
    void notifyReady();
    // STOPPING=1 as soon as the terminal begins to stop, once; the pings end.
    void notifyStopping();

private slots:
    void ping();

private:
    static int intervalFromEnvironment();

    QTimer _timer;
    int _pingIntervalMs = 0;
    bool _ready = false;
    bool _stopping = false;
};
