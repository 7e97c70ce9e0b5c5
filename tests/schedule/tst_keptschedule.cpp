/*
 * Runs the terminal's window against a local test server and checks what becomes of the schedule
 * copy that ScheduleStore keeps on disk. A test lets one window download and keep a day, changes
 * the copy or the server's answer, and then opens a new window on a new API object as a restart.
 * Results are read from the texts on screen, from the EventData held by HVAPI and from the stored
 * copy. The copy must be on disk before the first window closes, and the answer must be set before
 * a window asks. Server, Config and store directory are shared, so init() empties the store and
 * cleanup() resets handler and room.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "schedule/eventdata.h"
#include "schedule/schedulestore.h"
#include "shell/startup.h"
#include "shownitems.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

const QString Path = QStringLiteral("/day");
// Must equal the id 3 written out in dayOf(), or the window finds no room in that document.
const qlonglong Room = 3;

// A day of the room with one event that lasts all day, so that it is on now whenever the test
// runs.
QByteArray dayOf(const QByteArray &roomName, const QByteArray &title)
{
    // Start and end use the same date string, so the event runs from 00:00:00 to 23:59:59 of
    // today. Name and title go into the XML unescaped and must not contain markup characters.
    const QByteArray day = QDate::currentDate().toString(Qt::ISODate).toLatin1();
    return "<schedule><locations><location id=\"3\" displayOrder=\"1\"><shortName>R</shortName>"
           "<name>" +
           roomName + "</name></location></locations><events><event id=\"1\"><title>" + title +
           "</title><locationId>3</locationId><start>" + day + "T00:00:00</start><end>" + day +
           "T23:59:59</end></event></events></schedule>";
}

// Two rooms of the same document: the terminal shows one of them.
QByteArray dayOfTwoRooms()
{
    const QByteArray day = QDate::currentDate().toString(Qt::ISODate).toLatin1();
    auto room = [](const QByteArray &id, const QByteArray &name) {
        return "<location id=\"" + id + "\" displayOrder=\"1\"><shortName>R" + id +
               "</shortName><name>" + name + "</name></location>";
    };
    // The room id ties an event to its room: event 1 to room 3, event 2 to room 5. The titles
    // differ, so the title on screen tells whose day is shown.
    auto event = [&day](const QByteArray &id, const QByteArray &room, const QByteArray &title) {
        return "<event id=\"" + id + "\"><title>" + title + "</title><locationId>" + room +
               "</locationId><start>" + day + "T00:00:00</start><end>" + day +
               "T23:59:59</end></event>";
    };
    return "<schedule><locations>" + room("3", "Hörsaal Drei") + room("5", "Hörsaal Fünf") +
           "</locations><events>" + event("1", "3", "Verteilte Systeme") +
           event("2", "5", "Rechnernetze") + "</events></schedule>";
}

// The copy of today's schedule of the address the terminal asks.
ScheduleStore::Kept keptToday()
{
    // The lookup goes by address and day and takes no room, so it finds the same copy before and
    // after a change of room.
    return ScheduleStore::load(Config::instance()->eventDataUrl(), QDate::currentDate());
}

// The quotation marks are part of an HTTP entity tag, so callers pass them along, and the stored
// tag is compared with them too.
TestHttpResponse withTag(const QByteArray &document, const QByteArray &etag)
{
    TestHttpResponse response = TestHttpResponse::text(document);
    response.headers.append({"ETag", etag});
    return response;
}

} // namespace

// The schedule on disk through restarts of the terminal's window: shown while the server is
// away, with the time it is from, replaced once the server is back, never shown when damaged.
class TstKeptSchedule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void restartWithoutServerShowsTheKeptDay();
    void damagedCopyIsRefusedAndDeleted_data();
    void damagedCopyIsRefusedAndDeleted();
    void roomChangedDuringTheDay_data();
    void roomChangedDuringTheDay();

private:
    void openWindow();
    void downloadAndKeep(const QByteArray &document);
    void ageKeptCopy();
    void restartWithoutServer();
    void answerNotModified(const QByteArray &etag);
    // Dereferences the window, so it may be called only while one is open, not after
    // window.reset().
    QQuickItem *root() const { return window->rootObject(); }
    QString documentPath() const;

    TestHttpServer server;
    QTranslator translator;
    // Declared last and therefore destroyed first, while the translator and the server still
    // exist.
    std::unique_ptr<QuickWindow> window;
};

void TstKeptSchedule::initTestCase()
{
    QVERIFY(server.isListening());
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    // The single quotes mark the address as literal text in the date pattern. With no date part
    // after them, the address is the same on any day.
    config->setEventDataUrlTemplate("'" + server.url(Path).toString() + "'");
    config->setKalendoLocationId(Room);
    config->setDefaultView(Config::KalendoView);
    QVERIFY(WindowTest::startUp(translator));
}

void TstKeptSchedule::init()
{
    // Qt Test calls init() before every data row, so no row sees the copy of another. Removing a
    // directory that does not exist counts as success.
    QVERIFY(QDir(ScheduleStore::directory()).removeRecursively());
}

void TstKeptSchedule::cleanup()
{
    // The picture has to be taken before the window is dropped below. The window can be null here,
    // because a test may fail between two windows.
    if (window && QTest::currentTestFailed())
        window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/keptschedule-failed.png"));
    window.reset();
    // A handler takes precedence over the responses set with setResponse(). Left in place, it
    // would answer the download of the next test, since downloadAndKeep() does not remove it.
    server.setHandler(nullptr);
    Config::instance()->setKalendoLocationId(Room);
}

// What a restart brings: a new window and a new API object without any schedule.
void TstKeptSchedule::openWindow()
{
    window.reset();
    delete HVAPI::instance();
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
}

// Returns an empty string unless the store holds exactly one document: none and two both count as
// not found.
QString TstKeptSchedule::documentPath() const
{
    const QStringList documents =
        QDir(ScheduleStore::directory()).entryList({QStringLiteral("*.xml")}, QDir::Files);
    return documents.size() == 1 ? ScheduleStore::directory() + "/" + documents.first() : QString();
}

// The last run of the terminal: it downloaded the day and kept it.
void TstKeptSchedule::downloadAndKeep(const QByteArray &document)
{
    server.setResponse(Path, withTag(document, "\"yesterday\""));
    openWindow();
    // The room name is fixed here, so the document passed in must be one made for "Hörsaal Eins".
    QTRY_VERIFY(showsText(root(), QStringLiteral("Hörsaal Eins")));
    // Text on screen does not prove that the file is written. Closing the window before the copy
    // is complete would leave the restart without a defined starting point.
    QTRY_COMPARE(keptToday().document, document);
    window.reset();
}

// The copy is from yesterday morning.
void TstKeptSchedule::ageKeptCopy()
{
    // Only the time of the download moves back, to 07:42 of the day before. The copy stays filed
    // under today, so a restart still finds it, and the window shows the time as "Stand: 07:42
    // Uhr".
    const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(7, 42));
    QVERIFY(
        ScheduleStore::renew(Config::instance()->eventDataUrl(), QDate::currentDate(), yesterday));
}

// The restart's first download fails.
void TstKeptSchedule::restartWithoutServer()
{
    server.setHandler(nullptr);
    server.setResponse(Path, TestHttpResponse::text("down for maintenance", 503));
    // Messages must be announced before they are logged. Qt Test also fails the test if an
    // announced message does not come, so these two lines check that the download really failed.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Network error "));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^failed to fetch eventdata: "));
    openWindow();
}

// The server confirms the day it sent before with a 304.
void TstKeptSchedule::answerNotModified(const QByteArray &etag)
{
    // The tag is captured by value because the handler outlives this call. A request without the
    // matching If-None-Match gets a 500, so a terminal that forgets to send the kept tag cannot
    // pass as confirmed.
    server.setHandler([etag](const TestHttpRequest &request) {
        if (request.header("If-None-Match") == etag)
            return TestHttpResponse::text(QByteArray(), 304);
        return TestHttpResponse::text("unconditional", 500);
    });
}

void TstKeptSchedule::restartWithoutServerShowsTheKeptDay()
{
    const QByteArray kept = dayOf("Hörsaal Eins", "Verteilte Systeme");
    downloadAndKeep(kept);
    ageKeptCopy();

    restartWithoutServer();
    QTRY_VERIFY(showsText(root(), QStringLiteral("Verteilte Systeme")));
    QVERIFY(showsText(root(), QStringLiteral("Hörsaal Eins")));
    QTRY_VERIFY(showsText(root(), QStringLiteral("Stand: 07:42 Uhr")));
    // The failed download does not count as an error as long as a kept day stands in for it.
    QVERIFY(!HVAPI::instance()->eventData()->error());
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/keptschedule-stand.png")));

    // The server is back with the same day: its 304 makes the copy current again, on screen and
    // on disk.
    answerNotModified("\"yesterday\"");
    // Remembered to show that a 304 leaves the same snapshot current instead of building a new
    // one.
    EventData *shown = HVAPI::instance()->eventData();
    // This is reset() of the QuickWindow, not of the unique_ptr: the window stays open and asks
    // the server again. window.reset() would destroy it.
    window->reset();
    QTRY_VERIFY(!showsText(root(), QStringLiteral("Stand: 07:42 Uhr")));
    QVERIFY(showsText(root(), QStringLiteral("Verteilte Systeme")));
    QCOMPARE(HVAPI::instance()->eventData(), shown);
    // The aged copy carries yesterday's time, so a time within the last minute can only come from
    // the 304.
    QTRY_VERIFY(keptToday().fetchedAt > QDateTime::currentDateTime().addSecs(-60));

    // A new day from the server replaces the copy.
    const QByteArray fresh = dayOf("Hörsaal Eins", "Rechnernetze");
    server.setHandler(nullptr);
    server.setResponse(Path, withTag(fresh, "\"today\""));
    window->reset();
    QTRY_VERIFY(showsText(root(), QStringLiteral("Rechnernetze")));
    QVERIFY(!showsText(root(), QStringLiteral("Verteilte Systeme")));
    QTRY_COMPARE(keptToday().document, fresh);
    // The tag has to change together with the document, or the next conditional request would name
    // the old day.
    QCOMPARE(keptToday().etag, QByteArray("\"today\""));
}

void TstKeptSchedule::damagedCopyIsRefusedAndDeleted_data()
{
    // With true the first half of the document remains, so its length is wrong. With false one
    // letter of the closing tag changes and the length stays the same, so the damage shows only
    // when the XML is read.
    QTest::addColumn<bool>("cutOff");

    QTest::newRow("cut off by a power cut") << true;
    QTest::newRow("damaged at full length") << false;
}

void TstKeptSchedule::damagedCopyIsRefusedAndDeleted()
{
    QFETCH(bool, cutOff);
    const QByteArray kept = dayOf("Hörsaal Eins", "Verteilte Systeme");
    downloadAndKeep(kept);
    const QString path = documentPath();
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray damaged = kept;
    if (cutOff)
        damaged.truncate(kept.size() / 2);
    else
        damaged.replace("</schedule>", "</schedulX>");
    QCOMPARE(file.write(damaged), qint64(damaged.size()));
    file.close();

    // A cut-off copy is refused with one warning before it is parsed. The other one reaches the
    // reader, which logs its error, and is then refused and deleted with a warning of its own.
    if (cutOff)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not match its description"));
    else
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error reading event data: "));
    if (!cutOff)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Kept schedule refused and deleted"));
    restartWithoutServer();
    QTRY_VERIFY(HVAPI::instance()->eventData()->error());
    const QString message = HVAPI::instance()->eventData()->errorMessage();
    QVERIFY2(message.startsWith(QStringLiteral("failed to fetch eventdata: ")),
             qPrintable(message));
    QTRY_VERIFY(showsText(root(), message));
    // Lists all files, not just *.xml, so nothing that was stored beside the document may remain
    // either.
    QTRY_VERIFY(QDir(ScheduleStore::directory()).entryList(QDir::Files).isEmpty());
    QVERIFY(!showsText(root(), QStringLiteral("Verteilte Systeme")));
    QVERIFY(!showsText(root(), QStringLiteral("Hörsaal Eins")));
}

void TstKeptSchedule::roomChangedDuringTheDay_data()
{
    QTest::addColumn<int>("roomAtDownload");
    QTest::addColumn<int>("roomLater");
    QTest::addColumn<QString>("roomName");
    QTest::addColumn<QString>("title");

    // Room 0 is not in the document, which has only 3 and 5: the day is downloaded before the
    // terminal shows one of its rooms.
    QTest::newRow("room named by the portal after the first download") << 0 << 3 << "Hörsaal Drei"
                                                                       << "Verteilte Systeme";
    QTest::newRow("terminal moved to another room") << 3 << 5 << "Hörsaal Fünf"
                                                    << "Rechnernetze";
}

// The document holds every room: what the terminal downloaded for one room is the day of the
// room it shows later, renewed by the server's 304s and found after a restart without server.
void TstKeptSchedule::roomChangedDuringTheDay()
{
    QFETCH(int, roomAtDownload);
    QFETCH(int, roomLater);
    QFETCH(QString, roomName);
    QFETCH(QString, title);
    Config *config = Config::instance();
    config->setKalendoLocationId(roomAtDownload);
    const QByteArray document = dayOfTwoRooms();
    server.setResponse(Path, withTag(document, "\"morning\""));
    openWindow();
    // Waits for the disk and not for a text, since in the row with room 0 there is no room name to
    // wait for.
    QTRY_COMPARE(keptToday().document, document);
    ageKeptCopy();

    // The room changes while the window is open, and the reload after it must reuse the copy made
    // for the other room. Only the kept tag gets a 304 from the handler.
    config->setKalendoLocationId(roomLater);
    answerNotModified("\"morning\"");
    window->reset();
    QTRY_VERIFY(showsText(root(), roomName));
    QTRY_VERIFY(keptToday().fetchedAt > QDateTime::currentDateTime().addSecs(-60));
    window.reset();

    restartWithoutServer();
    QTRY_VERIFY(showsText(root(), title));
    QVERIFY(showsText(root(), roomName));
    QVERIFY(!HVAPI::instance()->eventData()->error());
    // The 304 has renewed the copy, so the restart must not bring back the time set by
    // ageKeptCopy().
    QVERIFY(!showsText(root(), QStringLiteral("Stand: 07:42 Uhr")));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TstKeptSchedule>(argc, argv);
}
#include "tst_keptschedule.moc"
