#pragma once

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class Event;

// One room of a schedule snapshot, with the events held in it sorted by time. Main thread only.
class EventLocation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong id READ id CONSTANT)
    Q_PROPERTY(int displayOrder READ displayOrder CONSTANT)
    Q_PROPERTY(QString shortName READ shortName CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QQmlListProperty<Event> events READ events NOTIFY eventsChanged)
    Q_PROPERTY(Event *currentEvent READ currentEvent NOTIFY eventsChanged)
    Q_PROPERTY(Event *nextEvent READ nextEvent NOTIFY eventsChanged)

public:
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

private slots:
    void updateRefs();

private:
    qlonglong _id;
    int _displayOrder;
    QString _shortName;
    QString _name;
    QList<Event *> _events;
};
