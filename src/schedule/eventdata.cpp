#include "schedule/eventdata.h"

#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/timeouts.h"
#include "net/exception.h"
#include "net/sslerrortext.h"
#include "net/xnetworkaccessmanager.h"
#include "schedule/event.h"
#include "schedule/eventaudience.h"
#include "schedule/eventdatareadjob.h"
#include "schedule/eventlocation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <limits>

namespace {

// Snapshots with no more owners than this are deleted at once.
const int OwnersDeletedAtOnce = 8;

void deleteFirstOwner(QObject *reaper)
{
    const QObjectList &owners = reaper->children();
    if (owners.isEmpty()) {
        delete reaper;
        return;
    }
    delete owners.first();
    QTimer::singleShot(0, reaper, [reaper] { deleteFirstOwner(reaper); });
}

} // namespace

EventData::EventData(QObject *parent) : EventData(nullptr, parent) {}

EventData::EventData(const EventData *basis, QObject *parent) : EventData(Offline{}, parent)
{
    startDownload(basis);
}

EventData::EventData(Offline, QObject *parent)
    : QObject(parent), _errorMessage(QStringLiteral("No error"))
{
    _outdatedTimer.setSingleShot(true);
    connect(&_outdatedTimer, &QTimer::timeout, this, &EventData::outdatedChanged);
}

EventData::~EventData()
{
    if (_job)
        _job->cancel();
    release(std::move(_owners));
}

EventData *EventData::empty(QObject *parent)
{
    return new EventData(Offline{}, parent);
}

EventData *EventData::fromKept(const ScheduleStore::Kept &kept, const QDate &day, QObject *parent)
{
    auto *data = new EventData(Offline{}, parent);
    data->_isKept = true;
    data->_url = kept.url;
    data->_day = day;
    data->_etag = kept.etag;
    data->_lastModified = kept.lastModified;
    data->setFetchedAt(kept.fetchedAt);
    qDebug() << "Reading the kept schedule of" << day.toString(Qt::ISODate) << "from"
             << kept.fetchedAt.toString(Qt::ISODate);
    data->_job = EventDataReadJob::start(data, {kept.document});
    return data;
}

bool EventData::outdated() const
{
    const qint64 limitMs = 2LL * Config::instance()->refreshInterval() * 1000;
    return _fetchedAt.isValid() && _fetchedAt.msecsTo(QDateTime::currentDateTime()) > limitMs;
}

void EventData::setFetchedAt(const QDateTime &at)
{
    _fetchedAt = at;
    const qint64 limitMs = 2LL * Config::instance()->refreshInterval() * 1000;
    const qint64 leftMs = limitMs - at.msecsTo(QDateTime::currentDateTime());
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
    EventData staging(Offline{}, nullptr);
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
    if (owners.size() <= OwnersDeletedAtOnce || !app || QThread::currentThread() != app->thread()) {
        qDeleteAll(owners);
        return;
    }
    auto *reaper = new QObject(app);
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
    buildRefIndex();
    return _locationById.value(id);
}

EventAudience *EventData::audienceById(qlonglong id)
{
    buildRefIndex();
    return _audienceById.value(id);
}

QList<Event *> EventData::eventsAtLocation(qlonglong locationId)
{
    buildRefIndex();
    return _eventsByLocation.value(locationId);
}

// Every event and location resolves its references in the same emission; one index for all
// of them keeps that linear in the size of the snapshot.
void EventData::buildRefIndex()
{
    if (_refIndexBuilt)
        return;
    _refIndexBuilt = true;
    for (EventLocation *location : qAsConst(_locations)) {
        if (!_locationById.contains(location->id()))
            _locationById.insert(location->id(), location);
    }
    for (EventAudience *audience : qAsConst(_audiences)) {
        if (!_audienceById.contains(audience->id()))
            _audienceById.insert(audience->id(), audience);
    }
    for (Event *event : qAsConst(_events))
        _eventsByLocation[event->locationId()].append(event);
}

void EventData::startDownload(const EventData *basis)
{
    auto *nam = new XNetworkAccessManager(this);
    const Config *config = Config::instance();
    _url = config->eventDataUrl();
    _day = config->eventDataDate();
    QNetworkRequest request(_url);
    if (basis && !basis->_error && basis->_url == _url) {
        if (!basis->_etag.isEmpty())
            request.setRawHeader("If-None-Match", basis->_etag);
        if (!basis->_lastModified.isEmpty())
            request.setRawHeader("If-Modified-Since", basis->_lastModified);
    }
    // Taken as it arrives, a bounded piece at a time, so that neither the reply's buffer nor the
    // copy out of it grows with the document; the pieces are joined in the reader's thread.
    auto *download = BoundedRequest::get(
        nam, request,
        {Timeouts::length(Timeout::ScheduleTransfer, DefaultTransferTimeoutMs), MaxDocumentSize},
        this);
    connect(download, &BoundedRequest::finished, this, [this, nam, download] {
        nam->deleteLater();
        readEventData(download);
    });
}

void EventData::readEventData(BoundedRequest *download)
{
    qDebug() << "Reading event data...";
    try {
        if (!download)
            throw Exception(QStringLiteral("WTF?! Network reply is NULL! :O"));
        download->deleteLater();
        if (download->outcome() == BoundedRequest::Outcome::TooLarge)
            throw Exception(
                QStringLiteral("failed to fetch eventdata: the schedule is larger than %1 bytes")
                    .arg(MaxDocumentSize));
        const bool ownVerdict = download->outcome() == BoundedRequest::Outcome::RedirectRefused ||
                                download->outcome() == BoundedRequest::Outcome::DeadlineExceeded;
        if (!download->succeeded())
            throw Exception(
                plainReason(download) +
                QStringLiteral("failed to fetch eventdata: (%1) %2")
                    .arg(int(download->networkError()))
                    .arg(ownVerdict ? download->errorText() : download->networkErrorString()));
        if (download->httpStatus() == 304 &&
            (download->reply()->request().hasRawHeader("If-None-Match") ||
             download->reply()->request().hasRawHeader("If-Modified-Since"))) {
            _notModified = true;
            _fetchedAt = QDateTime::currentDateTime();
            finishReading();
            return;
        }
        _etag = download->reply()->rawHeader("ETag");
        _lastModified = download->reply()->rawHeader("Last-Modified");
        setFetchedAt(QDateTime::currentDateTime());
        ScheduleStore::Kept kept = keptDescription();
        const QDate day = _day;
        _job = EventDataReadJob::start(this, download->takeChunks(),
                                       [kept, day](const QByteArray &document) mutable {
                                           kept.document = document;
                                           ScheduleStore::keep(day, kept);
                                       });
    } catch (const Exception &e) {
        fail(e.message());
        finishReading();
    }
}

// The refused certificate in plain words ahead of the technical text, which follows after two
// line breaks; empty for every other failure.
QString EventData::plainReason(const BoundedRequest *download) const
{
    const QList<QSslError> errors = download->sslErrors();
    if (download->networkError() != QNetworkReply::SslHandshakeFailedError || errors.isEmpty())
        return QString();
    return SslErrorText::plain(errors) + QStringLiteral("\n\n");
}

// Every event and location resolves its references once the document has been read, whatever
// the outcome; the objects are not shown to anyone before.
void EventData::resolveReferences()
{
    int unresolved = 0;
    QList<qlonglong> examples;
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
    _refIndexBuilt = false;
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

void EventData::fail(const QString &message)
{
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
