/*
 * Turns schedule XML into rooms, audiences and events in one forward pass of a pull parser. Each
 * element handler starts on its start tag and uses up everything to the matching end tag, so the
 * calling loop goes on with the next sibling. An invalid value is raised as an error on the parser
 * itself; readNextStartElement then returns false, and the nested loops unwind without an
 * exception. At the end readDocument turns that error into an Exception, which read turns into the
 * error fields of the content.
 */
#include "schedule/schedulereader.h"

#include "net/exception.h"
#include "schedule/event.h"
#include "schedule/eventaudience.h"
#include "schedule/eventdata.h"
#include "schedule/eventdatasource.h"
#include "schedule/eventeaudience.h"
#include "schedule/eventlocation.h"
#include "schedule/starttagscanner.h"

#include <QDebug>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Objects per owner: deleting that many takes well under a millisecond.
const int ObjectsPerOwner = 4096;

// Clears the reader pointer however the read ends, so that it never outlives the reader on the
// stack.
class ReaderScope
{
public:
    ReaderScope(QXmlStreamReader *&slot, QXmlStreamReader *reader) : _slot(slot) { _slot = reader; }
    ~ReaderScope() { _slot = nullptr; }
    // A copy would clear the slot at its own end, while the read still needs the reader.
    ReaderScope(const ReaderScope &) = delete;
    ReaderScope &operator=(const ReaderScope &) = delete;

private:
    QXmlStreamReader *&_slot;
};

} // namespace

// A failed read still returns what it made before the error: the lists may be partial and
// unsorted, and their owners have to be freed like those of a good read.
ScheduleReader::Content ScheduleReader::read(const QByteArray &document,
                                             const std::function<bool()> &cancelled)
{
    ScheduleReader scheduleReader;
    try {
        // An empty std::function throws when it is called, so a check that never cancels takes its
        // place.
        scheduleReader.readDocument(
            document, cancelled ? cancelled : [] { return false; });
    } catch (const Exception &e) {
        scheduleReader._content.error = true;
        scheduleReader._content.errorMessage = e.message();
    }
    // Runs after a failure too, on the part read so far. It waits for the end of the document
    // because the sections may come in any order.
    EventData::resolveReferences(scheduleReader._content);
    // A plain return would copy the content, since a member of a local object is not moved
    // implicitly.
    return std::move(scheduleReader._content);
}

void ScheduleReader::readDocument(const QByteArray &document,
                                  const std::function<bool()> &cancelled)
{
    QByteArray overfullName;
    const int overfull = StartTagScanner::firstOverfullTag(document, &overfullName);
    // The parser gets only the bytes before the overfull tag and so never collects its attributes:
    // with the tag's "<" at offset 5000, the source is limited to 5000 bytes.
    EventDataSource source(document, overfull < 0 ? document.size() : overfull, cancelled);
    QXmlStreamReader xml(&source);
    // Declared after xml and so destroyed before it: the member is null again by the time the
    // parser goes, also when an exception leaves this method.
    ReaderScope scope(reader, &xml);
    if (reader->readNextStartElement()) {
        if (reader->name() != QLatin1String("schedule"))
            throw Exception(QStringLiteral("this doesn't look like event data"));
        // A section may be missing or repeated; an empty schedule element gives empty lists and no
        // error.
        while (reader->readNextStartElement()) {
            // Refers to the parser's own storage, so it is compared before any branch reads on.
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
    // The loops end the same way at an end tag and at an error; this check tells a complete read
    // from a broken one. A document without any element ends up here too.
    if (reader->hasError())
        throw Exception(QStringLiteral("Error reading event data: (%1) %2 (line %3, column %4)")
                            .arg(int(reader->error()))
                            .arg(reader->errorString())
                            .arg(reader->lineNumber())
                            .arg(reader->columnNumber()));
}

// Returns a parent with room for this many more objects. With 4095 on the current owner, an event
// with two audiences (3 objects) would make 4098, so it starts a new owner whose load is then 3. A
// single event above the limit still gets one owner to itself. Owners have no parent because Qt
// moves only parentless objects to another thread.
QObject *ScheduleReader::ownerFor(int objects)
{
    if (!_owner || _ownerLoad + objects > ObjectsPerOwner) {
        _owner = new QObject;
        _content.owners.append(_owner);
        _ownerLoad = 0;
    }
    _ownerLoad += objects;
    return _owner;
}

// Compares the name without its namespace prefix; the first match wins. The result points into the
// attributes passed in and must be used while they live. A missing attribute gives a null
// reference, which converts to 0 with ok false.
QStringRef ScheduleReader::attribute(const QXmlStreamAttributes &attributes,
                                     QLatin1String localName)
{
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.name() == localName)
            return a.value();
    }
    return QStringRef();
}

// Locations and audiences carry the same two attributes, checked in the same order.
void ScheduleReader::readIdAndDisplayOrder(qlonglong &id, int &displayOrder)
{
    const QXmlStreamAttributes attributes = reader->attributes();
    id = attribute(attributes, QLatin1String("id")).toLongLong();
    // Missing or unreadable text converts to 0 and fails here like a negative id. Zero and
    // negative numbers are valid for displayOrder, so that one needs the ok flag.
    if (id < 1)
        raiseInvalidValue(QStringLiteral("id"));
    bool ok = false;
    displayOrder = attribute(attributes, QLatin1String("displayOrder")).toInt(&ok);
    if (!ok)
        raiseInvalidValue(QStringLiteral("displayOrder"));
}

void ScheduleReader::readLocations()
{
    while (reader->readNextStartElement()) {
        if (reader->name() != QLatin1String("location")) {
            skipUnexpectedElement();
            continue;
        }
        qlonglong id = 0;
        int displayOrder = 0;
        // Has to come before the inner loop: the attributes belong to the start tag, and the
        // parser drops them when it moves on.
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
        // Covers the checks above as well as broken XML, so no object is made from incomplete
        // values.
        if (reader->hasError())
            return;
        _content.locations.append(
            new EventLocation(id, displayOrder, shortName, name, ownerFor(1)));
    }
    // A repeated section appends to the same list, and the whole list is sorted again.
    if (!reader->hasError())
        std::sort(_content.locations.begin(), _content.locations.end(), EventLocation::lessThan);
}

void ScheduleReader::readAudiences()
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
        _content.audiences.append(new EventAudience(id, displayOrder, name, ownerFor(1)));
    }
    if (!reader->hasError())
        std::sort(_content.audiences.begin(), _content.audiences.end(), EventAudience::lessThan);
}

void ScheduleReader::readEvents()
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

// The child elements may come in any order. A repeated single value replaces the earlier one,
// while speakers and audiences add up. Title, start and end are required; the other texts may be
// empty.
void ScheduleReader::readEvent()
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
            // An event without a locationId element keeps 0 and is accepted; text that is not a
            // number fails the read.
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
                // Null means an error has been raised, which also ends this loop.
                if (EventEAudience *audience = readEventAudience())
                    audiences.append(audience);
            }
        } else {
            skipUnexpectedElement();
        }
    }
    if (title.isEmpty())
        raiseInvalidValue(QStringLiteral("title"));
    // The message says startTime and endTime, though the elements are named start and end.
    if (!start.isValid())
        raiseInvalidValue(QStringLiteral("startTime"));
    if (!end.isValid())
        raiseInvalidValue(QStringLiteral("endTime"));
    if (reader->hasError()) {
        // No event has adopted these yet, so nothing else would delete them.
        qDeleteAll(audiences);
        return;
    }
    _content.events.append(new Event(id, start, end, title, shortTitle, subTitle, description,
                                     speakers, locationId, audiences,
                                     ownerFor(1 + audiences.size())));
}

// May return an object even though the XML broke after its values were read; readEvent then
// deletes it.
EventEAudience *ScheduleReader::readEventAudience()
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
    // Exactly these two words are accepted: "1", "True" or a missing element fails the read.
    if (mandatory != QLatin1String("true") && mandatory != QLatin1String("false")) {
        raiseInvalidValue(QStringLiteral("audience/mandatory"));
        return nullptr;
    }
    // Without a parent until the event adopts it: taking a child out of an owner's long list of
    // children again would cost a search through all of them.
    return new EventEAudience(id, mandatory == QLatin1String("true"), nullptr);
}

// Skips the element with all its children; otherwise the caller's loop would take the children for
// siblings. The warning comes first, while the parser still stands on the start tag.
void ScheduleReader::skipUnexpectedElement()
{
    qWarning().noquote() << QStringLiteral(
                                "Event data: ignoring unexpected element \"%1\" at line %2, "
                                "column %3")
                                .arg(reader->name().toString())
                                .arg(reader->lineNumber())
                                .arg(reader->columnNumber());
    reader->skipCurrentElement();
}

// Names the element the parser stands on: a location without a name gives: invalid or missing
// value for "name" at "location".
void ScheduleReader::raiseInvalidValue(const QString &key)
{
    reader->raiseError(QStringLiteral("invalid or missing value for \"%2\" at \"%1\"")
                           .arg(reader->name().toString(), key));
}

// Leaves the parser on the end tag, as the loops expect. A child element inside the text is an
// error, so markup in a title fails the read.
QString ScheduleReader::readText()
{
    return reader->readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}
