#pragma once

#include "window/displaypower.h"

#include <QColor>
#include <QQuickView>
#include <QTime>
#include <QTimer>

class HealthPanel;
class NightMode;
class QEvent;
class QKeyEvent;

// The one top-level window: shows the main view full screen, hides the pointer, refreshes the
// schedule on a wall-clock grid while nobody uses the screen and returns the views to their
// initial page after a period without touches. It also offers a few service keys.
// In the night hours it goes dark and draws nothing until a touch or a scan wakes it.
// Main thread only.
class QuickWindow : public QQuickView
{
    Q_OBJECT

public:
    explicit QuickWindow(QWindow *parent = nullptr);
    ~QuickWindow() override;

    // Milliseconds from now to the next refresh point: 500 ms plus the terminal's offset after a
    // multiple of the interval since local midnight, skipping a point less than 10 s away.
    static int nextRefreshDelay(int intervalSecs, const QTime &now, int offsetMs = 0);
    int nextRefreshDelay() const;
    // The terminal's offset for the interval: its share (0 to 1, drawn once per window) of a
    // fifth of the interval, at most 60 s. Terminals of one institution refresh across that
    // window instead of in the same half-second.
    static int refreshOffset(int intervalSecs, double share);
    int refreshOffset() const;

    void showOrRestore();
    void toggleFullScreen();
    void restartWindow();
    void resizeCentered(int w, int h);
    void moveToSecondScreen();

public slots:
    void reset();
    void reload();

private slots:
    void setHideMouseCursor(bool v);
    void setInactivityTimeout(int secs);
    void onFirstFrameSwapped();
    void applyConfigChange();
    void setDark(bool dark);

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    bool handleServiceKey(QKeyEvent *e);
    void reloadViews(bool refreshSchedule);
    void finishIncubation();
    void leaveFullScreen();
    void restartRefreshTimer();

    QTimer refreshTimer;
    const double refreshOffsetShare;
    QTimer inactivityTimer;
    HealthPanel *healthPanel;
    NightMode *nightMode;
    DisplayPower displayPower;
    QColor dayColor;
    QMetaObject::Connection firstFrame;
};
