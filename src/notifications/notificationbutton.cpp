/*
 * Holds the state of one button and announces its changes. A setter first offers its call to
 * forwardedToOwnThread(), which queues it again by slot name if the caller is in another thread;
 * only the run in the button's own thread compares, stores and emits.
 */
#include "notifications/notificationbutton.h"

#include <QThread>

NotificationButton::NotificationButton(QObject *parent) : QObject(parent) {}

NotificationButton::NotificationButton(QString icon, QString text, bool highlighted,
                                       QObject *parent)
    : QObject(parent), _icon(std::move(icon)), _text(std::move(text)), _highlighted(highlighted)
{}

// True means the call was queued and the setter must return at once. The slot is looked up by name
// at run time, so the string and the argument type must match a declared slot.
bool NotificationButton::forwardedToOwnThread(const char *slot, QGenericArgument argument)
{
    if (thread() == QThread::currentThread())
        return false;
    QMetaObject::invokeMethod(this, slot, Qt::QueuedConnection, argument);
    return true;
}

void NotificationButton::setIcon(const QString &icon)
{
    // The forwarding test must stay on the left: a foreign thread then returns without reading
    // _icon.
    if (forwardedToOwnThread("setIcon", Q_ARG(QString, icon)) || icon == _icon)
        return;
    _icon = icon;
    emit iconChanged();
}

void NotificationButton::setText(const QString &text)
{
    if (forwardedToOwnThread("setText", Q_ARG(QString, text)) || text == _text)
        return;
    _text = text;
    emit textChanged();
}

void NotificationButton::setHighlighted(bool highlighted)
{
    if (forwardedToOwnThread("setHighlighted", Q_ARG(bool, highlighted)) ||
        highlighted == _highlighted)
        return;
    _highlighted = highlighted;
    emit highlightedChanged();
}

void NotificationButton::setFlashing(bool flashing)
{
    if (forwardedToOwnThread("setFlashing", Q_ARG(bool, flashing)) || flashing == _flashing)
        return;
    _flashing = flashing;
    emit flashingChanged();
}

void NotificationButton::setEnabled(bool enabled)
{
    if (forwardedToOwnThread("setEnabled", Q_ARG(bool, enabled)) || enabled == _enabled)
        return;
    _enabled = enabled;
    emit enabledChanged();
}
