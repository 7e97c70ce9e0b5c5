#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "framecounter.h"
#include "health/healthstate.h"
#include "shell/scenegraphbackend.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shownitems.h"
#include "terminalsandbox.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The terminal at night, in a real window with its attendance worker and a reader on a
// pseudo-terminal: the night hours come from the portal, the window goes black and draws nothing,
// a touch or a scan lights it for the idle time, and scans are logged as by day.
namespace {

// How long the dark window is watched for frames: past the next turn of the minute, when the
// clock view's text would change, and at least five seconds; HV_NIGHT_MEASURE_SECONDS asks for a
// fixed time instead.
int measureMs()
{
    const int asked = qEnvironmentVariableIntValue("HV_NIGHT_MEASURE_SECONDS");
    if (asked > 0)
        return asked * 1000;
    const int toNextMinute = 60000 - QTime::currentTime().msecsSinceStartOfDay() % 60000;
    return qMax(5000, toNextMinute + 2000);
}

QString hoursAroundNow()
{
    const QTime now = QTime::currentTime();
    return now.addSecs(-2 * 3600).toString(QStringLiteral("HH:mm")) + QLatin1Char('-') +
           now.addSecs(2 * 3600).toString(QStringLiteral("HH:mm"));
}

QJsonDocument remoteSettings(const QJsonObject &settings)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("settings"), settings}});
}

bool allBlack(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qGray(line[x]) > 0)
                return false;
        }
    }
    return true;
}

} // namespace

class TestNightWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void darkWindowDrawsNoFrames();
    void touchLightsTheNextFrameForTheIdleTime();
    void scanAtNightIsLoggedAndShown();
    void clearedHoursLightTheScreen();

private:
    bool shows(const QString &text) const { return showsText(window->contentItem(), text); }
    void tap();

    TerminalSandbox terminal;
    TestHttpServer server;
    // Runs the worker threads, as the terminal's root does around its windows.
    std::unique_ptr<Terminal> workers;
    std::unique_ptr<QuickWindow> window;
    FrameCounter *frames = nullptr;
};

void TestNightWindow::initTestCase()
{
    QVERIFY(server.isListening());
    QVariantMap settings = WorkerRig::settings();
    settings.insert(
        {{"defaultView", 0},
         {"inactivityTimeout", 10},
         {"adsumMode", 0},
         {"eventDataUrlTemplate", "'" + server.url("/schedule/").toString() + "'yyyy-MM-dd"},
         {"attendanceLogUrl", server.url(WorkerRig::AnswerPath).toString()}});
    QVERIFY(terminal.prepare(settings));

    QVERIFY(terminal.startUp());
    // The scene graph the program itself would draw with on this display.
    SceneGraphBackend::apply();
    workers = std::make_unique<Terminal>();
    workers->startAttendance();
    window = std::make_unique<QuickWindow>();
    frames = new FrameCounter(window.get());
    QVERIFY(WindowTest::showAt(*window, QSize(1280, 800)));
    QTRY_VERIFY(frames->count() > 0);
}

void TestNightWindow::init()
{
    Config::instance()->applyConfiguration(
        remoteSettings({{QStringLiteral("nightHours"), hoursAroundNow()}}));
    // A scan or a touch of the test before keeps the screen lit for the idle time.
    QTRY_VERIFY_WITH_TIMEOUT(HVAPI::instance()->night(), 30000);
}

void TestNightWindow::cleanup()
{
    Config::instance()->applyConfiguration(
        remoteSettings({{QStringLiteral("nightHours"), QJsonValue::Null}}));
    QTRY_VERIFY(!HVAPI::instance()->night());
}

void TestNightWindow::cleanupTestCase()
{
    window.reset();
    workers.reset();
}

void TestNightWindow::tap()
{
    const QPoint centre(window->width() / 2, window->height() / 2);
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre);
}

void TestNightWindow::darkWindowDrawsNoFrames()
{
    QVERIFY2(frames->settle(), "the dark window keeps drawing");
    const int before = frames->count();
    QElapsedTimer measured;
    measured.start();
    QTest::qWait(measureMs());
    const int drawn = frames->count() - before;
    qInfo().noquote() << QStringLiteral("dark: %1 frames in %2 ms (%3 frames/s)")
                             .arg(drawn)
                             .arg(measured.elapsed())
                             .arg(1000.0 * drawn / measured.elapsed(), 0, 'f', 2);
    QCOMPARE(drawn, 0);
    QVERIFY(!window->contentItem()->isVisible());
    const QImage shot = window->grabWindow();
    QVERIFY(shot.save(QStringLiteral(HV_ARTEFACT_DIR "/night-dark.png")));
    QVERIFY(allBlack(shot));
}

void TestNightWindow::touchLightsTheNextFrameForTheIdleTime()
{
    QVERIFY(frames->settle());
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    tap();
    QVERIFY(!HVAPI::instance()->night());
    QVERIFY(swapped.wait());
    // The view is back in the first frame after the touch.
    QCOMPARE(swapped.count(), 1);
    QVERIFY(window->contentItem()->isVisible());
    QVERIFY(shows(QStringLiteral("Unbekannte Location")));
    const QImage shot = window->grabWindow();
    QVERIFY(shot.save(QStringLiteral(HV_ARTEFACT_DIR "/night-woken.png")));
    QVERIFY(!allBlack(shot));

    // Nobody touches it again: dark once the idle time has passed, not before.
    QElapsedTimer lit;
    lit.start();
    QTRY_VERIFY_WITH_TIMEOUT(HVAPI::instance()->night(), 40000);
    QVERIFY2(lit.elapsed() >= 9000, qPrintable(QString::number(lit.elapsed())));
    QVERIFY(frames->settle());
}

void TestNightWindow::scanAtNightIsLoggedAndShown()
{
    server.setResponse(WorkerRig::AnswerPath, Kalendo::xml(Kalendo::answer()));
    const int requests = server.requests(WorkerRig::AnswerPath).size();
    // A line written before the worker has opened its reader and dropped what the reader held
    // at the open would be discarded as stale.
    QTRY_VERIFY(HealthState::instance()->snapshot().reader.connected);
    terminal.reader.write("1A2B3C4D\r");
    QTRY_VERIFY(!HVAPI::instance()->night());
    QTRY_VERIFY(shows(QStringLiteral("Attendance recorded")));
    const QList<TestHttpRequest> logged = server.requests(WorkerRig::AnswerPath);
    QCOMPARE(logged.size(), requests + 1);
    QCOMPARE(Kalendo::element(logged.last().body, "transponderId"), QByteArray::number(0x1A2B3C4D));
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/night-scan.png")));
}

void TestNightWindow::clearedHoursLightTheScreen()
{
    // cleanup() clears them through the portal and waits for the lit window; here it also draws.
    Config::instance()->applyConfiguration(
        remoteSettings({{QStringLiteral("nightHours"), QJsonValue::Null}}));
    QTRY_VERIFY(!HVAPI::instance()->night());
    QTRY_VERIFY(shows(QStringLiteral("Unbekannte Location")));
    QVERIFY(!allBlack(window->grabWindow()));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestNightWindow>(argc, argv);
}

#include "tst_nightwindow.moc"
