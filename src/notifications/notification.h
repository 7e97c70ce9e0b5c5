#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>

#include "notifications/notificationbutton.h"

class QTimer;

// A message shown to the person at the terminal, with an optional countdown that ends in the
// default action and an optional row of buttons.
//
// Thread safety: a notification is usually created in a worker thread, then moved into the
// user-interface thread, and the worker goes on configuring it. These members may therefore be
// called from any thread: the property setter slots, set(), setDefaultAction(), appendButton()
// and emitButtonsChanged(). Called from a thread other than the notification's own, each one
// re-invokes itself as a queued call in the notification's thread and returns; the change and
// its signal happen there later. All these queued calls go to the one event queue of the owning
// thread, so they take effect in exactly the order in which they were made, also mixed with the
// queued setters of the buttons (see NotificationButton); in particular a default action set
// before a setTimeout() is in place when that countdown starts. setDefaultAction() forwards
// itself through a queued functor call, so it stays a plain member function. appendButton()
// first moves a parentless button that lives in the calling thread into the notification's
// thread, so that its own setters forward from then on. Everything else (getters, the action
// slots, startTimer(), the list property operations) is for the owning thread only.
//
// Ownership of buttons: listed buttons are referenced, not owned. On destruction the
// notification deletes the listed buttons that have no QObject parent and leaves the others to
// their parents.
class Notification : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QDateTime dateTime READ dateTime CONSTANT)
    Q_PROPERTY(uint timeout READ timeout WRITE setTimeout NOTIFY timeoutChanged)
    Q_PROPERTY(bool timeoutCancelable READ timeoutCancelable WRITE setTimeoutCancelable NOTIFY
                   timeoutCancelableChanged)
    Q_PROPERTY(bool closable READ closable WRITE setClosable NOTIFY closableChanged)
    Q_PROPERTY(bool confirmable READ confirmable WRITE setConfirmable NOTIFY confirmableChanged)
    Q_PROPERTY(bool cancelable READ cancelable WRITE setCancelable NOTIFY cancelableChanged)
    Q_PROPERTY(
        Action defaultAction READ defaultAction WRITE setDefaultAction NOTIFY defaultActionChanged)
    Q_PROPERTY(QQmlListProperty<NotificationButton> buttons READ buttons NOTIFY buttonsChanged)

public:
    enum Type { INFO = 0, CONFIRMATION = 1, WARNING = 2, ERR = 3, LOADING = 4, TYPE_COUNT = 5 };
    Q_ENUM(Type)
    enum Action { CONFIRM = 0, CANCEL = 1, CLOSE = 2, ACTION_COUNT = 3 };
    Q_ENUM(Action)

    explicit Notification(QObject *parent = nullptr);
    Notification(int type, QString title, QString message, uint timeout, bool timeoutCancelable,
                 bool closable, QObject *parent = nullptr);
    ~Notification() override;

    int type() const { return _type; }
    QString title() const { return _title; }
    QString message() const { return _message; }
    QDateTime dateTime() const { return _dateTime; }
    uint timeout() const { return _timeout; }
    bool timeoutCancelable() const { return _timeoutCancelable; }
    bool closable() const { return _closable; }
    bool confirmable() const { return _confirmable; }
    bool cancelable() const { return _cancelable; }
    Action defaultAction() const { return _defaultAction; }
    QQmlListProperty<NotificationButton> buttons();

    void setDefaultAction(Action action);
    void clearButtons();

    Q_INVOKABLE int remainingTime();
    Q_INVOKABLE void set(int type, const QString &title, const QString &message, uint timeout,
                         bool timeoutCancelable = true, bool closable = true);

public slots:
    void setType(int type);
    void setTitle(const QString &title);
    void setMessage(const QString &message);
    void setTimeout(uint msecs);
    void setTimeoutCancelable(bool timeoutCancelable);
    void setClosable(bool closable);
    void setConfirmable(bool confirmable);
    void setCancelable(bool cancelable);

    // Appends a button to the list and emits nothing; call emitButtonsChanged() when done.
    void appendButton(NotificationButton *button);
    void emitButtonsChanged();

    void startTimer();
    void confirm();
    void cancel();
    void remove();
    void clickButton(int idx);

signals:
    void typeChanged();
    void titleChanged();
    void messageChanged();
    void timeoutChanged();
    void timeoutCancelableChanged();
    void closableChanged();
    void confirmableChanged();
    void cancelableChanged();
    void defaultActionChanged();
    void buttonsChanged();

    void confirmed(Notification *notification);
    void canceled(Notification *notification);
    void removed(Notification *notification);
    void buttonClicked(int idx, Notification *notification);

private slots:
    void onTimeout();

private:
    bool inForeignThread() const;
    void forward(const char *slot, QGenericArgument argument);
    void stopTimer();

    static void appendToList(QQmlListProperty<NotificationButton> *list, NotificationButton *b);
    static int countList(QQmlListProperty<NotificationButton> *list);
    static NotificationButton *atList(QQmlListProperty<NotificationButton> *list, int idx);
    static void clearList(QQmlListProperty<NotificationButton> *list);
    static void replaceList(QQmlListProperty<NotificationButton> *list, int idx,
                            NotificationButton *b);
    static void removeLastList(QQmlListProperty<NotificationButton> *list);

    int _type;
    QString _title;
    QString _message;
    QDateTime _dateTime;
    uint _timeout;
    bool _timeoutCancelable;
    bool _closable;
    bool _confirmable = false;
    bool _cancelable = false;
    Action _defaultAction = CLOSE;
    QList<NotificationButton *> _buttons;
    QPointer<QTimer> _timer;
};
