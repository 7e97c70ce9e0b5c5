#include "app/hvapi.h"
#include "base/config.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "shell/startup.h"
#include "shownitems.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTranslator>
#include <QtTest>

// The lecture-room view moves an event from "Next" to "Now" when it starts, and away when it
// ends, without a new download in between.
class TstLectureRoomClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void viewFollowsTheClock();

private:
    TestHttpServer server;
    QTranslator translator;
};

void TstLectureRoomClock::initTestCase()
{
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    QVERIFY(WindowTest::startUp(translator));
    QVERIFY(server.isListening());
    config->setEventDataUrlTemplate("'" + server.url("/schedule").toString() + "'");
    config->setKalendoLocationId(3);
    config->setDefaultView(Config::KalendoView);
    // The largest refresh grid, so that no periodic download falls into the test.
    config->setRefreshInterval(86400);
}

void TstLectureRoomClock::viewFollowsTheClock()
{
    // Room for a loaded machine to bring the window up before the event starts.
    const QDateTime start = QDateTime::currentDateTime().addMSecs(5000);
    const QDateTime end = start.addMSecs(2000);
    server.setResponse(
        "/schedule",
        TestHttpResponse::text(
            "<schedule><locations><location id=\"3\" displayOrder=\"1\"><shortName>R</shortName>"
            "<name>Room</name></location></locations><events><event id=\"1\"><title>Lecture"
            "</title><start>" +
            start.toString(Qt::ISODateWithMs).toUtf8() + "</start><end>" +
            end.toString(Qt::ISODateWithMs).toUtf8() +
            "</end><locationId>3</locationId></event></events></schedule>"));
    QuickWindow window;
    QVERIFY(WindowTest::showAt(window, QSize(1920, 1200)));
    QQuickItem *view = window.contentItem();
    const QString nothingNow = QStringLiteral("Im Augenblick keine Veranstaltung.");
    const QString nothingNext = QStringLiteral("In nächster Zeit keine Veranstaltungen.");
    QTRY_VERIFY(HVAPI::instance()->schedule()->kalendoLocation());
    QTRY_VERIFY(showsText(view, nothingNow));
    QVERIFY2(QDateTime::currentDateTime() < start, "the event started before the view was up");
    QVERIFY(!showsText(view, nothingNext));
    const int downloads = server.requestCount();

    QTRY_VERIFY_WITH_TIMEOUT(!showsText(view, nothingNow), 10000);
    QVERIFY(QDateTime::currentDateTime() >= start);
    QVERIFY(showsText(view, nothingNext));
    QTRY_VERIFY_WITH_TIMEOUT(showsText(view, nothingNow), 10000);
    QVERIFY(QDateTime::currentDateTime() > end);
    QCOMPARE(server.requestCount(), downloads);
}

int main(int argc, char **argv)
{
    return WindowTest::run<TstLectureRoomClock>(argc, argv);
}
#include "tst_lectureroomclock.moc"
