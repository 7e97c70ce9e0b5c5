#include "app/config.h"
#include "app/hvapi.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "testhttpserver.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString schedulePath = QStringLiteral("/schedule");

QByteArray scheduleWithRoom(const QByteArray &name)
{
    return "<schedule><locations><location id=\"3\" displayOrder=\"1\"><shortName>R</shortName>"
           "<name>" +
           name + "</name></location></locations></schedule>";
}

} // namespace

// The API object keeps the first snapshot whatever becomes of it, and afterwards swaps in only
// snapshots that were read without error.
class TstHvapiSchedule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void snapshotsAreSwappedOnlyWhenGood();

private:
    EventData *startRefresh(HVAPI *api);

    TestHttpServer server;
};

void TstHvapiSchedule::initTestCase()
{
    qRegisterMetaType<EventData *>();
    qRegisterMetaType<EventLocation *>();
    QVERIFY(server.isListening());
    Config::instance()->setEventDataUrlTemplate("'" + server.url(schedulePath).toString() + "'");
    Config::instance()->setKalendoLocationId(3);
}

// The snapshot that refreshEventData has just made, found among the API object's children.
EventData *TstHvapiSchedule::startRefresh(HVAPI *api)
{
    const QList<EventData *> before = api->findChildren<EventData *>();
    api->refreshEventData();
    for (EventData *d : api->findChildren<EventData *>()) {
        if (!before.contains(d))
            return d;
    }
    return nullptr;
}

void TstHvapiSchedule::snapshotsAreSwappedOnlyWhenGood()
{
    HVAPI *api = HVAPI::instance();
    // Raw pointers: the announced snapshots may be deleted by the time they are compared.
    QList<EventData *> changed;
    connect(api, &HVAPI::eventDataChanged, this, [&](EventData *d) { changed << d; });
    QSignalSpy locationChanged(Config::instance(), &Config::locationChanged);
    const QRegularExpression failure("^failed to fetch eventdata: \\(401\\) ");

    // A failed first snapshot is current from the start and stays so, with its error.
    server.enqueue(schedulePath, TestHttpResponse::text("broken", 500));
    QTest::ignoreMessage(QtCriticalMsg, failure);
    QPointer<EventData> first = api->eventData();
    QVERIFY(first);
    QSignalSpy firstFinished(first.data(), &EventData::readEventDataFinished);
    QVERIFY(firstFinished.wait());
    QCOMPARE(api->eventData(), first.data());
    QVERIFY(first->error());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(locationChanged.count(), 1);
    QCOMPARE(server.requestCount(), 1);

    // A good one replaces it and announces itself; the failed first one goes.
    server.enqueue(schedulePath, TestHttpResponse::text(scheduleWithRoom("Good")));
    QPointer<EventData> good = startRefresh(api);
    QVERIFY(good);
    QCOMPARE(api->eventData(), first.data());
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.first(), good.data());
    QCOMPARE(api->eventData(), good.data());
    QTRY_VERIFY(first.isNull());
    QCOMPARE(locationChanged.count(), 2);
    QCOMPARE(Config::instance()->kalendoLocation()->name(), QStringLiteral("Good"));

    // A failed later one is discarded without a signal; the good one stays.
    server.enqueue(schedulePath, TestHttpResponse::text("broken", 500));
    QTest::ignoreMessage(QtCriticalMsg, failure);
    QPointer<EventData> failed = startRefresh(api);
    QVERIFY(failed);
    QTRY_VERIFY(failed.isNull());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(api->eventData(), good.data());
    QVERIFY(!good->error());
    QCOMPARE(Config::instance()->kalendoLocation()->name(), QStringLiteral("Good"));

    // Two refreshes in flight are taken in the order in which they complete.
    TestHttpResponse slow = TestHttpResponse::text(scheduleWithRoom("Slow"));
    slow.delayMs = 300;
    server.enqueue(schedulePath, slow);
    server.enqueue(schedulePath, TestHttpResponse::text(scheduleWithRoom("Fast")));
    QPointer<EventData> slowData = startRefresh(api);
    QVERIFY(server.waitForRequests(server.requestCount() + 1));
    QPointer<EventData> fastData = startRefresh(api);
    const EventData *const fast = fastData.data();
    QTRY_COMPARE(changed.count(), 3);
    QCOMPARE(changed.at(1), fast);
    QCOMPARE(changed.at(2), slowData.data());
    QTRY_VERIFY(good.isNull() && fastData.isNull());
    QCOMPARE(api->eventData(), slowData.data());
}

QTEST_GUILESS_MAIN(TstHvapiSchedule)
#include "tst_hvapi_schedule.moc"
