// Presence figures of the product against plain Qt programs doing the same work, in one run:
//
// - scan to status query: from the moment the attendance worker starts a presence flow for a
//   scanned transponder to the moment the status query has arrived at a local server, against a
//   plain program that writes the same spool document durably and sends the same query;
// - drain: one queue run of the attendance worker over 10,000 presence spool files, started as
//   its queue timer starts it, against a server that answers each log request after 20 ms; and a
//   plain network access manager posting the same bodies all at once with the same connection
//   limit: files accepted per second, time-outs, other failures, files left, peak memory.
//
// Usage: bench_presence [SCANS] [FILES]
#include "app/hvapi.h"
#include "app/worker.h"
#include "app/workercontroller.h"
#include "base/config.h"
#include "base/durablefile.h"
#include "net/kcclientcredentials.h"
#include "notifications/notification.h"
#include "presence/adsumflow.h"
#include "processmemory.h"
#include "scan/attendanceworker.h"
#include "spool/scancontext.h"
#include "spool/spoolqueue.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Used both for the address the configuration gets and for the handler's path check, so the two
// can't drift apart.
const QString logPath = QStringLiteral("/rs/log/v2");
const int answerDelayMs = 20;

// Steady clock, so a start taken in the worker thread and an arrival taken in the main thread can
// be subtracted even if the wall clock is set meanwhile.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Presence requests that failed: those cut off by their time limit, and all others.
std::atomic<int> presenceTimeouts{0};
std::atomic<int> presenceFailures{0};
QtMessageHandler previousHandler = nullptr;

void countErrors(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg && text.startsWith(QLatin1String("Error logging presence:"))) {
        if (text.contains(QLatin1String("Operation canceled")))
            ++presenceTimeouts;
        else
            ++presenceFailures;
    }
    if (type != QtDebugMsg && previousHandler && !text.startsWith(QLatin1String("Error logging")))
        previousHandler(type, context, text);
}

// Runs the event loop, checking done every tickMs, until it holds or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int tickMs = 1,
             const std::function<void()> &onTick = {})
{
    // A condition that already holds costs no tick and no onTick call.
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // onTick comes before the check, so a memory sample is also taken on the tick that ends
        // the wait.
        if (onTick)
            onTick();
        if (done())
            loop.quit();
    });
    tick.start(tickMs);
    // The time limit only ends the loop. The result comes from asking done once more, so a
    // condition met at the last moment still counts.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Takes a copy, so the caller's order stays. With an even count it picks the upper middle value:
// of 200 values, index 100, the 101st smallest. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs f in the attendance worker's thread and waits for it.
void inWorker(AttendanceWorker *worker, const std::function<void()> &f)
{
    // The caller must be in another thread than the worker, or this call deadlocks. Because it
    // blocks, f may capture the caller's locals by reference.
    QMetaObject::invokeMethod(worker, f, Qt::BlockingQueuedConnection);
}

class Bench
{
public:
    Bench(AttendanceWorker *worker, TestHttpServer *server) : worker(worker), server(server)
    {
        // With the server as context object the lambda runs in the server's thread, the same one
        // that later reads lastArrival.
        QObject::connect(server, &TestHttpServer::requestReceived, server,
                         [this] { lastArrival = nowNs(); });
    }

    void scanToStatusQuery(int scans);
    void drain(int files);

private:
    int aliveFlows();
    bool queueIdle();
    double flowScan(quint64 tid);
    double plainScan(QNetworkAccessManager *nam, quint64 tid);
    double drainByQueue(long *peakKiB);
    double drainByPlainManager(const QByteArray &body, int files, long *peakKiB);

    AttendanceWorker *worker;
    TestHttpServer *server;
    // Time of the newest request of any kind, so a measurement has to read it before further
    // requests come in.
    qint64 lastArrival = 0;
};

// Searches the worker's object tree recursively, in the worker's own thread because flows are
// created there. The call also queues behind work posted earlier, so a flow whose creation is
// still pending is not missed.
int Bench::aliveFlows()
{
    int count = 0;
    inWorker(worker, [&] { count = worker->findChildren<AdsumFlow *>().size(); });
    return count;
}

// No file of the last queue run waits or is in flight, and no flow is left.
bool Bench::queueIdle()
{
    bool idle = false;
    inWorker(worker, [&] {
        const auto *queue = worker->findChild<SpoolQueue *>();
        idle = queue && !queue->busy() && worker->context()->activeRequests() == 0;
    });
    return idle;
}

// Time from the start of the flow in the worker thread to the arrival of its status query.
double Bench::flowScan(quint64 tid)
{
    std::atomic<qint64> started{0};
    const int before = server->requestCount();
    QMetaObject::invokeMethod(worker, [&, tid] {
        // Taken inside the worker thread, so the time the call spends in the event queue is not
        // measured.
        started = nowNs();
        new AdsumFlow(worker->context(), tid);
    });
    waitFor([&] { return server->requestCount() > before; }, 10000);
    // Copied before confirming, because any later request overwrites lastArrival.
    const qint64 arrived = lastArrival;
    // Confirm the choice at once, so the flow ends and its file goes.
    waitFor(
        [&] {
            NotificationsModel *model = HVAPI::instance()->notifications();
            // Polled until row 0 holds a notification that can be confirmed; a row without one
            // converts to null and the wait goes on.
            auto *n = model->data(model->index(0), Qt::UserRole).value<Notification *>();
            if (n && n->confirmable()) {
                n->confirm();
                return true;
            }
            return false;
        },
        10000);
    // The next measurement takes any new request as its own, so this flow has to be gone first. A
    // tick of 5 ms keeps the blocking calls into the worker few.
    waitFor([&] { return aliveFlows() == 0; }, 10000, 5);
    return double(arrived - started) / 1e6;
}

// The plain program: the same durable spool write, then the same query with a plain manager.
double Bench::plainScan(QNetworkAccessManager *nam, quint64 tid)
{
    std::atomic<qint64> started{0};
    const int before = server->requestCount();
    QMetaObject::invokeMethod(worker, [&, nam, tid] {
        started = nowNs();
        const QString dir = Config::instance()->adsumSpoolDir().absolutePath();
        const QString path = dir + QStringLiteral("/plain%1").arg(tid);
        DurableFile::write(path, QByteArray("{\n    \"locationId\": 17,\n    \"tid\": ") +
                                     QByteArray::number(tid) + "\n}\n");
        QUrl url = Config::instance()->adsumLogUrl();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("transponder"), QString::number(tid));
        query.addQueryItem(QStringLiteral("location"), QStringLiteral("17"));
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("Accept", "application/json");
        worker->context()->credentials()->authorize(request);
        QNetworkReply *reply = nam->get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        QFile::remove(path);
    });
    waitFor([&] { return server->requestCount() > before; }, 10000);
    return double(lastArrival - started) / 1e6;
}

void Bench::scanToStatusQuery(int scans)
{
    QNetworkAccessManager *nam = nullptr;
    // A network access manager has to be used in the thread it lives in, so it is created there.
    // As a child of the worker it is deleted along with it.
    inWorker(worker, [&] { nam = new QNetworkAccessManager(worker); });
    std::vector<double> flows, plain;
    // Both ways alternate with the same transponder number, so a slow phase of the machine affects
    // both medians alike. The manager is shared by all plain scans and can reuse its connection.
    for (int i = 0; i < scans; ++i) {
        plain.push_back(plainScan(nam, 1000 + quint64(i)));
        flows.push_back(flowScan(1000 + quint64(i)));
    }
    const double f = median(flows), p = median(plain);
    std::printf("scan to status query at the server: flow %.3f ms, plain program %.3f ms "
                "(medians of %d), ratio %.2f (target <= 1.5)\n",
                f, p, scans, f / p);
    std::fflush(stdout);
}

// Requests answered without error per second.
double Bench::drainByPlainManager(const QByteArray &body, int files, long *peakKiB)
{
    std::atomic<int> finished{0};
    std::atomic<int> answered{0};
    QNetworkAccessManager *nam = nullptr;
    inWorker(worker, [&] { nam = new QNetworkAccessManager(worker); });
    ProcessMemory::resetPeak();
    const long idle = long(ProcessMemory::residentKiB());
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(worker, [&, nam] {
        QNetworkRequest request(Config::instance()->adsumLogUrl());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        worker->context()->credentials()->authorize(request);
        for (int i = 0; i < files; ++i) {
            QNetworkReply *reply = nam->post(request, body);
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                answered += reply->error() == QNetworkReply::NoError;
                ++finished;
                reply->deleteLater();
            });
        }
    });
    waitFor([&] { return finished == files; }, 600000, 20);
    const double seconds = timer.elapsed() / 1000.0;
    *peakKiB = long(ProcessMemory::peakKiB()) - idle;
    inWorker(worker, [nam] { delete nam; });
    return answered / seconds;
}

// The terminal's queue run, as its queue timer starts it: the spool queue sends the files in
// name order, a few at a time, each through a presence flow. Returns the seconds it took.
double Bench::drainByQueue(long *peakKiB)
{
    presenceTimeouts = 0;
    presenceFailures = 0;
    ProcessMemory::resetPeak();
    const long idle = long(ProcessMemory::residentKiB());
    QElapsedTimer timer;
    timer.start();
    bool started = false;
    inWorker(worker, [&] {
        QMetaObject::invokeMethod(worker, "processQueue", Qt::DirectConnection);
        const auto *queue = worker->findChild<SpoolQueue *>();
        started = queue && queue->busy();
    });
    if (!started)
        std::fprintf(stderr, "the queue run did not start\n");
    waitFor([&] { return queueIdle(); }, 600000, 20);
    const double seconds = timer.elapsed() / 1000.0;
    *peakKiB = long(ProcessMemory::peakKiB()) - idle;
    return seconds;
}

void Bench::drain(int files)
{
    const QString dir = Config::instance()->adsumSpoolDir().absolutePath();
    QByteArray body;
    for (int i = 0; i < files; ++i) {
        body = "{\n    \"locationId\": 17,\n    \"logDelay\": 3000,\n    \"tid\": " +
               QByteArray::number(100000 + i) +
               ",\n    \"time\": \"2026-02-13T22:52:39\",\n    \"transmissionDelay\": 0,\n"
               "    \"type\": 1\n}\n";
        QFile file(dir + QStringLiteral("/le3cpuu%1").arg(i, 5, 36, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(body);
    }
    long plainPeak = 0, queuePeak = 0;
    const int requestsBefore = server->requestCount();
    const double plain = drainByPlainManager(body, files, &plainPeak);
    const double seconds = drainByQueue(&queuePeak);
    const int left = QDir(dir).entryList(QDir::Files).size();
    // A file is drained when the service has accepted it and it is gone; one that failed stays.
    const double queue = (files - left) / seconds;
    std::printf("drain of %d presence spool files through the spool queue (answers after %d ms): "
                "%.0f files/s, plain manager %.0f answered requests/s, ratio %.2f (target >= 0.7); "
                "time-outs %d (target 0), other failures %d, files left %d, requests at the "
                "server %d; peak memory above idle: queue %.1f MiB (target <= 64), plain "
                "manager %.1f MiB\n",
                files, answerDelayMs, queue, plain, queue / plain, int(presenceTimeouts),
                int(presenceFailures), left, server->requestCount() - requestsBefore,
                queuePeak / 1024.0, plainPeak / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, QDir(home.path()).filePath(QString::fromLatin1(var)).toLocal8Bit());
    qputenv("HV_ADSUM_SPOOL_DIR", QDir(home.path()).filePath("adsum").toLocal8Bit());
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QDir(home.path()).filePath("attendance").toLocal8Bit());
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QDir(home.path()).filePath("names.xml").toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(countErrors);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 200;
    const int files = argc > 2 ? std::atoi(argv[2]) : 10000;

    TestHttpServer server;
    server.setHandler([](const TestHttpRequest &request) {
        if (request.path() == QLatin1String("/token"))
            return TestHttpResponse::json(R"({"access_token":"access-1","expires_in":3600})");
        if (request.path() != logPath)
            return TestHttpResponse::json("{}", 404);
        if (request.method == "GET")
            return TestHttpResponse::json(R"({"name":"Jane Doe","present":true})");
        TestHttpResponse response = TestHttpResponse::json(R"({"message":"ok"})");
        response.delayMs = answerDelayMs;
        return response;
    });
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Keycloak/url"),
                          server.url(QStringLiteral("/token")).toString());
        settings.setValue(QStringLiteral("Keycloak/clientId"), QStringLiteral("bench"));
        settings.setValue(QStringLiteral("Keycloak/clientSecret"), QStringLiteral("secret"));
    }
    Config *config = Config::instance();
    config->setLocationId(17);
    config->setAdsumMode(Config::AdsumEnabled);
    config->setAdsumLogUrl(server.url(logPath));
    config->setPortixUrl(server.url(QStringLiteral("/portix/")));
    HVAPI::instance();

    WorkerController configuration(new Worker(config->kcSettings()));
    if (!waitFor(
            [&configuration] {
                return !configuration.worker()->credentials()->accessToken().isEmpty();
            },
            10000)) {
        std::fprintf(stderr, "no token from the local Keycloak\n");
        return 1;
    }
    QThread thread;
    auto *worker =
        new AttendanceWorker(HVAPI::instance()->board(), configuration.worker()->credentials());
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(worker, "init", Qt::BlockingQueuedConnection);

    Bench bench(worker, &server);
    bench.scanToStatusQuery(scans);
    bench.drain(files);

    thread.quit();
    thread.wait();
    return 0;
}
