#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "shownitems.h"
#include "terminalsandbox.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QtTest>

#include <memory>

// A person at the terminal: the scan on the reader shows at once, then Kalendo's answer, and the
// next scan greets them by name. The window starts its attendance worker as in the program.
class TestAttendanceWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanShowsLoadingThenAnswer();
    void secondScanIsTitledWithCachedName();

private:
    // The notifications panel is a popup: it lives in the window's overlay, not under the view.
    bool shows(const QString &text) const { return showsText(window->contentItem(), text); }

    TerminalSandbox terminal;
    TestHttpServer server;
    // Runs the worker threads, as the terminal's root does around its windows.
    std::unique_ptr<Terminal> workers;
    std::unique_ptr<QuickWindow> window;
};

void TestAttendanceWindow::initTestCase()
{
    QVERIFY(server.isListening());
    QVariantMap settings = WorkerRig::settings();
    settings.insert(
        {{"defaultView", 0},
         {"eventDataUrlTemplate", "'" + server.url("/schedule/").toString() + "'yyyy-MM-dd"},
         {"attendanceLogUrl", server.url(WorkerRig::AnswerPath).toString()}});
    QVERIFY(terminal.prepare(settings));

    QVERIFY(terminal.startUp());
    workers = std::make_unique<Terminal>();
    workers->startAttendance();
    window = std::make_unique<QuickWindow>();
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
}

void TestAttendanceWindow::cleanupTestCase()
{
    window.reset();
    workers.reset();
}

void TestAttendanceWindow::scanShowsLoadingThenAnswer()
{
    TestHttpResponse answer = Kalendo::xml(Kalendo::answer());
    answer.delayMs = 1500;
    server.setResponse(WorkerRig::AnswerPath, answer);
    // The worker looks for its reader when the window starts it.
    QTRY_VERIFY(HealthState::instance()->snapshot().reader.connected);
    terminal.reader.write("1A2B3C4D\r");
    QTRY_VERIFY(shows(QStringLiteral("Anwesenheit wird erfasst...")));
    QVERIFY(shows(QStringLiteral("Anwesenheit")));
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/attendance-loading.png")));
    QTRY_VERIFY(shows(QStringLiteral("Attendance recorded")));
    QVERIFY(shows(QStringLiteral("Welcome")));
    QVERIFY(!shows(QStringLiteral("Anwesenheit wird erfasst...")));
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/attendance-answer.png")));
    QCOMPARE(Kalendo::tokenProblem(server.lastRequest()), QString());
}

void TestAttendanceWindow::secondScanIsTitledWithCachedName()
{
    TestHttpResponse answer =
        Kalendo::xml(Kalendo::answer("Jane Doe", "CONFIRMATION", "Willkommen zurück"));
    answer.delayMs = 1500;
    server.setResponse(WorkerRig::AnswerPath, answer);
    terminal.reader.write("1A2B3C4D\r");
    QTRY_VERIFY(shows(QStringLiteral("Jane Doe")));
    QVERIFY(shows(QStringLiteral("Anwesenheit wird erfasst...")));
    QVERIFY(window->grabWindow().save(QStringLiteral(HV_ARTEFACT_DIR "/attendance-named.png")));
    QTRY_VERIFY(shows(QStringLiteral("Willkommen zurück")));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestAttendanceWindow>(argc, argv);
}

#include "tst_attendancewindow.moc"
