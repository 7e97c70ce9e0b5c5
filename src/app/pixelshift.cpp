#include "app/pixelshift.h"

namespace {

// The ring's points in steps, starting at the origin: the middle and its eight neighbours, so
// that neighbouring positions differ by one step and the content never jumps far.
const QPoint Ring[] = {{0, 0},  {1, 0},   {1, 1},  {0, 1}, {-1, 1},
                       {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
const int RingSize = int(sizeof(Ring) / sizeof(Ring[0]));

} // namespace

PixelShift::PixelShift(QObject *parent) : QObject(parent)
{
    _timer.setInterval(DefaultIntervalMs);
    connect(&_timer, &QTimer::timeout, this, &PixelShift::advance);
    _timer.start();
}

QPoint PixelShift::offset() const
{
    return Ring[_position] * Step;
}

void PixelShift::setInterval(int msecs)
{
    _timer.setInterval(msecs);
}

void PixelShift::setActive(bool active)
{
    if (active)
        _timer.start();
    else
        _timer.stop();
}

void PixelShift::advance()
{
    _position = (_position + 1) % RingSize;
    emit offsetChanged();
}
