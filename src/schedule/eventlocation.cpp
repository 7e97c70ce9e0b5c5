#include "schedule/eventlocation.h"

#include "schedule/event.h"
#include "schedule/eventdata.h"

#include <QDateTime>

#include <algorithm>

EventLocation::EventLocation(qlonglong id, int displayOrder, const QString &shortName,
                             const QString &name, QObject *parent)
    : QObject(parent), _id(id), _displayOrder(displayOrder), _shortName(shortName), _name(name)
{
    if (auto *data = qobject_cast<EventData *>(parent))
        connect(data, &EventData::readEventDataFinished, this, &EventLocation::updateRefs);
}

QQmlListProperty<Event> EventLocation::events()
{
    return QQmlListProperty<Event>(this, &_events);
}

Event *EventLocation::currentEvent() const
{
    const QDateTime now = QDateTime::currentDateTime();
    for (Event *event : _events) {
        if (event->start() <= now && now <= event->end())
            return event;
    }
    return nullptr;
}

Event *EventLocation::nextEvent() const
{
    const QDateTime now = QDateTime::currentDateTime();
    for (Event *event : _events) {
        if (event->start() > now)
            return event;
    }
    return nullptr;
}

bool EventLocation::lessThan(const EventLocation *a, const EventLocation *b)
{
    if (a->_displayOrder != b->_displayOrder)
        return a->_displayOrder < b->_displayOrder;
    return a->_name.toLower() < b->_name.toLower();
}

void EventLocation::updateRefs()
{
    auto *data = qobject_cast<EventData *>(parent());
    if (!data)
        return;
    _events = data->eventsAtLocation(_id);
    std::sort(_events.begin(), _events.end(), Event::lessThan);
    emit eventsChanged();
}

#include "moc_eventlocation.cpp"
