#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <atomic>
#include <functional>

// Watches the first Qt Quick window of the process: prints the monotonic time of its first frame
// and, over a measuring window, the process CPU time and the frames rendered. The figures go to
// stdout as "key value" lines for bench/ui/uibench.py.
class FrameMeter : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Startup, Measure };

    // In Startup mode the process quits after the first frame. In Measure mode it waits
    // settleMs after the first frame, calls the settled callback, measures for measureMs and quits.
    FrameMeter(Mode mode, int settleMs, int measureMs, std::function<void()> settled = {});

    static FrameMeter *fromArguments(const QStringList &args, std::function<void()> settled = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach(QQuickWindow *window);
    void onFrameSwapped();
    void startMeasuring();
    void finishMeasuring();

    Mode _mode;
    int _settleMs;
    int _measureMs;
    std::function<void()> _settled;
    QPointer<QQuickWindow> _window;
    bool _firstFrameSeen = false;
    // Frames are counted in the render thread when the scene graph renders threaded.
    std::atomic<bool> _measuring{false};
    std::atomic<qint64> _frames{0};
    double _cpuAtStart = 0;
    qint64 _startNs = 0;
};
