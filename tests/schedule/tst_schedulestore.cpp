/*
 * Calls keep() and load() of the store directly and looks at the files they leave, with neither a
 * window nor a server. init() removes the directory, so a case starts empty and can count files.
 */
#include "schedule/eventdata.h"
#include "schedule/schedulestore.h"

#include <QDir>
#include <QtTest>

// The files behind the kept schedule: one day per room, bounded like a download.
class TstScheduleStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepingADayRemovesTheRoomsOtherDays();
    void documentBeyondTheCapIsNotKept();

private:
    static ScheduleStore::Kept kept(const QByteArray &document);
};

void TstScheduleStore::init()
{
    QVERIFY(QDir(ScheduleStore::directory()).removeRecursively());
}

ScheduleStore::Kept TstScheduleStore::kept(const QByteArray &document)
{
    ScheduleStore::Kept k;
    k.url = QUrl(QStringLiteral("http://127.0.0.1:1/day"));
    k.etag = "\"e\"";
    k.fetchedAt = QDateTime::currentDateTime();
    k.document = document;
    return k;
}

void TstScheduleStore::keepingADayRemovesTheRoomsOtherDays()
{
    const QDate monday(2027, 3, 29);
    QVERIFY(ScheduleStore::keep(1, monday, kept("<schedule>1 monday</schedule>")));
    // Room 12 begins with the digit of room 1, so its day would be lost if the clean-up for room 1
    // went by a bare prefix.
    QVERIFY(ScheduleStore::keep(12, monday, kept("<schedule>12 monday</schedule>")));
    // This removes room 1's Monday. Room 1's Tuesday and room 12's Monday remain, at two files
    // each the four counted below.
    QVERIFY(ScheduleStore::keep(1, monday.addDays(1), kept("<schedule>1 tuesday</schedule>")));

    QVERIFY(ScheduleStore::load(1, monday).isEmpty());
    QCOMPARE(ScheduleStore::load(1, monday.addDays(1)).document,
             QByteArray("<schedule>1 tuesday</schedule>"));
    QCOMPARE(ScheduleStore::load(1, monday.addDays(1)).etag, QByteArray("\"e\""));
    QCOMPARE(ScheduleStore::load(12, monday).document,
             QByteArray("<schedule>12 monday</schedule>"));
    // Two files per kept day, nothing half written left behind.
    QCOMPARE(QDir(ScheduleStore::directory())
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
             4);
}

void TstScheduleStore::documentBeyondTheCapIsNotKept()
{
    const QDate day(2027, 10, 31);
    // A small day is kept first, to show that the refusal of a document one byte over the limit
    // leaves the earlier copy in place.
    QVERIFY(ScheduleStore::keep(1, day, kept("<schedule/>")));
    QVERIFY(!ScheduleStore::keep(1, day, kept(QByteArray(EventData::MaxDocumentSize + 1, ' '))));
    QCOMPARE(ScheduleStore::load(1, day).document, QByteArray("<schedule/>"));
}

QTEST_GUILESS_MAIN(TstScheduleStore)
#include "tst_schedulestore.moc"
