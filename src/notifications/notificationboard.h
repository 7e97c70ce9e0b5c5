#pragma once

#include <QObject>

#include <atomic>

class Notification;

// Where the parts below the API object put up their notifications: the reader, the attendance
// requests and the presence flows. The board hands each one to the sink that the API object
// installs, which moves it into the main thread and shows it.
//
// Thread safety: post() may be called from any thread; the sink is an atomic function pointer,
// installed in the main thread and read by every poster.
class NotificationBoard
{
public:
    using Sink = void (*)(Notification *notification);

    static void setSink(Sink sink);
    // Without a sink nothing could ever show the notification, so it is deleted once the poster
    // is back in its event loop: posters go on setting what they posted.
    static void post(Notification *notification);

private:
    static std::atomic<Sink> sink;
};
