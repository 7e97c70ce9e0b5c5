#pragma once

#include "spool/scancontext.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>

class AttendanceResponse;
class BoundedRequest;
class Notification;

// One attendance log request to Kalendo: the XML body, written to the attendance spool
// directory before it is sent, signed and posted; the answer is shown on the scan's
// notification. A live request comes from a scan; a queued one from a spool file left by an
// earlier request and shows nothing. Failures go to ScanContext::handleError; the spool file
// itself is kept through SpoolFile.
//
// Thread safety: a child of the worker's context, living and used only in the attendance worker
// thread. The notification lives in the main thread and is changed only through its thread-safe
// setters.
class AttendanceRequest : public QObject
{
    Q_OBJECT

public:
    // No complete answer within this long counts as a network error.
    static constexpr int TransferTimeout = 30000;
    // Answers beyond this size are invalid and are not read.
    static constexpr qint64 MaxAnswerSize = 1024 * 1024;

    // Writes the spool file and sends; a request whose file cannot be written is sent all the
    // same, and is lost only if that fails too.
    AttendanceRequest(ScanContext *context, quint64 tid, Notification *notification);
    // Loads the spool file of that name in the attendance spool directory and sends it; throws
    // when the file cannot be read or holds no valid request, which then stays.
    AttendanceRequest(ScanContext *context, const QString &spoolFileName);

    void buildBody();
    void send();
    void onResponse(const AttendanceResponse &response);
    void removeFromQueue();

    // Whether the file holds a complete, valid request as a spool file does.
    static bool isCompleteSpoolFile(const QString &path);

    QString spoolFile() const { return fileName; }

private slots:
    void onFinished();

private:
    ScanContext *context() const;
    void spool();
    void reportFailure(const std::exception *e);
    void readSpoolFile();
    static void readSpoolFile(const QString &fileName, QDateTime &clientTime, int &locationId,
                              quint64 &transponderId);

    ScanContext::ActiveCount counter;
    QDateTime clientTime;
    bool queued;
    int locationId = 0;
    quint64 transponderId = 0;
    QPointer<Notification> notification;
    QString fileName;
    // Why a live request has no spool file; empty when it has one.
    QString spoolError;
    QByteArray body;
    BoundedRequest *reply = nullptr;
};
