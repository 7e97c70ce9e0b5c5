/*
 * Combines the night hours with a wake timer into one dark flag. Both timers end in update(),
 * which reads the clock afresh and sets the next boundary.
 */
#include "window/nightmode.h"

#include <QDebug>

namespace {

// The boundary timer fires this much after the minute turns, so that the clock it reads then is
// past the boundary even where timers fire a little early.
const int BoundaryMargin = 200;

} // namespace

NightMode::NightMode(QObject *parent) : QObject(parent)
{
    _boundaryTimer.setSingleShot(true);
    _boundaryTimer.setTimerType(Qt::PreciseTimer);
    connect(&_boundaryTimer, &QTimer::timeout, this, &NightMode::update);
    _wakeTimer.setSingleShot(true);
    connect(&_wakeTimer, &QTimer::timeout, this, &NightMode::update);
}

void NightMode::setHours(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    bool malformed = false;
    _hours = NightHours::parse(text, &malformed);
    if (malformed)
        qWarning() << "Ignoring malformed night hours" << text
                   << "(expected HH:mm-HH:mm, for example 22:00-06:30); the screen stays on.";
    update();
}

void NightMode::setWakeTime(int msecs)
{
    _wakeTimer.setInterval(msecs);
}

void NightMode::wake()
{
    if (!_hours.isValid())
        return;
    // Started even while the screen is lit: a touch just before the night begins keeps it lit past
    // the boundary, until this timer's timeout runs update().
    _wakeTimer.start();
    setDark(false);
}

void NightMode::update()
{
    const QTime now = QTime::currentTime();
    // At 05:00 in 22:00-06:30 this is 5,400,000 ms, so the timer is set to 5,400,200.
    const int toChange = _hours.msecsToNextChange(now);
    if (toChange < 0)
        _boundaryTimer.stop();
    else
        _boundaryTimer.start(toChange + BoundaryMargin);
    // A single-shot timer is already inactive when its timeout arrives, so an expired wake lets
    // the screen go dark here.
    setDark(_hours.contains(now) && !_wakeTimer.isActive());
}

void NightMode::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    qDebug() << (dark ? "Night: the screen goes dark." : "Night: the screen is lit.");
    emit darkChanged(dark);
}
