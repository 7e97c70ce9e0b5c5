/*
 * An application-wide event filter finds the window, and its frameSwapped signal then drives
 * everything else. The first frame either ends the process or starts a chain of single-shot timers
 * that settles, measures, prints and quits. The meter must be created after the application
 * object, and before the window gets its platform surface.
 */
#include "framemeter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <time.h>

namespace {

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
    // Covers all threads of the process, so a separate render thread's work counts too.
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

} // namespace

FrameMeter::FrameMeter(Mode mode, int settleMs, int measureMs, std::function<void()> settled)
    : _mode(mode), _settleMs(settleMs), _measureMs(measureMs), _settled(std::move(settled))
{
    QCoreApplication::instance()->installEventFilter(this);
}

// The caller owns the returned object. The value is in whole seconds: "--measure 10" measures for
// 10000 ms. Without a value the mode is Startup and settled is dropped.
FrameMeter *FrameMeter::fromArguments(const QStringList &args, std::function<void()> settled)
{
    const int idx = args.indexOf(QStringLiteral("--measure"));
    if (idx < 0 || idx + 1 >= args.size())
        return new FrameMeter(Mode::Startup, 0, 0);
    return new FrameMeter(Mode::Measure, 3000, args.at(idx + 1).toInt() * 1000, std::move(settled));
}

bool FrameMeter::eventFilter(QObject *watched, QEvent *event)
{
    if (!_window && event->type() == QEvent::PlatformSurface) {
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            attach(window);
    }
    return false;
}

void FrameMeter::attach(QQuickWindow *window)
{
    _window = window;
    // The direct connection takes the timestamp in the emitting thread, without waiting for the
    // main event loop.
    connect(window, &QQuickWindow::frameSwapped, this, &FrameMeter::onFrameSwapped,
            Qt::DirectConnection);
}

void FrameMeter::onFrameSwapped()
{
    if (!_firstFrameSeen) {
        _firstFrameSeen = true;
        std::printf("first_frame_ns %lld\n", static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
        if (_mode == Mode::Startup) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
            return;
        }
        // Queued, because the timer must start in this object's thread, not the render thread.
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(_settleMs, this, &FrameMeter::startMeasuring); },
            Qt::QueuedConnection);
    }
    if (_measuring)
        ++_frames;
}

void FrameMeter::startMeasuring()
{
    if (_settled)
        _settled();
    _frames = 0;
    _cpuAtStart = processCpuSeconds();
    _startNs = monotonicNs();
    // Set last, so that frames count only once the baselines are taken.
    _measuring = true;
    QTimer::singleShot(_measureMs, this, &FrameMeter::finishMeasuring);
}

void FrameMeter::finishMeasuring()
{
    _measuring = false;
    // Uses the elapsed time, since the timer may fire later than _measureMs.
    const double seconds = double(monotonicNs() - _startNs) / 1e9;
    std::printf("cpu_s %.4f\nframes %lld\nseconds %.3f\n", processCpuSeconds() - _cpuAtStart,
                static_cast<long long>(_frames), seconds);
    std::fflush(stdout);
    if (_window)
        _window->close();
    QCoreApplication::quit();
}
