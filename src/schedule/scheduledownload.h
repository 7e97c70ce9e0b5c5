#pragma once

#include <QObject>
#include <QString>

class BoundedRequest;
class EventData;

// The download of one day's schedule into a snapshot: the request (on condition of the basis,
// so that the server may answer 304), its limits in time and size, and the outcome in plain
// words. A document that arrives is handed to the snapshot's read; a failure or a 304 ends the
// snapshot's read at once.
//
// The download is a child of its snapshot, so deleting the snapshot ends it. Main thread only.
class ScheduleDownload : public QObject
{
    Q_OBJECT

public:
    // A reply that grows beyond this is aborted: a schedule of a day is a few megabytes at
    // most, and the whole document is held in memory while it is read.
    static constexpr qint64 MaxDocumentSize = 64 * 1024 * 1024;

    // A download that is not complete within this long is ended with an error.
    static constexpr int DefaultTransferTimeoutMs = 60000;

    // Downloads the schedule of the configured address and day into target. When basis was read
    // without error from the same address, the server is asked to answer 304 if the schedule
    // has not changed since basis got it.
    static ScheduleDownload *start(EventData *target, const EventData *basis = nullptr);

private slots:
    void readEventData(BoundedRequest *download);

private:
    explicit ScheduleDownload(EventData *target);

    void request(const EventData *basis);
    bool confirmsBasis(const BoundedRequest *download) const;
    void deliver(BoundedRequest *download);
    static QString failure(const BoundedRequest *download);
    static QString plainReason(const BoundedRequest *download);

    EventData *_target;
};
