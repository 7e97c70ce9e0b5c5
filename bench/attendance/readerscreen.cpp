// From a scan to the first frame that shows its "Logging attendance..." notification, for one kind
// of reader: the serial reader's line on a pseudo-terminal, a card on the PC/SC test stack's
// virtual reader, or a keyboard-emulating reader's keys. Each kind runs in a process of its own,
// since the terminal chooses its reader once at start; readerbench.py compares them. For the
// PC/SC reader the scan starts when pcscd reports the card, as a serial scan starts when the
// reader sends its line: how long a reader takes to notice a card is the reader's, not the
// terminal's (vpcd is polled by pcscd every 400 ms). Afterwards the PC/SC watcher's own CPU time
// is measured with no card on the reader.
//
// Usage: bench_reader_screen serial|pcsc|keyboard [REPEATS] [IDLE_SECONDS]
// Prints each scan's figures: "scan_ms" to the first frame, "read_ms" to the read reaching the
// window's thread, for pcsc also "arrival_ms" from the card's arrival at vpcd, and then
// "idle_cpu_percent P".
#include "app/hvapi.h"
#include "base/config.h"
#include "benchclock.h"
#include "notifications/notification.h"
#include "scan/pcsclink.h"
#include "scan/scanevents.h"
#include "shell/startup.h"
#include "shell/terminal.h"
#include "testhttpserver.h"
#include "virtualcardreader.h"
#include "virtualreader.h"
#include "window/quickwindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

namespace {

std::atomic<bool> inserted{false};
std::atomic<qint64> firstFrameNs{0};
qint64 readNs = 0;

void spin(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

void removeAll()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    while (model->rowCount() > 0) {
        auto *n = qobject_cast<Notification *>(
            model->data(model->index(0), Qt::UserRole).value<QObject *>());
        n->remove();
    }
}

// The monotonic time of the first frame swapped after the notification was listed, or 0.
qint64 firstFrameAfter(const std::function<void()> &trigger)
{
    removeAll();
    spin(1500);
    inserted = false;
    firstFrameNs = 0;
    readNs = 0;
    trigger();
    QDeadlineTimer deadline(5000);
    while (firstFrameNs == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 frame = firstFrameNs;
    spin(1500);
    return frame;
}

void printAll(const char *name, const QVector<double> &values)
{
    std::printf("%s", name);
    for (const double v : values)
        std::printf(" %.2f", v);
    std::printf("\n");
}

// A second client of pcscd that notes when pcscd reports a card on the first reader.
class CardArrivals
{
public:
    CardArrivals() : _thread([this] { run(); }) {}
    ~CardArrivals()
    {
        _stopping = true;
        _link.cancel();
        _thread.join();
    }
    void clear() { _arrivedNs = 0; }
    qint64 arrivedNs() const { return _arrivedNs; }

private:
    void run()
    {
        QStringList readers;
        if (_link.establish() != 0 || _link.listReaders(readers) != 0 || readers.isEmpty())
            return;
        PcscLink::Card card = PcscLink::Card::Absent;
        while (!_stopping) {
            const long result = _link.waitForChange(readers.first(), 1000, card);
            if (result == 0 && card == PcscLink::Card::Present && _arrivedNs == 0)
                _arrivedNs = monotonicNs();
            else if (result != 0 && !PcscLink::isTimeout(result))
                return;
        }
    }

    PcscLink _link;
    std::atomic<bool> _stopping{false};
    std::atomic<qint64> _arrivedNs{0};
    std::thread _thread;
};

// CPU seconds used so far by the threads of this process with the given name.
double threadCpuSeconds(const QByteArray &name)
{
    double seconds = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the name in parentheses; utime and stime are the 14th and 15th in all.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            seconds += (fields.at(11).toDouble() + fields.at(12).toDouble()) /
                       double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

void typeLine(QWindow *window, const QByteArray &line)
{
    static ulong timestamp = 1000000;
    for (const char c : line + '\r') {
        const int key = c == '\r' ? int(Qt::Key_Return) : int(QChar(c).toUpper().unicode());
        const QString text = c == '\r' ? QString() : QString(QChar(c));
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, text);
            event.setTimestamp(timestamp);
            QCoreApplication::sendEvent(window, &event);
        }
        timestamp += 5; // a reader types a key every few milliseconds
    }
    timestamp += 1000;
}

} // namespace

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("serial");
    const int repeats = argc > 2 ? atoi(argv[2]) : 15;
    const int idleSeconds = argc > 3 ? atoi(argv[3]) : 30;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(home.filePath("spool")));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(home.filePath("names.xml")));
    qputenv("HV_READER_PORT", QFile::encodeName(home.filePath("rfid")));
    Startup::setApplicationIdentity();
    // The stack points this process's PC/SC clients at its own pcscd.
    std::unique_ptr<VirtualCardReader> cards;
    if (kind == QLatin1String("pcsc")) {
        cards = std::make_unique<VirtualCardReader>();
        if (!cards->start())
            return 1;
    }
    TestHttpServer server;
    TestHttpResponse answer = TestHttpResponse::text("not yet");
    answer.delayMs = 2500;
    server.setResponse(QStringLiteral("/rs/ov/attendancelog"), answer);
    {
        QSettings settings;
        settings.setValue("defaultView", 0);
        settings.setValue("kalendoLocationId", 7);
        settings.setValue("adsumMode", 0);
        settings.setValue("readerKind", kind);
        settings.setValue("attendanceTokenKey",
                          QString::fromLatin1(QByteArray(32, 'k').toBase64()));
        settings.setValue("attendanceLogUrl", server.url("/rs/ov/attendancelog").toString());
        settings.setValue("eventDataUrlTemplate",
                          "'" + server.url("/s/").toString() + "'yyyy-MM-dd");
    }
    VirtualReader pty;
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
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            if (inserted && firstFrameNs == 0)
                firstFrameNs = monotonicNs();
        },
        Qt::DirectConnection);
    QObject::connect(ScanEvents::instance(), &ScanEvents::transponderRead, [] {
        if (readNs == 0)
            readNs = monotonicNs();
    });
    window.resize(1920, 1200);
    window.reload();
    window.show();
    spin(3000);

    std::unique_ptr<CardArrivals> arrivals;
    if (cards)
        arrivals = std::make_unique<CardArrivals>();
    QVector<double> scan, arrival, read;
    // The first scan of each kind warms the path up and is not counted.
    for (int i = -1; i < repeats; ++i) {
        const QByteArray tid = QByteArray::number(0x20000000 + i + 1, 16);
        qint64 start = 0;
        qint64 frame = 0;
        if (cards) {
            arrivals->clear();
            frame = firstFrameAfter([&] {
                start = monotonicNs();
                cards->present(tid);
            });
            const qint64 reported = arrivals->arrivedNs();
            cards->lift();
            if (frame == 0 || reported == 0 || i < 0)
                continue;
            arrival << double(frame - start) / 1e6;
            start = reported;
        } else {
            frame = firstFrameAfter([&] {
                start = monotonicNs();
                if (kind == QLatin1String("keyboard"))
                    typeLine(&window, tid);
                else
                    pty.write(tid + '\r');
            });
            if (frame == 0 || i < 0)
                continue;
        }
        scan << double(frame - start) / 1e6;
        read << double(readNs - start) / 1e6;
    }
    printAll("scan_ms", scan);
    printAll("read_ms", read);
    if (cards) {
        arrivals.reset();
        spin(1000);
        const double before = threadCpuSeconds("PcscWatcher");
        spin(idleSeconds * 1000);
        const double used = threadCpuSeconds("PcscWatcher") - before;
        printAll("arrival_ms", arrival);
        std::printf("idle_cpu_percent %.3f\n", 100 * used / idleSeconds);
    }
    return 0;
}
