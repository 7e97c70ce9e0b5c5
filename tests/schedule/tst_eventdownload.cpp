/*
 * Runs ScheduleDownload::start against a local TestHttpServer and watches the EventData it fills.
 * initTestCase points the process-wide Config at the server; each test then sets the response for
 * that path before it starts a download. The spies for readEventDataFinished are attached after
 * start, so the tests rely on the signal coming from the event loop and not from within start.
 */
#include "base/config.h"
#include "schedule/event.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/scheduledownload.h"
#include "shorttimeout.h"
#include "testhttpserver.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

const QString path = QStringLiteral("/schedule");

// Set by recordThread in the thread that logs the warning; the test reads it once the download has
// finished.
QThread *unexpectedElementThread = nullptr;
QtMessageHandler testHandler = nullptr;

// Qt calls a message handler in the thread that logs, which shows where the document is being
// read.
void recordThread(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Event data: ignoring unexpected element")))
        unexpectedElementThread = QThread::currentThread();
    // Passed on to the handler that was installed before, because QTest needs to see the message
    // to tick off its ignoreMessage entry.
    testHandler(type, context, text);
}

// A day of a few megabytes: long enough to read that a read in the interface thread would be
// felt.
QByteArray largeSchedule(int events)
{
    // The unexpected element makes the reader log a warning, which recordThread uses to find the
    // reading thread.
    QByteArray xml = "<schedule><locations><location id=\"1\" displayOrder=\"1\"><shortName>R"
                     "</shortName><name>Room</name><unexpected/></location></locations><events>";
    for (int i = 1; i <= events; ++i)
        xml += "<event id=\"" + QByteArray::number(i) +
               "\"><start>2025-03-03T09:00:00</start><end>2025-03-03T10:00:00</end>"
               "<title>Lecture " +
               QByteArray::number(i) +
               "</title><locationId>1</locationId><speakers><speaker>A</speaker></speakers>"
               "<audiences><audience><id>1</id><mandatory>true</mandatory></audience>"
               "</audiences></event>";
    return xml + "</events></schedule>";
}

} // namespace

// Downloads: bounded in time, and read away from the interface thread into objects that live in
// the main thread once the snapshot has them.
class TstEventDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hangingDownloadTimesOut();
    void readOffTheInterfaceThread();
    void behindRedirect_data();
    void behindRedirect();

private:
    TestHttpServer server;
};

void TstEventDownload::initTestCase()
{
    QVERIFY(server.isListening());
    // The template is a date format, so the quotes keep the letters of the URL from being read as
    // date fields.
    Config::instance()->setEventDataUrlTemplate("'" + server.url(path).toString() + "'");
}

void TstEventDownload::hangingDownloadTimesOut()
{
    TestHttpResponse never;
    never.delayMs = -1;
    server.setResponse(path, never);
    {
        // This download is only inspected, not awaited: leaving the block destroys data and the
        // reply below it.
        EventData data;
        ScheduleDownload::start(&data);
        const QNetworkReply *reply = data.findChild<QNetworkReply *>();
        QVERIFY(reply);
        QCOMPARE(reply->request().transferTimeout(), ScheduleDownload::DefaultTransferTimeoutMs);
        QCOMPARE(ScheduleDownload::DefaultTransferTimeoutMs, 60000);
    }

    // Shortened only after the check above, which expects the regular 60000. With 300 the transfer
    // gives up well within the 10 seconds the spy waits.
    ShortTimeout shortTransfer(Timeout::ScheduleTransfer, 300);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Network error "));
    // 5 is QNetworkReply::OperationCanceledError, which Qt reports when a transfer times out.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^failed to fetch eventdata: \\(5\\) .+"));
    EventData data;
    ScheduleDownload::start(&data);
    QSignalSpy finished(&data, &EventData::readEventDataFinished);
    QVERIFY(finished.wait(10000));
    QVERIFY(data.error());
    // The manager may go a little after the finished signal, so this check lets the event loop
    // run.
    QTRY_VERIFY(data.findChildren<QNetworkAccessManager *>().isEmpty());
}

void TstEventDownload::readOffTheInterfaceThread()
{
    const int events = 20000;
    server.setResponse(path, TestHttpResponse::text(largeSchedule(events)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Event data: ignoring unexpected"));
    unexpectedElementThread = nullptr;
    testHandler = qInstallMessageHandler(recordThread);

    EventData data;

    ScheduleDownload::start(&data);
    QSignalSpy finished(&data, &EventData::readEventDataFinished);
    // Kept in a variable because a failing QVERIFY returns at once and would leave recordThread
    // installed.
    const bool read = finished.wait(30000);
    qInstallMessageHandler(testHandler);
    QVERIFY(read);
    QVERIFY2(!data.error(), qPrintable(data.errorMessage()));

    QVERIFY(unexpectedElementThread);
    QVERIFY(unexpectedElementThread != QThread::currentThread());
    // Every object is the snapshot's and lives where the views use it.
    const QList<Event *> owned = data.findChildren<Event *>();
    // findChildren searches the whole object tree below data, so equal counts mean that no event
    // was left without an owner.
    QCOMPARE(owned.size(), events);
    QCOMPARE(data.eventList().size(), events);
    for (const Event *e : owned)
        QVERIFY(e->thread() == QThread::currentThread());
    const EventLocation *room = data.locationList().first();
    QVERIFY(room->thread() == QThread::currentThread());
    QCOMPARE(room->eventList().size(), events);
    QCOMPARE(data.eventList().first()->location(), room);
}

void TstEventDownload::behindRedirect_data()
{
    QTest::addColumn<QString>("location"); // "other": the same path on another server
    QTest::addColumn<QString>("error");    // start of the error message, empty for success

    QTest::newRow("trailing slash") << path + "/" << QString();
    QTest::newRow("absolute, same origin") << "same" << QString();
    QTest::newRow("other origin") << "other"
                                  << "failed to fetch eventdata: (0) redirect to ";
}

void TstEventDownload::behindRedirect()
{
    QFETCH(QString, location);
    QFETCH(QString, error);

    // It serves the same day, so a redirect followed to it would succeed and show up in its
    // request count.
    TestHttpServer other;
    const QByteArray day = largeSchedule(3);
    other.setResponse(path + "/", TestHttpResponse::text(day));
    server.setResponse(path + "/", TestHttpResponse::text(day));
    if (location == QLatin1String("same"))
        location = server.url(path + "/").toString();
    else if (location == QLatin1String("other"))
        location = other.url(path + "/").toString();
    TestHttpResponse moved;
    moved.status = 301;
    moved.headers << qMakePair(QByteArray("Location"), location.toUtf8());
    server.setResponse(path, moved);
    if (error.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Event data: ignoring unexpected"));
    else
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^" + QRegularExpression::escape(error)));

    EventData data;

    ScheduleDownload::start(&data);
    QSignalSpy finished(&data, &EventData::readEventDataFinished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(data.error(), !error.isEmpty());
    QCOMPARE(data.eventList().size(), error.isEmpty() ? 3 : 0);
    QCOMPARE(other.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TstEventDownload)
#include "tst_eventdownload.moc"
