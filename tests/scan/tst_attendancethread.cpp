/*
 * Tests the start and stop of the attendance worker by the messages they leave. Each case captures
 * its own messages, threadMessages picks out those about the thread, and describe writes a thread
 * as the log does, so that the two can be compared. One Terminal serves both cases, and the
 * settings are written before Config is first used. The cases run in the order of their
 * declaration, so the second finds a worker that has already been stopped.
 */
#include "app/hvapi.h"
#include "messagecapture.h"
#include "shell/terminal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QString BadKey = QStringLiteral("c2VjcmV0LWtleQ==");

QStringList threadMessages(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        // The first letter is left out so that both spellings match, as in "Starting attendance
        // worker thread..." and "Attendance worker thread stopped."
        if (line.contains(QLatin1String("ttendance worker thread")))
            result << line;
    }
    return result;
}

QString describe(QThread *thread)
{
    QString text;
    // QDebug puts a space after each value, which the trimming below removes.
    QDebug(&text) << thread;
    return text.trimmed();
}

} // namespace

// The start and stop of the attendance worker thread, which the terminal does once and may do
// again with the same thread object.
class TestAttendanceThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startStopAndStartAgain();
    void stopWithoutThreadIsHarmless();

private:
    std::unique_ptr<Terminal> terminal;
};

void TestAttendanceThread::initTestCase()
{
    // A key that decodes to 10 bytes: reported at every worker start, never shown.
    QSettings().setValue(QStringLiteral("attendanceTokenKey"), BadKey);
    QSettings().setValue(QStringLiteral("adsumMode"), 0);
    qputenv("HV_READER_PORT", "/nonexistent/reader");
    // As at start-up, the configuration exists in the main thread before any worker runs.
    QVERIFY(Config::instance());
    QVERIFY(HVAPI::instance());
    terminal = std::make_unique<Terminal>();
}

void TestAttendanceThread::cleanupTestCase()
{
    // Needed when a case failed halfway and left the worker running; otherwise it changes nothing.
    terminal->stopAttendance();
    terminal.reset();
    // Deleted last, when no worker is left that could use it.
    delete HVAPI::instance();
}

void TestAttendanceThread::startStopAndStartAgain()
{
    for (int pass = 0; pass < 2; ++pass) {
        // New in each pass, so the counts below hold for one start and one stop.
        MessageCapture capture;
        terminal->startAttendance();
        // The second start must find the worker running, warn once and start nothing.
        terminal->startAttendance();
        // This message depends on the new thread getting to run. Stopping without waiting for it
        // would leave the number and order of the messages to chance.
        QTRY_VERIFY(
            !capture.messages(QtDebugMsg).filter("Attendance worker thread started.").isEmpty());
        terminal->stopAttendance();

        const QStringList debug = threadMessages(capture.messages(QtDebugMsg));
        QCOMPARE(debug.size(), 4);
        QCOMPARE(debug.at(0),
                 "Starting attendance worker thread... " + describe(QThread::currentThread()));
        // The worker's address is not known beforehand, so only the beginning is compared; the
        // next check rules out the main thread.
        QVERIFY2(debug.at(1).startsWith("Attendance worker thread started. QThread("),
                 qPrintable(debug.at(1)));
        QVERIFY(debug.at(1) !=
                "Attendance worker thread started. " + describe(QThread::currentThread()));
        QCOMPARE(debug.at(2), QString("Stopping attendance worker thread..."));
        QCOMPARE(debug.at(3), QString("Attendance worker thread stopped."));
        QCOMPARE(threadMessages(capture.messages(QtWarningMsg)),
                 QStringList{"Attendance worker thread already running."});
        // One report for one worker start. Two would mean that the second call had started another
        // worker.
        QCOMPARE(capture.messages(QtWarningMsg)
                     .filter(QStringLiteral("The setting attendanceTokenKey is missing or does "
                                            "not decode to 32 bytes"))
                     .size(),
                 1);
        for (const QString &line : capture.all())
            QVERIFY2(!line.contains(BadKey) && !line.contains(QLatin1String("secret")),
                     qPrintable(line));
    }
}

void TestAttendanceThread::stopWithoutThreadIsHarmless()
{
    MessageCapture capture;
    terminal->stopAttendance();
    // Compares all debug messages, not just those about the thread, so the stop may say nothing
    // else.
    QCOMPARE(capture.messages(QtDebugMsg),
             (QStringList{"Stopping attendance worker thread...",
                          "Attendance worker thread is not running."}));
}

QTEST_GUILESS_MAIN(TestAttendanceThread)

#include "tst_attendancethread.moc"
