/*
 * Drives the process-wide HealthState through a token fetch, a configuration read and three
 * schedule reads, and checks the snapshot after each. initTestCase() starts the simulator and
 * writes its addresses to QSettings, which the later steps rely on. Both tests share the one
 * HealthState, so what one step reports is still there for the next.
 */
#include "app/hvapi.h"
#include "app/worker.h"
#include "app/workercontroller.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "shell/startup.h"
#include "simulatorprocess.h"

#include <QSettings>
#include <QtTest>

#include <memory>

// The reports of the running subsystems against the service simulator: the Keycloak client's
// token lifetime and the remote configuration from the configuration worker thread, the schedule
// reads from the main thread.
class TestHealthWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tokenAndConfigurationAreReported();
    void scheduleReadsAreReported();

private:
    void setSchedulePath(const QString &path);

    SimulatorProcess simulator;
};

void TestHealthWiring::initTestCase()
{
    QVERIFY(simulator.start({"--expires-in", "300"}));
    QSettings settings;
    settings.clear();
    settings.setValue("Keycloak/url",
                      simulator.url("/auth/realms/accountia/protocol/openid-connect/token"));
    settings.setValue("Keycloak/clientId", "halvora-demo");
    settings.setValue("Keycloak/clientSecret", "demo-secret");
    settings.setValue("portixUrl", simulator.url().toString());
    settings.sync();
}

void TestHealthWiring::setSchedulePath(const QString &path)
{
    QSettings settings;
    // The quotes keep the address literal in the date format; bare, letters such as d, h or m in
    // it would be replaced by parts of the date.
    settings.setValue("eventDataUrlTemplate",
                      QStringLiteral("'%1'yyyy-MM-dd").arg(simulator.url(path).toString()));
    settings.sync();
}

void TestHealthWiring::tokenAndConfigurationAreReported()
{
    HealthState *health = HealthState::instance();
    // A time left by an earlier report would let the wait below pass at once.
    QVERIFY(!health->snapshot().tokenValidUntil.isValid());
    QVERIFY(!health->snapshot().configurationLastGood.isValid());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto controller =
        std::make_unique<WorkerController>(new Worker(Config::instance()->kcSettings()));
    QTRY_VERIFY_WITH_TIMEOUT(health->snapshot().configurationLastGood.isValid(), 20000);
    // Read without a wait of its own: the token has to be reported by the time the configuration
    // is.
    const QDateTime validUntil = health->snapshot().tokenValidUntil;
    QVERIFY(validUntil.isValid());
    // The simulator hands out 300 seconds; a token fetched 4 seconds after `before` ends at 304, a
    // difference of 4.
    QVERIFY(qAbs(before.addSecs(300).secsTo(validUntil)) <= 10);
    QVERIFY(health->snapshot().configurationLastGood >= before);
}

void TestHealthWiring::scheduleReadsAreReported()
{
    HealthState *health = HealthState::instance();
    setSchedulePath("/rs/ov/hvschedule/");
    HVAPI::instance()->refreshEventData();
    QTRY_VERIFY_WITH_TIMEOUT(health->snapshot().scheduleLastGood.isValid(), 20000);
    QVERIFY(!health->snapshot().scheduleFailing);

    setSchedulePath("/nowhere/");
    HVAPI::instance()->refreshEventData();
    QTRY_VERIFY_WITH_TIMEOUT(health->snapshot().scheduleFailing, 20000);
    QVERIFY(health->snapshot().scheduleLastError.startsWith("failed to fetch eventdata"));

    setSchedulePath("/rs/ov/hvschedule/");
    HVAPI::instance()->refreshEventData();
    // Waits for the flag, since scheduleLastGood has been valid since the first read.
    QTRY_VERIFY_WITH_TIMEOUT(!health->snapshot().scheduleFailing, 20000);
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Config::instance();
    HVAPI::instance();
    TestHealthWiring test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_healthwiring.moc"
