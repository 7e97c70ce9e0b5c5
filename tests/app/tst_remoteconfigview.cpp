#include "app/config.h"
#include "app/hvapi.h"
#include "app/startup.h"
#include "app/worker.h"
#include "net/kcclientcredentials.h"
#include "shownitems.h"
#include "simulatorprocess.h"
#include "window/quickwindow.h"
#include "window/savedwindowstate.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// The configuration worker with the five-minute poll shortened, so a change on the portal shows
// within the test's patience. Everything else is the product's worker.
class QuickPollingWorker : public Worker
{
protected:
    int timerInterval(int ms) const override { return ms == 300000 ? 500 : ms; }
};

QByteArray portalDocument(const QString &roomName)
{
    return QStringLiteral(R"({"locationName": "%1", "settings": {"defaultView": 0}})")
        .arg(roomName)
        .toUtf8();
}

} // namespace

// The room name on the clock view follows the portal: the configuration worker fetches it with
// a token from the token endpoint, the settings take it, and the window reloads its views.
class TestRemoteConfigView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roomNameFollowsPortal();
    void rebuiltWindowKeepsTheToken();

private:
    void startWorker();
    QQuickItem *root() const { return window->rootObject(); }

    SimulatorProcess simulator;
    QTranslator translator;
    QThread workerThread;
    std::unique_ptr<QuickWindow> window;
};

void TestRemoteConfigView::initTestCase()
{
    QVERIFY(simulator.start());
    Startup::setApplicationIdentity();
    // A clean store: the room name of an earlier run must not count as the portal's. The file
    // goes before any settings object has read it, since settings objects share what they read.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/Orvenhaus/Halvora2.conf"));
    {
        QSettings settings;
        settings.setValue(
            QStringLiteral("Keycloak/url"),
            simulator.url("/auth/realms/accountia/protocol/openid-connect/token").toString());
        settings.setValue(QStringLiteral("Keycloak/clientId"), QStringLiteral("halvora-demo"));
        settings.setValue(QStringLiteral("Keycloak/clientSecret"), QStringLiteral("demo-secret"));
        settings.setValue(
            QStringLiteral("eventDataUrlTemplate"),
            QStringLiteral("'%1/rs/ov/hvschedule/'yyyy-MM-dd").arg(simulator.url().toString()));
    }
    Config *config = Config::instance();
    config->setPortixUrl(simulator.url());
    config->setDefaultView(Config::DefaultView);
    config->setHideMouseCursor(false);
    Startup::setDefaultLocale();
    QVERIFY(Startup::loadCatalogue(translator));
    Startup::addFonts();
    Startup::registerTypes();
    HVAPI::instance();
    QVERIFY(simulator.control("PUT", "/_sim/config", portalDocument(QStringLiteral("Hörsaal A"))));
}

void TestRemoteConfigView::cleanupTestCase()
{
    window.reset();
    workerThread.quit();
    QVERIFY(workerThread.wait(5000));
}

void TestRemoteConfigView::startWorker()
{
    auto *worker = new QuickPollingWorker;
    worker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(&workerThread, SIGNAL(started()), worker, SLOT(init()));
    workerThread.start();
}

void TestRemoteConfigView::roomNameFollowsPortal()
{
    window = std::make_unique<QuickWindow>();
    window->resize(1920, 1200);
    window->reload();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(showsText(root(), QStringLiteral("Unbekannte Location")));

    startWorker();
    QTRY_VERIFY_WITH_TIMEOUT(showsText(root(), QStringLiteral("Hörsaal A")), 15000);
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/remoteconfig-first.png")));

    QVERIFY(simulator.control("PUT", "/_sim/config", portalDocument(QStringLiteral("Hörsaal B"))));
    QTRY_VERIFY_WITH_TIMEOUT(showsText(root(), QStringLiteral("Hörsaal B")), 15000);
    QVERIFY(!showsText(root(), QStringLiteral("Hörsaal A")));
    QTest::qWait(300); // the reloaded page draws its clock on the following frames
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/remoteconfig-changed.png")));
}

// Ctrl+F5 replaces the window and, with its engine, the API object: the new object must hold
// the current token at once and receive the next one too, for the views' own requests.
void TestRemoteConfigView::rebuiltWindowKeepsTheToken()
{
    KCClientCredentials *credentials = Worker::instance()->credentials();
    QTRY_VERIFY(!HVAPI::instance()->accessToken().isEmpty());
    QPointer<HVAPI> oldApi = HVAPI::instance();

    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier);
    QVERIFY(!savedWindowState.isEmpty());
    window.reset();
    QVERIFY(oldApi.isNull());
    window = std::make_unique<QuickWindow>();
    window->reload();
    window->showOrRestore();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QString current = credentials->accessToken();
    QVERIFY(!current.isEmpty());
    QCOMPARE(HVAPI::instance()->accessToken(), current);

    QSignalSpy changed(HVAPI::instance(), &HVAPI::accessTokenChanged);
    QVERIFY(simulator.control("DELETE", "/_sim/tokens", QByteArray()));
    credentials->grant();
    QVERIFY(changed.wait(10000));
    QVERIFY(changed.first().first().toString() != current);
    QCOMPARE(HVAPI::instance()->accessToken(), credentials->accessToken());
}

int main(int argc, char **argv)
{
    // The on-screen keyboard of the main page needs the input method that start-up selects.
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    // The rebuild closes the window; the test goes on, as start-up's window loop does.
    app.setQuitOnLastWindowClosed(false);
    TestRemoteConfigView test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_remoteconfigview.moc"
