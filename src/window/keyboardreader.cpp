/*
 * Filters the window's key presses and gathers hexadecimal digits into a burst. An Enter after
 * exactly LineLength digits is swallowed and, if no key was held back, the burst is emitted as a
 * line. Keys held back because a text field had the focus are dropped by that Enter; any other end
 * of the burst, including the timer's, sends them to the window again.
 */
#include "window/keyboardreader.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

const int LineLength = 8;

bool isEnter(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

bool isHexDigit(const QKeyEvent *key)
{
    const QString text = key->text();
    if (text.size() != 1 || key->isAutoRepeat() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QChar c = text.at(0);
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

std::unique_ptr<QKeyEvent> copyOf(const QKeyEvent *key)
{
    auto copy = std::make_unique<QKeyEvent>(
        key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
        key->nativeModifiers(), key->text(), key->isAutoRepeat(), ushort(key->count()));
    copy->setTimestamp(key->timestamp());
    return copy;
}

} // namespace

KeyboardReader::KeyboardReader(QQuickWindow *window) : QObject(window), _window(window)
{
    _handOnTimer.setSingleShot(true);
    _handOnTimer.setInterval(MaxKeyGapMs);
    connect(&_handOnTimer, &QTimer::timeout, this, &KeyboardReader::handOn);
    window->installEventFilter(this);
}

KeyboardReader::~KeyboardReader() = default;

bool KeyboardReader::eventFilter(QObject *watched, QEvent *event)
{
    // Keys sent again by handOn() come through this filter too; the flag lets them pass instead of
    // being held once more.
    if (watched != _window || event->type() != QEvent::KeyPress || _handingOn)
        return false;
    return takeKey(static_cast<QKeyEvent *>(event));
}

// Whether the key is kept from the window.
bool KeyboardReader::takeKey(const QKeyEvent *key)
{
    // The timer runs only while keys are held, so otherwise this check ends a stale burst: a gap
    // of 50 ms continues it, 51 ms does not.
    if (!_burst.isEmpty() && key->timestamp() - _lastKeyAt > ulong(MaxKeyGapMs))
        handOn();
    _lastKeyAt = key->timestamp();
    if (isEnter(key))
        return endBurst();
    // A ninth digit releases the eight before it and passes itself without starting a burst, so an
    // Enter right after it is an ordinary key.
    if (!isHexDigit(key) || _burst.size() == LineLength) {
        handOn();
        return false;
    }
    _burst += key->text().toLatin1();
    // Once one key is held, later digits are held even if the focus moves, which keeps their
    // order.
    if (_held.empty() && !textFieldFocused())
        return false;
    _held.push_back(copyOf(key));
    _handOnTimer.start();
    return true;
}

bool KeyboardReader::endBurst()
{
    if (_burst.size() != LineLength) {
        handOn();
        return false;
    }
    const QByteArray line = _burst;
    const bool intoTextField = !_held.empty();
    _burst.clear();
    _held.clear();
    _handOnTimer.stop();
    if (!intoTextField)
        emit lineTyped(line);
    return true;
}

bool KeyboardReader::textFieldFocused() const
{
    const QQuickItem *item = _window->activeFocusItem();
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

// What was held back goes on to the window as it came; the burst it might have been is over.
void KeyboardReader::handOn()
{
    _handOnTimer.stop();
    _burst.clear();
    std::vector<std::unique_ptr<QKeyEvent>> held;
    held.swap(_held);
    _handingOn = true;
    for (const auto &key : held)
        QCoreApplication::sendEvent(_window, key.get());
    _handingOn = false;
}
