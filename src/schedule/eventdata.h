#pragma once

#include "schedule/schedulereader.h"
#include "schedule/schedulestore.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QTimer>
#include <QUrl>

class BoundedRequest;
class Event;
class EventAudience;
class EventEAudience;
class EventDataReadJob;
class EventLocation;

// One schedule snapshot: every location, audience and event of one day as the schedule service
// delivered it. Constructing it starts its own download; once the reply has been read
// (ScheduleReader) the snapshot never changes again.
//
// Thread safety: the snapshot lives in the main thread and is used there only. A downloaded
// document is read in a pool thread (EventDataReadJob) into objects that nobody else can see
// yet; they reach the snapshot complete, moved to the main thread, and only then are the
// lists filled and the signals emitted. The objects are owned in groups of a few thousand
// (owner objects, children of the snapshot), so that handing them over and deleting them
// happens in steps that each take a fraction of a millisecond.
class EventData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QQmlListProperty<Event> events READ events NOTIFY dataChanged)
    Q_PROPERTY(QQmlListProperty<EventLocation> locations READ locations NOTIFY dataChanged)
    Q_PROPERTY(QQmlListProperty<EventAudience> audiences READ audiences NOTIFY dataChanged)
    Q_PROPERTY(QDateTime fetchedAt READ fetchedAt NOTIFY fetchedAtChanged)
    Q_PROPERTY(bool outdated READ outdated NOTIFY outdatedChanged)

public:
    // A reply that grows beyond this is aborted: a schedule of a day is a few megabytes at
    // most, and the whole document is held in memory while it is read.
    static constexpr qint64 MaxDocumentSize = 64 * 1024 * 1024;

    // A download that is not complete within this long is ended with an error.
    static constexpr int DefaultTransferTimeoutMs = 60000;

    explicit EventData(QObject *parent = nullptr);
    // Downloads on condition: when basis was read without error from the same address, the
    // server is asked to answer 304 if the schedule has not changed since basis got it.
    EventData(const EventData *basis, QObject *parent);
    ~EventData() override;

    // An empty snapshot that downloads nothing; it is filled by adopt().
    static EventData *empty(QObject *parent = nullptr);

    // Reads the schedule kept on disk for its address and the day, off the interface thread
    // like a download, with the same signals.
    static EventData *fromKept(const ScheduleStore::Kept &kept, const QDate &day, QObject *parent);

    // Resolves the references between the objects of content: every event's room and attached
    // audiences, every room's events. Runs in the thread that read the content.
    static void resolveReferences(ScheduleReader::Content &content);

    // Deletes owners (and the objects they hold) one per pass of the main thread's event loop;
    // a few of them, or owners outside the main thread, at once.
    static void release(QList<QObject *> owners);

    // The address and day the snapshot was asked for; it is kept on disk under them.
    QUrl url() const { return _url; }
    QDate day() const { return _day; }
    // The server answered that the basis is still current; this snapshot holds nothing.
    bool notModified() const { return _notModified; }
    // Read from the copy on disk rather than from the server.
    bool isKept() const { return _isKept; }
    // When the server last delivered or confirmed the content; invalid if it never did.
    QDateTime fetchedAt() const { return _fetchedAt; }
    // The content is older than two refresh intervals.
    bool outdated() const;
    // The server has delivered or confirmed the content at this time.
    void setFetchedAt(const QDateTime &at);

    bool error() const { return _error; }
    QString errorMessage() const { return _errorMessage; }
    void setErrorMessage(const QString &text);

    // Takes over what a read produced, moved to this thread, and announces the end of the read.
    void adopt(ScheduleReader::Content content);

    QQmlListProperty<Event> events();
    QQmlListProperty<EventLocation> locations();
    QQmlListProperty<EventAudience> audiences();

    const QList<Event *> &eventList() const { return _events; }
    const QList<EventLocation *> &locationList() const { return _locations; }
    const QList<EventAudience *> &audienceList() const { return _audiences; }

    // Lookups for resolving references once the read is over. The first object in sorted
    // order wins when ids repeat; events come in document order.
    EventLocation *locationById(qlonglong id);
    EventAudience *audienceById(qlonglong id);
    QList<Event *> eventsAtLocation(qlonglong locationId);

signals:
    void errorChanged(bool);
    void errorMessageChanged(QString);
    void readEventDataFinished(EventData *);
    void dataChanged();
    void fetchedAtChanged();
    void outdatedChanged();

private slots:
    void readEventData(BoundedRequest *download);

private:
    friend class EventDataReadJob;

    struct Offline
    {
    };
    EventData(Offline, QObject *parent);

    void startDownload(const EventData *basis);
    ScheduleStore::Kept keptDescription() const;
    QString plainReason(const BoundedRequest *download) const;
    void resolveReferences();
    void fail(const QString &message);
    void finishReading();

    void buildRefIndex();

    QUrl _url;
    QDate _day;
    QByteArray _etag;
    QByteArray _lastModified;
    bool _notModified = false;
    bool _isKept = false;
    QDateTime _fetchedAt;
    QTimer _outdatedTimer;
    bool _error = false;
    QString _errorMessage;
    QList<Event *> _events;
    QList<EventLocation *> _locations;
    QList<EventAudience *> _audiences;
    QPointer<EventDataReadJob> _job;
    QList<QObject *> _owners;

    bool _refIndexBuilt = false;
    QHash<qlonglong, EventLocation *> _locationById;
    QHash<qlonglong, EventAudience *> _audienceById;
    QHash<qlonglong, QList<Event *>> _eventsByLocation;
};
