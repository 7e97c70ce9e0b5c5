#pragma once

#include "base/backoff.h"
#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>

class AttendanceNameCache;
class KCClientCredentials;
class Notification;
class NotificationBoard;
class QTimer;
class XNetworkAccessManager;

// What the attendance requests and presence flows of one attendance worker share: the network
// access manager, the name cache, the attendance token key, the count of requests under way,
// the queue timer and the common failure path. The requests and flows are its children.
//
// Thread safety: made, used and destroyed in the attendance worker thread only, with its
// children. board() and credentials() hand out what the context was given: the board takes
// notifications from any thread, and the configuration worker's client is made for calls from
// any thread (see KCClientCredentials); both outlive the attendance worker.
class ScanContext : public QObject
{
    Q_OBJECT
public:
    // Counts a request among the active ones for exactly as long as it exists, including a
    // constructor that throws after it.
    class ActiveCount
    {
    public:
        explicit ActiveCount(ScanContext *context) : _context(context) { ++_context->_active; }
        ~ActiveCount() { --_context->_active; }
        ActiveCount(const ActiveCount &) = delete;
        ActiveCount &operator=(const ActiveCount &) = delete;

    private:
        ScanContext *_context;
    };

    // credentials may be null: requests then go without a token.
    ScanContext(NotificationBoard *board, KCClientCredentials *credentials,
                QObject *parent = nullptr);
    // The requests and flows still alive go first, as they use the members until they are gone
    // (their spool files stay for the next start).
    ~ScanContext() override;

    XNetworkAccessManager *manager() const { return _manager; }
    AttendanceNameCache *nameCache() const { return _nameCache; }
    // Decoded once, when the context is made.
    const QByteArray &tokenKey() const { return _tokenKey; }
    // Where the requests and flows show what they do.
    NotificationBoard *board() const { return _board; }
    // The configuration worker's token client; null without one.
    KCClientCredentials *credentials() const { return _credentials; }
    int activeRequests() const { return _active; }

    // Ends every request and flow still alive.
    void endRequests();
    // After a failure: starts the queue timer with a wait drawn from 0 to the back-off's step,
    // which starts at 300000 ms after a queued failure and 60000 ms otherwise and doubles with
    // each failure in a row, at most 300000 ms.
    void restartQueueTimer(bool queued);
    // A service accepted a request: the next failure starts the back-off over.
    void requestAccepted();
    // Runs the queue again shortly, while requests are still under way.
    void deferQueue();
    // The common failure path of attendance logging: logs, decides what the person sees and
    // whether the spool file stays (removeSpoolFile deletes it), and restarts the queue timer.
    // Any of the pointers may be null; spoolError says why a live request has no spool file.
    void handleError(const std::function<void()> &removeSpoolFile, const std::exception *e,
                     Notification *notification, bool queued,
                     const QString &spoolError = QString());

signals:
    // The queue timer ran out: the spools are due to be sent again.
    void queueDue();

private:
    void decodeTokenKey();

    NotificationBoard *const _board;
    KCClientCredentials *const _credentials;
    XNetworkAccessManager *_manager;
    AttendanceNameCache *_nameCache;
    QTimer *_queueTimer;
    Backoff _queueBackoff;
    QByteArray _tokenKey;
    int _active = 0;
};
