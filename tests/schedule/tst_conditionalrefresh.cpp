#include "app/hvapi.h"
#include "base/config.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulefeed.h"
#include "schedule/schedulestore.h"
#include "testdata.h"
#include "testhttpserver.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString Path = QStringLiteral("/day");

QByteArray scheduleWithRoom(const QByteArray &name)
{
    return "<schedule><locations><location id=\"3\" displayOrder=\"1\"><shortName>R</shortName>"
           "<name>" +
           name + "</name></location></locations></schedule>";
}

// The schedule service: one version of the day at a time, answered with 304 to a request whose
// conditions name that version.
struct Service
{
    QByteArray etag;
    QByteArray lastModified;
    QByteArray document;

    TestHttpResponse answer(const TestHttpRequest &request) const
    {
        const bool sameTag = !etag.isEmpty() && request.header("If-None-Match") == etag;
        const bool sameTime =
            !lastModified.isEmpty() && request.header("If-Modified-Since") == lastModified;
        if (sameTag || sameTime)
            return TestHttpResponse::text(QByteArray(), 304);
        TestHttpResponse response = TestHttpResponse::text(document);
        if (!etag.isEmpty())
            response.headers.append({"ETag", etag});
        if (!lastModified.isEmpty())
            response.headers.append({"Last-Modified", lastModified});
        return response;
    }
};

} // namespace

// Refreshes ask the schedule service on condition of the last good answer, and a 304 keeps
// the snapshot on screen as it is.
class TstConditionalRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void notModifiedKeepsTheSnapshot_data();
    void notModifiedKeepsTheSnapshot();
    void failedSnapshotAsksWithoutCondition();

private:
    EventData *refreshAndWait(HVAPI &api);

    TestHttpServer server;
    Service service;
};

void TstConditionalRefresh::initTestCase()
{
    qRegisterMetaType<EventData *>();
    QVERIFY(server.isListening());
    Config::instance()->setEventDataUrlTemplate("'" + server.url(Path).toString() + "'");
    Config::instance()->setKalendoLocationId(3);
    server.setHandler([this](const TestHttpRequest &request) { return service.answer(request); });
    // The process-wide API object downloads only when asked to; such a download is over before
    // the tests count requests.
    service = {QByteArray(), QByteArray(), scheduleWithRoom("Global")};
    HVAPI::instance()->refreshEventData();
    QSignalSpy read(HVAPI::instance()->eventData(), &EventData::readEventDataFinished);
    QVERIFY(read.wait(10000));
}

// No copy on disk takes the place of a failed snapshot here.
void TstConditionalRefresh::init()
{
    QVERIFY(QDir(ScheduleStore::directory()).removeRecursively());
}

// Starts a refresh and waits until its snapshot has been read; returns the current snapshot.
EventData *TstConditionalRefresh::refreshAndWait(HVAPI &api)
{
    const int before = server.requestCount();
    QPointer<EventData> pending;
    const QList<EventData *> known = api.schedule()->findChildren<EventData *>();
    api.refreshEventData();
    for (EventData *d : api.schedule()->findChildren<EventData *>()) {
        if (!known.contains(d))
            pending = d;
    }
    if (!pending)
        return nullptr;
    bool done = false;
    connect(pending, &EventData::readEventDataFinished, this, [&done] { done = true; });
    if (!QTest::qWaitFor([&done] { return done; }, 10000) || server.requestCount() != before + 1)
        return nullptr;
    return api.eventData();
}

void TstConditionalRefresh::notModifiedKeepsTheSnapshot_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");

    QTest::newRow("entity tag") << QByteArray("\"v1\"") << QByteArray();
    QTest::newRow("modification time")
        << QByteArray() << QByteArray("Mon, 06 Sep 2027 07:42:00 GMT");
    QTest::newRow("both") << QByteArray("W/\"v1\"") << QByteArray("Mon, 06 Sep 2027 07:42:00 GMT");
}

void TstConditionalRefresh::notModifiedKeepsTheSnapshot()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    service = {etag, lastModified, scheduleWithRoom("First")};
    server.clearRequests();

    ScheduleFeed feed;
    HVAPI api(&feed);
    QSignalSpy changed(&api, &HVAPI::eventDataChanged);
    api.refreshEventData();
    EventData *first = api.eventData();
    QSignalSpy firstRead(first, &EventData::readEventDataFinished);
    QVERIFY(firstRead.wait(10000));
    QCOMPARE(first->locationList().first()->name(), QStringLiteral("First"));
    QVERIFY(!server.lastRequest().hasHeader("If-None-Match"));
    QVERIFY(!server.lastRequest().hasHeader("If-Modified-Since"));
    const QDateTime firstFetch = first->fetchedAt();
    QVERIFY(firstFetch.isValid());

    QSignalSpy renewed(first, &EventData::fetchedAtChanged);
    QCOMPARE(refreshAndWait(api), first);
    const TestHttpRequest asked = server.lastRequest();
    QCOMPARE(asked.header("If-None-Match"), etag);
    QCOMPARE(asked.header("If-Modified-Since"), lastModified);
    QCOMPARE(asked.hasHeader("If-None-Match"), !etag.isEmpty());
    QCOMPARE(asked.hasHeader("If-Modified-Since"), !lastModified.isEmpty());
    // The snapshot is the same object with the same objects; only its age is new.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(first->locationList().first()->name(), QStringLiteral("First"));
    QCOMPARE(renewed.count(), 1);
    QVERIFY(first->fetchedAt() >= firstFetch);
    QVERIFY(!first->error());

    // A new version is downloaded, replaces the snapshot and is the condition from then on.
    service = {etag.isEmpty() ? QByteArray() : QByteArray("\"v2\""),
               lastModified.isEmpty() ? QByteArray() : QByteArray("Mon, 06 Sep 2027 08:00:00 GMT"),
               scheduleWithRoom("Second")};
    EventData *second = refreshAndWait(api);
    QVERIFY(second && second != first);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(second->locationList().first()->name(), QStringLiteral("Second"));
    QCOMPARE(refreshAndWait(api), second);
    QCOMPARE(server.lastRequest().header("If-None-Match"), service.etag);
    QCOMPARE(server.lastRequest().header("If-Modified-Since"), service.lastModified);
}

// A snapshot that failed to read has nothing the server could confirm.
void TstConditionalRefresh::failedSnapshotAsksWithoutCondition()
{
    service = {"\"broken\"", "Mon, 06 Sep 2027 07:42:00 GMT",
               TestData::file("schedule/data/unclosed-locations.xml")};
    ScheduleFeed feed;
    HVAPI api(&feed);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error reading event data: \\(4\\)"));
    api.refreshEventData();
    EventData *first = api.eventData();
    QSignalSpy firstRead(first, &EventData::readEventDataFinished);
    QVERIFY(firstRead.wait(10000));
    QVERIFY(first->error());

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error reading event data: \\(4\\)"));
    QCOMPARE(refreshAndWait(api), first);
    QVERIFY(!server.lastRequest().hasHeader("If-None-Match"));
    QVERIFY(!server.lastRequest().hasHeader("If-Modified-Since"));
}

QTEST_GUILESS_MAIN(TstConditionalRefresh)
#include "tst_conditionalrefresh.moc"
