#include "attendance/attendancerequest.h"

#include "attendance/attendanceerrorexception.h"
#include "attendance/attendanceexception.h"
#include "attendance/attendancenamecache.h"
#include "attendance/attendanceresponse.h"
#include "attendance/attendancetoken.h"
#include "attendance/attendancewarningexception.h"
#include "attendance/spoolcap.h"
#include "base/boundedfile.h"
#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/durablefile.h"
#include "base/spoolfilename.h"
#include "base/timeouts.h"
#include "health/healthstate.h"
#include "net/exception.h"
#include "net/xnetworkaccessmanager.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QString fileFailure(const char *pattern, const QString &path, int code, const QString &text)
{
    return QString::fromLatin1(pattern).arg(path).arg(code).arg(text);
}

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
    buildBody();
    spool();
    send();
}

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
        writeSpoolFile();
    } catch (const AttendanceErrorException &e) {
        spoolError = e.message();
        fileName.clear();
        qCritical() << "Attendance request not spooled, sent live only:" << spoolError;
    }
}

// A temporary failure keeps a spooled request for later; without a spool file nothing is kept,
// so it is a final one, with the reason the file is missing in front.
void AttendanceRequest::reportFailure(const std::exception &e)
{
    const auto *attendance = dynamic_cast<const AttendanceException *>(&e);
    if (spoolError.isEmpty() || !attendance || attendance->level() != Notification::WARNING)
        return context()->handleError(this, &e, notification, queued);
    const AttendanceErrorException lost(spoolError + QLatin1Char('\n') + attendance->message());
    context()->handleError(this, &lost, notification, queued);
}

// The file is written through a hidden temporary file that takes its name only once it is
// complete on disk, so a kill or a power cut never leaves a cut-off request in the queue.
void AttendanceRequest::writeSpoolFile()
{
    const QDir dir = Config::instance()->attendanceSpoolDir();
    SpoolCap::check(QStringLiteral("attendance"), dir.absolutePath());
    fileName = SpoolFileName::take(dir.absolutePath(), QDateTime::currentMSecsSinceEpoch());
    QString error;
    DurableFile::Step failedStep;
    if (DurableFile::write(fileName, body, &error, 0600, &failedStep)) {
        HealthState::instance()->spoolFileWritten(QStringLiteral("attendance"));
        return;
    }
    HealthState::instance()->spoolWriteFailed(QStringLiteral("attendance"), error);
    QFile::remove(fileName);
    if (failedStep == DurableFile::Step::CreateTemporary)
        throw AttendanceErrorException(fileFailure("failed to create file \"%1\": %2 %3", fileName,
                                                   QFileDevice::OpenError, error));
    throw AttendanceErrorException(fileFailure("failed to write to file \"%1\": %2 %3", fileName,
                                               QFileDevice::WriteError, error));
}

void AttendanceRequest::readSpoolFile()
{
    readSpoolFile(fileName, clientTime, locationId, transponderId);
}

bool AttendanceRequest::isCompleteSpoolFile(const QString &path)
{
    try {
        QDateTime clientTime;
        int locationId = 0;
        quint64 transponderId = 0;
        readSpoolFile(path, clientTime, locationId, transponderId);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void AttendanceRequest::readSpoolFile(const QString &fileName, QDateTime &clientTime,
                                      int &locationId, quint64 &transponderId)
{
    // Whatever stands at the name (a link, a FIFO, a file far too large) is refused as a file
    // that cannot be opened: it stays, and the run goes on with the next one.
    const BoundedFile::Result file = BoundedFile::read(fileName, MaxSpoolFileSize);
    if (!file.ok())
        throw AttendanceErrorException(fileFailure("Failed to open \"%1\" for reading: %2 %3",
                                                   fileName, QFileDevice::OpenError, file.error));
    QXmlStreamReader reader(file.content);
    if (reader.readNextStartElement() && reader.name() == QLatin1String("attendance")) {
        while (reader.readNextStartElement()) {
            const QString element = reader.name().toString();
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
    if (!clientTime.isValid() || locationId < 1 || transponderId == 0)
        throw AttendanceErrorException(QStringLiteral("invalid attendance request data"));
}

void AttendanceRequest::send()
{
    QNetworkRequest request(Config::instance()->attendanceLogUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    request.setRawHeader(QByteArrayLiteral("X-Kalendo-Token"),
                         AttendanceToken::header(context()->tokenKey(), body));
    reply = BoundedRequest::post(
        context()->manager(), request, body,
        {Timeouts::length(Timeout::AttendanceTransfer, TransferTimeout), MaxAnswerSize}, this);
    connect(reply, &BoundedRequest::finished, this, &AttendanceRequest::onFinished);
}

void AttendanceRequest::onFinished()
{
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
        QBuffer device(&answer);
        device.open(QIODevice::ReadOnly);
        const AttendanceResponse response(&device);
        onResponse(response);
        HealthState::instance()->attendanceAccepted();
        HealthState::instance()->attendanceFinished();
        context()->requestAccepted();
        removeFromQueue();
    } catch (const std::exception &e) {
        HealthState::instance()->attendanceFinished(AttendanceException::outcomeOf(&e));
        reportFailure(e);
    } catch (...) {
        HealthState::instance()->attendanceFinished(HealthState::Outcome::FinalError);
        context()->handleError(this, nullptr, notification, queued);
    }
}

void AttendanceRequest::onResponse(const AttendanceResponse &response)
{
    qDebug() << "Attendance logged:" << response.serverTime() << response.clientTime()
             << response.name() << response.notificationTypeName() << response.title()
             << response.message();
    if (queued || !notification)
        return;
    context()->nameCache()->setName(transponderId, response.name());
    notification->set(response.notificationType(), response.title(), response.message(),
                      uint(response.timeout()), false, true);
}

void AttendanceRequest::removeFromQueue()
{
    if (fileName.isEmpty() || !QFile::exists(fileName))
        return;
    QFile file(fileName);
    if (file.remove())
        return;
    const QString message = tr("Failed to remove an attendance log request from the queue. "
                               "Attendance logging has been stopped.\n\n%1 %2 %3")
                                .arg(fileName)
                                .arg(file.error())
                                .arg(file.errorString());
    qCritical() << message;
    context()->board()->post(
        new Notification(Notification::ERR, tr("FATAL ERROR"), message, 0, false, false));
    QThread::currentThread()->exit(1);
}
