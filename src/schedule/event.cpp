/*
 * Holds the fixed data of one event and derives the texts shown for it. The constructor stores
 * only the location's id and the attached audiences; updateRefs() later looks both up in the
 * EventData and signals the change. The audience texts are built anew on each call, so they follow
 * whatever was resolved last.
 */
#include "schedule/event.h"

#include "schedule/eventaudience.h"
#include "schedule/eventdata.h"
#include "schedule/eventeaudience.h"
#include "schedule/eventlocation.h"

#include <QLocale>

Event::Event(qlonglong id, const QDateTime &start, const QDateTime &end, const QString &title,
             const QString &shortTitle, const QString &subTitle, const QString &description,
             const QStringList &speakers, qlonglong locationId,
             const QList<EventEAudience *> &audiences, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _start(start)
    , _end(end)
    , _title(title)
    , _shortTitle(shortTitle)
    , _subTitle(subTitle)
    , _description(description)
    , _speakers(speakers)
    , _locationId(locationId)
    , _audiences(audiences)
{
    // The event becomes the parent of its attached audiences, so they are destroyed with it.
    for (EventEAudience *audience : _audiences)
        audience->setParent(this);
}

// The names come from the default locale rather than from the system locale, so that the
// terminal shows dates in its own language whatever the machine's language settings are.
QString Event::startDateStr() const
{
    const QLocale locale;
    return locale.toString(_start.date(), locale.dateFormat(QLocale::LongFormat));
}

QString Event::startEndTimeStr() const
{
    const QLocale locale;
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    return tr("%1 - %2").arg(locale.toString(_start.time(), format),
                             locale.toString(_end.time(), format));
}

QString Event::speakers() const
{
    return _speakers.join(QStringLiteral(", "));
}

QQmlListProperty<EventEAudience> Event::audiences()
{
    // This refers to the member list itself, not to a copy, so it must not be used after the event
    // is gone.
    return QQmlListProperty<EventEAudience>(this, &_audiences);
}

QString Event::mAudiencesStr() const
{
    return audiencesStr(true);
}

QString Event::oAudiencesStr() const
{
    return audiencesStr(false);
}

QString Event::audiencesStr(bool mandatory) const
{
    QStringList names;
    for (const EventEAudience *attached : _audiences) {
        if (attached->mandatory() != mandatory)
            continue;
        // An audience the schedule does not list has no name to show; it was logged when the
        // references were resolved.
        if (const EventAudience *audience = attached->audience())
            names.append(audience->name());
    }
    return names.join(QStringLiteral(", "));
}

// Start decides first, then end, then title: 9:00 to 10:00 "B" comes before 9:00 to 11:00 "A".
// Events equal in all three are not less than each other either way, as sorting requires.
bool Event::lessThan(const Event *a, const Event *b)
{
    if (a->_start != b->_start)
        return a->_start < b->_start;
    if (a->_end != b->_end)
        return a->_end < b->_end;
    return a->_title < b->_title;
}

QList<qlonglong> Event::updateRefs(EventData &data)
{
    _location = data.locationById(_locationId);
    emit locationChanged();
    // An id attached twice without a match is listed twice.
    QList<qlonglong> unresolved;
    for (EventEAudience *attached : qAsConst(_audiences)) {
        attached->setAudience(data.audienceById(attached->id()));
        if (!attached->audience())
            unresolved.append(attached->id());
    }
    // Emitted once after the loop, so that a receiver reading the audience texts finds every
    // reference already updated.
    emit audiencesChanged();
    return unresolved;
}

#include "moc_event.cpp"
