#pragma once

#include <QObject>

// Reports every press and touch in the application: that is what counts as someone using the
// screen. Installed on the application object, it sees the events of the main thread only.
class InputEventMonitor : public QObject
{
    Q_OBJECT

public:
    explicit InputEventMonitor(QObject *parent);

signals:
    void inputEvent();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
};
