#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class AttendanceResponse;
class AttendanceWorker;
class BoundedRequest;
class Notification;

// One attendance log request to Kalendo: the XML body, written to the attendance spool
// directory before it is sent, signed and posted; the answer is shown on the scan's
// notification. A live request comes from a scan; a queued one from a spool file left by an
// earlier request and shows nothing. Failures go to AttendanceWorker::handleError.
//
// Thread safety: a child of the worker, living and used only in the attendance worker thread.
// The notification lives in the main thread and is changed only through its thread-safe
// setters.
class AttendanceRequest : public QObject
{
    Q_OBJECT

public:
    // No complete answer within this long counts as a network error.
    static constexpr int TransferTimeout = 30000;
    // Answers beyond this size are invalid and are not read.
    static constexpr qint64 MaxAnswerSize = 1024 * 1024;

    // Writes the spool file and sends; throws AttendanceErrorException if the file cannot be
    // written, and the request is then not created.
    AttendanceRequest(AttendanceWorker *worker, quint64 tid, Notification *notification);
    // Loads the spool file of that name in the attendance spool directory and sends it; throws
    // when the file cannot be read or holds no valid request, which then stays.
    AttendanceRequest(AttendanceWorker *worker, const QString &spoolFileName);

    void buildBody();
    void send();
    void onResponse(const AttendanceResponse &response);
    void removeFromQueue();

    QByteArray requestBody() const { return body; }
    QString spoolFile() const { return fileName; }

    // A seam for tests that must see a request expire without waiting the product's time.
    static void setTransferTimeoutForTesting(int msecs);

private slots:
    void onFinished();

private:
    // Counts the request among the worker's active ones for exactly as long as it exists,
    // including a constructor that throws after it.
    class ActiveCount
    {
    public:
        explicit ActiveCount(int &counter) : _counter(counter) { ++_counter; }
        ~ActiveCount() { --_counter; }
        ActiveCount(const ActiveCount &) = delete;
        ActiveCount &operator=(const ActiveCount &) = delete;

    private:
        int &_counter;
    };

    AttendanceWorker *worker() const;
    void writeSpoolFile();
    void readSpoolFile();

    ActiveCount counter;
    QDateTime clientTime;
    bool queued;
    int locationId = 0;
    quint64 transponderId = 0;
    QPointer<Notification> notification;
    QString fileName;
    QByteArray body;
    BoundedRequest *reply = nullptr;
};
