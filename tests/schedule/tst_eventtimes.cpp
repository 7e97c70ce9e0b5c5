#include "schedule/event.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulereader.h"
#include "testdata.h"

#include <QLocale>
#include <QScopedPointer>
#include <QtTest>

#include <cstdlib>
#include <ctime>

namespace {

// Puts start and end into the XML verbatim, so a caller chooses the form of time under test: a
// trailing Z, a numeric offset, or neither.
QByteArray dayWith(const QByteArray &start, const QByteArray &end)
{
    return "<schedule><events><event id=\"1\"><title>T</title><start>" + start + "</start><end>" +
           end + "</end></event></events></schedule>";
}

// One event per start, in this order, all ending at the same time.
QByteArray dayWithStarts(const QByteArrayList &starts)
{
    QByteArray events;
    for (int i = 0; i < starts.size(); ++i)
        events += "<event id=\"" + QByteArray::number(i + 1) + "\"><title>T</title><start>" +
                  starts.at(i) + "</start><end>2027-12-31T23:00:00</end></event>";
    return "<schedule><events>" + events + "</events></schedule>";
}

QStringList utcStarts(const EventData &data)
{
    QStringList starts;
    for (const Event *event : data.eventList())
        starts << event->start().toUTC().toString(Qt::ISODate);
    return starts;
}

// A snapshot of document, read by the schedule reader and adopted as a download's would be.
EventData *readSnapshot(const QByteArray &document)
{
    auto *data = new EventData;
    data->adopt(ScheduleReader::read(document));
    return data;
}

} // namespace

// Times of the schedule as the terminal beside a door in Berlin shows them, across both clock
// changes of 2027 (forward on 28 March at 02:00, back on 31 October at 03:00).
class TstEventTimes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownInLocalTime_data();
    void shownInLocalTime();
    void sortedByInstant();
    void timesOfOneDocument_data();
    void timesOfOneDocument();
    void zoneChangedBetweenDocuments();
};

void TstEventTimes::initTestCase()
{
    // The expected dates spell out German day and month names, so the machine's own locale must
    // not decide them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Noon lies after the forward change, so Berlin is at UTC+2, 7200 seconds. If the zone was not
    // picked up, this fails and Qt Test skips the test functions.
    QCOMPARE(QDateTime(QDate(2027, 3, 28), QTime(12, 0)).offsetFromUtc(), 7200);
}

void TstEventTimes::shownInLocalTime_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("shownStart");
    QTest::addColumn<QString>("utcStart");
    QTest::addColumn<QString>("date");

    // 02:05 occurs twice on this day, at 00:05 and at 01:05 UTC. Only the utcStart column tells
    // the two apart.
    QTest::newRow("UTC in the repeated hour") << QByteArray("2027-10-31T01:05:00Z") << "02:05"
                                              << "2027-10-31T01:05:00Z"
                                              << "Sonntag, 31. Oktober 2027";
    // 02:30 at +01:00 is 01:30 UTC, half an hour after the change, so Berlin's clock already reads
    // 03:30.
    QTest::newRow("winter offset in summer time")
        << QByteArray("2027-03-28T02:30:00+01:00") << "03:30"
        << "2027-03-28T01:30:00Z"
        << "Sonntag, 28. März 2027";
    // 23:30 at -01:00 is 00:30 UTC on the next day. Summer time still holds then, giving 02:30 on
    // the 31st.
    QTest::newRow("offset from another day") << QByteArray("2027-10-30T23:30:00-01:00") << "02:30"
                                             << "2027-10-31T00:30:00Z"
                                             << "Sonntag, 31. Oktober 2027";
    // 02:15 never appears on a Berlin clock that day. It is expected to count with the offset
    // before the change, +01:00, which gives 01:15 UTC and shows as 03:15.
    QTest::newRow("local time in the gap") << QByteArray("2027-03-28T02:15:00") << "03:15"
                                           << "2027-03-28T01:15:00Z"
                                           << "Sonntag, 28. März 2027";
    // The first missing minute must give the same instant as 03:00, the first one after the gap.
    QTest::newRow("local time at the gap's start") << QByteArray("2027-03-28T02:00:00") << "03:00"
                                                   << "2027-03-28T01:00:00Z"
                                                   << "Sonntag, 28. März 2027";
    QTest::newRow("local time before the gap") << QByteArray("2027-03-28T01:59:00") << "01:59"
                                               << "2027-03-28T00:59:00Z"
                                               << "Sonntag, 28. März 2027";
    QTest::newRow("local time after the gap") << QByteArray("2027-03-28T03:00:00") << "03:00"
                                              << "2027-03-28T01:00:00Z"
                                              << "Sonntag, 28. März 2027";
    QTest::newRow("local time in summer") << QByteArray("2027-07-01T09:00:00") << "09:00"
                                          << "2027-07-01T07:00:00Z"
                                          << "Donnerstag, 1. Juli 2027";
}

void TstEventTimes::shownInLocalTime()
{
    QFETCH(QByteArray, start);
    QFETCH(QString, shownStart);
    QFETCH(QString, utcStart);
    QFETCH(QString, date);

    QScopedPointer<EventData> data(readSnapshot(dayWith(start, "2027-12-31T23:00:00")));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    QCOMPARE(data->eventList().size(), 1);
    const Event *event = data->eventList().first();
    QCOMPARE(event->start().toUTC().toString(Qt::ISODate), utcStart);
    QCOMPARE(event->startEndTimeStr(), shownStart + " - 23:00");
    QCOMPARE(event->startDateStr(), date);
}

// The day of the forward change keeps all its events, the one in the gap included, in the
// order of their instants.
void TstEventTimes::sortedByInstant()
{
    const QByteArray document = TestData::file("schedule/data/forward-change-day.xml");
    QScopedPointer<EventData> data(readSnapshot(document));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    QStringList shown;
    for (const Event *event : data->locationList().first()->eventList())
        shown << event->title() + " " + event->startEndTimeStr();
    QCOMPARE(shown, QStringList({"a 03:10 - 04:00", "b 03:15 - 04:00", "c 03:20 - 04:00"}));
}

void TstEventTimes::timesOfOneDocument_data()
{
    QTest::addColumn<QByteArrayList>("starts");
    QTest::addColumn<QStringList>("utcStarts");

    QTest::newRow("the same times again, in another order")
        << QByteArrayList{"2027-07-01T09:00:00", "2027-03-28T02:15:00", "2027-07-01T09:00:00Z",
                          "2027-03-28T02:15:00", "2027-07-01T09:00:00", "2027-07-01T09:00:00Z"}
        << QStringList{"2027-07-01T07:00:00Z", "2027-03-28T01:15:00Z", "2027-07-01T09:00:00Z",
                       "2027-03-28T01:15:00Z", "2027-07-01T07:00:00Z", "2027-07-01T09:00:00Z"};
    QTest::newRow("one wall time in the repeated hour, three ways")
        << QByteArrayList{"2027-10-31T02:30:00+02:00", "2027-10-31T02:30:00+01:00",
                          "2027-10-31T02:30:00Z", "2027-10-31T02:30:00+02:00"}
        << QStringList{"2027-10-31T00:30:00Z", "2027-10-31T01:30:00Z", "2027-10-31T02:30:00Z",
                       "2027-10-31T00:30:00Z"};

    // A minute apart over four days, both clock changes of the spring included.
    QByteArrayList manyStarts;
    QStringList manyUtc;
    const QDateTime first(QDate(2027, 3, 26), QTime(0, 0), Qt::UTC);
    for (int minute = 0; minute < 6000; ++minute) {
        const QDateTime utc = first.addSecs(60 * minute);
        manyStarts << utc.toString(Qt::ISODate).toLatin1();
        manyUtc << utc.toString(Qt::ISODate);
    }
    manyStarts << "2027-03-28T02:15:00";
    manyUtc << "2027-03-28T01:15:00Z";
    QTest::newRow("more distinct times than a read remembers") << manyStarts << manyUtc;
}

// A document names the same times many times; each event still gets the instant its own text
// names.
void TstEventTimes::timesOfOneDocument()
{
    QFETCH(QByteArrayList, starts);
    QFETCH(QStringList, utcStarts);

    QScopedPointer<EventData> data(readSnapshot(dayWithStarts(starts)));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    QCOMPARE(::utcStarts(*data), utcStarts);
}

// The terminal moved to another zone between two downloads: the next document is read in the
// new one.
void TstEventTimes::zoneChangedBetweenDocuments()
{
    const QByteArray document = dayWithStarts({"2027-07-01T09:00:00"});
    QScopedPointer<EventData> berlin(readSnapshot(document));
    QCOMPARE(utcStarts(*berlin), QStringList{"2027-07-01T07:00:00Z"});
    // A local time follows the zone of the moment it is looked at, so the instant is taken
    // while the other zone holds.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    QScopedPointer<EventData> tokyo(readSnapshot(document));
    const QStringList tokyoStarts = utcStarts(*tokyo);
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    QCOMPARE(tokyoStarts, QStringList{"2027-07-01T00:00:00Z"});
}

int main(int argc, char **argv)
{
    // The zone is the test's own, set before Qt reads it.
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the changed TZ.
    tzset();
    QCoreApplication app(argc, argv);
    TstEventTimes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_eventtimes.moc"
