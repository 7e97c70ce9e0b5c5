/*
 * Feeds generated documents to ScheduleReader::read and checks where the limit of 64 attributes on
 * one element takes effect. The helpers build the XML around a chosen number of attributes,
 * readSnapshot lets an EventData adopt the result, and the tests look at its error state and at
 * the locations it kept. A failure is also logged as a critical message during the read, so the
 * expected text is registered with QTest::ignoreMessage beforehand.
 */
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulereader.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QtTest>

namespace {

QByteArray schedule(const QByteArray &content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedule>" + content + "</schedule>";
}

// Numbers the names, as in a0="v" a1="v", because XML forbids the same attribute twice on one
// element. Each one brings its own leading space.
QByteArray attributes(int count)
{
    QByteArray result;
    for (int i = 0; i < count; ++i)
        result += " a" + QByteArray::number(i) + "=\"v\"";
    return result;
}

// The element has two attributes of its own, id and displayOrder, so attributes(62) makes 64 in
// total and attributes(63) makes 65.
QByteArray location(int id, const QByteArray &extraAttributes = QByteArray(),
                    const QByteArray &name = "Room")
{
    return "<location id=\"" + QByteArray::number(id) + "\" displayOrder=\"1\"" + extraAttributes +
           "><shortName>S</shortName><name>" + name + "</name></location>";
}

// Anchored at both ends, so the whole message must fit; only the line and column are left open.
QString overfull(const QString &element)
{
    return QStringLiteral("\\AError reading event data: \\(2\\) more than 64 attributes on "
                          "\"%1\" \\(line \\d+, column \\d+\\)\\z")
        .arg(element);
}

// A snapshot of document, read by the schedule reader and adopted as a download's would be.
EventData *readSnapshot(const QByteArray &document)
{
    auto *data = new EventData;
    data->adopt(ScheduleReader::read(document));
    return data;
}

} // namespace

// The XML reader compares each attribute of an element with every other one, so the number of
// attributes is bounded before the reader sees them; nothing that merely looks like an
// attribute counts.
class TstEventDataLimits : public QObject
{
    Q_OBJECT

private slots:
    void attributeLimit_data();
    void attributeLimit();
    void attributeFloodIsRefusedQuickly();
};

void TstEventDataLimits::attributeLimit_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("message"); // a regular expression; empty: the read succeeds
    QTest::addColumn<int>("locations");   // read, in either case

    QTest::newRow("64 attributes")
        << schedule("<locations>" + location(1, attributes(62)) + "</locations>") << QString() << 1;
    QTest::newRow("65 attributes, objects before it stay")
        << schedule("<locations>" + location(1) + location(2, attributes(63)) + "</locations>")
        << overfull("location") << 1;
    // The limit also holds for elements the reader has no use for. This one comes before the
    // locations, so none of them is read.
    QTest::newRow("65 attributes on an element that is skipped")
        << schedule("<extra" + attributes(65) + "/><locations>" + location(1) + "</locations>")
        << overfull("extra") << 0;
    // 60 plain attributes, 3 namespace declarations and the element's own 2 make 65.
    QTest::newRow("namespace declarations count")
        << schedule("<locations>" +
                    location(1, attributes(60) + QByteArray(" xmlns:p1=\"u1\" xmlns:p2=\"u2\""
                                                            " xmlns:p3=\"u3\"")) +
                    "</locations>")
        << overfull("location") << 0;
    // The lone apostrophe and the lone quotation mark must not be taken for the start of a value,
    // or the 65 attributes after them would be missed.
    QTest::newRow("65 attributes after comment and CDATA with quotes")
        << schedule("<!-- it's --><locations>" + location(1, QByteArray(), "<![CDATA[\"]]>") +
                    location(2, attributes(63)) + "</locations>")
        << overfull("location") << 1;
    QTest::newRow("an earlier failure is reported first")
        << schedule("<locations><location id=\"0\" displayOrder=\"1\"/>" +
                    location(2, attributes(100)) + "</locations>")
        << QStringLiteral("\\AError reading event data: \\(2\\) invalid or missing value for "
                          "\"name\" at \"location\" .+")
        << 0;

    // Far more equals signs than the limit allows, so a count of bare signs would refuse these
    // documents.
    const QByteArray equals(200, '=');
    QTest::newRow("not attributes: text, comment, CDATA, processing instruction")
        << schedule("<!-- " + equals + " --><?note " + equals + " ?><locations>" +
                    location(1, QByteArray(), "<![CDATA[" + equals + "]]>" + equals) +
                    "</locations>")
        << QString() << 1;
    QTest::newRow("not attributes: quoted values")
        << schedule("<locations>" + location(1, " note=\"" + equals + "\" other='" + equals + "'") +
                    "</locations>")
        << QString() << 1;
    // The entity value and the comment both contain "]" and ">", and neither ends the declaration;
    // the "]>" after the comment does.
    QTest::newRow("not attributes: document type declaration")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE schedule [<!ENTITY e \"" + equals +
                      "> ]\"><!-- ] > " + equals + " -->]><schedule><locations>" + location(1) +
                      "</locations></schedule>")
        << QString() << 1;
}

void TstEventDataLimits::attributeLimit()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, message);
    QFETCH(int, locations);
    const QRegularExpression pattern(message);
    if (!message.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, pattern);

    QScopedPointer<EventData> data(readSnapshot(document));
    QCOMPARE(data->error(), !message.isEmpty());
    if (!message.isEmpty())
        QVERIFY2(pattern.match(data->errorMessage()).hasMatch(), qPrintable(data->errorMessage()));
    // Checked after a failure too: locations completed before it stay in the snapshot.
    QCOMPARE(data->locationList().size(), locations);
}

// 100,000 attributes on one element, about a megabyte: the reader alone would take most of a
// minute.
void TstEventDataLimits::attributeFloodIsRefusedQuickly()
{
    const QByteArray document =
        schedule("<locations>" + location(1, attributes(100000)) + "</locations>");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(overfull("location")));
    // Started once the document is built, so that only reading and adopting are timed.
    QElapsedTimer timer;
    timer.start();
    QScopedPointer<EventData> data(readSnapshot(document));
    QVERIFY(data->error());
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TstEventDataLimits)
#include "tst_eventdatalimits.moc"
