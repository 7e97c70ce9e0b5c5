#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QIODevice;
class QXmlStreamReader;

// Kalendo's answer to an attendance request: what the notification of the scan shows and the
// name of the transponder's holder. The constructor reads the whole device and throws
// AttendanceErrorException when the answer is not valid. A temporary object of the request
// that received it, in the attendance worker thread.
class AttendanceResponse : public QObject
{
    Q_OBJECT

public:
    AttendanceResponse(QIODevice *device, QObject *parent = nullptr);

    QDateTime serverTime() const { return _serverTime; }
    QDateTime clientTime() const { return _clientTime; }
    QString name() const { return _name; }
    QString title() const { return _title; }
    QString message() const { return _message; }
    int notificationType() const { return _notificationType; }
    int timeout() const { return _timeout; }
    QString notificationTypeName() const;

private:
    void readChild(QXmlStreamReader &reader, bool &typeFound, bool &timeoutValid);

    QDateTime _serverTime;
    QDateTime _clientTime;
    QString _name;
    QString _title;
    QString _message;
    int _notificationType = 0;
    int _timeout = 0;
};
