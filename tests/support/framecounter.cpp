/*
 * Counts swapped frames in the render thread, while settle() polls the count from the test's
 * thread until it stays unchanged.
 */
#include "framecounter.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTest>

FrameCounter::FrameCounter(QQuickWindow *window) : QObject(window)
{
    // Direct, so the count rises at once in the emitting thread, without waiting for an event
    // loop.
    connect(
        window, &QQuickWindow::frameSwapped, this, [this] { _frames.ref(); }, Qt::DirectConnection);
}

bool FrameCounter::settle(int quietMs, int timeoutMs) const
{
    QElapsedTimer overall;
    overall.start();
    QElapsedTimer quiet;
    quiet.start();
    int seen = count();
    while (overall.elapsed() < timeoutMs) {
        QTest::qWait(50);
        const int now = count();
        if (now != seen) {
            seen = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}
