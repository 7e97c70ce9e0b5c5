#include "window/inputeventmonitor.h"

#include <QEvent>

InputEventMonitor::InputEventMonitor(QObject *parent) : QObject(parent) {}

// Only the start of a press or touch counts as use: moves and releases always follow a start,
// and keys come from service staff, not from people using the screen.
bool InputEventMonitor::eventFilter(QObject *, QEvent *e)
{
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::TouchBegin)
        emit inputEvent();
    return false;
}
