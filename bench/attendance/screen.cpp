// From a scan to the first frame that shows its "Logging attendance..." notification, against the
// test-notification key's path from the key press to the first frame showing its notification.
// Both start from an empty panel in the same window. Usage: bench_attendance_screen [REPEATS]
#include "app/hvapi.h"
#include "base/config.h"
#include "benchclock.h"
#include "notifications/notification.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "testhttpserver.h"
#include "virtualreader.h"
#include "window/quickwindow.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// Set on the main thread when a row is inserted and read in the frame handler, which may run on
// the render thread; hence both variables are atomic.
std::atomic<bool> inserted{false};
std::atomic<qint64> firstFrameNs{0};

void spin(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes row 0 until the model is empty, which relies on remove() having dropped the row by the
// time it returns.
void removeAll()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    while (model->rowCount() > 0) {
        auto *n = qobject_cast<Notification *>(
            model->data(model->index(0), Qt::UserRole).value<QObject *>());
        n->remove();
    }
}

// Milliseconds from trigger() to the first frame swapped after the notification was listed.
double measure(const std::function<void()> &trigger)
{
    removeAll();
    // Lets the panel settle before the flags are cleared. In this order, frames and rows that
    // still belong to the previous measurement are not taken for the new one.
    spin(1500);
    inserted = false;
    firstFrameNs = 0;
    const qint64 start = monotonicNs();
    trigger();
    QDeadlineTimer deadline(5000);
    // Events have to be processed for the row to appear and the frame to be drawn. The end time
    // comes from the frame handler, so the polling step does not enter the result.
    while (firstFrameNs == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double ms = double(firstFrameNs - start) / 1e6;
    spin(1500);
    return ms;
}

// Needs at least one value; an even count gives the upper of the two middle ones.
double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    const int repeats = argc > 1 ? atoi(argv[1]) : 15;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(home.filePath("spool")));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(home.filePath("names.xml")));
    qputenv("HV_READER_PORT", QFile::encodeName(home.filePath("rfid")));
    Startup::setApplicationIdentity();
    TestHttpServer server;
    TestHttpResponse answer = TestHttpResponse::text("not yet");
    // Holds the answer back well beyond a normal first frame, so that the frame measured shows the
    // notification of the scan itself and not that of the answer.
    answer.delayMs = 2500;
    server.setResponse(QStringLiteral("/rs/ov/attendancelog"), answer);
    {
        QSettings settings;
        settings.setValue("defaultView", 0);
        settings.setValue("kalendoLocationId", 7);
        settings.setValue("adsumMode", 0);
        settings.setValue("attendanceTokenKey",
                          QString::fromLatin1(QByteArray(32, 'k').toBase64()));
        settings.setValue("attendanceLogUrl", server.url("/rs/ov/attendancelog").toString());
        // The single quotes keep the letters of the URL from being read as date format characters;
        // only the yyyy-MM-dd after them is replaced by the date.
        settings.setValue("eventDataUrlTemplate",
                          "'" + server.url("/s/").toString() + "'yyyy-MM-dd");
    }
    VirtualReader pty;
    // Opened before attendance starts, so that the port named in HV_READER_PORT exists when the
    // reader is set up.
    pty.open(home.filePath("rfid"));
    Config::instance();
    Startup::setDefaultLocale();
    QTranslator translator;
    Startup::loadCatalogue(translator);
    Startup::addFonts();
    Startup::registerTypes();

    // The terminal runs the attendance worker thread around its windows.
    Terminal terminal;
    terminal.startAttendance();
    QuickWindow window;
    QObject::connect(HVAPI::instance()->notifications(), &QAbstractItemModel::rowsInserted,
                     [] { inserted = true; });
    // A direct connection takes the time in the thread that swapped the frame. A queued one would
    // add the wait for the main thread's event loop.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            // Swaps before the insertion are ignored, and so are those after the first hit, until
            // measure() clears both variables.
            if (inserted && firstFrameNs == 0)
                firstFrameNs = monotonicNs();
        },
        Qt::DirectConnection);
    window.resize(1920, 1200);
    window.reload();
    window.show();
    // Start-up drawing and loading should be over before the first measurement.
    spin(3000);

    QVector<double> scan, key;
    for (int i = 0; i < repeats; ++i) {
        // Key and scan take turns within each round, so a slow drift in the machine's load affects
        // both medians alike.
        key << measure([&window] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_N,
                            Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
            QCoreApplication::sendEvent(&window, &press);
        });
        // Each round uses a new transponder id, for example "20000003" when i is 3, so no scan
        // repeats an earlier one.
        scan << measure([&pty, i] { pty.write(QByteArray::number(0x20000000 + i, 16) + '\r'); });
    }
    std::printf("scan to screen (median of %d, first frame showing the notification): scan %.1f "
                "ms, test-notification key %.1f ms, ratio %.2f (target <= 1.5)\n",
                repeats, median(scan), median(key), median(scan) / median(key));
    return 0;
}
