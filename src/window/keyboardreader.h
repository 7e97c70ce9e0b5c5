#pragma once

#include <QByteArray>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QQuickWindow;

// Takes the keys of a reader that types like a USB keyboard: eight hexadecimal characters and
// Enter, each key within 50 ms of the one before, faster than a person types. While no text
// field has the focus, such a burst is a scan; every key still goes on as before, only the Enter
// that ends a scan is kept back. While a text field has the focus (the registration login form),
// the hexadecimal keys are held back until it is clear whether they are a burst: a burst is
// dropped, so that a transponder never ends up in a user name or password, and anything else is
// handed on in its order, at most 50 ms late.
//
// Thread safety: lives in the main thread, as an event filter on the window.
class KeyboardReader : public QObject
{
    Q_OBJECT
public:
    static const int MaxKeyGapMs = 50;

    explicit KeyboardReader(QQuickWindow *window);
    ~KeyboardReader() override;

signals:
    void lineTyped(QByteArray line);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool takeKey(const QKeyEvent *key);
    bool endBurst();
    bool textFieldFocused() const;
    void handOn();

    QQuickWindow *_window;
    QTimer _handOnTimer;
    QByteArray _burst;
    std::vector<std::unique_ptr<QKeyEvent>> _held;
    ulong _lastKeyAt = 0;
    bool _handingOn = false;
};
