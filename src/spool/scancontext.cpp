/*
 * Keeps the objects that the requests share and times the resending of the spools. A failure
 * enters through handleError(), which takes the verdict from FailurePolicy, restarts the
 * single-shot queue timer and, for a live scan, fills a notification. When the timer runs out,
 * queueDue tells the listener to send the spools again. An accepted request resets the back-off.
 */
#include "spool/scancontext.h"

#include "base/config.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "spool/attendancenamecache.h"
#include "spool/attendancetoken.h"
#include "spool/failurepolicy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

// All three are in milliseconds: 10 seconds, 1 minute and 5 minutes.
const int DeferredQueueDelay = 10000;
const int LiveFailureQueueDelay = 60000;
const int QueuedFailureQueueDelay = 300000;

// The person reads these texts as the attendance worker's, whose catalogue context they keep.
QString workerText(const char *source)
{
    return QCoreApplication::translate("AttendanceWorker", source);
}

} // namespace

// The manager, the name cache and the timer are made without a parent, because endRequests()
// deletes every child of the context and these must outlast that call. The destructor therefore
// deletes them by hand.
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
    // ~QObject() would delete the children too, but only after the lines below had deleted the
    // objects they use.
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
    // For a queued failure the two bounds meet, so the wait is drawn from 0 to 300000. A live
    // failure with a step of 120000 draws from 0 to 120000.
    const qint64 step = qMax(_queueBackoff.stepMs(),
                             qint64(queued ? QueuedFailureQueueDelay : LiveFailureQueueDelay));
    const qint64 wait = Backoff::upTo(qMin(step, qint64(QueuedFailureQueueDelay)));
    // Starting a running timer restarts it, so the latest call sets the wait and at most one queue
    // run is pending.
    _queueTimer->start(int(wait));
    HealthState::instance()->backoff(QStringLiteral("attendance"), _queueBackoff.failures(), wait);
}

void ScanContext::requestAccepted()
{
    // Without failures there is nothing to reset, and the health figures are not touched. A queue
    // timer already running is left to run out.
    if (_queueBackoff.failures() == 0)
        return;
    _queueBackoff.succeeded();
    HealthState::instance()->backoff(QStringLiteral("attendance"), 0, 0);
}

void ScanContext::deferQueue()
{
    // Replaces a wait already running but leaves the failure count alone, as a busy queue is not a
    // failure.
    _queueTimer->start(int(Backoff::jittered(DeferredQueueDelay)));
}

void ScanContext::handleError(const std::function<void()> &removeSpoolFile, const std::exception *e,
                              Notification *notification, bool queued, const QString &spoolError)
{
    const FailurePolicy::Verdict verdict =
        FailurePolicy::verdict(e, spoolError, workerText("Unknown error"));
    qCritical() << "Error logging attendance:" << queued
                << (e ? verdict.detail.toUtf8().constData() : "unknown exception");
    // Comes before the return below, so that live and queued failures alike lead to another queue
    // run.
    restartQueueTimer(queued);
    if (queued)
        return;
    if (!notification) {
        notification = new Notification(this);
        notification->setTitle(workerText("Error"));
        _board->post(notification);
    }
    // Uses the verdict and not the exception's own kind: a temporary failure without a spool file
    // arrives here as final, so the text does not promise a later attempt.
    notification->setType(FailurePolicy::notificationType(verdict.failure));
    QString text;
    if (verdict.failure == Failure::Temporary) {
        text = workerText("A temporary error occurred. However, the logging of your attendance "
                          "has been successfully queued for later execution.");
    } else {
        text = workerText("Failed to log your attendance. Please call on a staff member in charge "
                          "and ask for instructions.");
        // Calling an empty std::function would throw std::bad_function_call.
        if (removeSpoolFile)
            removeSpoolFile();
    }
    notification->setMessage(text + QStringLiteral("\n\n") + verdict.detail);
    notification->setTimeout(30000);
    notification->setClosable(true);
}
