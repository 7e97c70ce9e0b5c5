/*
 * Checks how schedule XML turns into the objects of an EventData, partly by calling
 * ScheduleReader::read and adopting its result, partly through ScheduleDownload and a local HTTP
 * server. Many tests are pairs: a _data function supplies documents and expectations, and its
 * partner runs once for each row. Problems are logged while a document is read, so expected
 * messages are registered with QTest::ignoreMessage before the read. The download tests each set
 * the URL template in the process-wide Config before they call start. The German locale and
 * translation installed by initTestCase stay in force for all tests.
 */
#include "base/config.h"
#include "schedule/event.h"
#include "schedule/eventaudience.h"
#include "schedule/eventdata.h"
#include "schedule/eventeaudience.h"
#include "schedule/eventlocation.h"
#include "schedule/scheduledownload.h"
#include "schedule/schedulereader.h"
#include "testdata.h"
#include "testhttpserver.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {

QByteArray schedule(const QByteArray &content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedule>" + content + "</schedule>";
}

// Uses the name twice, as shortName and as name, so a long name counts double in the size of the
// document. The name is filled in last, so a "%1" inside it would stay as it is.
QByteArray location(int id, int displayOrder, const QByteArray &name)
{
    return QByteArray("<location id=\"%1\" displayOrder=\"%2\"><shortName>%3</shortName>"
                      "<name>%3</name></location>")
        .replace("%1", QByteArray::number(id))
        .replace("%2", QByteArray::number(displayOrder))
        .replace("%3", name);
}

QByteArray audience(int id, int displayOrder, const QByteArray &name)
{
    return QByteArray("<audience id=\"%1\" displayOrder=\"%2\"><name>%3</name></audience>")
        .replace("%1", QByteArray::number(id))
        .replace("%2", QByteArray::number(displayOrder))
        .replace("%3", name);
}

QByteArray eventXml(int id, const QByteArray &start, const QByteArray &end, const QByteArray &title,
                    int locationId, const QByteArray &extra = QByteArray())
{
    return "<event id=\"" + QByteArray::number(id) + "\"><start>" + start + "</start><end>" + end +
           "</end><title>" + title + "</title><locationId>" + QByteArray::number(locationId) +
           "</locationId>" + extra + "</event>";
}

// The room with id 1, which the events built with locationId 1 refer to.
const QByteArray oneLocation = "<locations>" + location(1, 1, "Room") + "</locations>";

// The failure text of a value check, with any line and column.
QString checkFailure(const QString &key, const QString &element)
{
    // The fixed text is escaped because its parentheses would otherwise form a group; the position
    // is added afterwards, as a real pattern.
    return QRegularExpression::escape(
               QStringLiteral("Error reading event data: (2) invalid or missing value for "
                              "\"%1\" at \"%2\"")
                   .arg(key, element)) +
           QStringLiteral(" \\(line \\d+, column \\d+\\)");
}

// For failures found by the XML parser itself. The codes are those of QXmlStreamReader::Error: 3
// is not well-formed, 4 a document that ends too early.
QString readerFailure(int code)
{
    return QStringLiteral("Error reading event data: \\(%1\\) .+ \\(line \\d+, column \\d+\\)")
        .arg(code);
}

// Turns the objects into plain strings, so that one QCOMPARE checks both order and number and
// prints the difference.
QStringList names(const QList<EventLocation *> &list)
{
    QStringList result;
    for (const EventLocation *l : list)
        result << l->name();
    return result;
}

QStringList names(const QList<EventAudience *> &list)
{
    QStringList result;
    for (const EventAudience *a : list)
        result << a->name();
    return result;
}

QStringList titles(const QList<Event *> &list)
{
    QStringList result;
    for (const Event *e : list)
        result << e->title();
    return result;
}

} // namespace

class TstEventReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void failures_data();
    void failures();
    void failureNamesLineAndColumn();
    void objectsBeforeFailureStay();

    void unexpectedElementsAreSkipped_data();
    void unexpectedElementsAreSkipped();
    void readsAllFields();
    void attributesByLocalName();
    void repeatedElements();
    void repeatedContainersAreMergedAndSorted();
    void hostileDocumentsFailCleanly_data();
    void hostileDocumentsFailCleanly();

    void eventOrder_data();
    void eventOrder();
    void locationOrder_data();
    void locationOrder();
    void audienceOrder_data();
    void audienceOrder();

    void currentAndNext_data();
    void currentAndNext();
    void emptyLocation();

    void derivedStrings();
    void unresolvedReferences();
    void duplicateIdsResolveToFirstInOrder();

    void download_data();
    void download();
    void downloadWithoutServer();
    void missingReply();
    void oversizedDownloadIsAborted_data();
    void oversizedDownloadIsAborted();

private:
    QScopedPointer<EventData> read(const QByteArray &document);
};

void TstEventReader::initTestCase()
{
    // Weekday and month names in the derived strings come from the default locale, the fixed words
    // such as "Uhr" from the translation below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto *translator = new QTranslator(this);
    QVERIFY(translator->load(QLocale(QLocale::German, QLocale::Germany), "halvora", ".", ":/i18n"));
    QCoreApplication::installTranslator(translator);
}

// Takes the same way as a finished download, but in the calling thread and without a network.
// QScopedPointer can be neither copied nor moved, so it has to be created in the return statement
// itself.
QScopedPointer<EventData> TstEventReader::read(const QByteArray &document)
{
    auto *data = new EventData;
    data->adopt(ScheduleReader::read(document));
    return QScopedPointer<EventData>(data);
}

void TstEventReader::failures_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("message"); // a regular expression for the whole message

    // This message has neither a code nor a position, unlike the others here.
    QTest::newRow("other root") << TestData::file("schedule/data/other-root.xml")
                                << QRegularExpression::escape("this doesn't look like event data");
    QTest::newRow("empty body") << QByteArray() << readerFailure(4);
    QTest::newRow("declaration only")
        << TestData::file("schedule/data/declaration-only.xml") << readerFailure(4);
    // Cut after 80 bytes, in the middle of the document, so the parser runs out of input.
    QTest::newRow("truncated") << TestData::file("schedule/data/one-location.xml").left(80)
                               << readerFailure(4);
    QTest::newRow("not well-formed")
        << TestData::file("schedule/data/not-well-formed.xml") << readerFailure(3);
    // Code 1 is the parser's unexpected element error, raised when a child turns up where only
    // text may stand.
    QTest::newRow("child element in a text element")
        << TestData::file("schedule/data/child-element-in-text.xml")
        << QStringLiteral("Error reading event data: \\(1\\) Expected character data\\. .+");

    // The key in the message need not be the value at fault: a bad id or displayOrder of a
    // location is reported under "name".
    QTest::newRow("location id not a number: children never read")
        << TestData::file("schedule/data/location-id-not-a-number.xml")
        << checkFailure("name", "location");
    QTest::newRow("location id 0")
        << TestData::file("schedule/data/location-id-0.xml") << checkFailure("name", "location");
    QTest::newRow("location without displayOrder: children never read")
        << TestData::file("schedule/data/location-without-displayorder.xml")
        << checkFailure("name", "location");
    QTest::newRow("location displayOrder beyond int")
        << TestData::file("schedule/data/location-displayorder-beyond-int.xml")
        << checkFailure("name", "location");
    QTest::newRow("location shortName empty")
        << TestData::file("schedule/data/location-shortname-empty.xml")
        << checkFailure("shortName", "location");
    QTest::newRow("location name missing")
        << TestData::file("fuzz/corpus/missing-name.xml") << checkFailure("name", "location");

    QTest::newRow("audience id negative")
        << TestData::file("schedule/data/audience-id-negative.xml")
        << checkFailure("name", "audience");
    QTest::newRow("audience name empty") << TestData::file("schedule/data/audience-name-empty.xml")
                                         << checkFailure("name", "audience");

    // Same effect for events: the id is what is missing, but the failure reported is that of the
    // check made last, for endTime.
    QTest::newRow("event id missing: last check wins")
        << TestData::file("schedule/data/event-id-missing.xml") << checkFailure("endTime", "event");
    QTest::newRow("event title missing") << TestData::file("schedule/data/event-title-missing.xml")
                                         << checkFailure("title", "event");
    QTest::newRow("event start not a date")
        << TestData::file("schedule/data/event-start-not-a-date.xml")
        << checkFailure("startTime", "event");
    QTest::newRow("event without end") << TestData::file("schedule/data/event-without-end.xml")
                                       << checkFailure("endTime", "event");
    // Reported at the locationId element itself, not at the event around it.
    QTest::newRow("event locationId not a number")
        << TestData::file("schedule/data/event-locationid-not-a-number.xml")
        << checkFailure("locationId", "locationId");
    QTest::newRow("event locationId empty")
        << TestData::file("schedule/data/event-locationid-empty.xml")
        << checkFailure("locationId", "locationId");

    // An id that is no number fails at the id element. One that is missing or 0, as in the two
    // rows below, is reported at the audience around it.
    QTest::newRow("attached audience id not a number")
        << TestData::file("schedule/data/attached-audience-id-not-a-number.xml")
        << checkFailure("audience/id", "id");
    QTest::newRow("attached audience without id")
        << TestData::file("schedule/data/attached-audience-without-id.xml")
        << checkFailure("audience/id", "audience");
    QTest::newRow("attached audience id 0")
        << TestData::file("schedule/data/attached-audience-id-0.xml")
        << checkFailure("audience/id", "audience");
    // Neither "yes" nor a value in capitals counts as a boolean, and leaving the element out is an
    // error too, so there is no default.
    QTest::newRow("mandatory yes") << TestData::file("schedule/data/mandatory-yes.xml")
                                   << checkFailure("audience/mandatory", "audience");
    QTest::newRow("mandatory in capitals")
        << TestData::file("schedule/data/mandatory-in-capitals.xml")
        << checkFailure("audience/mandatory", "audience");
    QTest::newRow("mandatory missing") << TestData::file("schedule/data/mandatory-missing.xml")
                                       << checkFailure("audience/mandatory", "audience");
}

void TstEventReader::failures()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, message);
    // The anchors make the pattern cover the whole message, so additional text before or after it
    // fails the test.
    const QRegularExpression pattern(QStringLiteral("\\A") + message + QStringLiteral("\\z"));
    // An invalid pattern matches nothing, which would look like a wrong message from the reader.
    QVERIFY(pattern.isValid());

    QTest::ignoreMessage(QtCriticalMsg, pattern);
    const auto data = read(document);
    QVERIFY(data->error());
    QVERIFY2(pattern.match(data->errorMessage()).hasMatch(), qPrintable(data->errorMessage()));
}

void TstEventReader::failureNamesLineAndColumn()
{
    const QByteArray document = TestData::file("schedule/data/failure-on-line-3.xml");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error reading event data"));
    const auto data = read(document);
    // Compared as exact text, because the patterns used elsewhere accept any line and column.
    QCOMPARE(data->errorMessage(), QStringLiteral("Error reading event data: (2) invalid or "
                                                  "missing value for \"name\" at \"location\" "
                                                  "(line 3, column 69)"));
}

void TstEventReader::objectsBeforeFailureStay()
{
    const QByteArray document = TestData::file("schedule/data/failure-after-two-locations.xml");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error reading event data"));
    const auto data = read(document);
    QVERIFY(data->error());
    // Read up to the failure, and not sorted, because the container did not end cleanly.
    QCOMPARE(names(data->locationList()), QStringList({"A", "B"}));
    // The failure lies in the locations and ends the read, so no events follow.
    QVERIFY(data->eventList().isEmpty());
}

// One row for each level of the document at which an unknown element may turn up; the second
// column is the name the warning must give.
void TstEventReader::unexpectedElementsAreSkipped_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("element");

    QTest::newRow("root") << TestData::file("schedule/data/unexpected-in-root.xml") << "rooms";
    QTest::newRow("locations") << TestData::file("schedule/data/unexpected-in-locations.xml")
                               << "room";
    QTest::newRow("location") << TestData::file("schedule/data/unexpected-in-location.xml")
                              << "floor";
    QTest::newRow("audience") << TestData::file("schedule/data/unexpected-in-audience.xml")
                              << "size";
    QTest::newRow("events") << TestData::file("schedule/data/unexpected-in-events.xml")
                            << "lecture";
    QTest::newRow("event") << TestData::file("schedule/data/unexpected-in-event.xml") << "room";
    QTest::newRow("speakers") << TestData::file("schedule/data/unexpected-in-speakers.xml")
                              << "host";
    QTest::newRow("attached audience")
        << TestData::file("schedule/data/unexpected-in-attached-audience.xml") << "note";
}

void TstEventReader::unexpectedElementsAreSkipped()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, element);
    // A warning and not a critical message: an unknown element does not make the read fail.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Event data: ignoring unexpected "
                                                           "element \"%1\" at line \\d+, column "
                                                           "\\d+$")
                                                .arg(element)));
    const auto data = read(document);
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    QCOMPARE(data->errorMessage(), QStringLiteral("No error"));
    // The skip must end exactly behind the unknown element, or the location in the document would
    // be lost with it.
    QCOMPARE(data->locationList().size(), 1);
}

void TstEventReader::readsAllFields()
{
    const QByteArray document = TestData::file("schedule/data/all-fields.xml");
    const auto data = read(document);
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));

    QCOMPARE(data->locationList().size(), 1);
    const EventLocation *room = data->locationList().first();
    QCOMPARE(room->id(), 7);
    // A negative displayOrder is valid, unlike a negative id.
    QCOMPARE(room->displayOrder(), -2);
    QCOMPARE(room->name(), QStringLiteral("Hörsaal & 1"));
    QCOMPARE(room->shortName(), QStringLiteral("Hörsaal & 1"));

    QCOMPARE(data->eventList().size(), 2);
    const Event *e = data->eventList().first();
    // This is 2^53 + 1, which a double cannot hold: an id that went through one would come out as
    // 9007199254740992.
    QCOMPARE(e->id(), 9007199254740993LL);
    // The views see the whole 64-bit id too.
    QCOMPARE(e->property("id").toLongLong(), 9007199254740993LL);
    // The offset is in seconds, so 3600 stands for +01:00.
    QCOMPARE(e->start(), QDateTime(QDate(2025, 3, 3), QTime(9, 15), Qt::OffsetFromUTC, 3600));
    // An end before the start is accepted as it is.
    QCOMPARE(e->end(), QDateTime(QDate(2025, 3, 3), QTime(8, 0), Qt::LocalTime));
    QCOMPARE(e->shortTitle(), QStringLiteral("Short"));
    QCOMPARE(e->subTitle(), QStringLiteral("Sub"));
    QCOMPARE(e->description(), QStringLiteral("Line 1\nLine 2"));
    // An empty speaker element keeps its place in the list and shows up as the gap between the
    // commas in the joined text.
    QCOMPARE(e->speakerList(), QStringList({"Ann", "", "Bo"}));
    QCOMPARE(e->speakers(), QStringLiteral("Ann, , Bo"));
    QCOMPARE(e->location(), room);
    QCOMPARE(e->mAudiencesStr(), QStringLiteral("Group"));
    QCOMPARE(e->oAudiencesStr(), QStringLiteral("Group"));
    QCOMPARE(e->audienceList().first()->parent(), e);

    const Event *roomless = data->eventList().at(1);
    // 0 stands for no room. It cannot match a location by accident, because the reader refuses
    // locations with id 0.
    QCOMPARE(roomless->locationId(), 0);
    QCOMPARE(roomless->location(), nullptr);
    QCOMPARE(titles(room->eventList()), QStringList({"Title"}));
    QCOMPARE(roomless->mAudiencesStr(), QString());
}

// Attributes with a namespace prefix are read like plain ones. The last check shows that an id
// read this way still links the event to its room.
void TstEventReader::attributesByLocalName()
{
    const auto data = read(TestData::file("schedule/data/attributes-in-namespace.xml"));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    const EventLocation *room = data->locationList().first();
    QCOMPARE(room->id(), 3);
    QCOMPARE(room->displayOrder(), -2);
    QCOMPARE(data->audienceList().first()->id(), 4);
    QCOMPARE(data->eventList().first()->id(), 5);
    QCOMPARE(data->eventList().first()->location(), room);
}

// When an element is repeated, a field with a single value takes the new one, while the speakers
// are collected from all of them.
void TstEventReader::repeatedElements()
{
    const QByteArray document = TestData::file("schedule/data/repeated-elements.xml");
    const auto data = read(document);
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    QCOMPARE(data->locationList().first()->name(), QStringLiteral("New"));
    const Event *e = data->eventList().first();
    QCOMPARE(e->title(), QStringLiteral("New"));
    QCOMPARE(e->start().time(), QTime(8, 0));
    QCOMPARE(e->speakerList(), QStringList({"A", "B"}));
}

void TstEventReader::repeatedContainersAreMergedAndSorted()
{
    const QByteArray document = TestData::file("schedule/data/repeated-containers.xml");
    const auto data = read(document);
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    // Locations from separate containers end up in one list, sorted as a whole.
    QCOMPARE(names(data->locationList()), QStringList({"A", "B", "C"}));
    // The snapshot keeps document order; the location sorts its own list.
    QCOMPARE(titles(data->eventList()), QStringList({"T1", "T2"}));
    QCOMPARE(titles(data->locationList().at(1)->eventList()), QStringList({"T2", "T1"}));
}

// The error column says whether the read must fail, the skips column whether a warning about an
// ignored element is due.
void TstEventReader::hostileDocumentsFailCleanly_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("skips");

    // Each entity from a1 to a11 repeats the one below it nine times, so &a11; stands for 9^11,
    // about 31 billion, copies of "lol". The reader has to give up instead of expanding it.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE schedule [<!ENTITY a0 \"lol\">";
    for (int i = 1; i < 12; ++i)
        laughs += QByteArray("<!ENTITY a%1 \"&a%0;&a%0;&a%0;&a%0;&a%0;&a%0;&a%0;&a%0;&a%0;\">")
                      .replace("%1", QByteArray::number(i))
                      .replace("%0", QByteArray::number(i - 1));
    laughs += "]><schedule><locations><location id=\"1\" displayOrder=\"1\"><shortName>&a11;"
              "</shortName><name>N</name></location></locations></schedule>";
    QTest::newRow("entity expansion") << laughs << true << false;

    QTest::newRow("external entity")
        << TestData::file("schedule/data/external-entity.xml") << true << false;

    // The unknown element x holds 200,000 nested elements. A skip that called itself for each
    // level would need as many stack frames; the location after it must still be read.
    QByteArray deep = "<schedule><x>";
    for (int i = 0; i < 200000; ++i)
        deep += "<y>";
    for (int i = 0; i < 200000; ++i)
        deep += "</y>";
    deep += "</x>" + oneLocation + "</schedule>";
    QTest::newRow("deep nesting") << deep << false << true;

    // The name is used twice, so the document has more than 16 MiB of text. The reader accepts
    // that; the size limit belongs to ScheduleDownload.
    QTest::newRow("huge text") << schedule("<locations>" +
                                           location(1, 1, QByteArray(8 * 1024 * 1024, 'x')) +
                                           "</locations>")
                               << false << false;
}

void TstEventReader::hostileDocumentsFailCleanly()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, error);
    QFETCH(bool, skips);
    if (error)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error reading event data"));
    if (skips)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Event data: ignoring"));
    const auto data = read(document);
    QCOMPARE(data->error(), error);
    if (error) {
        // The failing documents leave nothing behind, not even a half-read location.
        QVERIFY(data->locationList().isEmpty());
    } else {
        QCOMPARE(data->locationList().size(), 1);
    }
}

void TstEventReader::eventOrder_data()
{
    QTest::addColumn<QByteArray>("events");
    QTest::addColumn<QStringList>("order");

    const QByteArray t9 = "2025-03-03T09:00:00", t10 = "2025-03-03T10:00:00",
                     t11 = "2025-03-03T11:00:00";
    QTest::newRow("by start") << eventXml(1, t10, t11, "A", 1) + eventXml(2, t9, t11, "B", 1)
                              << QStringList({"B", "A"});
    QTest::newRow("equal start by end")
        << eventXml(1, t9, t11, "A", 1) + eventXml(2, t9, t10, "B", 1) << QStringList({"B", "A"});
    // In code units "C" (67) comes before "a" (97). A comparison that ignores case would give a,
    // b, C.
    QTest::newRow("equal times by title, code units")
        << eventXml(1, t9, t10, "b", 1) + eventXml(2, t9, t10, "a", 1) +
               eventXml(3, t9, t10, "C", 1)
        << QStringList({"C", "a", "b"});
    // 10:00 at +02:00 is 08:00 UTC and therefore earlier than 09:30 UTC, although its clock time
    // is later.
    QTest::newRow("start compared as instants")
        << eventXml(1, "2025-03-03T09:30:00+00:00", t11, "UTC", 1) +
               eventXml(2, "2025-03-03T10:00:00+02:00", t11, "Plus two", 1)
        << QStringList({"Plus two", "UTC"});
}

void TstEventReader::eventOrder()
{
    QFETCH(QByteArray, events);
    QFETCH(QStringList, order);
    const auto data = read(schedule(oneLocation + "<events>" + events + "</events>"));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    // Read from the room and not from the snapshot, whose own event list stays in document order.
    QCOMPARE(titles(data->locationList().first()->eventList()), order);
}

void TstEventReader::locationOrder_data()
{
    QTest::addColumn<QByteArray>("locations");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("by displayOrder")
        << location(1, 2, "a") + location(2, -1, "b") << QStringList({"b", "a"});
    // By code units "B" (66) would come before "a" (97), so this row fails if the comparison minds
    // case.
    QTest::newRow("equal displayOrder, case ignored")
        << location(1, 1, "B") + location(2, 1, "a") << QStringList({"a", "B"});
    QTest::newRow("displayOrder before name")
        << location(1, 1, "a") + location(2, 0, "Z") + location(3, 1, "C")
        << QStringList({"Z", "a", "C"});
}

void TstEventReader::locationOrder()
{
    QFETCH(QByteArray, locations);
    QFETCH(QStringList, order);
    const auto data = read(schedule("<locations>" + locations + "</locations>"));
    QCOMPARE(names(data->locationList()), order);
}

void TstEventReader::audienceOrder_data()
{
    QTest::addColumn<QByteArray>("audiences");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("by displayOrder")
        << audience(1, 5, "a") + audience(2, 4, "b") << QStringList({"b", "a"});
    // The opposite of the rule for locations: audiences compare code units, so "B" comes first.
    QTest::newRow("equal displayOrder, case-sensitive")
        << audience(1, 1, "a") + audience(2, 1, "B") << QStringList({"B", "a"});
}

void TstEventReader::audienceOrder()
{
    QFETCH(QByteArray, audiences);
    QFETCH(QStringList, order);
    const auto data = read(schedule("<audiences>" + audiences + "</audiences>"));
    QCOMPARE(names(data->audienceList()), order);
}

// Both ends of an event belong to it: one that ends or starts in this very millisecond is current,
// and one that is current is not also the next.
void TstEventReader::currentAndNext_data()
{
    QTest::addColumn<int>("startOffset"); // milliseconds relative to the moment of reading
    QTest::addColumn<int>("endOffset");
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("next");

    QTest::newRow("ends exactly now") << -60000 << 0 << true << false;
    QTest::newRow("starts exactly now") << 0 << 60000 << true << false;
    QTest::newRow("ended a millisecond ago") << -60000 << -1 << false << false;
    QTest::newRow("starts in a millisecond") << 1 << 60000 << false << true;
    QTest::newRow("running") << -1000 << 1000 << true << false;
}

// The clock cannot be stopped, so the document is built for a moment a little ahead and the
// properties are read in exactly that millisecond (retrying when the clock moved on).
void TstEventReader::currentAndNext()
{
    QFETCH(int, startOffset);
    QFETCH(int, endOffset);
    QFETCH(bool, current);
    QFETCH(bool, next);

    // An attempt takes a little over 100 ms, so the test gives up after roughly two seconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The 100 ms leave time to build and read the document before the moment arrives.
        const QDateTime moment = QDateTime::currentDateTime().addMSecs(100);
        // Milliseconds must be written out, or offsets such as -1 and 1 would be lost in rounding
        // to whole seconds.
        const QByteArray start = moment.addMSecs(startOffset).toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray end = moment.addMSecs(endOffset).toString(Qt::ISODateWithMs).toUtf8();
        const auto data = read(
            schedule(oneLocation + "<events>" + eventXml(1, start, end, "E", 1) + "</events>"));
        const EventLocation *room = data->locationList().first();
        // Spins instead of sleeping, since a sleep could easily wake up after the one millisecond
        // that counts. The event loop does not run here either, so the getters must go by the
        // clock when they are called and cannot wait for a timer.
        while (QDateTime::currentDateTime() < moment) {
        }
        const QDateTime before = QDateTime::currentDateTime();
        const Event *currentEvent = room->currentEvent();
        const Event *nextEvent = room->nextEvent();
        const QDateTime after = QDateTime::currentDateTime();
        // Only when the clock showed the chosen moment both before and after the two getters is it
        // certain that they ran within it.
        if (before != moment || after != moment)
            continue;
        QCOMPARE(currentEvent != nullptr, current);
        QCOMPARE(nextEvent != nullptr, next);
        return;
    }
    QFAIL("could not read within the chosen millisecond");
}

void TstEventReader::emptyLocation()
{
    const auto data = read(TestData::file("schedule/data/empty-location.xml"));
    const EventLocation *empty = data->locationList().first();
    QVERIFY(empty->eventList().isEmpty());
    QCOMPARE(empty->currentEvent(), nullptr);
    QCOMPARE(empty->nextEvent(), nullptr);
    // Shows that the nulls above come from the room having no events. The event in this document
    // must span whatever moment the test runs at.
    QVERIFY(data->locationList().at(1)->currentEvent());
}

void TstEventReader::derivedStrings()
{
    const auto data = read(TestData::file("schedule/data/event-over-two-days.xml"));
    const Event *e = data->eventList().first();
    QCOMPARE(e->startDateStr(), QStringLiteral("Montag, 3. März 2025"));
    // Only the times are joined; that the event ends on another day is not shown.
    QCOMPARE(e->startEndTimeStr(), QStringLiteral("09:05 - 17:30 Uhr"));
}

// References that match nothing are no failure: the event stays in the snapshot with a null
// location and appears in no room's list.
void TstEventReader::unresolvedReferences()
{
    // A plain string must match the log text exactly, so the count and the order of the ids are
    // checked too.
    QTest::ignoreMessage(QtDebugMsg, "Event data: 2 audience references of events match no "
                                     "audience, e.g. ids (99, 98)");
    const auto data = read(TestData::file("schedule/data/unresolved-references.xml"));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    const Event *e = data->eventList().first();
    QCOMPARE(e->location(), nullptr);
    QVERIFY(data->locationList().first()->eventList().isEmpty());
    // The audiences that could be resolved are still listed, without gaps for the others.
    QCOMPARE(e->mAudiencesStr(), QStringLiteral("Two, One"));
    QCOMPARE(e->oAudiencesStr(), QString());
}

void TstEventReader::duplicateIdsResolveToFirstInOrder()
{
    const auto data = read(TestData::file("schedule/data/duplicate-ids.xml"));
    const Event *e = data->eventList().first();
    QCOMPARE(e->location()->name(), QStringLiteral("First"));
    QCOMPARE(e->mAudiencesStr(), QStringLiteral("Earlier"));
    // The two directions differ: the event points to the first of the locations that share its id,
    // yet each of them lists the event.
    for (const EventLocation *l : data->locationList())
        QCOMPARE(titles(l->eventList()), QStringList({"E"}));
}

void TstEventReader::download_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // a regular expression; empty: no error

    QTest::newRow("schedule") << 200 << TestData::file("schedule/data/one-location.xml")
                              << QString();
    // 203 and 401 are QNetworkReply error codes, ContentNotFoundError and InternalServerError, and
    // not HTTP status codes.
    QTest::newRow("not found") << 404 << QByteArray("nothing here")
                               << QStringLiteral("failed to fetch eventdata: \\(203\\) .+");
    // The body is a valid schedule, but it must not be read when the status reports a failure.
    QTest::newRow("server error") << 500 << TestData::file("schedule/data/one-location.xml")
                                  << QStringLiteral("failed to fetch eventdata: \\(401\\) .+");
    // The transfer itself succeeds here, so the message comes from the reader.
    QTest::newRow("empty body") << 200 << QByteArray() << readerFailure(4);
}

void TstEventReader::download()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    TestHttpServer server;
    const QString path = "/rs/ov/hvschedule/" + QDate::currentDate().toString("yyyy-MM-dd");
    server.setResponse(path, TestHttpResponse::text(body, status));
    // The quoted part of the template is copied as it is, and yyyy-MM-dd behind it is replaced by
    // the day, which gives the path prepared above.
    Config::instance()->setEventDataUrlTemplate("'" + server.url("/rs/ov/hvschedule/").toString() +
                                                "'yyyy-MM-dd");
    const QRegularExpression pattern("\\A" + message + "\\z");
    if (!message.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, pattern);

    EventData data;

    ScheduleDownload::start(&data);
    // Records the order of the two signals: readEventDataFinished has to come before dataChanged.
    // The connections are made after start, before the event loop runs again.
    QList<QByteArray> order;
    connect(&data, &EventData::readEventDataFinished, this, [&](EventData *d) {
        QCOMPARE(d, &data);
        order << "finished";
    });
    connect(&data, &EventData::dataChanged, this, [&] { order << "dataChanged"; });
    QSignalSpy errorChanged(&data, &EventData::errorChanged);
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, QList<QByteArray>({"finished", "dataChanged"}));

    QCOMPARE(server.requestCount(), 1);
    const TestHttpRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path(), path);
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!request.hasHeader("X-Kalendo-Token"));

    QCOMPARE(data.error(), !message.isEmpty());
    // A successful read leaves the error state untouched, so errorChanged must stay silent.
    QCOMPARE(errorChanged.count(), message.isEmpty() ? 0 : 1);
    if (message.isEmpty()) {
        QCOMPARE(data.locationList().size(), 1);
        QCOMPARE(data.errorMessage(), QStringLiteral("No error"));
    } else {
        QVERIFY2(pattern.match(data.errorMessage()).hasMatch(), qPrintable(data.errorMessage()));
    }
    // The manager goes once the read is over, and the reply with it.
    QTRY_VERIFY(data.findChildren<QNetworkAccessManager *>().isEmpty());
}

void TstEventReader::downloadWithoutServer()
{
    quint16 port;
    {
        // The server picks a port and is destroyed at the end of the block, which leaves a port
        // number where nothing listens any more.
        TestHttpServer closed;
        port = closed.port();
    }
    Config::instance()->setEventDataUrlTemplate(
        QStringLiteral("'http://127.0.0.1:%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(port));
    // 1 is QNetworkReply::ConnectionRefusedError.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^failed to fetch eventdata: \\(1\\) .+"));
    EventData data;
    ScheduleDownload::start(&data);
    QSignalSpy finished(&data, &EventData::readEventDataFinished);
    QVERIFY(finished.wait());
    QVERIFY(data.error());
}

void TstEventReader::missingReply()
{
    Config::instance()->setEventDataUrlTemplate(QStringLiteral("'http://127.0.0.1:9/'"));
    EventData data;
    ScheduleDownload *download = ScheduleDownload::start(&data);
    QSignalSpy finished(&data, &EventData::readEventDataFinished);
    // Lets the real download fail first, so that the call below is the only thing left that can
    // report.
    QVERIFY(finished.wait());
    const QString text = QStringLiteral("WTF?! Network reply is NULL! :O");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(text));
    // Called by name and directly, so the slot has finished when the next line runs. The test
    // relies on the download object still being there after its finished signal.
    QVERIFY(QMetaObject::invokeMethod(download, "readEventData", Qt::DirectConnection,
                                      Q_ARG(BoundedRequest *, nullptr)));
    QCOMPARE(data.errorMessage(), text);
    // One signal from the failed download and one from the call with a null reply, whose message
    // has replaced the earlier one.
    QCOMPARE(finished.count(), 2);
}

void TstEventReader::oversizedDownloadIsAborted_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::newRow("announced length") << false;
    // Repeated letters shrink to a fraction on the wire, so the announced length says little and
    // the limit has to apply to the decoded bytes.
    QTest::newRow("compressed, grows while decoding") << true;
}

void TstEventReader::oversizedDownloadIsAborted()
{
    QFETCH(bool, compressed);
    // The name alone is as long as the limit and is written twice, so the document is more than
    // double the permitted size.
    QByteArray body = schedule("<locations>" +
                               location(1, 1, QByteArray(ScheduleDownload::MaxDocumentSize, 'x')) +
                               "</locations>");
    TestHttpResponse response = TestHttpResponse::text(body);
    if (compressed) {
        // qCompress puts a four-byte length before the zlib stream.
        response.body = qCompress(body, 9).mid(4);
        // With this header Qt inflates the body itself while it arrives.
        response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
    }
    // Drops this reference to the large text before the download needs memory of its own.
    body.clear();
    TestHttpServer server;
    server.setResponse("/s", response);
    Config::instance()->setEventDataUrlTemplate("'" + server.url("/s").toString() + "'");
    const QString expected =
        QStringLiteral("failed to fetch eventdata: the schedule is larger than %1 bytes")
            .arg(ScheduleDownload::MaxDocumentSize);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));

    EventData data;

    ScheduleDownload::start(&data);
    QSignalSpy finished(&data, &EventData::readEventDataFinished);
    QVERIFY(finished.wait(20000));
    // The text names the size limit and carries no network error code, so it is not taken for a
    // cancelled or timed-out transfer.
    QCOMPARE(data.errorMessage(), expected);
    // What had arrived by then is not read as a schedule.
    QVERIFY(data.locationList().isEmpty());
}

QTEST_GUILESS_MAIN(TstEventReader)
#include "tst_eventreader.moc"
