/*
 * Routes each posted notification through one atomically held function pointer; a single load
 * keeps the test and the call on the same value.
 */
#include "notifications/notificationboard.h"

#include "notifications/notification.h"

std::atomic<NotificationBoard::Sink> NotificationBoard::sink{nullptr};

void NotificationBoard::setSink(Sink newSink)
{
    sink = newSink;
}

void NotificationBoard::post(Notification *notification)
{
    if (const Sink current = sink)
        current(notification);
    else
        notification->deleteLater();
}
