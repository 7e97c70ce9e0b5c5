#pragma once

#include "notifications/notificationsmodel.h"

#include <QObject>

class Notification;

// The notifications on screen and where every part of the system puts one up: the reader, the
// attendance requests, the presence flows and the window. The board owns what it shows; a
// notification that emits removed leaves the list at once and is deleted a second later.
//
// Thread safety: the board and its model live in the main thread. post() may be called from any
// thread: a notification made in the caller's thread is moved into the board's thread and added
// there by a queued call. Everything else is for the board's thread.
class NotificationBoard : public QObject
{
    Q_OBJECT

public:
    explicit NotificationBoard(QObject *parent = nullptr);

    NotificationsModel *model() { return &_model; }

    // A notification living in a third thread cannot be moved by the caller and is refused.
    void post(Notification *notification);
    // Takes every notification off the board, as if each had been removed.
    void clear();

private:
    void add(Notification *notification);
    void remove(Notification *notification);

    NotificationsModel _model;
};
