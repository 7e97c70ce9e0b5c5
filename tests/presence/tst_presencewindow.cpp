/*
 * Plays one complete presence booking through the real window against the simulator. The set-up
 * writes the simulator's addresses into the sandbox's settings, starts the workers, waits for an
 * access token and only then shows the window, so each of these steps relies on the one before.
 * The test itself writes a scan to the reader, finds buttons and texts by walking the visible item
 * tree, and clicks them with simulated mouse events. What the terminal sent is read back from the
 * simulator's own record of requests, not from the terminal.
 */
#include "app/hvapi.h"
#include "app/worker.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shownitems.h"
#include "simulatorprocess.h"
#include "terminalsandbox.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Shared by the terminal's setting and by the check of how long the notification stays, so that
// the two cannot drift apart.
const int notificationMs = 5000;

// Depth first, a parent before its children, and the first match wins. A hidden item ends the
// search of its whole branch, which loses nothing because its children count as hidden too. A null
// item gives null.
QQuickItem *findVisibleItem(QQuickItem *item, const std::function<bool(QQuickItem *)> &match)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (match(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisibleItem(child, match))
            return found;
    }
    return nullptr;
}

// Asks for the class by its name, which also covers derived buttons and needs no private Qt
// header.
bool isButton(QQuickItem *item)
{
    return item->inherits("QQuickAbstractButton");
}

} // namespace

// A person in front of the terminal in the presence mode with choice: the scan on the reader
// asks the simulated presence service, the proposed direction is highlighted, the person takes
// the other one and confirms, and the service's confirmation is shown for its time.
class TestPresenceWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanChooseConfirm();

private:
    QQuickItem *button(const QString &text) const;
    QQuickItem *confirmButton() const;
    QQuickItem *textStartingWith(const QString &prefix) const;
    void click(QQuickItem *item);
    QJsonArray logRequests();

    SimulatorProcess simulator;
    TerminalSandbox terminal;
    // Runs the worker threads, as the terminal's root does around its windows.
    std::unique_ptr<Terminal> workers;
    std::unique_ptr<QuickWindow> window;
};

void TestPresenceWindow::initTestCase()
{
    QVERIFY(simulator.start());
    QVERIFY(terminal.prepare(
        {{"Keycloak/url",
          simulator.url("/auth/realms/accountia/protocol/openid-connect/token").toString()},
         {"Keycloak/clientId", "halvora-demo"},
         {"Keycloak/clientSecret", "demo-secret"},
         {"eventDataUrlTemplate",
          QString("'%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(simulator.url().toString())},
         {"portixUrl", simulator.url().toString()},
         {"defaultView", 0},
         {"hideMouseCursor", false},
         {"attendanceEnabled", false},
         {"adsumMode", 1},
         {"adsumLogUrl", simulator.url("/rs/log/v2").toString()},
         {"adsumConfirmTimeout", 30000},
         {"adsumNotificationTimeout", notificationMs},
         {"locationId", 17}}));

    QVERIFY(terminal.startUp());
    // Called for its effect alone, on this thread and before the workers are made.
    HVAPI::instance();
    workers = std::make_unique<Terminal>();
    workers->start();
    // The token arrives from the simulator in the background. Without this wait the first scan
    // could go out before there is one, and the check of bearerValid would depend on timing.
    QTRY_VERIFY_WITH_TIMEOUT(
        !workers->configurationWorker()->credentials()->accessToken().isEmpty(), 10000);
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
}

void TestPresenceWindow::cleanupTestCase()
{
    // The window goes first, while the workers it was shown with still exist.
    window.reset();
    workers.reset();
}

QQuickItem *TestPresenceWindow::button(const QString &text) const
{
    return findVisibleItem(window->contentItem(), [&text](QQuickItem *item) {
        return isButton(item) && item->property("text").toString() == text;
    });
}

// The only visible button without a label in a notification that can be confirmed.
QQuickItem *TestPresenceWindow::confirmButton() const
{
    // The width check passes over unlabelled buttons that are visible but laid out with no width.
    return findVisibleItem(window->contentItem(), [](QQuickItem *item) {
        return isButton(item) && item->property("text").toString().isEmpty() && item->width() > 0;
    });
}

QQuickItem *TestPresenceWindow::textStartingWith(const QString &prefix) const
{
    // An item faded to opacity 0 still counts as visible in Qt, so opacity is checked as well.
    // Only the item's own value is looked at, not that of its parents.
    return findVisibleItem(window->contentItem(), [&prefix](QQuickItem *item) {
        return item->opacity() > 0 && item->property("text").toString().startsWith(prefix);
    });
}

void TestPresenceWindow::click(QQuickItem *item)
{
    const QPoint centre =
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre);
}

// Gives the recorded requests to the log path, whatever their method. An answer that is no JSON
// ends as an empty array, which the caller sees as a wrong count.
QJsonArray TestPresenceWindow::logRequests()
{
    QNetworkAccessManager nam;
    QNetworkReply *reply =
        nam.get(QNetworkRequest(simulator.url("/_sim/requests?path=/rs/log/v2")));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waiting for a signal that has already been sent would use up the whole five seconds.
    if (!reply->isFinished())
        finished.wait(5000);
    const QJsonDocument json = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    return json.isArray() ? json.array() : json.object().value("requests").toArray();
}

void TestPresenceWindow::scanChooseConfirm()
{
    // The status answer comes late enough to see the query on screen.
    QVERIFY(simulator.control(
        "POST", "/_sim/fail",
        R"({"path": "/rs/log/v2", "method": "GET", "delay_ms": 1500, "count": 1})"));
    // The worker looks for its reader when the window starts it.
    QTRY_VERIFY(HealthState::instance()->snapshot().reader.connected);
    // The reader sends hexadecimal digits: 0x12345678 is 305419896, the tid expected in the posted
    // body further down.
    terminal.reader.write("12345678\r");
    QTRY_VERIFY(showsText(window->contentItem(), QStringLiteral("Status wird abgefragt...")));
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/presence-querying.png")));

    // Jane Doe is not present yet: arriving is proposed.
    QTRY_VERIFY_WITH_TIMEOUT(button("Kommen") && button("Gehen") && confirmButton(), 10000);
    QTRY_VERIFY(showsText(window->contentItem(), QStringLiteral("Jane Doe")));
    QTRY_VERIFY(button("Kommen")->property("highlighted").toBool());
    QVERIFY(!button("Gehen")->property("highlighted").toBool());
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/presence-choice.png")));

    // Takes the direction that was not proposed, so that a terminal which simply sent its proposal
    // would fail at the type below.
    click(button("Gehen"));
    QTRY_VERIFY(button("Gehen")->property("highlighted").toBool());
    QVERIFY(!button("Kommen")->property("highlighted").toBool());
    click(confirmButton());

    QTRY_VERIFY_WITH_TIMEOUT(textStartingWith(QStringLiteral("Abgang um ")), 10000);
    QElapsedTimer shown;
    // Starts when the text is first seen, which can be a little after it appeared. The measured
    // time may therefore fall short of the setting, hence the 500 ms allowed at the end.
    shown.start();
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/presence-confirmed.png")));
    QJsonArray posts;
    // The status query went to the same path as a GET, so only the POSTs count as bookings.
    for (const QJsonValue &request : logRequests()) {
        if (request.toObject().value("method").toString() == "POST")
            posts << request;
    }
    QCOMPARE(posts.size(), 1);
    const QJsonObject post = posts.first().toObject();
    QCOMPARE(post.value("bearerValid").toBool(), true);
    // The record holds the body as a string, so it is parsed a second time.
    const QJsonObject body =
        QJsonDocument::fromJson(post.value("body").toString().toUtf8()).object();
    QCOMPARE(body.value("type").toInt(), 2);
    // Going through a variant accepts the number whether it was sent as a JSON number or as a
    // string.
    QCOMPARE(body.value("tid").toVariant().toULongLong(), 305419896ull);
    QCOMPARE(body.value("locationId").toInt(), 17);

    QTRY_VERIFY_WITH_TIMEOUT(!textStartingWith(QStringLiteral("Abgang um ")),
                             notificationMs + 5000);
    QVERIFY2(shown.elapsed() >= notificationMs - 500, qPrintable(QString::number(shown.elapsed())));
    // A booking the service has accepted leaves no file in the spool directory.
    QCOMPARE(QDir(terminal.adsumSpoolDir()).entryList(QDir::Files), QStringList());
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestPresenceWindow>(argc, argv);
}

#include "tst_presencewindow.moc"
