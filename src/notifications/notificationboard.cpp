/*
 * Brings posted notifications into the board's thread, lists them in the model and deletes them
 * some time after removal. post() ends in add(), directly or through a queued call; add() connects
 * the removed signal to remove(), which clear() calls too.
 */
#include "notifications/notificationboard.h"

#include "notifications/notification.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

const int RemovedLingerMs = 1000;

} // namespace

NotificationBoard::NotificationBoard(QObject *parent) : QObject(parent), _model(this) {}

void NotificationBoard::post(Notification *notification)
{
    QThread *caller = QThread::currentThread();
    if (notification->thread() != thread()) {
        if (notification->thread() != caller) {
            qCritical() << "Cannot move Notification living in" << notification->thread() << "from"
                        << caller << "to" << thread();
            return;
        }
        // Qt refuses to move an object that has a parent. From here until add() runs, the
        // notification has no owner.
        if (notification->parent())
            notification->setParent(nullptr);
        notification->moveToThread(thread());
    }
    if (caller == thread()) {
        add(notification);
        return;
    }
    // A functor call needs no meta-type registered by name, so it cannot fail at run time.
    QMetaObject::invokeMethod(
        this, [this, notification] { add(notification); }, Qt::QueuedConnection);
}

void NotificationBoard::clear()
{
    const int role = _model.roleNames().key("data");
    // Row 0 is read afresh each round, as the loop relies on remove() shortening the model.
    while (_model.length() > 0)
        remove(_model.data(_model.index(0), role).value<Notification *>());
}

void NotificationBoard::add(Notification *notification)
{
    notification->setParent(this);
    _model.add(notification);
    connect(notification, &Notification::removed, this, &NotificationBoard::remove);
}

void NotificationBoard::remove(Notification *notification)
{
    // Deletion is scheduled only when the model reports a removal. With the notification as
    // context, the timer's call is dropped if it is destroyed sooner.
    if (_model.remove(notification))
        QTimer::singleShot(RemovedLingerMs, notification, &QObject::deleteLater);
}
