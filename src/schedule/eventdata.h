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

#include <functional>

class Event;
class EventAudience;
class EventDataReadJob;
class EventLocation;

// One schedule snapshot: every location, audience and event of one day as the schedule service
// delivered it (ScheduleDownload) or as it was kept on disk, read by ScheduleReader. Once the
// read is over the snapshot never changes again, but for the time the server last confirmed it.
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
    // Handed the document once it has been read without error, in the reader's thread.
    using Keeper = std::function<void(const QByteArray &document)>;

    // An empty snapshot, filled by a read.
    explicit EventData(QObject *parent = nullptr);
    ~EventData() override;

    // Resolves the references between the objects of content: every event's room and attached
    // audiences, every room's events. Runs in the thread that read the content.
    static void resolveReferences(ScheduleReader::Content &content);

    // Deletes owners (and the objects they hold) one per pass of the main thread's event loop;
    // a few of them, or owners outside the main thread, at once.
    static void release(QList<QObject *> owners);

    // The address and day the snapshot was asked for; it is kept on disk under them.
    QUrl url() const { return _url; }
    QDate day() const { return _day; }
    void setOrigin(const QUrl &url, const QDate &day, bool kept);
    // The server's validators of the document, for a request on condition.
    QByteArray etag() const { return _etag; }
    QByteArray lastModified() const { return _lastModified; }
    void setValidators(const QByteArray &etag, const QByteArray &lastModified);
    // The copy on disk of this snapshot, without its document.
    ScheduleStore::Kept keptDescription() const;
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

    // Reads the document in the schedule reader pool, off the interface thread; adopt() takes
    // the result.
    void startReading(QList<QByteArray> chunks, Keeper keep = Keeper());
    // Takes over what a read produced, moved to this thread, and announces the end of the read.
    void adopt(ScheduleReader::Content content);
    // Ends the read with an error before there was anything to read.
    void failReading(const QString &message);
    // Ends the read: the server confirmed the basis at this time, this snapshot holds nothing.
    void confirmBasis(const QDateTime &at);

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

private:
    void resolveReferences();
    void fail(const QString &message);
    void finishReading();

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

    bool _locationsIndexed = false;
    bool _audiencesIndexed = false;
    bool _eventsIndexed = false;
    QHash<qlonglong, EventLocation *> _locationById;
    QHash<qlonglong, EventAudience *> _audienceById;
    QHash<qlonglong, QList<Event *>> _eventsByLocation;
};
