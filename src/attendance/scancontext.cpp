/*
 * Holds what the requests of the attendance worker share and decides what follows a failure: when
 * the spool is tried again, what the person reads and whether the spool file goes. Each failure
 * counts in one back-off and restarts the single-shot queue timer; the next accepted request
 * resets the count.
 */
#include "attendance/scancontext.h"

#include "attendance/attendanceexception.h"
#include "attendance/attendancenamecache.h"
#include "attendance/attendancerequest.h"
#include "attendance/attendancetoken.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

const int DeferredQueueDelay = 10000;
const int LiveFailureQueueDelay = 60000;
const int QueuedFailureQueueDelay = 300000;

// The person reads these texts as the attendance worker's, whose catalogue context they keep.
QString workerText(const char *source)
{
    return QCoreApplication::translate("AttendanceWorker", source);
}

} // namespace

ScanContext::ScanContext(NotificationBoard *board, KCClientCredentials *credentials,
                         QObject *parent)
    : QObject(parent)
    , _board(board)
    , _credentials(credentials)
    , _manager(new XNetworkAccessManager(nullptr))
    , _nameCache(new AttendanceNameCache)
    , _queueTimer(new QTimer)
    , _queueBackoff(LiveFailureQueueDelay, QueuedFailureQueueDelay)
{
    decodeTokenKey();
    _queueTimer->setSingleShot(true);
    connect(_queueTimer, &QTimer::timeout, this, &ScanContext::queueDue);
}

ScanContext::~ScanContext()
{
    // The requests reach the manager and the name cache through this context, so they must end
    // before those are deleted. The three helpers were made without a parent and are therefore
    // deleted by hand.
    endRequests();
    delete _queueTimer;
    delete _nameCache;
    delete _manager;
}

// A bad key is reported once here and still used: Kalendo refuses the requests as a temporary
// failure, so every scan stays spooled until the key is fixed.
void ScanContext::decodeTokenKey()
{
    bool ok = false;
    _tokenKey = AttendanceToken::decodeKey(Config::instance()->attendanceTokenKey(), &ok);
    if (!ok)
        qWarning() << "The setting attendanceTokenKey is missing or does not decode to"
                   << AttendanceToken::KeySize
                   << "bytes; Kalendo will refuse attendance requests, which stay spooled.";
}

void ScanContext::endRequests()
{
    qDeleteAll(children());
}

// Terminals whose spools filled during the same outage spread their resends over the whole
// step instead of all returning at once.
void ScanContext::restartQueueTimer(bool queued)
{
    _queueBackoff.failed();
    // The kind of failure sets a lower limit for the step: with stepMs() at 120000, a live failure
    // draws its wait from up to 120000 ms, a queued one from up to 300000 ms. The cap below keeps
    // the wait within five minutes.
    const qint64 step = qMax(_queueBackoff.stepMs(),
                             qint64(queued ? QueuedFailureQueueDelay : LiveFailureQueueDelay));
    const qint64 wait = Backoff::upTo(qMin(step, qint64(QueuedFailureQueueDelay)));
    // Starting a running timer begins its wait anew, so the latest failure sets the time.
    _queueTimer->start(int(wait));
    HealthState::instance()->backoff(QStringLiteral("attendance"), _queueBackoff.failures(), wait);
}

void ScanContext::requestAccepted()
{
    // Without a failure to clear, an accepted request reports nothing to the health status. The
    // queue timer is left as it is in both cases.
    if (_queueBackoff.failures() == 0)
        return;
    _queueBackoff.succeeded();
    HealthState::instance()->backoff(QStringLiteral("attendance"), 0, 0);
}

void ScanContext::deferQueue()
{
    // A deferral is no failure and leaves the back-off alone. It replaces whatever wait is
    // running, so one of 300000 ms becomes about 10 seconds.
    _queueTimer->start(int(Backoff::jittered(DeferredQueueDelay)));
}

void ScanContext::handleError(AttendanceRequest *request, const std::exception *e,
                              Notification *notification, bool queued)
{
    qCritical() << "Error logging attendance:" << queued << (e ? e->what() : "unknown exception");
    restartQueueTimer(queued);
    // A failed resend ends here: it has no person to tell, its file stays whatever the level of
    // the error, and the timer just started brings the next attempt.
    if (queued)
        return;
    // The cast gives null for a null e as well as for an exception of another type, so both count
    // as final errors and cost the scan its spool file.
    const auto *attendanceException = dynamic_cast<const AttendanceException *>(e);
    const int level = attendanceException ? attendanceException->level() : Notification::ERR;
    // The scan's notification may be gone by now; a new one is posted so that the failure is still
    // seen. An existing one keeps its title.
    if (!notification) {
        notification = new Notification(this);
        notification->setTitle(workerText("Error"));
        _board->post(notification);
    }
    notification->setType(level);
    QString text;
    if (level == Notification::WARNING) {
        text = workerText("A temporary error occurred. However, the logging of your attendance "
                          "has been successfully queued for later execution.");
    } else {
        text = workerText("Failed to log your attendance. Please call on a staff member in charge "
                          "and ask for instructions.");
        // Keeps a later run of the queue from sending a scan that the person has been told was not
        // logged.
        if (request)
            request->removeFromQueue();
    }
    const QString detail = e ? QString::fromUtf8(e->what()) : workerText("Unknown error");
    notification->setMessage(text + QStringLiteral("\n\n") + detail);
    notification->setTimeout(30000);
    notification->setClosable(true);
}
