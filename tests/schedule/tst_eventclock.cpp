#include "schedule/event.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulereader.h"

#include <QDateTime>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Keeps the milliseconds: cut to whole seconds, the start could lie up to 999 ms earlier and the
// first event could already be running at the opening checks.
QByteArray stamp(const QDateTime &t)
{
    return t.toString(Qt::ISODateWithMs).toUtf8();
}

QByteArray eventXml(int id, const QDateTime &start, const QDateTime &end)
{
    return "<event id=\"" + QByteArray::number(id) + "\"><title>E" + QByteArray::number(id) +
           "</title><start>" + stamp(start) + "</start><end>" + stamp(end) +
           "</end><locationId>1</locationId></event>";
}

// A snapshot of document, read by the schedule reader and adopted as a download's would be.
EventData *readSnapshot(const QByteArray &document)
{
    auto *data = new EventData;
    data->adopt(ScheduleReader::read(document));
    return data;
}

} // namespace

// The room's current and next event change when one of its events starts or ends, also when
// no new schedule arrives in between.
class TstEventClock : public QObject
{
    Q_OBJECT

private slots:
    void currentAndNextFollowTheClock();
};

void TstEventClock::currentAndNextFollowTheClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime start = now.addMSecs(500);
    const QDateTime end = start.addMSecs(1500);
    QScopedPointer<EventData> data(readSnapshot(
        "<schedule><locations><location id=\"1\" displayOrder=\"1\"><shortName>R</shortName>"
        "<name>Room</name></location></locations><events>" +
        eventXml(1, start, end) + eventXml(2, now.addSecs(3600), now.addSecs(7200)) +
        "</events></schedule>"));
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    EventLocation *room = data->locationList().first();
    Event *first = data->eventList().at(0);
    Event *later = data->eventList().at(1);
    QSignalSpy current(room, &EventLocation::currentEventChanged);
    QSignalSpy next(room, &EventLocation::nextEventChanged);
    QSignalSpy events(room, &EventLocation::eventsChanged);

    QCOMPARE(room->currentEvent(), nullptr);
    QCOMPARE(room->nextEvent(), first);

    QVERIFY(current.wait(5000));
    QVERIFY(QDateTime::currentDateTime() >= start);
    QCOMPARE(room->currentEvent(), first);
    QCOMPARE(next.count(), 1);
    QCOMPARE(room->nextEvent(), later);

    QVERIFY(current.wait(5000));
    QVERIFY(QDateTime::currentDateTime() > end);
    QCOMPARE(room->currentEvent(), nullptr);
    QCOMPARE(room->nextEvent(), later);
    QCOMPARE(next.count(), 1);
    // The list itself stays as it is, so the views keep their scroll positions.
    QCOMPARE(events.count(), 0);
}

QTEST_GUILESS_MAIN(TstEventClock)
#include "tst_eventclock.moc"
