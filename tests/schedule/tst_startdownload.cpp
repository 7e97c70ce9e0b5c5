#include "app/hvapi.h"
#include "base/config.h"
#include "schedule/eventdata.h"
#include "shell/startup.h"
#include "testdata.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QJsonDocument>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The window as start-up makes it, and the configuration that the portal delivers while the
// first schedule is still on its way.
class TstStartDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configurationAtStartKeepsTheDownload();

private:
    TestHttpServer server;
    QTranslator translator;
};

void TstStartDownload::initTestCase()
{
    QVERIFY(server.isListening());
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    // Setting the location id looks the location up in the schedule, which starts a download
    // of its own; it goes elsewhere, so that the test counts only the window's downloads.
    config->setEventDataUrlTemplate("'" + server.url(QStringLiteral("/before")).toString() + "'");
    config->setKalendoLocationId(3);
    config->setEventDataUrlTemplate("'" + server.url(QStringLiteral("/day")).toString() + "'");
    QVERIFY(WindowTest::startUp(translator));
}

void TstStartDownload::configurationAtStartKeepsTheDownload()
{
    const QByteArray schedule = TestData::file("schedule/data/room-raum.xml");
    // Slow enough that the configuration arrives while the first download runs.
    TestHttpResponse slow = TestHttpResponse::text(schedule);
    slow.delayMs = 500;
    server.setResponse(QStringLiteral("/day"), slow);
    server.setResponse(QStringLiteral("/moved"), TestHttpResponse::text(schedule));

    auto window = std::make_unique<QuickWindow>();
    window->reload();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(server.waitForRequests(1));

    // A change that is not the schedule's address: the download runs on.
    Config::instance()->applyConfiguration(
        QJsonDocument::fromJson(R"({"settings":{"inactivityTimeout":90}})"));
    QTRY_VERIFY_WITH_TIMEOUT(HVAPI::instance()->eventData()->locationList().size() == 1, 10000);
    QVERIFY(!HVAPI::instance()->eventData()->error());
    QCOMPARE(server.requests(QStringLiteral("/day")).size(), 1);

    // Once the schedule's address has changed (a new day does that), the next configuration
    // change downloads it from there.
    Config::instance()->setEventDataUrlTemplate(
        "'" + server.url(QStringLiteral("/moved")).toString() + "'");
    Config::instance()->applyConfiguration(
        QJsonDocument::fromJson(R"({"settings":{"inactivityTimeout":120}})"));
    QTRY_COMPARE(server.requests(QStringLiteral("/moved")).size(), 1);
    QCOMPARE(server.requests(QStringLiteral("/day")).size(), 1);
}

int main(int argc, char **argv)
{
    return WindowTest::run<TstStartDownload>(argc, argv);
}
#include "tst_startdownload.moc"
