/*
 * Turns one scan into a signed HTTP post and settles what becomes of its spool file. Both
 * constructors end in send(): the live one builds the body from the current time and spools it
 * first, the queued one restores the fields from the file and builds a new body. The outcome is
 * decided in onFinished(), where network failures and invalid answers are thrown as exceptions and
 * end in reportFailure(), while a valid answer leads to removeFromQueue(). The object deletes
 * itself once its reply has finished, so one instance stands for one attempt.
 */
#include "attendance/attendancerequest.h"

#include "attendance/attendanceresponse.h"
#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/timeouts.h"
#include "health/healthstate.h"
#include "net/exception.h"
#include "net/xnetworkaccessmanager.h"
#include "notifications/notification.h"
#include "spool/attendanceerrorexception.h"
#include "spool/attendanceexception.h"
#include "spool/attendancenamecache.h"
#include "spool/attendancetoken.h"
#include "spool/attendancewarningexception.h"
#include "spool/spoolfile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// QT_TRANSLATE_NOOP only marks the strings for the catalogue and leaves them untranslated, so they
// have to be looked up when they are shown, under the context they are marked with.
const SpoolFile::StopText RemovalStop = {
    "AttendanceRequest", QT_TRANSLATE_NOOP("AttendanceRequest", "FATAL ERROR"),
    QT_TRANSLATE_NOOP("AttendanceRequest",
                      "Failed to remove an attendance log request from the queue. Attendance "
                      "logging has been stopped.\n\n%1 %2 %3")};

} // namespace

AttendanceRequest::AttendanceRequest(ScanContext *context, quint64 tid, Notification *notification)
    : QObject(context)
    , counter(context)
    , clientTime(QDateTime::currentDateTime())
    , queued(false)
    , locationId(Config::instance()->kalendoLocationId())
    , transponderId(tid)
    , notification(notification)
{
    // The order is fixed: spool() writes the body that buildBody() made, and send() comes last so
    // that the scan is on disk before the network is tried.
    buildBody();
    spool();
    send();
}

// An exception from readSpoolFile() leaves the constructor: nothing is sent, and the members built
// so far, the counter among them, are destroyed again.
AttendanceRequest::AttendanceRequest(ScanContext *context, const QString &spoolFileName)
    : QObject(context)
    , counter(context)
    , queued(true)
    , fileName(Config::instance()->attendanceSpoolDir().filePath(spoolFileName))
{
    readSpoolFile();
    buildBody();
    send();
}

ScanContext *AttendanceRequest::context() const
{
    // The cast is unchecked and relies on both constructors passing the context as parent; a
    // request moved to another parent would break it.
    return static_cast<ScanContext *>(parent());
}

void AttendanceRequest::buildBody()
{
    body.clear();
    QXmlStreamWriter writer(&body);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("attendance"));
    writer.writeTextElement(QStringLiteral("clientTime"), clientTime.toString(Qt::ISODate));
    if (queued) {
        // Milliseconds between the scan and this attempt. The spool file holds whole seconds only,
        // so a scan at 08:00:00.700 is read back as 08:00:00, and a resend at 08:05:00.700 gives a
        // lag of 300700.
        const qint64 lag = QDateTime::currentMSecsSinceEpoch() - clientTime.toMSecsSinceEpoch();
        writer.writeTextElement(QStringLiteral("lag"), QString::number(lag));
    }
    writer.writeTextElement(QStringLiteral("locationId"), QString::number(locationId));
    writer.writeTextElement(QStringLiteral("transponderId"), QString::number(transponderId));
    writer.writeEndDocument();
}

// A scan whose spool file cannot be written still goes out live: only if that fails too is it
// lost (see reportFailure).
void AttendanceRequest::spool()
{
    try {
        const QString directory = Config::instance()->attendanceSpoolDir().absolutePath();
        fileName = SpoolFile::create({QStringLiteral("attendance"), directory}, body,
                                     SpoolFile::FirstWriteText::ByStep);
    } catch (const AttendanceErrorException &e) {
        // Kept until the live attempt has ended, when reportFailure() passes it on with the
        // failure.
        spoolError = e.message();
        fileName.clear();
        qCritical() << "Attendance request not spooled, sent live only:" << spoolError;
    }
}

// A failure of a live request without a spool file loses the scan unless it is kept for later;
// ScanContext::handleError decides.
void AttendanceRequest::reportFailure(const std::exception *e)
{
    // The lambda captures this, so it may be called only while the request exists. e is null when
    // something other than a std::exception was thrown.
    context()->handleError([this] { removeFromQueue(); }, e, notification, queued, spoolError);
}

void AttendanceRequest::readSpoolFile()
{
    readSpoolFile(fileName, clientTime, locationId, transponderId);
}

bool AttendanceRequest::isCompleteSpoolFile(const QString &path)
{
    // Uses the same parser as the queued constructor, so both agree on what a valid file is. The
    // parsed values are thrown away; the lambda reports an invalid file by its exception alone.
    return SpoolFile::isComplete(path, [](const QString &file) {
        QDateTime clientTime;
        int locationId = 0;
        quint64 transponderId = 0;
        readSpoolFile(file, clientTime, locationId, transponderId);
    });
}

void AttendanceRequest::readSpoolFile(const QString &fileName, QDateTime &clientTime,
                                      int &locationId, quint64 &transponderId)
{
    // Whatever stands at the name (a link, a FIFO, a file far too large) is refused as a file
    // that cannot be opened: it stays, and the run goes on with the next one.
    QXmlStreamReader reader(SpoolFile::read(fileName));
    // Another root element skips the loop without a reader error; the file is then refused by the
    // check of the values at the end.
    if (reader.readNextStartElement() && reader.name() == QLatin1String("attendance")) {
        while (reader.readNextStartElement()) {
            // spool() writes bodies built with queued false, which have no lag element; one found
            // here is refused like any other unknown element.
            const QString element = reader.name().toString();
            // Text that does not convert gives an invalid time or a 0, also when the number
            // overflows, and both are refused below.
            if (element == QLatin1String("clientTime"))
                clientTime = QDateTime::fromString(reader.readElementText(), Qt::ISODate);
            else if (element == QLatin1String("locationId"))
                locationId = reader.readElementText().toInt(nullptr, 10);
            else if (element == QLatin1String("transponderId"))
                transponderId = reader.readElementText().toULongLong(nullptr, 10);
            else
                throw Exception(QStringLiteral("unexpected element \"%1\"").arg(element));
        }
    }
    if (reader.hasError())
        throw AttendanceErrorException(QStringLiteral("error parsing XML: %1 %2")
                                           .arg(reader.error())
                                           .arg(reader.errorString()));
    // This also catches missing elements: the callers pass in an invalid time and zeros, which
    // stay if nothing overwrites them. A file without a transponderId, for example, arrives here
    // with 0.
    if (!clientTime.isValid() || locationId < 1 || transponderId == 0)
        throw AttendanceErrorException(QStringLiteral("invalid attendance request data"));
}

void AttendanceRequest::send()
{
    QNetworkRequest request(Config::instance()->attendanceLogUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    // The token covers exactly the bytes posted below and carries the time of sending, not
    // clientTime. It is therefore made anew for each attempt and is not part of the spool file.
    request.setRawHeader(QByteArrayLiteral("X-Kalendo-Token"),
                         AttendanceToken::header(context()->tokenKey(), body));
    reply = BoundedRequest::post(
        context()->manager(), request, body,
        {Timeouts::length(Timeout::AttendanceTransfer, TransferTimeout), MaxAnswerSize}, this);
    connect(reply, &BoundedRequest::finished, this, &AttendanceRequest::onFinished);
}

void AttendanceRequest::onFinished()
{
    // Deletion waits until control is back in the event loop, so the request can still be used
    // below, and asking for it first covers every way out of this method.
    deleteLater();
    try {
        // An HTTP error is a temporary failure whatever the size of its answer: the scan stays.
        if (reply->outcome() == BoundedRequest::Outcome::TooLarge) {
            qCritical() << "Attendance answer larger than" << MaxAnswerSize << "bytes, not read";
            throw AttendanceErrorException(AttendanceResponse::tr("Invalid server response (2)."));
        }
        // The signed body is the scan itself: sent on to another address, it would go where
        // the terminal was not told to send it.
        if (reply->outcome() == BoundedRequest::Outcome::RedirectRefused)
            throw AttendanceWarningException(
                tr("The server answered with a redirect to %1, which a request carrying a signed "
                   "scan does not follow.")
                    .arg(BoundedRequest::shown(reply->refusedRedirect())));
        if (!reply->succeeded())
            throw AttendanceWarningException(QStringLiteral("Network error: %1 %2")
                                                 .arg(int(reply->networkError()))
                                                 .arg(reply->networkErrorString()));
        QByteArray answer = reply->body();
        // The buffer refers to answer without copying it, so answer must outlive it.
        QBuffer device(&answer);
        device.open(QIODevice::ReadOnly);
        // Throws on an invalid answer, so what follows runs for a valid one only.
        const AttendanceResponse response(&device);
        onResponse(response);
        HealthState::instance()->attendanceAccepted();
        HealthState::instance()->attendanceFinished();
        context()->requestAccepted();
        // Last, once the answer is known to be valid: if the process ends before this, the file is
        // still there and the scan is sent again instead of being lost.
        removeFromQueue();
    } catch (const std::exception &e) {
        HealthState::instance()->attendanceFinished(AttendanceException::outcomeOf(&e));
        reportFailure(&e);
    } catch (...) {
        // The outcome is named here because outcomeOf() reads a null exception as Accepted.
        HealthState::instance()->attendanceFinished(HealthState::Outcome::FinalError);
        reportFailure(nullptr);
    }
}

void AttendanceRequest::onResponse(const AttendanceResponse &response)
{
    qDebug() << "Attendance logged:" << response.serverTime() << response.clientTime()
             << response.name() << response.notificationTypeName() << response.title()
             << response.message();
    // A queued request has no notification, and the pointer of a live one turns null when its
    // notification is destroyed. The name is not cached in either case.
    if (queued || !notification)
        return;
    context()->nameCache()->setName(transponderId, response.name());
    notification->set(response.notificationType(), response.title(), response.message(),
                      uint(response.timeout()), false, true);
}

void AttendanceRequest::removeFromQueue()
{
    SpoolFile::remove(fileName, RemovalStop, context()->board());
}
