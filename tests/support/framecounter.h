#pragma once

#include <QAtomicInt>
#include <QObject>

class QQuickWindow;

// Counts the frames a window swaps; they are swapped in the render thread, so the count is
// atomic. settle() waits for the window to stop drawing.
class FrameCounter : public QObject
{
public:
    explicit FrameCounter(QQuickWindow *window);

    int count() const { return _frames.loadAcquire(); }
    // Runs the event loop until quietMs pass without a frame; false if frames keep coming for
    // timeoutMs.
    bool settle(int quietMs = 1000, int timeoutMs = 30000) const;

private:
    QAtomicInt _frames;
};
