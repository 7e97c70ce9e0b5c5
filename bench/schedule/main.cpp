// Figures of the schedule snapshot, one line each:
//  - reading a generated day (10,000 events, 300 rooms, 200 audiences, about 5 MB) into a
//    snapshot, sorting and references included, against a bare QXmlStreamReader walk over the
//    same bytes (medians of several runs);
//  - the peak memory of that read above the loaded document, as a multiple of the document
//    size (measured in a child process through VmHWM);
//  - the time from eventDataChanged to the next frame of the lecture-room view with 300 events
//    in the room (a child process with a real window; needs a display).
//
// Usage: bench_schedule
#include "app/config.h"
#include "app/hvapi.h"
#include "app/startup.h"
#include "schedule/eventdata.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

const int Runs = 7;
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
        EventData *data = EventData::fromBytes(document);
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
           "ratio %.2f (target <= 3.0)\n",
           read, walk, read / walk);
}

qint64 peakRssBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Child: the document is loaded and touched before the high-water mark is taken, so the
// difference is what the read itself needs at its peak, snapshot included.
int memoryChild(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray document = f.readAll();
    delete EventData::fromBytes("<schedule/>");
    const qint64 before = peakRssBytes();
    EventData *data = EventData::fromBytes(document);
    const qint64 after = peakRssBytes();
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

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quietHandler);
    if (argc >= 2 && qstrcmp(argv[1], "--view") == 0)
        return viewChild(argc, argv);
    if (argc >= 3 && qstrcmp(argv[1], "--memory") == 0)
        return memoryChild(QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QByteArray document = generateSchedule(dayShape);
    readerFigures(document);
    memoryFigure(document, self);
    viewFigure(self);
    return 0;
}
