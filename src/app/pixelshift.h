#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>

// The offset by which the static parts of the views (the clock view, the room header) are drawn,
// so that no pixel of the screen holds the same content for months. Every interval it moves to
// the next point of a small square ring around the origin, a few pixels at a time, without any
// animation: one frame per move. It stands still while inactive (at night, when nothing may be
// drawn). Main thread only.
class PixelShift : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int x READ x NOTIFY offsetChanged)
    Q_PROPERTY(int y READ y NOTIFY offsetChanged)

public:
    static const int DefaultIntervalMs = 3 * 60 * 1000;
    // Pixels of one step; the offset never goes further than this in either direction.
    static const int Step = 2;

    explicit PixelShift(QObject *parent = nullptr);

    int x() const { return offset().x(); }
    int y() const { return offset().y(); }
    QPoint offset() const;

    void setInterval(int msecs);
    void setActive(bool active);
    bool isActive() const { return _timer.isActive(); }

signals:
    void offsetChanged();

private:
    void advance();

    QTimer _timer;
    int _position = 0;
};
