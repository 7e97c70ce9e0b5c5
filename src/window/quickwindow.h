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
// Its lifetime brackets the attendance worker thread. Main thread only.
class QuickWindow : public QQuickView
{
    Q_OBJECT

public:
    explicit QuickWindow(QWindow *parent = nullptr);
    ~QuickWindow() override;

    // Milliseconds from now to 500 ms after the next multiple of the interval since local
    // midnight, skipping a point less than 10 s away.
    static int nextRefreshDelay(int intervalSecs, const QTime &now);
    int nextRefreshDelay() const;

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
    QTimer inactivityTimer;
    HealthPanel *healthPanel;
    NightMode *nightMode;
    DisplayPower displayPower;
    QColor dayColor;
    QMetaObject::Connection firstFrame;
};
