#include "app/hvapi.h"
#include "clockviewsettings.h"
#include "health/healthpublisher.h"
#include "health/healthstate.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The service panel in the real window: Ctrl+Alt+Shift+D shows the health figures, they follow
// new reports while it is open, and the idle reset takes it away.
class TestHealthPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void serviceKeyTogglesPanel();
    void panelFollowsReports();
    void idleResetClosesPanel();

private:
    QObject *panel() const { return window->rootObject()->findChild<QObject *>("healthPanel"); }
    bool isOpen() const { return panel() && panel()->property("opened").toBool(); }
    void pressServiceKey() { QTest::keyClick(window.get(), Qt::Key_D, ServiceChord); }
    QVariantMap row(const QString &label) const;

    static constexpr Qt::KeyboardModifiers ServiceChord =
        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

    TestHttpServer scheduleServer;
    QTranslator translator;
    QTemporaryDir runtime;
    std::unique_ptr<HealthPublisher> publisher;
    // Runs the attendance worker thread, as the terminal does around its windows.
    std::unique_ptr<Terminal> terminal;
    std::unique_ptr<QuickWindow> window;
};

QVariantMap TestHealthPanel::row(const QString &label) const
{
    for (const QVariant &r : panel()->property("rows").toList()) {
        const QVariantMap map = r.toMap();
        if (map.value("label").toString() == label)
            return map;
    }
    return {};
}

void TestHealthPanel::initTestCase()
{
    Startup::setApplicationIdentity();
    storeClockViewSettings(scheduleServer.url());
    QVERIFY(WindowTest::startUp(translator));
    HVAPI::instance();
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime.path()));
    publisher = std::make_unique<HealthPublisher>(HealthState::instance());
    publisher->start();
    terminal = std::make_unique<Terminal>();
    terminal->startAttendance();
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAsProgram(*window));
}

void TestHealthPanel::cleanupTestCase()
{
    window.reset();
    terminal.reset();
    publisher.reset();
}

void TestHealthPanel::serviceKeyTogglesPanel()
{
    QVERIFY(!panel());
    pressServiceKey();
    QTRY_VERIFY(isOpen());
    QCOMPARE(row("State").value("value").toString(), QString("UNHEALTHY"));
    QVERIFY(row("Spool attendance").value("value").toString().endsWith("files"));
    QVERIFY(!row("Version").value("value").toString().isEmpty());
    // The panel's opening animation ends before the picture is taken; nothing is checked on it.
    QTest::qWait(400);
    window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/healthpanel.png"));
    pressServiceKey();
    QTRY_VERIFY(!isOpen());
}

void TestHealthPanel::panelFollowsReports()
{
    pressServiceKey();
    QTRY_VERIFY(isOpen());
    HealthState::instance()->readerOpened(QStringLiteral("/dev/rfid-reader"));
    // The terminal's attendance worker reports too, with the kind of reader it uses; its last
    // error stays in the row.
    QTRY_VERIFY(
        row("Reader").value("value").toString().startsWith("serial /dev/rfid-reader, connected"));
    QVERIFY(row("Reader").value("ok").toBool());
    HealthState::instance()->readerFailed(QString(), QStringLiteral("Permission denied"));
    QTRY_VERIFY(row("Reader").value("value").toString().contains("not connected"));
    QVERIFY(!row("Reader").value("ok").toBool());
    pressServiceKey();
    QTRY_VERIFY(!isOpen());
}

void TestHealthPanel::idleResetClosesPanel()
{
    pressServiceKey();
    QTRY_VERIFY(isOpen());
    window->reset();
    QTRY_VERIFY(!isOpen());
    // The next key opens it again.
    pressServiceKey();
    QTRY_VERIFY(isOpen());
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestHealthPanel>(argc, argv);
}

#include "tst_healthpanel.moc"
