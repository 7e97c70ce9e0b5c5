/*
 * Answers which event of a location is running and which comes next, and announces when an answer
 * changes. updateRefs() fills and sorts the list that both lookups walk. A read remembers the
 * answer it gave and starts a single-shot timer; when that fires, onClock() compares fresh answers
 * with the remembered ones, emits the signals that apply and arms the timer again.
 */
#include "schedule/eventlocation.h"

#include "schedule/event.h"
#include "schedule/eventdata.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

EventLocation::EventLocation(qlonglong id, int displayOrder, const QString &shortName,
                             const QString &name, QObject *parent)
    : QObject(parent), _id(id), _displayOrder(displayOrder), _shortName(shortName), _name(name)
{}

QQmlListProperty<Event> EventLocation::events()
{
    return QQmlListProperty<Event>(this, &_events);
}

Event *EventLocation::currentEvent() const
{
    watchClock();
    _shownCurrent = currentEventAt(QDateTime::currentDateTime());
    return _shownCurrent;
}

Event *EventLocation::nextEvent() const
{
    watchClock();
    _shownNext = nextEventAt(QDateTime::currentDateTime());
    return _shownNext;
}

// Where events overlap, the first in list order wins.
Event *EventLocation::currentEventAt(const QDateTime &now) const
{
    for (Event *event : _events) {
        if (event->start() <= now && now <= event->end())
            return event;
    }
    return nullptr;
}

Event *EventLocation::nextEventAt(const QDateTime &now) const
{
    for (Event *event : _events) {
        if (event->start() > now)
            return event;
    }
    return nullptr;
}

// A QTimer has to be started in the thread it lives in, so a read from another thread gets its
// answer without a timer.
void EventLocation::watchClock() const
{
    if (thread() != QThread::currentThread())
        return;
    if (!_clock) {
        auto *self = const_cast<EventLocation *>(this);
        _clock = new QTimer(self);
        _clock->setSingleShot(true);
        _clock->setTimerType(Qt::PreciseTimer);
        connect(_clock, &QTimer::timeout, self, &EventLocation::onClock);
    }
    if (!_clock->isActive())
        armClock(QDateTime::currentDateTime());
}

// An event is current from its start up to and including its end, so the answers change at a
// start and one millisecond after an end.
void EventLocation::armClock(const QDateTime &now) const
{
    qint64 wait = -1;
    const auto consider = [&](const QDateTime &moment) {
        const qint64 ms = now.msecsTo(moment);
        // Moments past or exactly now are left out. At the very instant an event ends, its end
        // still gives a wait of 1 ms.
        if (ms > 0 && (wait < 0 || ms < wait))
            wait = ms;
    };
    for (const Event *event : _events) {
        consider(event->start());
        consider(event->end().addMSecs(1));
    }
    // With no start or end ahead the timer stays off. An event two hours away gives 60000 ms,
    // after which onClock() finds no change and arms again.
    if (wait > 0)
        _clock->start(int(qMin<qint64>(wait, MaxClockIntervalMs)));
}

void EventLocation::onClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    if (currentEventAt(now) != _shownCurrent)
        emit currentEventChanged();
    if (nextEventAt(now) != _shownNext)
        emit nextEventChanged();
    // A receiver of the signals may have read the property and so armed the timer already.
    if (!_clock->isActive())
        armClock(now);
}

bool EventLocation::lessThan(const EventLocation *a, const EventLocation *b)
{
    if (a->_displayOrder != b->_displayOrder)
        return a->_displayOrder < b->_displayOrder;
    return a->_name.toLower() < b->_name.toLower();
}

void EventLocation::updateRefs(EventData &data)
{
    _events = data.eventsAtLocation(_id);
    std::sort(_events.begin(), _events.end(), Event::lessThan);
    emit eventsChanged();
    emit currentEventChanged();
    emit nextEventChanged();
}

#include "moc_eventlocation.cpp"
