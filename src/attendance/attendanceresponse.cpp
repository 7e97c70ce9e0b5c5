/*
 * Parses the server's XML answer and refuses it unless it is complete. The constructor reads the
 * device to its end, hands each child of the root to readChild() and then checks the collected
 * fields together, so an object that exists holds a valid answer. Two flags record whether the
 * notification type and the timeout could be converted, which the stored numbers alone do not
 * show.
 */
#include "attendance/attendanceresponse.h"

#include "base/boundedrequest.h"
#include "notifications/notification.h"
#include "spool/attendanceerrorexception.h"

#include <QDebug>
#include <QIODevice>
#include <QMetaEnum>
#include <QXmlStreamReader>

AttendanceResponse::AttendanceResponse(QIODevice *device, QObject *parent) : QObject(parent)
{
    const QByteArray bytes = device->readAll();
    QXmlStreamReader reader(bytes);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("attendanceResponse")) {
        qCritical() << BoundedRequest::excerpt(bytes);
        throw AttendanceErrorException(tr("Invalid server response (1)."));
    }
    bool typeFound = false;
    bool timeoutValid = false;
    // Each call must consume its element up to the end tag, or the loop would fall out of step
    // with the children of the root.
    while (reader.readNextStartElement())
        readChild(reader, typeFound, timeoutValid);
    // The loop ends in the same way at the closing root tag and at a syntax error; only this test
    // tells them apart.
    if (reader.hasError()) {
        qCritical() << reader.error() << reader.errorString() << BoundedRequest::excerpt(bytes);
        throw AttendanceErrorException(tr("Invalid server response (2)."));
    }
    // The name is not required: an answer without one passes and leaves it empty.
    if (!_serverTime.isValid() || !_clientTime.isValid() || !typeFound || _title.isEmpty() ||
        _message.isEmpty() || !timeoutValid) {
        qCritical() << _serverTime << _clientTime << _name << notificationTypeName() << _title
                    << _message << _timeout << BoundedRequest::excerpt(bytes);
        throw AttendanceErrorException(tr("Invalid server response (3)."));
    }
}

QString AttendanceResponse::notificationTypeName() const
{
    // valueToKey() returns null for a value without a key, which becomes an empty string here, so
    // an invalid answer can be logged too.
    return QLatin1String(QMetaEnum::fromType<Notification::Type>().valueToKey(_notificationType));
}

// A child with child elements makes readElementText() raise a reader error, which the
// constructor reports as a malformed answer.
void AttendanceResponse::readChild(QXmlStreamReader &reader, bool &typeFound, bool &timeoutValid)
{
    const QStringRef element = reader.name();
    if (element == QLatin1String("serverTime")) {
        _serverTime = QDateTime::fromString(reader.readElementText(), Qt::ISODate);
    } else if (element == QLatin1String("clientTime")) {
        _clientTime = QDateTime::fromString(reader.readElementText(), Qt::ISODate);
    } else if (element == QLatin1String("name")) {
        _name = reader.readElementText();
    } else if (element == QLatin1String("title")) {
        _title = reader.readElementText();
    } else if (element == QLatin1String("message")) {
        _message = reader.readElementText();
    } else if (element == QLatin1String("notificationType")) {
        const QByteArray key = reader.readElementText().toLatin1();
        // Expects the name of the enumerator, not its number: "WARNING" is stored as 2, while "2"
        // is no key, clears typeFound and gets the answer refused.
        _notificationType =
            QMetaEnum::fromType<Notification::Type>().keyToValue(key.constData(), &typeFound);
    } else if (element == QLatin1String("timeout")) {
        _timeout = reader.readElementText().toInt(&timeoutValid, 10);
    } else {
        // Unknown elements are tolerated, nested ones included. The warning comes before the skip
        // because element refers to text held by the reader, which moves on.
        qWarning() << "AttendanceResponse(): unknown element" << element;
        reader.skipCurrentElement();
    }
}
