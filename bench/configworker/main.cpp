// Runs the configuration worker thread of the product, with its real timers, against a local
// token endpoint (tokens valid for 60 s, the shortest accepted, hence the most frequent refresh)
// and a local portal, for a given number of real seconds (default 600), and prints one line:
// the worker thread's wake-ups and CPU time and those of the process's other background threads,
// extrapolated to one hour, beside the number of timer expiries the product schedules per hour.
//
// Usage: bench_configworker [SECONDS]
#include "app/worker.h"
#include "app/workercontroller.h"
#include "base/config.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

const int tokenValidity = 60;
const int refreshTickSecs = 24;  // the refresh timer of a 60 s token
const int pollingTickSecs = 300; // the configuration polling timer

struct ThreadFigures
{
    long tid = 0;
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
};

// Taken inside the thread itself: only there do the per-thread clocks refer to it.
ThreadFigures currentThreadFigures()
{
    ThreadFigures f;
    f.tid = long(syscall(SYS_gettid));
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    f.cpuSeconds = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    f.voluntarySwitches = ru.ru_nvcsw;
    f.involuntarySwitches = ru.ru_nivcsw;
    return f;
}

// The process's threads other than the main thread (which runs the local servers) and the
// worker thread: in practice the network thread of the worker's access manager.
struct OtherThreads
{
    double cpuSeconds = 0;
    long switches = 0;
};

long statusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().toLong();
    }
    return 0;
}

// The run time in nanoseconds from schedstat where the kernel has it, else the clock ticks of stat.
double cpuSecondsOfTask(const QString &tid)
{
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (schedstat.open(QIODevice::ReadOnly))
        return schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // utime and stime are the 14th and 15th fields, counted after the command in brackets.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLong() + fields.value(12).toLong()) / sysconf(_SC_CLK_TCK);
}

OtherThreads otherThreads(long workerTid)
{
    OtherThreads o;
    const QStringList tids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tids) {
        const long id = tid.toLong();
        if (id == long(getpid()) || id == workerTid)
            continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = status.readAll();
        o.switches += statusField(s, "voluntary_ctxt_switches") +
                      statusField(s, "nonvoluntary_ctxt_switches");
        o.cpuSeconds += cpuSecondsOfTask(tid);
    }
    return o;
}

ThreadFigures workerFigures(Worker *worker)
{
    ThreadFigures f;
    QMetaObject::invokeMethod(
        worker, [&f] { f = currentThreadFigures(); }, Qt::BlockingQueuedConnection);
    return f;
}

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventLoopUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        runEventLoopFor(20);
    return done();
}

QByteArray tokenReply()
{
    static int serial = 0;
    ++serial;
    return QStringLiteral(R"({"access_token":"bench-access-%1","expires_in":%2,)"
                          R"("refresh_token":"bench-refresh-%1","refresh_expires_in":1800})")
        .arg(serial)
        .arg(tokenValidity)
        .toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, QDir(home.path()).filePath(QString::fromLatin1(var)).toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "default.debug=false");

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    const int seconds = qMax(1, app.arguments().value(1, QStringLiteral("600")).toInt());

    TestHttpServer server;
    server.setHandler([](const TestHttpRequest &request) {
        if (request.path() == QLatin1String("/token"))
            return TestHttpResponse::json(tokenReply());
        return TestHttpResponse::json(R"({"settings":{}})");
    });
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Keycloak/url"),
                          server.url(QStringLiteral("/token")).toString());
        settings.setValue(QStringLiteral("Keycloak/clientId"), QStringLiteral("bench"));
        settings.setValue(QStringLiteral("Keycloak/clientSecret"), QStringLiteral("bench"));
        settings.setValue(QStringLiteral("portixUrl"), server.url(QStringLiteral("/")).toString());
    }
    // Settings readable by others would be reported on stderr and spoil the one line of output.
    QFile::setPermissions(QSettings().fileName(), QFile::ReadOwner | QFile::WriteOwner);
    Config::instance();

    WorkerController controller(new Worker(Config::instance()->kcSettings()));
    // Start-up (first grant and first configuration request) is not part of the idle figures.
    if (!runEventLoopUntil(
            [&] { return server.requests(QStringLiteral("/halvoras/api/config/")).size() >= 1; },
            10000)) {
        std::fprintf(stderr, "bench_configworker: the worker never asked for its configuration\n");
        return 1;
    }
    runEventLoopFor(500);

    const int requestsBefore = server.requestCount();
    const ThreadFigures start = workerFigures(controller.worker());
    const OtherThreads otherStart = otherThreads(start.tid);
    QElapsedTimer elapsed;
    elapsed.start();
    runEventLoopFor(seconds * 1000);
    const ThreadFigures end = workerFigures(controller.worker());
    const OtherThreads otherEnd = otherThreads(end.tid);
    const double measured = elapsed.elapsed() / 1000.0;
    const int requests = server.requestCount() - requestsBefore;

    const double perHour = 3600.0 / measured;
    // One of the counted switches is the measurement's own call into the thread.
    const double wakeups = double(end.voluntarySwitches - start.voluntarySwitches - 1) * perHour;
    const double cpuMs = (end.cpuSeconds - start.cpuSeconds) * 1000.0 * perHour;
    const double timerTicks = 3600.0 / refreshTickSecs + 3600.0 / pollingTickSecs;
    const double otherWakeups = double(otherEnd.switches - otherStart.switches) * perHour;
    const double otherCpuMs = (otherEnd.cpuSeconds - otherStart.cpuSeconds) * 1000.0 * perHour;
    std::printf("configworker: measured %.0f s; per hour: worker thread %.0f wake-ups "
                "(%.2f per timer expiry, %.0f expiries), %.1f ms CPU, %ld involuntary switches; "
                "other threads %.0f switches, %.1f ms CPU; %.0f requests\n",
                measured, wakeups, wakeups / timerTicks, timerTicks, cpuMs,
                long(double(end.involuntarySwitches - start.involuntarySwitches) * perHour),
                otherWakeups, otherCpuMs, requests * perHour);
    return 0;
}
