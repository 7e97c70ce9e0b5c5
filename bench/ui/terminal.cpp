// The terminal as the program starts it, with a frame meter attached to its window.
// "--countdown" puts one notification with a running countdown on screen before measuring;
// "--shift-interval MS" moves the static parts of the views against burn-in every MS
// milliseconds instead of every few minutes, so that a short run holds many moves.
#include "framemeter.h"

#include "app/hvapi.h"
#include "notifications/notification.h"
#include "shell/startup.h"

#include <QGuiApplication>

namespace {

void showCountdown(int measureSeconds)
{
    const uint timeout = uint(measureSeconds + 10) * 1000;
    HVAPI::instance()->addNotification(
        new Notification(Notification::INFO, QStringLiteral("Countdown"),
                         QStringLiteral("One countdown on screen"), timeout, true, true));
}

} // namespace

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int measureIdx = args.indexOf(QStringLiteral("--measure"));
    const int measureSeconds = measureIdx >= 0 ? args.value(measureIdx + 1).toInt() : 0;
    std::function<void()> settled;
    if (args.contains(QStringLiteral("--countdown")))
        settled = [measureSeconds] {
            showCountdown(measureSeconds);
        };
    const int shiftIdx = args.indexOf(QStringLiteral("--shift-interval"));
    if (shiftIdx >= 0) {
        const int shiftMs = args.value(shiftIdx + 1).toInt();
        settled = [shiftMs] {
            HVAPI::instance()->pixelShift()->setInterval(shiftMs);
        };
    }
    FrameMeter::fromArguments(args, settled);

    return Startup::run();
}
