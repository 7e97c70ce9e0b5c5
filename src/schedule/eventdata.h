#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class Event;
class EventAudience;
class EventEAudience;
class EventLocation;
class QIODevice;
class QNetworkReply;
class QXmlStreamReader;

// One schedule snapshot: every location, audience and event of one day as the schedule service
// delivered it. Constructing it starts its own download; once the reply has been read the
// snapshot never changes again. Main thread only.
class EventData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QQmlListProperty<Event> events READ events NOTIFY dataChanged)
    Q_PROPERTY(QQmlListProperty<EventLocation> locations READ locations NOTIFY dataChanged)
    Q_PROPERTY(QQmlListProperty<EventAudience> audiences READ audiences NOTIFY dataChanged)

public:
    // A reply that grows beyond this is aborted: a schedule of a day is a few megabytes at
    // most, and the whole reply is buffered before it is read.
    static constexpr qint64 MaxDocumentSize = 64 * 1024 * 1024;

    explicit EventData(QObject *parent = nullptr);

    // Reads a document from memory instead of the network, with the same reader and the same
    // signals as a download; for the tests, the fuzzer and the benchmark.
    static EventData *fromBytes(const QByteArray &document, QObject *parent = nullptr);

    bool error() const { return _error; }
    QString errorMessage() const { return _errorMessage; }
    void setErrorMessage(const QString &text);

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

private slots:
    void readEventData(QNetworkReply *nr);

private:
    struct Offline
    {
    };
    EventData(Offline, QObject *parent);

    void startDownload();
    void readDocument(QIODevice *device);
    void fail(const QString &message);
    void finishReading();

    void readLocations();
    void readAudiences();
    void readIdAndDisplayOrder(qlonglong &id, int &displayOrder);
    void readEvents();
    void readEvent();
    EventEAudience *readEventAudience();
    void skipUnexpectedElement();
    void raiseInvalidValue(const QString &key);
    QString readText();

    void buildRefIndex();

    bool _error = false;
    QString _errorMessage;
    QList<Event *> _events;
    QList<EventLocation *> _locations;
    QList<EventAudience *> _audiences;
    QXmlStreamReader *reader = nullptr;
    bool _downloadTooLarge = false;

    bool _refIndexBuilt = false;
    QHash<qlonglong, EventLocation *> _locationById;
    QHash<qlonglong, EventAudience *> _audienceById;
    QHash<qlonglong, QList<Event *>> _eventsByLocation;
};
