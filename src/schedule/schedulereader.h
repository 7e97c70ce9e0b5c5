#pragma once

#include "schedule/localtimes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringRef>

#include <functional>

class Event;
class EventAudience;
class EventEAudience;
class EventLocation;
class QXmlStreamAttributes;
class QXmlStreamReader;

// Reads one schedule document into new objects, in the calling thread: the rooms, audiences
// and events with their checks, sorted and with their references resolved. Nothing of it is
// shown to anyone until a snapshot adopts the content (EventData::adopt).
//
// Thread safety: a read works on the document and on objects it makes itself; it may run in any
// thread, and the cancel check may look at flags set by other threads. The objects belong to
// the thread that read them until their owners are moved.
class ScheduleReader
{
public:
    // What a read produces: the objects, grouped under parentless owners, and the outcome.
    struct Content
    {
        bool error = false;
        QString errorMessage;
        QList<Event *> events;
        QList<EventLocation *> locations;
        QList<EventAudience *> audiences;
        QList<QObject *> owners;
    };

    // The read ends early, as a failure, once cancelled() returns true.
    static Content read(const QByteArray &document,
                        const std::function<bool()> &cancelled = std::function<bool()>());

private:
    ScheduleReader() = default;

    void readDocument(const QByteArray &document, const std::function<bool()> &cancelled);
    QObject *ownerFor(int objects);

    void readLocations();
    void readAudiences();
    void readIdAndDisplayOrder(qlonglong &id, int &displayOrder);
    void readEvents();
    void readEvent();
    EventEAudience *readEventAudience();
    void skipUnexpectedElement();
    void raiseInvalidValue(const QString &key);
    QString readText();
    static QStringRef attribute(const QXmlStreamAttributes &attributes, QLatin1String localName);

    Content _content;
    QXmlStreamReader *reader = nullptr;
    LocalTimes _times;
    QObject *_owner = nullptr;
    int _ownerLoad = 0;
};
