// Attendance logging against plain Qt doing the same work, each pair measured in the same run:
//  - scan latency: a line written to the reader's pseudo-terminal until its POST reaches a local
//    server, against a minimal reader that does the same durable spool write and post;
//  - drain: one queue run of 10,000 spool files against a server answering each after 20 ms,
//    against a plain QNetworkAccessManager loop posting the same bodies (same connection limit);
//  - name cache: load and save of 100,000 entries against a bare QXmlStreamReader walk and a bare
//    QXmlStreamWriter write of the same file.
// Usage: bench_attendance [SCANS] [FILES]
#include "app/hvapi.h"
#include "base/config.h"
#include "base/durablefile.h"
#include "benchclock.h"
#include "processmemory.h"
#include "scan/attendanceworker.h"
#include "spool/attendancenamecache.h"
#include "spool/attendancetoken.h"
#include "testhttpserver.h"
#include "virtualreader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

// The product, the minimal reader and the plain loop all post to this one path: main() puts it in
// attendanceLogUrl for the product, and the other two get the URL as a constructor argument.
const QString AnswerPath = QStringLiteral("/rs/ov/attendancelog");
// Signs the posts of the two plain clients, and main() stores the same bytes as Base64 under
// attendanceTokenKey, so the product and its rivals work with one key.
const QByteArray TokenKey(32, 'k');
// Atomic because the message handler runs on whichever thread logs, while benchDrain() resets and
// reads the count on the main thread.
std::atomic<int> loggingErrors{0};

QByteArray answerBody()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendanceResponse>"
           "<serverTime>2023-02-13T22:52:40</serverTime><clientTime>2023-02-13T22:52:39"
           "</clientTime><name>Jane Doe</name><notificationType>CONFIRMATION</notificationType>"
           "<title>Welcome</title><message>Recorded</message><timeout>5000</timeout>"
           "</attendanceResponse>\n";
}

// The client time is stamped on each call, one minute in the past, so two calls with the same tid
// can give different bytes. benchDrain() therefore keeps the bodies it wrote to the spool and
// hands those same ones to the plain loop.
QByteArray spoolBody(quint64 tid)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendance><clientTime>" +
           QDateTime::currentDateTime().addSecs(-60).toString(Qt::ISODate).toLatin1() +
           "</clientTime><locationId>7</locationId><transponderId>" + QByteArray::number(tid) +
           "</transponderId></attendance>\n";
}

// Counts the critical messages that begin with this exact text, so the error figure of the drain
// depends on that wording. Every other non-fatal message is dropped, which keeps the output down
// to the result lines.
void countErrors(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtCriticalMsg && text.startsWith(QLatin1String("Error logging attendance")))
        ++loggingErrors;
    if (type == QtFatalMsg)
        abort();
}

// Waits without blocking the thread's events: sockets, timers and queued calls of the calling
// thread go on being served, which a plain sleep would stop.
void spin(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks the condition about every 5 ms, so a wait can overrun its timeout by one slice. Times
// that need finer resolution are taken in the event handlers, not after this returns.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        spin(5);
    // Asked once more, so that a condition met during the last slice still counts as success.
    return done();
}

// Takes its argument by value because it sorts it. With an even count the upper of the two middle
// values is returned: for 1, 2, 3, 4 the index is 4 / 2 = 2, which gives 3. An empty list gives 0.
double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// A worker of the product in a thread of its own, as the window starts it.
class ProductWorker
{
public:
    void start()
    {
        worker = new AttendanceWorker(HVAPI::instance()->board(), nullptr);
        // The move comes before the thread starts, so init() runs in the new thread once started()
        // is emitted there, and what it creates belongs to that thread.
        worker->moveToThread(&thread);
        // The worker is deleted in its own thread: QThread still handles deferred deletions after
        // finished(), before wait() returns in the destructor.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(&thread, &QThread::started, worker, &AttendanceWorker::init);
        thread.start();
    }
    ~ProductWorker()
    {
        thread.quit();
        thread.wait();
    }

private:
    QThread thread;
    AttendanceWorker *worker = nullptr;
};

// The minimal reader: the same port, the same durable write, the same signed post.
class MinimalReader : public QObject
{
public:
    // Must be constructed in the thread that is to serve the port, since the serial port and the
    // network manager belong to the thread that creates them.
    MinimalReader(const QString &port, const QString &spool, const QUrl &url)
        : spoolDir(spool), target(url)
    {
        serial = new QSerialPort(port, this);
        nam = new QNetworkAccessManager(this);
        connect(serial, &QSerialPort::readyRead, this, &MinimalReader::onReadyRead);
        serial->open(QIODevice::ReadOnly);
    }

private:
    // Data arrives in arbitrary pieces, so what follows the last carriage return stays in the
    // buffer for the next call. With "10000000\r1000" one body is posted and "1000" waits for its
    // remainder.
    void onReadyRead()
    {
        buffer += serial->readAll();
        int end;
        while ((end = buffer.indexOf('\r')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            const QByteArray body = spoolBody(line.toULongLong(nullptr, 16));
            // The write comes before the post and blocks this thread, so its cost is part of the
            // measured latency. The counter gives each scan a file name of its own.
            DurableFile::write(spoolDir + QStringLiteral("/%1").arg(++n), body);
            QNetworkRequest request(target);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/xml"));
            // The header is computed from the body, so it has to be given exactly the bytes that
            // are posted.
            request.setRawHeader("X-Kalendo-Token", AttendanceToken::header(TokenKey, body));
            QNetworkReply *reply = nam->post(request, body);
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        }
    }

    QString spoolDir;
    QUrl target;
    QSerialPort *serial;
    QNetworkAccessManager *nam;
    QByteArray buffer;
    int n = 0;
};

// Sends the scans one at a time and returns the median time to arrival. A scan without a request
// within 5 s ends the series, and the median then covers the scans completed before it.
double scanLatencyMs(TestHttpServer &server, VirtualReader &pty, int scans)
{
    qint64 arrived = 0;
    // The arrival time is taken in the signal handler itself, so the 5 ms polling of spinUntil()
    // does not add to the latency.
    auto connection = QObject::connect(&server, &TestHttpServer::requestReceived,
                                       [&arrived] { arrived = monotonicNs(); });
    QVector<double> latencies;
    for (int i = 0; i < scans; ++i) {
        arrived = 0;
        const qint64 written = monotonicNs();
        // Each scan gets its own id in upper-case hexadecimal: scan 0 sends "10000000" and scan 10
        // sends "1000000A". The carriage return is what ends a line for MinimalReader.
        pty.write(QByteArray::number(0x10000000 + i, 16).toUpper() + '\r');
        if (!spinUntil([&arrived] { return arrived != 0; }, 5000))
            break;
        latencies << double(arrived - written) / 1e6;
        // A pause that lets the work after the arrival, such as the answer, finish before the next
        // scan is timed.
        spin(100);
    }
    QObject::disconnect(connection);
    return median(latencies);
}

void benchScanLatency(TestHttpServer &server, const QString &base, int scans)
{
    server.setResponse(AnswerPath, TestHttpResponse::text(answerBody()));
    VirtualReader productPty, minimalPty;
    productPty.open(base + "/reader-product");
    minimalPty.open(base + "/reader-minimal");
    // Set before the worker is created, so that it finds the pseudo-terminal already open under
    // this name.
    qputenv("HV_READER_PORT", QFile::encodeName(base + "/reader-product"));
    double product, minimal;
    {
        // The scope ends the product's thread before the minimal reader starts, so the two never
        // run side by side.
        ProductWorker worker;
        worker.start();
        // Leaves the worker time to start and open its port, so that start-up does not count
        // towards the first scan.
        spin(1000);
        product = scanLatencyMs(server, productPty, scans);
    }
    {
        QThread thread;
        // An object living in the new thread, used only as the target for calls that must run
        // there. The reader is created and deleted through it, both times in the thread that owns
        // its port and sockets.
        QObject context;
        context.moveToThread(&thread);
        MinimalReader *reader = nullptr;
        QDir(base).mkpath("minimal-spool");
        thread.start();
        QMetaObject::invokeMethod(
            &context,
            [&] {
                reader = new MinimalReader(base + "/reader-minimal", base + "/minimal-spool",
                                           server.url(AnswerPath));
            },
            Qt::BlockingQueuedConnection);
        spin(300);
        minimal = scanLatencyMs(server, minimalPty, scans);
        // Blocks until the reader is gone. It must come before quit(), because the call needs the
        // thread's event loop still running.
        QMetaObject::invokeMethod(
            &context, [&] { delete reader; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    std::printf("scan latency (line on the reader to POST at the server, median of %d): terminal "
                "%.2f ms, minimal reader %.2f ms, ratio %.2f (target <= 1.5)\n",
                scans, product, minimal, product / minimal);
    std::fflush(stdout);
}

// Posts every body at once through one plain manager, as a loop would.
class PlainLoop : public QObject
{
public:
    PlainLoop(const QUrl &url, const QList<QByteArray> &bodies) : target(url), bodies(bodies) {}
    void run()
    {
        // Created here rather than in the constructor so that the manager belongs to the thread
        // that calls run().
        nam = new QNetworkAccessManager(this);
        // All posts are issued in one go; the manager itself queues those beyond its connections
        // per host, so the loop needs no throttle of its own.
        for (const QByteArray &body : bodies) {
            QNetworkRequest request(target);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/xml"));
            request.setRawHeader("X-Kalendo-Token", AttendanceToken::header(TokenKey, body));
            QNetworkReply *reply = nam->post(request, body);
            connect(reply, &QNetworkReply::finished, this, [this, reply] {
                if (reply->error() != QNetworkReply::NoError)
                    ++failed;
                ++finished;
                reply->deleteLater();
            });
        }
    }
    // Atomic because the main thread polls the counters while the loop's thread increments them.
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};

private:
    QUrl target;
    QList<QByteArray> bodies;
    QNetworkAccessManager *nam = nullptr;
};

void benchDrain(TestHttpServer &server, const QString &base, int files)
{
    // Has to be the directory that main() put in HV_ATTENDANCE_SPOOL_DIR, or the worker would not
    // find the files.
    const QString spool = base + "/spool";
    QDir().mkpath(spool);
    QList<QByteArray> bodies;
    for (int i = 0; i < files; ++i) {
        bodies << spoolBody(quint64(i + 1));
        QFile f(spool + QStringLiteral("/f%1").arg(i, 6, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        f.write(bodies.last());
    }
    int answered = 0, outstanding = 0, peak = 0;
    server.setHandler([&](const TestHttpRequest &) {
        // A request counts as outstanding from its arrival until a timer as long as the answer's
        // delay runs out. Three requests arriving within 20 ms thus raise the peak to 3.
        peak = qMax(peak, ++outstanding);
        TestHttpResponse r = TestHttpResponse::text(answerBody());
        r.delayMs = 20;
        QTimer::singleShot(20, [&] {
            --outstanding;
            ++answered;
        });
        return r;
    });
    // Nothing is opened under this name, so the run consists of the spool files alone, without
    // scans.
    qputenv("HV_READER_PORT", QFile::encodeName(base + "/no-reader"));

    spin(500);
    // The idle level is read and the peak reset before the worker exists, so the difference
    // printed at the end covers the worker together with the server's handling of its requests.
    const long idleKb = long(ProcessMemory::residentKiB());
    ProcessMemory::resetPeak();
    loggingErrors = 0;
    QElapsedTimer clock;
    clock.start();
    double productSeconds;
    long peakKb;
    int productPeak;
    {
        ProductWorker worker;
        worker.start();
        spinUntil([&] { return answered >= files; }, 600000);
        // An answer sent is not yet a file removed, so the product's time runs until the spool is
        // empty, or for at most another minute.
        spinUntil([&] { return QDir(spool).entryList(QDir::Files).isEmpty(); }, 60000);
        productSeconds = double(clock.elapsed()) / 1000;
        // Read before the plain loop starts, so that the loop's memory cannot raise the product's
        // figure. The in-flight peak is copied for the same reason, as the variable is reused
        // below.
        peakKb = long(ProcessMemory::peakKiB());
        productPeak = peak;
    }
    const int left = QDir(spool).entryList(QDir::Files).size();
    server.clearRequests();

    answered = 0;
    peak = 0;
    QThread thread;
    PlainLoop loop(server.url(AnswerPath), bodies);
    loop.moveToThread(&thread);
    thread.start();
    clock.restart();
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.run(); }, Qt::QueuedConnection);
    spinUntil([&] { return loop.finished >= files; }, 600000);
    const double plainSeconds = double(clock.elapsed()) / 1000;
    // An object can only be moved away by the thread it lives in, so the loop moves itself back to
    // the main thread, taking its manager along as a child. It can then be destroyed here after
    // the other thread has ended.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    server.clearRequests();

    // The throughput ratio is plain time over product time, as both handle the same number of
    // files: 8 s against 10 s gives 0.80, which meets the target.
    std::printf(
        "drain of %d spool files (answers after 20 ms): terminal %.2f s (%.0f/s, peak %d "
        "in flight, %d time-outs or errors, %d files left), plain QNetworkAccessManager loop "
        "%.2f s (%.0f/s, peak %d in flight, %d errors), throughput ratio %.2f (target >= "
        "0.7); peak memory %.1f MiB above idle (target <= 64)\n",
        files, productSeconds, files / productSeconds, productPeak, int(loggingErrors), left,
        plainSeconds, files / plainSeconds, peak, int(loop.failed), plainSeconds / productSeconds,
        double(peakKb - idleKb) / 1024);
    std::fflush(stdout);
}

// Fills a hash that is then thrown away, so that the comparison includes converting and storing
// the entries and not just parsing.
void bareWalk(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&file);
    QHash<quint64, QString> names;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("entry")) {
            const QXmlStreamAttributes a = reader.attributes();
            names.insert(a.value(QLatin1String("id")).toULongLong(),
                         a.value(QLatin1String("name")).toString());
        }
    }
}

// Uses the same ids and names as the cache filled in benchNameCache(): entry 1 has id 7919, entry
// 2 has 15838.
void bareWrite(const QString &path, int entries)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QXmlStreamWriter writer(&file);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("attendanceNameCache"));
    for (int i = 1; i <= entries; ++i) {
        writer.writeEmptyElement(QStringLiteral("entry"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(quint64(i) * 7919));
        writer.writeAttribute(QStringLiteral("name"), QStringLiteral("Person Number %1").arg(i));
    }
    writer.writeEndDocument();
    // fsync() covers only what the kernel has been given, so QFile's own buffer has to be flushed
    // first.
    file.flush();
    ::fsync(file.handle());
}

void benchNameCache(const QString &base)
{
    const int entries = 100000;
    const QString path = base + "/names.xml";
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(path));
    QVector<double> load, save, walk, write;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        bareWrite(base + "/bare.xml", entries);
        write << t.nsecsElapsed() / 1e6;
        {
            AttendanceNameCache cache;
            for (int i = 1; i <= entries; ++i)
                cache.setName(quint64(i) * 7919, QStringLiteral("Person Number %1").arg(i));
            t.restart();
            // The cache lives in this thread, so the call by name runs directly and has finished
            // when the timer is read.
            QMetaObject::invokeMethod(&cache, "save");
            save << t.nsecsElapsed() / 1e6;
        }
        t.restart();
        bareWalk(path);
        walk << t.nsecsElapsed() / 1e6;
        t.restart();
        {
            // The constructor does the loading, so its duration is the load time; the size check
            // afterwards confirms that all entries came back.
            AttendanceNameCache cache;
            load << t.nsecsElapsed() / 1e6;
            if (cache.size() != entries)
                std::printf("name cache lost entries: %d\n", cache.size());
        }
        // Without the file, the cache filled in the next run starts empty instead of loading this
        // run's entries.
        QFile::remove(path);
    }
    std::printf("name cache of %d entries (median of 5): load %.1f ms vs bare QXmlStreamReader "
                "walk %.1f ms, ratio %.2f; save %.1f ms vs bare QXmlStreamWriter write %.1f ms "
                "(both synced to disk), ratio %.2f (targets <= 2)\n",
                entries, median(load), median(walk), median(load) / median(walk), median(save),
                median(write), median(save) / median(write));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int scans = argc > 1 ? atoi(argv[1]) : 30;
    const int files = argc > 2 ? atoi(argv[2]) : 10000;
    QTemporaryDir home;
    // Set before the first QSettings object, so that the settings go to the temporary directory
    // and leave the user's own configuration alone.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    TestHttpServer server;
    {
        // The scope matters: destroying the object writes the values out before Config is created
        // below.
        QSettings settings;
        settings.setValue("attendanceTokenKey", QString::fromLatin1(TokenKey.toBase64()));
        settings.setValue("kalendoLocationId", 7);
        settings.setValue("adsumMode", 0);
        settings.setValue("attendanceLogUrl", server.url(AnswerPath).toString());
    }
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(home.filePath("spool")));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(home.filePath("cache.xml")));
    Config::instance();
    HVAPI::instance();
    // Installed only now, so messages from setting up the configuration still reach Qt's default
    // output.
    qInstallMessageHandler(countErrors);

    benchNameCache(home.path());
    benchScanLatency(server, home.path(), scans);
    benchDrain(server, home.path(), files);
    return 0;
}
