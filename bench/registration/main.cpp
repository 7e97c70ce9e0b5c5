// The terminal with its registration page opened from the drawer again and again: prints the
// time from the drawer button to the first frame that shows the page, then leaves the page open
// (its icon pulsing while it waits for a transponder) and prints CPU time and frames over a
// measuring window. With --bare the drawer opens the bare page the registration page replaced.
// Usage: bench_registration [--bare] [--opens N] [--pulse SECONDS]
#include "app/hvapi.h"
#include "base/config.h"
#include "shell/startup.h"
#include "window/quickwindow.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>

namespace {

const QUrl RegistrationPage(QStringLiteral("qrc:/qml/views/TransponderRegistration.qml"));
const QUrl BarePage(QStringLiteral("qrc:/bench/registration/BareRegistration.qml"));

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double processCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto seconds = [](const timeval &tv) {
        return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
    };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class BarePageInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType) override
    {
        return url == RegistrationPage ? BarePage : url;
    }
};

// Frames as the render loop produces them; in the threaded render loop both signals come from
// the render thread.
class FrameWatch : public QObject
{
public:
    explicit FrameWatch(QQuickWindow *window)
    {
        connect(
            window, &QQuickWindow::afterSynchronizing, this, [this] { synced = armed.load(); },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                ++frames;
                if (synced.exchange(false)) {
                    armed = false;
                    firstFrameNs = monotonicNs();
                }
            },
            Qt::DirectConnection);
    }

    // Nanoseconds until the first frame synchronised after this call has been swapped.
    qint64 timeToNextFrame(qint64 since)
    {
        firstFrameNs = 0;
        armed = true;
        while (firstFrameNs == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return firstFrameNs - since;
    }

    std::atomic<qint64> frames{0};

private:
    std::atomic<bool> armed{false};
    std::atomic<bool> synced{false};
    std::atomic<qint64> firstFrameNs{0};
};

int intArgument(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int opens = intArgument(args, QStringLiteral("--opens"), 8);
    const int pulseSeconds = intArgument(args, QStringLiteral("--pulse"), 10);

    Startup::setApplicationIdentity();
    Config::instance();
    Startup::setDefaultLocale();
    QTranslator translator;
    Startup::loadCatalogue(translator);
    Startup::addFonts();
    Startup::registerTypes();
    HVAPI::instance();

    BarePageInterceptor interceptor;
    QuickWindow window;
    if (args.contains(QStringLiteral("--bare")))
        window.engine()->setUrlInterceptor(&interceptor);
    FrameWatch watch(&window);
    window.reload();
    window.showOrRestore();
    watch.timeToNextFrame(monotonicNs());
    waitMs(2000);

    QQuickItem *root = window.rootObject();
    QObject *drawer = root->findChild<QObject *>(QStringLiteral("drawer"));
    QObject *button = drawer->findChild<QObject *>(QStringLiteral("registerButton"));
    for (int i = 0; i <= opens; ++i) {
        QMetaObject::invokeMethod(drawer, "open");
        waitMs(800);
        const qint64 start = monotonicNs();
        QMetaObject::invokeMethod(button, "clicked");
        const qint64 ns = watch.timeToNextFrame(start);
        std::printf("%s %.3f\n", i == 0 ? "first_open_ms" : "open_ms", double(ns) / 1e6);
        std::fflush(stdout);
        waitMs(1000);
        if (i < opens) {
            QMetaObject::invokeMethod(root, "pop");
            waitMs(800);
        }
    }

    waitMs(1000);
    const qint64 framesBefore = watch.frames;
    const double cpuBefore = processCpuSeconds();
    const qint64 startNs = monotonicNs();
    waitMs(pulseSeconds * 1000);
    std::printf("cpu_s %.4f\nframes %lld\nseconds %.3f\n", processCpuSeconds() - cpuBefore,
                static_cast<long long>(watch.frames - framesBefore),
                double(monotonicNs() - startNs) / 1e9);
    std::fflush(stdout);
    return 0;
}
