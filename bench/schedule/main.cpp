// Figures of the schedule snapshot, one line each:
//  - reading a generated day (10,000 events, 300 rooms, 200 audiences, about 5 MB) into a
//    snapshot, sorting and references included, against a bare QXmlStreamReader walk over the
//    same bytes (medians of several runs);
//  - the peak memory of that read above the loaded document, as a multiple of the document
//    size (measured in a child process through VmHWM);
//  - the time from eventDataChanged to the next frame of the lecture-room view with 300 events
//    in the room (a child process with a real window; needs a display);
//  - the longest time the interface thread does not get to its event loop while documents up to
//    the 64 MiB cap are downloaded from a local server (a process of its own), read and swapped
//    in (a 1 ms timer in the main thread; child processes), against the time a read of the same
//    document in the interface thread would take;
//  - the memory of the terminal after ten refreshes in a row of a 63 MB schedule;
//  - the CPU time of a refresh of the 10,000-event day that the server answers with 304 (not
//    modified) against one that downloads, reads and keeps the day anew (medians; child
//    processes against a server process of its own).
//
// Usage: bench_schedule
#include "app/hvapi.h"
#include "base/config.h"
#include "processmemory.h"
#include "schedule/eventdata.h"
#include "schedule/schedulefeed.h"
#include "schedule/schedulereader.h"
#include "shell/startup.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const int Runs = 7;
const int StallRuns = 3;
const int ViewRuns = 9;

struct Shape
{
    int events;
    int locations;
    int audiences;
    int onlyLocation; // 0: events spread over all rooms
};

// A deterministic stand-in for a busy day; rooms and audiences are listed out of order so that
// sorting has work to do.
QByteArray generateSchedule(const Shape &shape, int idBase = 0)
{
    quint32 seed = 12345;
    auto next = [&seed](quint32 bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    const QDateTime day(QDate::currentDate(), QTime(7, 0));
    QByteArray xml;
    xml.reserve(6 * 1024 * 1024);
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedule>\n<locations>\n";
    for (int i = 1; i <= shape.locations; ++i)
        xml += "  <location id=\"" + QByteArray::number(i) + "\" displayOrder=\"" +
               QByteArray::number(next(100)) + "\"><shortName>R " + QByteArray::number(i) +
               "</shortName><name>Hörsaal " + QByteArray::number(i) + "</name></location>\n";
    xml += "</locations>\n<audiences>\n";
    for (int i = 1; i <= shape.audiences; ++i)
        xml += "  <audience id=\"" + QByteArray::number(i) + "\" displayOrder=\"" +
               QByteArray::number(next(50)) + "\"><name>Studiengang " + QByteArray::number(i) +
               ", " + QByteArray::number(1 + next(6)) + ". Semester</name></audience>\n";
    xml += "</audiences>\n<events>\n";
    for (int i = 1; i <= shape.events; ++i) {
        const QDateTime start = day.addSecs(60 * 15 * qint64(next(52)));
        const QDateTime end = start.addSecs(60 * (45 + 15 * qint64(next(8))));
        const int room = shape.onlyLocation ? shape.onlyLocation : int(1 + next(shape.locations));
        xml += "  <event id=\"" + QByteArray::number(idBase + i) + "\"><start>" +
               start.toString(Qt::ISODate).toUtf8() + "</start><end>" +
               end.toString(Qt::ISODate).toUtf8() + "</end><locationId>" +
               QByteArray::number(room) + "</locationId><title>Vorlesung Nummer " +
               QByteArray::number(i) + " über verteilte Systeme</title><shortTitle>VS " +
               QByteArray::number(i) + "</shortTitle><subTitle>Kapitel " +
               QByteArray::number(next(20)) +
               "</subTitle><description>Grundlagen, mit Übungen zur "
               "Replikation.</description><speakers><speaker>Prof. Dr. "
               "Beispiel " +
               QByteArray::number(next(400)) + "</speaker><speaker>Dr. Muster " +
               QByteArray::number(next(400)) + "</speaker></speakers><audiences>";
        for (int a = 0; a < 2; ++a)
            xml += "<audience><id>" + QByteArray::number(1 + next(shape.audiences)) +
                   "</id><mandatory>" + (a == 0 ? "true" : "false") + "</mandatory></audience>";
        xml += "</audiences>\n  </event>\n";
    }
    xml += "</events>\n</schedule>\n";
    return xml;
}

const Shape dayShape{10000, 300, 200, 0};
const Shape roomShape{300, 300, 200, 1};

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The document read by the schedule reader and adopted by a snapshot, as a download's is.
EventData *readSnapshot(const QByteArray &document)
{
    auto *data = new EventData;
    data->adopt(ScheduleReader::read(document));
    return data;
}

qint64 walkTokens(const QByteArray &document)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&buffer);
    qint64 tokens = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        ++tokens;
    }
    if (xml.hasError())
        qFatal("generated schedule is not well-formed: %s", qPrintable(xml.errorString()));
    return tokens;
}

void readerFigures(const QByteArray &document)
{
    std::vector<double> readMs;
    std::vector<double> walkMs;
    int events = 0;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        walkTokens(document);
        walkMs.push_back(timer.nsecsElapsed() / 1e6);

        timer.start();
        EventData *data = readSnapshot(document);
        readMs.push_back(timer.nsecsElapsed() / 1e6);
        if (data->error())
            qFatal("generated schedule was refused: %s", qPrintable(data->errorMessage()));
        events = data->eventList().size();
        delete data;
    }
    const double read = median(readMs);
    const double walk = median(walkMs);
    printf("schedule document: %.2f MB, %d events\n", document.size() / 1e6, events);
    printf("schedule read (sort and references included): %.1f ms; bare XML token walk: %.1f ms; "
           "ratio %.2f (target <= 2.0)\n",
           read, walk, read / walk);
}

// Child: the document is loaded and touched before the high-water mark is taken, so the
// difference is what the read itself needs at its peak, snapshot included.
int memoryChild(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray document = f.readAll();
    delete readSnapshot("<schedule/>");
    const qint64 before = ProcessMemory::peakKiB() * 1024;
    EventData *data = readSnapshot(document);
    const qint64 after = ProcessMemory::peakKiB() * 1024;
    printf("%lld %d\n", after - before, data->eventList().size());
    return 0;
}

void memoryFigure(const QByteArray &document, const QString &self)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("schedule.xml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        qFatal("cannot write the schedule for the memory run");
    file.close();
    QProcess child;
    child.start(self, {QStringLiteral("--memory"), file.fileName()});
    child.waitForFinished(120000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    const double peak = fields.value(0).toDouble();
    printf("schedule read peak memory above the loaded document: %.1f MB = %.2f x document size "
           "(target <= 6x)\n",
           peak / 1e6, peak / document.size());
}

// Child with a real window: the terminal's own window and start-up, against a local server
// that alternates between two 300-event schedules of the configured room.
int viewChild(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    Startup::setDefaultLocale();
    QTranslator translator;
    Startup::loadCatalogue(translator);
    Startup::addFonts();
    Startup::registerTypes();

    TestHttpServer server;
    const QByteArray schedules[2] = {generateSchedule(roomShape, 0),
                                     generateSchedule(roomShape, 100000)};
    int served = 0;
    server.setHandler(
        [&](const TestHttpRequest &) { return TestHttpResponse::text(schedules[served++ % 2]); });
    config->setEventDataUrlTemplate("'" + server.url(QStringLiteral("/s")).toString() + "'");
    config->setKalendoLocationId(1);
    config->setDefaultView(Config::KalendoView);

    QuickWindow window;
    window.resize(1920, 1200);
    window.reload();
    window.show();

    // A frame shows the new schedule once its scene was synchronised after eventDataChanged;
    // synchronising and swapping may happen in the render thread, hence the atomics.
    HVAPI *api = HVAPI::instance();
    std::vector<double> frameMs;
    std::atomic<qint64> changedNs{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> synced{false};
    QElapsedTimer clock;
    clock.start();
    QObject::connect(api, &HVAPI::eventDataChanged, &window, [&] {
        changedNs = clock.nsecsElapsed();
        armed = true;
    });
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window,
        [&] {
            if (armed.exchange(false))
                synced = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            if (!synced.exchange(false))
                return;
            const double ms = (clock.nsecsElapsed() - changedNs) / 1e6;
            QMetaObject::invokeMethod(&window, [&, ms] {
                frameMs.push_back(ms);
                if (int(frameMs.size()) >= ViewRuns)
                    app.quit();
                else
                    QTimer::singleShot(300, api, &HVAPI::refreshEventData);
            });
        },
        Qt::DirectConnection);
    QTimer::singleShot(1500, api, &HVAPI::refreshEventData);
    QTimer::singleShot(60000, &app, [&] { app.exit(3); });
    const int rc = app.exec();
    if (rc != 0 || frameMs.empty())
        return rc ? rc : 3;
    printf("%.2f\n", median(frameMs));
    return 0;
}

void viewFigure(const QString &self)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        printf("lecture-room view first frame: skipped (no display)\n");
        return;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(var, home.filePath(QString::fromLatin1(var)));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--view")});
    child.waitForFinished(120000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || fields.isEmpty() || fields.first().isEmpty()) {
        printf("lecture-room view first frame: failed (exit code %d)\n", child.exitCode());
        return;
    }
    printf("lecture-room view, 300 events in the room: first frame %.1f ms after "
           "eventDataChanged (median of %d)\n",
           fields.first().toDouble(), ViewRuns);
}

// A day near the cap: 120,000 events, about 63 MB.
const Shape capShape{120000, 300, 200, 0};

QByteArray eventFlood()
{
    QByteArray xml = "<schedule><events>";
    const QByteArray times = "<start>2025-03-03T09:00:00</start><end>2025-03-03T10:00:00</end>";
    for (int i = 1; xml.size() < 63 * 1000 * 1000; ++i)
        xml += "<event id=\"" + QByteArray::number(i) + "\"><title>T</title>" + times + "</event>";
    return xml + "</events></schedule>";
}

QByteArray attributeFlood(int attributes)
{
    QByteArray xml = "<schedule><locations><location id=\"1\" displayOrder=\"1\"";
    for (int i = 0; i < attributes; ++i)
        xml += " a" + QByteArray::number(i) + "=\"v\"";
    return xml + "><shortName>S</shortName><name>N</name></location></locations></schedule>";
}

QByteArray stallDocument(const QByteArray &kind)
{
    if (kind == "attributes")
        return attributeFlood(100000);
    if (kind == "events")
        return eventFlood();
    return generateSchedule(capShape);
}

// Notes the longest pause between the ticks of a 1 ms timer of the interface thread.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = qMax(_longest, now - _last);
            _last = now;
        });
        _clock.start();
        _timer.start(1);
    }
    double longestMs() const { return _longest / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// Waits in an event loop of its own, as the terminal runs one: deferred deletions happen there.
void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() >= timeoutMs)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

// Child: the terminal's API object refreshes twice against the server, so that a new snapshot
// is read and the first one deleted; with "refreshes", ten refreshes follow each other 200 ms
// apart and the memory is reported.
int stallChild(int argc, char **argv, const QByteArray &kind, const QString &url)
{
    QCoreApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    config->setEventDataUrlTemplate("'" + url + "'");
    config->setKalendoLocationId(1);

    HVAPI *api = HVAPI::instance();
    QElapsedTimer readTime;
    readTime.start();
    int changes = 0;
    QObject::connect(api, &HVAPI::eventDataChanged, &app, [&] { ++changes; });
    const qint64 rssBefore = ProcessMemory::residentKiB() * 1024;
    StallMeter meter;
    api->refreshEventData();
    EventData *first = api->eventData();
    bool firstDone = false;
    QObject::connect(first, &EventData::readEventDataFinished, &app, [&] { firstDone = true; });
    waitFor([&] { return firstDone; }, 120000);
    const double firstMs = readTime.elapsed();
    const int presses = kind == "refreshes" ? 10 : 1;
    bool lastDone = false;
    for (int i = 0; i < presses; ++i) {
        const auto direct = Qt::FindDirectChildrenOnly;
        const QList<EventData *> before =
            api->schedule()->findChildren<EventData *>(QString(), direct);
        api->refreshEventData();
        for (EventData *d : api->schedule()->findChildren<EventData *>(QString(), direct)) {
            if (!before.contains(d))
                QObject::connect(d, &EventData::readEventDataFinished, &app,
                                 [&, i] { lastDone = i == presses - 1; });
        }
        settle(kind == "refreshes" ? 200 : 0);
    }
    waitFor([&] { return lastDone; }, 120000);
    settle(3000);
    if (!lastDone)
        return 3;
    printf("%.1f %.1f %d %.1f %.1f\n", meter.longestMs(), firstMs, changes == 0 ? 1 : 0,
           (ProcessMemory::residentKiB() * 1024 - rssBefore) / 1e6,
           ProcessMemory::peakKiB() * 1024 / 1e6);
    return 0;
}

// The schedule service: a separate process (Python's HTTP server on 127.0.0.1) that serves one
// file, so that its memory and work do not count for the terminal.
class FileServer
{
public:
    explicit FileServer(const QByteArray &document)
    {
        QFile file(_dir.filePath(QStringLiteral("s")));
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
            qFatal("cannot write the schedule for the server");
        file.close();
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        _port = probe.serverPort();
        probe.close();
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start(QStringLiteral("python3"),
                       {QStringLiteral("-m"), QStringLiteral("http.server"),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                        QString::number(_port), QStringLiteral("--directory"), _dir.path()});
        _process.setStandardOutputFile(QProcess::nullDevice());
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, _port);
            if (socket.waitForConnected(100))
                return;
            QThread::msleep(50);
        }
        qFatal("the schedule server did not start");
    }
    ~FileServer()
    {
        _process.terminate();
        _process.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/s").arg(_port); }

private:
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};

QList<QByteArray> runChild(const QString &self, const QStringList &arguments)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(var, home.filePath(QString::fromLatin1(var)));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, arguments);
    child.waitForFinished(300000);
    if (child.exitCode() != 0)
        return {};
    return child.readAllStandardOutput().trimmed().split(' ');
}

double synchronousReadMs(const QByteArray &document)
{
    QElapsedTimer timer;
    timer.start();
    delete readSnapshot(document);
    return timer.nsecsElapsed() / 1e6;
}

// Child: the meter alone for a few seconds, the machine's own noise.
int idleChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StallMeter meter;
    settle(5000);
    printf("%.1f\n", meter.longestMs());
    return 0;
}

// Each child runs several times; the median of the longest blocks is reported, and the worst.
QList<QList<QByteArray>> runChildren(const QString &self, const QStringList &arguments)
{
    QList<QList<QByteArray>> runs;
    for (int i = 0; i < StallRuns; ++i) {
        const QList<QByteArray> fields = runChild(self, arguments);
        if (fields.isEmpty())
            return {};
        runs << fields;
    }
    std::sort(runs.begin(), runs.end(), [](const QList<QByteArray> &a, const QList<QByteArray> &b) {
        return a.first().toDouble() < b.first().toDouble();
    });
    return runs;
}

void stallFigures(const QString &self)
{
    const QList<QList<QByteArray>> idle = runChildren(self, {QStringLiteral("--idle")});
    if (!idle.isEmpty())
        printf("interface thread doing nothing for 5 s (the machine's noise): longest block "
               "%.1f ms (median of %d, worst %.1f)\n",
               idle.at(StallRuns / 2).first().toDouble(), StallRuns,
               idle.last().first().toDouble());
    const struct
    {
        const char *kind;
        const char *label;
    } documents[] = {{"day", "valid day near the cap (120,000 events)"},
                     {"events", "63 MB of minimal events"},
                     {"attributes", "100,000 attributes on one element (refused)"},
                     {"refreshes", "ten refreshes 200 ms apart of the day near the cap"}};
    double oneSnapshotMb = 0;
    for (const auto &d : documents) {
        const QByteArray document =
            stallDocument(d.kind == QByteArray("refreshes") ? "day" : d.kind);
        FileServer server(document);
        const QList<QList<QByteArray>> runs =
            runChildren(self, {QStringLiteral("--stall"), d.kind, server.url()});
        if (runs.isEmpty()) {
            printf("interface thread, %s: failed\n", d.label);
            continue;
        }
        const QList<QByteArray> &f = runs.at(StallRuns / 2);
        printf("interface thread, %s, %.1f MB: longest block %.1f ms (target <= 50; median of %d, "
               "worst %.1f) while downloaded, read and swapped in\n",
               d.label, document.size() / 1e6, f[0].toDouble(), StallRuns,
               runs.last().first().toDouble());
        if (qstrcmp(d.kind, "refreshes") == 0) {
            printf("  memory after ten refreshes, settled: +%.0f MB (after two: +%.0f MB), peak "
                   "%.0f MB\n",
                   f[3].toDouble(), oneSnapshotMb, f[4].toDouble());
            continue;
        }
        if (qstrcmp(d.kind, "day") == 0)
            oneSnapshotMb = f[3].toDouble();
        printf("  first read done after %.0f ms%s; the same read in the interface thread blocks "
               "it %.0f ms\n",
               f[1].toDouble(), f[2] == "1" ? " (refused)" : "", synchronousReadMs(document));
    }
}
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The snapshot that a refresh has just started, found among the schedule feed's children.
EventData *startRefresh(HVAPI *api)
{
    const auto direct = Qt::FindDirectChildrenOnly;
    const QList<EventData *> before = api->schedule()->findChildren<EventData *>(QString(), direct);
    api->refreshEventData();
    for (EventData *d : api->schedule()->findChildren<EventData *>(QString(), direct)) {
        if (!before.contains(d))
            return d;
    }
    return nullptr;
}

// Child: refreshes one after the other and prints the median CPU time of one, everything
// that follows from it included (the read, keeping the day on disk, deleting the snapshot it
// replaced). "full" asks at a new address each time, so that no condition can match;
// "notmodified" asks on condition of the day read before.
int refreshCpuChild(int argc, char **argv, const QByteArray &mode, const QString &url)
{
    QCoreApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    config->setEventDataUrlTemplate("'" + url + "'");
    config->setKalendoLocationId(1);
    HVAPI *api = HVAPI::instance();
    api->refreshEventData();
    bool firstDone = false;
    QObject::connect(api->eventData(), &EventData::readEventDataFinished, &app,
                     [&] { firstDone = true; });
    waitFor([&] { return firstDone; }, 120000);
    std::vector<double> cpuMs;
    for (int i = 0; i < Runs; ++i) {
        if (mode == "full")
            config->setEventDataUrlTemplate("'" + url + "?run=" + QString::number(i) + "'");
        QPointer<EventData> replaced = api->eventData();
        const double start = processCpuMs();
        EventData *pending = startRefresh(api);
        bool done = false;
        QObject::connect(pending, &EventData::readEventDataFinished, &app, [&] { done = true; });
        waitFor([&] { return done; }, 120000);
        QThreadPool::globalInstance()->waitForDone();
        if (mode == "full")
            waitFor([&] { return replaced.isNull(); }, 120000);
        cpuMs.push_back(processCpuMs() - start);
        if (!done || (mode == "full") == (api->eventData() == replaced.data()))
            return 3;
    }
    printf("%.2f\n", median(cpuMs));
    return 0;
}

void refreshCpuFigure(const QString &self, const QByteArray &document)
{
    FileServer server(document);
    const QList<QByteArray> full =
        runChild(self, {QStringLiteral("--refresh-cpu"), QStringLiteral("full"), server.url()});
    const QList<QByteArray> kept = runChild(
        self, {QStringLiteral("--refresh-cpu"), QStringLiteral("notmodified"), server.url()});
    if (full.isEmpty() || kept.isEmpty()) {
        printf("refresh CPU, 304 against full: failed\n");
        return;
    }
    const double fullMs = full.first().toDouble();
    const double keptMs = kept.first().toDouble();
    printf("refresh of the 10,000-event day: CPU %.2f ms when answered with 304, %.1f ms when "
           "downloaded anew; ratio %.1f %% (target <= 5 %%)\n",
           keptMs, fullMs, 100 * keptMs / fullMs);
}
} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quietHandler);
    if (argc >= 2 && qstrcmp(argv[1], "--view") == 0)
        return viewChild(argc, argv);
    if (argc >= 3 && qstrcmp(argv[1], "--memory") == 0)
        return memoryChild(QString::fromLocal8Bit(argv[2]));
    if (argc >= 2 && qstrcmp(argv[1], "--idle") == 0)
        return idleChild(argc, argv);
    if (argc >= 4 && qstrcmp(argv[1], "--refresh-cpu") == 0)
        return refreshCpuChild(argc, argv, argv[2], QString::fromLocal8Bit(argv[3]));
    if (argc >= 4 && qstrcmp(argv[1], "--stall") == 0)
        return stallChild(argc, argv, argv[2], QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QByteArray document = generateSchedule(dayShape);
    readerFigures(document);
    memoryFigure(document, self);
    viewFigure(self);
    refreshCpuFigure(self, document);
    stallFigures(self);
    return 0;
}
