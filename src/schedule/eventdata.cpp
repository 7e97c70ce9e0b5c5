#include "schedule/eventdata.h"

#include "base/config.h"
#include "schedule/event.h"
#include "schedule/eventaudience.h"
#include "schedule/eventdatareadjob.h"
#include "schedule/eventlocation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <limits>

namespace {

// Snapshots with no more owners than this are deleted at once.
const int OwnersDeletedAtOnce = 8;

// The first object of each id, in the order of the list.
template <typename T> void indexFirstById(const QList<T *> &objects, QHash<qlonglong, T *> &index)
{
    for (T *object : objects) {
        if (!index.contains(object->id()))
            index.insert(object->id(), object);
    }
}

void deleteFirstOwner(QObject *reaper)
{
    const QObjectList &owners = reaper->children();
    // The call after the last deletion finds no children and removes the reaper itself: ten owners
    // take ten calls, and an eleventh ends the chain.
    if (owners.isEmpty()) {
        delete reaper;
        return;
    }
    delete owners.first();
    // The reaper is the context object: if the application deletes it first, the pending call is
    // dropped and the remaining owners go with it as its children.
    QTimer::singleShot(0, reaper, [reaper] { deleteFirstOwner(reaper); });
}

} // namespace

EventData::EventData(QObject *parent) : QObject(parent), _errorMessage(QStringLiteral("No error"))
{
    _outdatedTimer.setSingleShot(true);
    connect(&_outdatedTimer, &QTimer::timeout, this, &EventData::outdatedChanged);
}

EventData::~EventData()
{
    if (_job)
        _job->cancel();
    // Has to happen before the QObject destructor, which would delete all owners still parented to
    // this snapshot in one go.
    release(std::move(_owners));
}

void EventData::setOrigin(const QUrl &url, const QDate &day, bool kept)
{
    _url = url;
    _day = day;
    _isKept = kept;
}

void EventData::setValidators(const QByteArray &etag, const QByteArray &lastModified)
{
    _etag = etag;
    _lastModified = lastModified;
}

void EventData::startReading(QList<QByteArray> chunks, Keeper keep)
{
    _job = EventDataReadJob::start(this, std::move(chunks), std::move(keep));
}

bool EventData::outdated() const
{
    // The interval counts in seconds, and 2LL makes the product 64 bits wide. An interval of 300
    // gives a limit of 600000 ms.
    const qint64 limitMs = 2LL * Config::instance()->refreshInterval() * 1000;
    return _fetchedAt.isValid() && _fetchedAt.msecsTo(QDateTime::currentDateTime()) > limitMs;
}

void EventData::setFetchedAt(const QDateTime &at)
{
    _fetchedAt = at;
    const qint64 limitMs = 2LL * Config::instance()->refreshInterval() * 1000;
    const qint64 leftMs = limitMs - at.msecsTo(QDateTime::currentDateTime());
    // outdated() wants an age strictly above the limit, hence the extra millisecond: a limit of
    // 600000 ms and an age of 100000 ms give a timer of 500001 ms. The cap is there because the
    // timer takes an int.
    if (leftMs >= 0)
        _outdatedTimer.start(int(qMin<qint64>(leftMs + 1, std::numeric_limits<int>::max())));
    else
        _outdatedTimer.stop();
    emit fetchedAtChanged();
    emit outdatedChanged();
}

ScheduleStore::Kept EventData::keptDescription() const
{
    ScheduleStore::Kept kept;
    kept.url = _url;
    kept.etag = _etag;
    kept.lastModified = _lastModified;
    kept.fetchedAt = _fetchedAt;
    return kept;
}

void EventData::resolveReferences(ScheduleReader::Content &content)
{
    EventData staging;
    staging._events.swap(content.events);
    staging._locations.swap(content.locations);
    staging._audiences.swap(content.audiences);
    staging.resolveReferences();
    content.events.swap(staging._events);
    content.locations.swap(staging._locations);
    content.audiences.swap(staging._audiences);
}

void EventData::release(QList<QObject *> owners)
{
    QCoreApplication *app = QCoreApplication::instance();
    // The stepwise way needs the main event loop, and setParent() works only within one thread.
    // Eight owners are deleted here at once, nine go through the reaper.
    if (owners.size() <= OwnersDeletedAtOnce || !app || QThread::currentThread() != app->thread()) {
        qDeleteAll(owners);
        return;
    }
    auto *reaper = new QObject(app);
    // Takes the owners away from a snapshot under destruction, so that its QObject destructor no
    // longer finds them among its children.
    for (QObject *owner : qAsConst(owners))
        owner->setParent(reaper);
    deleteFirstOwner(reaper);
}

void EventData::setErrorMessage(const QString &text)
{
    if (text == _errorMessage)
        return;
    _errorMessage = text;
    emit errorMessageChanged(text);
}

QQmlListProperty<Event> EventData::events()
{
    // The property works on the list itself, not on a copy; QML learns of new content through
    // dataChanged.
    return QQmlListProperty<Event>(this, &_events);
}

QQmlListProperty<EventLocation> EventData::locations()
{
    return QQmlListProperty<EventLocation>(this, &_locations);
}

QQmlListProperty<EventAudience> EventData::audiences()
{
    return QQmlListProperty<EventAudience>(this, &_audiences);
}

EventLocation *EventData::locationById(qlonglong id)
{
    if (!_locationsIndexed) {
        _locationsIndexed = true;
        indexFirstById(_locations, _locationById);
    }
    return _locationById.value(id);
}

EventAudience *EventData::audienceById(qlonglong id)
{
    if (!_audiencesIndexed) {
        _audiencesIndexed = true;
        indexFirstById(_audiences, _audienceById);
    }
    return _audienceById.value(id);
}

// Every event and location resolves its references in the same emission; one index for all of
// them keeps that linear in the size of the snapshot. Each index is made on its first use
// only: the room on screen is looked up in the interface thread, which must not pay for an
// index of every event.
QList<Event *> EventData::eventsAtLocation(qlonglong locationId)
{
    if (!_eventsIndexed) {
        _eventsIndexed = true;
        for (Event *event : qAsConst(_events))
            _eventsByLocation[event->locationId()].append(event);
    }
    return _eventsByLocation.value(locationId);
}

// Every event and location resolves its references once the document has been read, whatever
// the outcome; the objects are not shown to anyone before.
void EventData::resolveReferences()
{
    int unresolved = 0;
    QList<qlonglong> examples;
    // The count covers each miss, the list at most five ids: seven misses log the number 7 and
    // five ids. A miss does not fail the read.
    for (Event *event : qAsConst(_events)) {
        for (qlonglong id : event->updateRefs(*this)) {
            if (++unresolved <= 5)
                examples.append(id);
        }
    }
    for (EventLocation *location : qAsConst(_locations))
        location->updateRefs(*this);
    if (unresolved)
        qDebug() << "Event data:" << unresolved
                 << "audience references of events match no audience, e.g. ids" << examples;
}

void EventData::adopt(ScheduleReader::Content content)
{
    for (QObject *owner : qAsConst(content.owners))
        owner->setParent(this);
    _owners.append(content.owners);
    _events.swap(content.events);
    _locations.swap(content.locations);
    _audiences.swap(content.audiences);
    // A room looked up while the snapshot was still empty must not hide the rooms it has now.
    _locationsIndexed = false;
    _audiencesIndexed = false;
    _eventsIndexed = false;
    _locationById.clear();
    _audienceById.clear();
    _eventsByLocation.clear();
    if (content.error) {
        // Nothing of it is what the server has.
        _outdatedTimer.stop();
        _fetchedAt = QDateTime();
        fail(content.errorMessage);
    }
    finishReading();
}

void EventData::failReading(const QString &message)
{
    fail(message);
    finishReading();
}

void EventData::confirmBasis(const QDateTime &at)
{
    _notModified = true;
    _fetchedAt = at;
    finishReading();
}

void EventData::fail(const QString &message)
{
    // Only the first failure emits errorChanged; a later one can still replace the message.
    if (!_error) {
        _error = true;
        emit errorChanged(true);
    }
    setErrorMessage(message);
    qCritical().noquote() << message;
}

void EventData::finishReading()
{
    qDebug() << "Done reading event data";
    emit readEventDataFinished(this);
    emit dataChanged();
}

#include "moc_eventdata.cpp"
