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
#include "schedule/eventdatasource.h"
#include "schedule/eventeaudience.h"
#include "schedule/eventlocation.h"
#include "schedule/starttagscanner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace {

// Objects per owner: deleting that many takes well under a millisecond.
const int ObjectsPerOwner = 4096;
// Snapshots with no more owners than this are deleted at once.
const int OwnersDeletedAtOnce = 8;

// Clears the reader pointer however the read ends, so that it never outlives the reader on the
// stack.
class ReaderScope
{
public:
    ReaderScope(QXmlStreamReader *&slot, QXmlStreamReader *reader) : _slot(slot) { _slot = reader; }
    ~ReaderScope() { _slot = nullptr; }
    ReaderScope(const ReaderScope &) = delete;
    ReaderScope &operator=(const ReaderScope &) = delete;

private:
    QXmlStreamReader *&_slot;
};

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

EventData *EventData::fromBytes(const QByteArray &document, QObject *parent)
{
    auto *data = new EventData(Offline{}, parent);
    qDebug() << "Reading event data...";
    data->adopt(readContent(document, [] { return false; }));
    return data;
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

void EventData::confirm(const QDateTime &at)
{
    setFetchedAt(at);
    const QUrl url = _url;
    const QDate day = _day;
    // Off the interface thread: the write waits for the disk.
    QThreadPool::globalInstance()->start([url, day, at] { ScheduleStore::renew(url, day, at); });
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

EventData::Content EventData::readContent(const QByteArray &document,
                                          const std::function<bool()> &cancelled)
{
    EventData staging(Offline{}, nullptr);
    try {
        staging.readDocument(document, cancelled);
    } catch (const Exception &e) {
        staging._error = true;
        staging._errorMessage = e.message();
    }
    staging.resolveReferences();
    Content content;
    content.error = staging._error;
    content.errorMessage = staging._errorMessage;
    content.events.swap(staging._events);
    content.locations.swap(staging._locations);
    content.audiences.swap(staging._audiences);
    content.owners.swap(staging._owners);
    return content;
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

void EventData::readDocument(const QByteArray &document, const std::function<bool()> &cancelled)
{
    QByteArray overfullName;
    const int overfull = StartTagScanner::firstOverfullTag(document, &overfullName);
    EventDataSource source(document, overfull < 0 ? document.size() : overfull, cancelled);
    QXmlStreamReader xml(&source);
    ReaderScope scope(reader, &xml);
    if (reader->readNextStartElement()) {
        if (reader->name() != QLatin1String("schedule"))
            throw Exception(QStringLiteral("this doesn't look like event data"));
        while (reader->readNextStartElement()) {
            const QStringRef name = reader->name();
            if (name == QLatin1String("locations"))
                readLocations();
            else if (name == QLatin1String("audiences"))
                readAudiences();
            else if (name == QLatin1String("events"))
                readEvents();
            else
                skipUnexpectedElement();
        }
    }
    // The reader has run into the end of what it was given, just before the overfull tag.
    if (overfull >= 0 && reader->error() == QXmlStreamReader::PrematureEndOfDocumentError)
        reader->raiseError(QStringLiteral("more than %1 attributes on \"%2\"")
                               .arg(StartTagScanner::MaxAttributes)
                               .arg(QString::fromUtf8(overfullName)));
    if (reader->hasError())
        throw Exception(QStringLiteral("Error reading event data: (%1) %2 (line %3, column %4)")
                            .arg(int(reader->error()))
                            .arg(reader->errorString())
                            .arg(reader->lineNumber())
                            .arg(reader->columnNumber()));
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

void EventData::adopt(Content content)
{
    for (QObject *owner : qAsConst(content.owners))
        owner->setParent(this);
    _owners.append(content.owners);
    _events.swap(content.events);
    _locations.swap(content.locations);
    _audiences.swap(content.audiences);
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

QObject *EventData::ownerFor(int objects)
{
    if (!_owner || _ownerLoad + objects > ObjectsPerOwner) {
        _owner = new QObject;
        _owners.append(_owner);
        _ownerLoad = 0;
    }
    _ownerLoad += objects;
    return _owner;
}

QStringRef EventData::attribute(const QXmlStreamAttributes &attributes, QLatin1String localName)
{
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.name() == localName)
            return a.value();
    }
    return QStringRef();
}

// Locations and audiences carry the same two attributes, checked in the same order.
void EventData::readIdAndDisplayOrder(qlonglong &id, int &displayOrder)
{
    const QXmlStreamAttributes attributes = reader->attributes();
    id = attribute(attributes, QLatin1String("id")).toLongLong();
    if (id < 1)
        raiseInvalidValue(QStringLiteral("id"));
    bool ok = false;
    displayOrder = attribute(attributes, QLatin1String("displayOrder")).toInt(&ok);
    if (!ok)
        raiseInvalidValue(QStringLiteral("displayOrder"));
}

void EventData::readLocations()
{
    while (reader->readNextStartElement()) {
        if (reader->name() != QLatin1String("location")) {
            skipUnexpectedElement();
            continue;
        }
        qlonglong id = 0;
        int displayOrder = 0;
        readIdAndDisplayOrder(id, displayOrder);
        QString shortName;
        QString name;
        while (reader->readNextStartElement()) {
            if (reader->name() == QLatin1String("shortName"))
                shortName = readText();
            else if (reader->name() == QLatin1String("name"))
                name = readText();
            else
                skipUnexpectedElement();
        }
        if (shortName.isEmpty())
            raiseInvalidValue(QStringLiteral("shortName"));
        if (name.isEmpty())
            raiseInvalidValue(QStringLiteral("name"));
        if (reader->hasError())
            return;
        _locations.append(new EventLocation(id, displayOrder, shortName, name, ownerFor(1)));
    }
    if (!reader->hasError())
        std::sort(_locations.begin(), _locations.end(), EventLocation::lessThan);
}

void EventData::readAudiences()
{
    while (reader->readNextStartElement()) {
        if (reader->name() != QLatin1String("audience")) {
            skipUnexpectedElement();
            continue;
        }
        qlonglong id = 0;
        int displayOrder = 0;
        readIdAndDisplayOrder(id, displayOrder);
        QString name;
        while (reader->readNextStartElement()) {
            if (reader->name() == QLatin1String("name"))
                name = readText();
            else
                skipUnexpectedElement();
        }
        if (name.isEmpty())
            raiseInvalidValue(QStringLiteral("name"));
        if (reader->hasError())
            return;
        _audiences.append(new EventAudience(id, displayOrder, name, ownerFor(1)));
    }
    if (!reader->hasError())
        std::sort(_audiences.begin(), _audiences.end(), EventAudience::lessThan);
}

void EventData::readEvents()
{
    while (reader->readNextStartElement()) {
        if (reader->name() != QLatin1String("event")) {
            skipUnexpectedElement();
            continue;
        }
        readEvent();
        if (reader->hasError())
            return;
    }
}

void EventData::readEvent()
{
    const qlonglong id = attribute(reader->attributes(), QLatin1String("id")).toLongLong();
    if (id < 1)
        raiseInvalidValue(QStringLiteral("id"));
    QDateTime start;
    QDateTime end;
    qlonglong locationId = 0;
    QString title;
    QString shortTitle;
    QString subTitle;
    QString description;
    QStringList speakers;
    QList<EventEAudience *> audiences;
    while (reader->readNextStartElement()) {
        const QStringRef name = reader->name();
        if (name == QLatin1String("start")) {
            start = _times.read(readText());
        } else if (name == QLatin1String("end")) {
            end = _times.read(readText());
        } else if (name == QLatin1String("locationId")) {
            bool ok = false;
            locationId = readText().toLongLong(&ok);
            if (!ok)
                raiseInvalidValue(QStringLiteral("locationId"));
        } else if (name == QLatin1String("title")) {
            title = readText();
        } else if (name == QLatin1String("shortTitle")) {
            shortTitle = readText();
        } else if (name == QLatin1String("subTitle")) {
            subTitle = readText();
        } else if (name == QLatin1String("description")) {
            description = readText();
        } else if (name == QLatin1String("speakers")) {
            while (reader->readNextStartElement()) {
                if (reader->name() == QLatin1String("speaker"))
                    speakers.append(readText());
                else
                    skipUnexpectedElement();
            }
        } else if (name == QLatin1String("audiences")) {
            while (reader->readNextStartElement()) {
                if (reader->name() != QLatin1String("audience")) {
                    skipUnexpectedElement();
                    continue;
                }
                if (EventEAudience *audience = readEventAudience())
                    audiences.append(audience);
            }
        } else {
            skipUnexpectedElement();
        }
    }
    if (title.isEmpty())
        raiseInvalidValue(QStringLiteral("title"));
    if (!start.isValid())
        raiseInvalidValue(QStringLiteral("startTime"));
    if (!end.isValid())
        raiseInvalidValue(QStringLiteral("endTime"));
    if (reader->hasError()) {
        qDeleteAll(audiences);
        return;
    }
    _events.append(new Event(id, start, end, title, shortTitle, subTitle, description, speakers,
                             locationId, audiences, ownerFor(1 + audiences.size())));
}

EventEAudience *EventData::readEventAudience()
{
    qlonglong id = 0;
    QString mandatory;
    while (reader->readNextStartElement()) {
        if (reader->name() == QLatin1String("id")) {
            bool ok = false;
            id = readText().toLongLong(&ok);
            if (!ok)
                raiseInvalidValue(QStringLiteral("audience/id"));
        } else if (reader->name() == QLatin1String("mandatory")) {
            mandatory = readText();
        } else {
            skipUnexpectedElement();
        }
    }
    if (id < 1) {
        raiseInvalidValue(QStringLiteral("audience/id"));
        return nullptr;
    }
    if (mandatory != QLatin1String("true") && mandatory != QLatin1String("false")) {
        raiseInvalidValue(QStringLiteral("audience/mandatory"));
        return nullptr;
    }
    // Without a parent until the event adopts it: taking a child out of an owner's long list of
    // children again would cost a search through all of them.
    return new EventEAudience(id, mandatory == QLatin1String("true"), nullptr);
}

void EventData::skipUnexpectedElement()
{
    qWarning().noquote() << QStringLiteral(
                                "Event data: ignoring unexpected element \"%1\" at line %2, "
                                "column %3")
                                .arg(reader->name().toString())
                                .arg(reader->lineNumber())
                                .arg(reader->columnNumber());
    reader->skipCurrentElement();
}

void EventData::raiseInvalidValue(const QString &key)
{
    reader->raiseError(QStringLiteral("invalid or missing value for \"%2\" at \"%1\"")
                           .arg(reader->name().toString(), key));
}

QString EventData::readText()
{
    return reader->readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

#include "moc_eventdata.cpp"
