#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class Event;
class EventData;
class QTimer;

// One room of a schedule snapshot, with the events held in it sorted by time. Made in the
// thread that reads the document, used in the main thread only once the snapshot has taken it
// over (see EventData).
//
// The current and the next event follow the wall clock: once they have been read, a timer of
// the location announces them again at the next start or end of one of its events.
class EventLocation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong id READ id CONSTANT)
    Q_PROPERTY(int displayOrder READ displayOrder CONSTANT)
    Q_PROPERTY(QString shortName READ shortName CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QQmlListProperty<Event> events READ events NOTIFY eventsChanged)
    Q_PROPERTY(Event *currentEvent READ currentEvent NOTIFY currentEventChanged)
    Q_PROPERTY(Event *nextEvent READ nextEvent NOTIFY nextEventChanged)

public:
    // The clock is looked at again after this at the latest: the wall clock may be set while
    // the timer runs (the time service at boot), and the timer counts elapsed time.
    static constexpr int MaxClockIntervalMs = 60000;

    EventLocation(qlonglong id, int displayOrder, const QString &shortName, const QString &name,
                  QObject *parent);

    qlonglong id() const { return _id; }
    int displayOrder() const { return _displayOrder; }
    QString shortName() const { return _shortName; }
    QString name() const { return _name; }
    QQmlListProperty<Event> events();
    const QList<Event *> &eventList() const { return _events; }

    // Both are evaluated against the wall clock at each call.
    Event *currentEvent() const;
    Event *nextEvent() const;

    // The order of the snapshot's location list.
    static bool lessThan(const EventLocation *a, const EventLocation *b);

signals:
    void eventsChanged();
    void currentEventChanged();
    void nextEventChanged();

private:
    friend class EventData;
    void updateRefs(EventData &data);

    Event *currentEventAt(const QDateTime &now) const;
    Event *nextEventAt(const QDateTime &now) const;
    void watchClock() const;
    void armClock(const QDateTime &now) const;
    void onClock();

    qlonglong _id;
    int _displayOrder;
    QString _shortName;
    QString _name;
    QList<Event *> _events;
    // What the readers were last told, and the timer that tells them when it changes; made on
    // the first read, in the thread the location lives in then.
    mutable Event *_shownCurrent = nullptr;
    mutable Event *_shownNext = nullptr;
    mutable QTimer *_clock = nullptr;
};
