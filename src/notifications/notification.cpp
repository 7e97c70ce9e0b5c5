/*
 * Holds the state of one message, runs its countdown and reports the outcome by signals. Setters
 * called from a foreign thread queue themselves and return; in the owning thread they compare,
 * store and emit. A countdown that ends goes through the same confirm(), cancel() or remove() as a
 * direct call, so listeners get the same signal either way. The static list functions at the end
 * give QML access to the same button list that appendButton() fills.
 */
#include "notifications/notification.h"

#include <climits>

#include <QDebug>
#include <QSet>
#include <QThread>
#include <QTimer>

Notification::Notification(QObject *parent)
    : Notification(INFO, QString(), QString(), 0, true, true, parent)
{}

Notification::Notification(int type, QString title, QString message, uint timeout,
                           bool timeoutCancelable, bool closable, QObject *parent)
    : QObject(parent)
    , _type(type)
    , _title(std::move(title))
    , _message(std::move(message))
    , _dateTime(QDateTime::currentDateTime())
    , _timeout(timeout)
    , _timeoutCancelable(timeoutCancelable)
    , _closable(closable)
{
    // Queued appendButton() calls carry the button pointer through the event queue.
    qRegisterMetaType<NotificationButton *>();
    // The countdown begins during construction, with CLOSE as default action until
    // setDefaultAction() changes it. The timer is a child, so it follows the notification into
    // another thread, where Qt restarts it with its full interval.
    startTimer();
}

Notification::~Notification()
{
    clearButtons();
}

bool Notification::inForeignThread() const
{
    return thread() != QThread::currentThread();
}

// The slot is looked up by name at run time, so renaming a setter means changing its string too; a
// mismatch compiles and the call is lost with a warning. Q_ARG values are copied into the event,
// so the caller's references need not outlive the call.
void Notification::forward(const char *slot, QGenericArgument argument)
{
    QMetaObject::invokeMethod(this, slot, Qt::QueuedConnection, argument);
}

void Notification::setType(int type)
{
    if (inForeignThread())
        return forward("setType", Q_ARG(int, type));
    // Compared only after the thread check, because a foreign thread must not read the field while
    // the owner may be writing it. The other setters keep the same order.
    if (type == _type)
        return;
    _type = type;
    emit typeChanged();
}

void Notification::setTitle(const QString &title)
{
    if (inForeignThread())
        return forward("setTitle", Q_ARG(QString, title));
    if (title == _title)
        return;
    _title = title;
    emit titleChanged();
}

void Notification::setMessage(const QString &message)
{
    if (inForeignThread())
        return forward("setMessage", Q_ARG(QString, message));
    if (message == _message)
        return;
    _message = message;
    emit messageChanged();
}

void Notification::setTimeout(uint msecs)
{
    if (inForeignThread())
        return forward("setTimeout", Q_ARG(uint, msecs));
    // Stopping comes first because startTimer() does nothing while a timer exists. It also makes 0
    // end a running countdown: from 5000 to 0 the timer goes, no new one starts and the change is
    // signalled.
    stopTimer();
    if (msecs == 0 && _timeout == 0)
        return;
    // Setting the same non-zero value again is how callers restart the countdown.
    _timeout = msecs;
    startTimer();
    emit timeoutChanged();
}

void Notification::setTimeoutCancelable(bool timeoutCancelable)
{
    if (inForeignThread())
        return forward("setTimeoutCancelable", Q_ARG(bool, timeoutCancelable));
    if (timeoutCancelable == _timeoutCancelable)
        return;
    _timeoutCancelable = timeoutCancelable;
    emit timeoutCancelableChanged();
}

void Notification::setClosable(bool closable)
{
    if (inForeignThread())
        return forward("setClosable", Q_ARG(bool, closable));
    if (closable == _closable)
        return;
    _closable = closable;
    emit closableChanged();
}

void Notification::setConfirmable(bool confirmable)
{
    if (inForeignThread())
        return forward("setConfirmable", Q_ARG(bool, confirmable));
    if (confirmable == _confirmable)
        return;
    _confirmable = confirmable;
    emit confirmableChanged();
}

void Notification::setCancelable(bool cancelable)
{
    if (inForeignThread())
        return forward("setCancelable", Q_ARG(bool, cancelable));
    if (cancelable == _cancelable)
        return;
    _cancelable = cancelable;
    emit cancelableChanged();
}

void Notification::set(int type, const QString &title, const QString &message, uint timeout,
                       bool timeoutCancelable, bool closable)
{
    if (inForeignThread()) {
        // Queued as one call, so no setter queued by another thread can slip in between the six
        // changes.
        QMetaObject::invokeMethod(this, "set", Qt::QueuedConnection, Q_ARG(int, type),
                                  Q_ARG(QString, title), Q_ARG(QString, message),
                                  Q_ARG(uint, timeout), Q_ARG(bool, timeoutCancelable),
                                  Q_ARG(bool, closable));
        return;
    }
    // From here the setters run directly, each emitting only for its own change; a non-zero
    // timeout restarts the countdown even if it is unchanged.
    setType(type);
    setTitle(title);
    setMessage(message);
    setTimeout(timeout);
    setTimeoutCancelable(timeoutCancelable);
    setClosable(closable);
}

void Notification::setDefaultAction(Action action)
{
    if (inForeignThread()) {
        // The functor captures the action by value, and with this as context Qt drops the call if
        // the notification is destroyed before it runs.
        QMetaObject::invokeMethod(
            this, [this, action] { setDefaultAction(action); }, Qt::QueuedConnection);
        return;
    }
    if (action == _defaultAction)
        return;
    _defaultAction = action;
    emit defaultActionChanged();
}

void Notification::appendButton(NotificationButton *button)
{
    if (inForeignThread()) {
        // Qt lets an object be pushed only out of the thread it lives in, and refuses to move one
        // that has a parent, hence both conditions. The move comes before the queued call, so the
        // button already lives in the owning thread when it is listed.
        if (button && !button->parent() && button->thread() == QThread::currentThread())
            button->moveToThread(thread());
        // Only the pointer travels, so the button has to stay alive until the queued call has run.
        return forward("appendButton", Q_ARG(NotificationButton *, button));
    }
    _buttons.append(button);
}

void Notification::emitButtonsChanged()
{
    if (inForeignThread()) {
        QMetaObject::invokeMethod(this, "emitButtonsChanged", Qt::QueuedConnection);
        return;
    }
    emit buttonsChanged();
}

void Notification::startTimer()
{
    // A running countdown is left as it is; restarting takes stopTimer() first.
    if (_timer || _timeout == 0)
        return;
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    // A coarse timer may end up to 5 % late and would report more time left than the timeout,
    // which the panel's progress display would show as more than full.
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &Notification::onTimeout);
    // QTimer takes an int: 3000000000 ms would turn negative, so longer timeouts are capped at
    // 2147483647 ms, about 24.8 days.
    _timer->start(static_cast<int>(qMin<uint>(_timeout, INT_MAX)));
}

void Notification::stopTimer()
{
    if (!_timer)
        return;
    _timer->stop();
    // onTimeout() gets here from inside the timer's own signal, where deleting it directly would
    // destroy the sender in mid-emission. Clearing the pointer at once lets startTimer() create a
    // successor straight away.
    _timer->deleteLater();
    _timer = nullptr;
}

int Notification::remainingTime()
{
    return _timer ? _timer->remainingTime() : 0;
}

void Notification::confirm()
{
    // The countdown stops only if it would end in this same action, which would then be reported
    // twice. With CLOSE as default, confirming leaves it running and removed() still follows.
    // cancel() and remove() work alike.
    if (_defaultAction == CONFIRM)
        stopTimer();
    emit confirmed(this);
}

void Notification::cancel()
{
    if (_defaultAction == CANCEL)
        stopTimer();
    emit canceled(this);
}

void Notification::remove()
{
    if (_defaultAction == CLOSE)
        stopTimer();
    emit removed(this);
}

void Notification::clickButton(int idx)
{
    // The index is passed on without a check against the list, so receivers must check it
    // themselves.
    emit buttonClicked(idx, this);
}

void Notification::onTimeout()
{
    // Dropped before the action runs, so a receiver that calls setTimeout() in response starts a
    // fresh countdown that nothing here stops afterwards.
    stopTimer();
    switch (_defaultAction) {
    case CANCEL:
        cancel();
        break;
    case CLOSE:
        remove();
        break;
    case CONFIRM:
        confirm();
        break;
    default:
        qCritical() << "Unhandled default action.";
        break;
    }
}

void Notification::clearButtons()
{
    if (_buttons.isEmpty())
        return;
    // A button listed twice must still be deleted only once.
    QSet<NotificationButton *> parentless;
    // Null entries can occur, as appendButton() accepts them. Buttons with a parent are only
    // unlisted.
    for (NotificationButton *button : qAsConst(_buttons)) {
        if (button && !button->parent())
            parentless.insert(button);
    }
    // The list is emptied before the deletion, so it never holds a dangling pointer. The signal
    // comes last, when readers see an empty list; the destructor also passes through here and
    // emits it if buttons were listed.
    _buttons.clear();
    qDeleteAll(parentless);
    emit buttonsChanged();
}

QQmlListProperty<NotificationButton> Notification::buttons()
{
    // The property carries the address of the list itself, so QML edits change it directly and the
    // value must not be used after the notification is gone.
    return QQmlListProperty<NotificationButton>(
        this, &_buttons, &Notification::appendToList, &Notification::countList,
        &Notification::atList, &Notification::clearList, &Notification::replaceList,
        &Notification::removeLastList);
}

static QList<NotificationButton *> &listOf(QQmlListProperty<NotificationButton> *list)
{
    return *static_cast<QList<NotificationButton *> *>(list->data);
}

void Notification::appendToList(QQmlListProperty<NotificationButton> *list, NotificationButton *b)
{
    listOf(list).append(b);
}

int Notification::countList(QQmlListProperty<NotificationButton> *list)
{
    return listOf(list).size();
}

NotificationButton *Notification::atList(QQmlListProperty<NotificationButton> *list, int idx)
{
    // value() yields null for an index out of range, where at() would assert.
    return listOf(list).value(idx);
}

void Notification::clearList(QQmlListProperty<NotificationButton> *list)
{
    // Unlike clearButtons(), this only forgets the pointers: no button is deleted and
    // buttonsChanged() is not emitted.
    listOf(list).clear();
}

void Notification::replaceList(QQmlListProperty<NotificationButton> *list, int idx,
                               NotificationButton *b)
{
    QList<NotificationButton *> &buttons = listOf(list);
    // An index outside the list is ignored; the replaced button is not deleted.
    if (idx >= 0 && idx < buttons.size())
        buttons[idx] = b;
}

void Notification::removeLastList(QQmlListProperty<NotificationButton> *list)
{
    QList<NotificationButton *> &buttons = listOf(list);
    // removeLast() requires a non-empty list.
    if (!buttons.isEmpty())
        buttons.removeLast();
}
