#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

// Where the attendance worker meets the views: the transponder it hands to a registration page
// that waits for one, every transponder read, whatever becomes of the scan, and the lines a
// keyboard-emulating reader types into the window, which the worker takes as a reader's lines.
//
// Thread safety: the one instance lives in the main thread. The worker emits its signals from
// its own thread, so they reach receivers in the main thread as queued calls. The waiting flag
// is atomic: set in the main thread, read by the worker.
class ScanEvents : public QObject
{
    Q_OBJECT
public:
    static ScanEvents *instance();

    bool registrationWaiting() const { return _registrationWaiting; }
    void setRegistrationWaiting(bool waiting) { _registrationWaiting = waiting; }

signals:
    void transponderScanned(QString tid);
    void transponderRead();
    // Emitted in the main thread; the worker receives it as a queued call.
    void lineTyped(QByteArray line);

private:
    ScanEvents() = default;

    std::atomic<bool> _registrationWaiting{false};
};
