#include "app/hvapi.h"
#include "base/config.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulefeed.h"
#include "testhttpserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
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
// snapshots that were read without error, newest request first.
class TstHvapiSchedule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void snapshotsAreSwappedOnlyWhenGood();
    void oneDownloadInFlight();
    void endedSnapshotIsNeverAdopted();
    void readingStartsNoDownload();
    void kalendoLocationIsNullWithoutMatchingLocation();
    void kalendoLocationFollowsNewSchedule();
    void roomFollowsTheSetting_data();
    void roomFollowsTheSetting();

private:
    static EventData *startRefresh(HVAPI *api);
    static QString roomName(const ScheduleFeed *feed);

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

// The snapshot that refreshEventData has just made, found among the feed's children.
EventData *TstHvapiSchedule::startRefresh(HVAPI *api)
{
    const QList<EventData *> before = api->schedule()->findChildren<EventData *>();
    api->refreshEventData();
    for (EventData *d : api->schedule()->findChildren<EventData *>()) {
        if (!before.contains(d))
            return d;
    }
    return nullptr;
}

QString TstHvapiSchedule::roomName(const ScheduleFeed *feed)
{
    const EventLocation *room = feed->kalendoLocation();
    return room ? room->name() : QString();
}

void TstHvapiSchedule::snapshotsAreSwappedOnlyWhenGood()
{
    HVAPI *api = HVAPI::instance();
    // Raw pointers: the announced snapshots may be deleted by the time they are compared.
    QList<EventData *> changed;
    connect(api, &HVAPI::eventDataChanged, this, [&](EventData *d) { changed << d; });
    QSignalSpy locationChanged(api->schedule(), &ScheduleFeed::locationChanged);
    const QRegularExpression failure("^failed to fetch eventdata: \\(401\\) ");

    // A failed first snapshot is current from the start and stays so, with its error.
    server.enqueue(schedulePath, TestHttpResponse::text("broken", 500));
    QTest::ignoreMessage(QtCriticalMsg, failure);
    api->refreshEventData();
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
    QCOMPARE(roomName(api->schedule()), QStringLiteral("Good"));

    // A failed later one is discarded without a signal; the good one stays.
    server.enqueue(schedulePath, TestHttpResponse::text("broken", 500));
    QTest::ignoreMessage(QtCriticalMsg, failure);
    QPointer<EventData> failed = startRefresh(api);
    QVERIFY(failed);
    QTRY_VERIFY(failed.isNull());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(api->eventData(), good.data());
    QVERIFY(!good->error());
    QCOMPARE(roomName(api->schedule()), QStringLiteral("Good"));

    // A newer refresh ends the one still running: a slow older schedule can never replace
    // the newer one.
    TestHttpResponse slow = TestHttpResponse::text(scheduleWithRoom("Slow"));
    slow.delayMs = 300;
    server.enqueue(schedulePath, slow);
    server.enqueue(schedulePath, TestHttpResponse::text(scheduleWithRoom("Fast")));
    QPointer<EventData> slowData = startRefresh(api);
    QVERIFY(server.waitForRequests(server.requestCount() + 1));
    QPointer<EventData> fastData = startRefresh(api);
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1), fastData.data());
    QTRY_VERIFY(good.isNull() && slowData.isNull());
    // The slow answer (300 ms) comes in meanwhile and changes nothing.
    QTest::qWait(600);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(api->eventData(), fastData.data());
    QCOMPARE(roomName(api->schedule()), QStringLiteral("Fast"));
}

// Refreshes against a service that never answers: one download at a time, whatever the count.
void TstHvapiSchedule::oneDownloadInFlight()
{
    TestHttpResponse never;
    never.delayMs = -1;
    server.setResponse(schedulePath, never);
    ScheduleFeed feed;
    HVAPI api(&feed);
    api.refreshEventData();
    QPointer<EventData> first = api.eventData();
    QList<EventData *> changed;
    connect(&api, &HVAPI::eventDataChanged, this, [&](EventData *d) { changed << d; });
    const int before = server.requestCount();
    for (int i = 0; i < 10; ++i)
        api.refreshEventData();
    QTRY_VERIFY(server.requestCount() > before);
    QTRY_COMPARE(feed.findChildren<EventData *>().size(), 1);
    QCOMPARE(feed.findChildren<QNetworkReply *>().size(), 1);

    // The first snapshot was still empty, so each newer one took its place at once.
    QVERIFY(first.isNull());
    QCOMPARE(changed.size(), 10);
    QCOMPARE(api.eventData(), changed.last());
    QCOMPARE(feed.findChild<EventData *>(), api.eventData());
}

// The ended snapshot's read has already been handed over, but not yet delivered, when the
// newer refresh comes.
void TstHvapiSchedule::endedSnapshotIsNeverAdopted()
{
    server.setResponse(schedulePath, TestHttpResponse::text(scheduleWithRoom("Old")));
    ScheduleFeed feed;
    HVAPI api(&feed);
    api.refreshEventData();
    QPointer<EventData> first = api.eventData();
    QVERIFY(first);
    QSignalSpy firstRead(first.data(), &EventData::readEventDataFinished);
    QVERIFY(firstRead.wait());
    QList<EventData *> changed;
    connect(&api, &HVAPI::eventDataChanged, this, [&](EventData *d) { changed << d; });

    QPointer<EventData> ended = startRefresh(&api);
    QVERIFY(ended);
    auto *nam = ended->findChild<QNetworkAccessManager *>();
    QVERIFY(nam);
    TestHttpResponse newer = TestHttpResponse::text(scheduleWithRoom("New"));
    newer.delayMs = 300;
    QPointer<EventData> latest;
    connect(nam, &QNetworkAccessManager::finished, this, [&] {
        // The read runs meanwhile and hands its result over.
        QThread::msleep(300);
        server.setResponse(schedulePath, newer);
        latest = startRefresh(&api);
    });
    // An event loop of its own, as the application runs one: it takes posted events in order,
    // where the test library's waiting would hurry deletions ahead.
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(latest);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first(), latest.data());
    QVERIFY(ended.isNull());
    QCOMPARE(api.eventData()->locationList().first()->name(), QStringLiteral("New"));
}

// Views bind to the snapshot and the room; reading them is never what starts a download.
void TstHvapiSchedule::readingStartsNoDownload()
{
    ScheduleFeed feed;
    HVAPI api(&feed);
    QCOMPARE(api.eventData(), nullptr);
    QCOMPARE(feed.kalendoLocation(), nullptr);
    QCOMPARE(feed.eventData(), nullptr);
    QVERIFY(feed.findChildren<EventData *>().isEmpty());
    QVERIFY(feed.findChildren<QNetworkReply *>().isEmpty());
}

void TstHvapiSchedule::kalendoLocationIsNullWithoutMatchingLocation()
{
    server.setResponse(schedulePath, TestHttpResponse::text(scheduleWithRoom("Three")));
    Config::instance()->setKalendoLocationId(7);
    ScheduleFeed feed;
    QSignalSpy located(&feed, &ScheduleFeed::locationChanged);
    const int before = server.requestCount();
    feed.refresh();
    QVERIFY(located.wait());
    QCOMPARE(located.count(), 1);
    QCOMPARE(located.first().first().value<EventLocation *>(), nullptr);
    QCOMPARE(feed.kalendoLocation(), nullptr);
    QVERIFY(server.waitForRequests(before + 1));
    QCOMPARE(server.requestCount(), before + 1);
    QCOMPARE(server.lastRequest().path(), schedulePath);
    Config::instance()->setKalendoLocationId(3);
}

// A finished schedule read announces the room again, now found among the new locations.
void TstHvapiSchedule::kalendoLocationFollowsNewSchedule()
{
    server.setResponse(
        schedulePath,
        TestHttpResponse::text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedule><locations>"
                               "<location id=\"3\" displayOrder=\"1\"><shortName>A</shortName>"
                               "<name>Aula</name></location>"
                               "<location id=\"7\" displayOrder=\"2\"><shortName>H7</shortName>"
                               "<name>Hörsaal 7</name></location>"
                               "</locations></schedule>"));
    Config::instance()->setKalendoLocationId(7);
    ScheduleFeed feed;
    QSignalSpy located(&feed, &ScheduleFeed::locationChanged);
    feed.refresh();
    // Looked up while the snapshot is still empty: that must not hide the rooms it gets.
    QCOMPARE(feed.kalendoLocation(), nullptr);
    QVERIFY(located.wait());
    auto *location = located.first().first().value<EventLocation *>();
    QVERIFY(location);
    QCOMPARE(location->id(), 7);
    QCOMPARE(location->name(), QString("Hörsaal 7"));
    QCOMPARE(feed.kalendoLocation(), location);
    Config::instance()->setKalendoLocationId(3);
}

void TstHvapiSchedule::roomFollowsTheSetting_data()
{
    QTest::addColumn<bool>("fromPortal");

    QTest::newRow("setter") << false;
    QTest::newRow("portal") << true;
}

// Another room of the same snapshot is announced at once, without a new download.
void TstHvapiSchedule::roomFollowsTheSetting()
{
    QFETCH(bool, fromPortal);
    server.setResponse(
        schedulePath,
        TestHttpResponse::text("<schedule><locations>"
                               "<location id=\"3\" displayOrder=\"1\"><shortName>A</shortName>"
                               "<name>Aula</name></location>"
                               "<location id=\"7\" displayOrder=\"2\"><shortName>H7</shortName>"
                               "<name>Hörsaal 7</name></location>"
                               "</locations></schedule>"));
    Config *config = Config::instance();
    config->setKalendoLocationId(3);
    ScheduleFeed feed;
    QSignalSpy located(&feed, &ScheduleFeed::locationChanged);
    feed.refresh();
    QVERIFY(located.wait());
    QCOMPARE(roomName(&feed), QStringLiteral("Aula"));
    const int requests = server.requestCount();

    if (fromPortal)
        config->applyConfiguration(QJsonDocument::fromJson(R"({"kalendoLocationId": 7})"));
    else
        config->setKalendoLocationId(7);
    QCOMPARE(located.count(), 2);
    QCOMPARE(located.last().first().value<EventLocation *>()->name(), QString("Hörsaal 7"));
    QCOMPARE(roomName(&feed), QString("Hörsaal 7"));

    // A configuration that leaves the room as it is announces nothing.
    QSignalSpy configChanged(config, &Config::configChanged);
    const QJsonObject otherNumber{{"locationId", config->locationId() + 1}};
    config->applyConfiguration(QJsonDocument(otherNumber));
    QCOMPARE(configChanged.count(), 1);
    QCOMPARE(located.count(), 2);
    QCOMPARE(server.requestCount(), requests);
    config->setKalendoLocationId(3);
}

QTEST_GUILESS_MAIN(TstHvapiSchedule)
#include "tst_hvapi_schedule.moc"
