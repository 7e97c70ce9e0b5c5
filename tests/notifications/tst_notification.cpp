/*
 * Exercises the countdown, actions, setters and button list of Notification, and the defaults and
 * setters of NotificationButton. A typical test builds an object on the stack, attaches signal
 * spies, calls it and lets QTRY_COMPARE or qWait run the event loop, without which no countdown
 * can end. Functions ending in _data supply the rows that the test of the same name reads with
 * QFETCH. Countdowns run in real time, so the checks on remaining and elapsed time leave some
 * room. The type registration in initTestCase has to come before the list tests.
 */
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlListReference>
#include <QSignalSpy>
#include <QThread>
#include <QtQml>
#include <QtTest>

#include "notifications/notification.h"
#include "notifications/notificationbutton.h"

namespace {

// CLOSE has no case of its own: it falls to default and ends in remove(), which sends removed.
// ActionSpies::of pairs actions with signals in the same way, so a new action has to be added in
// both places.
void perform(Notification &n, Notification::Action action)
{
    switch (action) {
    case Notification::CONFIRM:
        n.confirm();
        break;
    case Notification::CANCEL:
        n.cancel();
        break;
    default:
        n.remove();
        break;
    }
}

// Counts the three action signals of one notification.
struct ActionSpies
{
    // The spies connect when this is built, so signals sent earlier are not counted. Build it
    // after the notification is set up and before the action under test.
    explicit ActionSpies(Notification *n)
        : confirmed(n, &Notification::confirmed)
        , canceled(n, &Notification::canceled)
        , removed(n, &Notification::removed)
    {}
    // Any action other than CONFIRM and CANCEL gives the removed spy. It is returned by reference
    // because a QSignalSpy is a QObject and cannot be copied.
    QSignalSpy &of(Notification::Action action)
    {
        return action == Notification::CONFIRM  ? confirmed
               : action == Notification::CANCEL ? canceled
                                                : removed;
    }
    // A total of 1 together with a count of 1 from of() proves that neither of the other two
    // signals was sent.
    int total() const { return confirmed.count() + canceled.count() + removed.count(); }
    QSignalSpy confirmed;
    QSignalSpy canceled;
    QSignalSpy removed;
};

} // namespace

// QtTest finds the private slots through the meta object. As the class is declared in a .cpp file,
// the moc output has to be included at the end.
class TestNotification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructorDefaults();
    void countdownEndsInDefaultAction_data();
    void countdownEndsInDefaultAction();
    void unhandledDefaultActionOnlyLogs();
    void setTimeout_data();
    void setTimeout();
    void setTimeoutAgainRestartsCountdown();
    void settersSignalOnlyOnChange_data();
    void settersSignalOnlyOnChange();
    void actions_data();
    void actions();
    void clickButtonLeavesCountdownRunning();
    void setForms_data();
    void setForms();
    void settersFromWorkerThreadApplyInOrder();
    void listOperationsEmitNothing();
    void destructionReleasesButtons_data();
    void destructionReleasesButtons();
    void buttonDefaults();
    void buttonSettersSignalOnlyOnChange_data();
    void buttonSettersSignalOnlyOnChange();
};

void TestNotification::initTestCase()
{
    // QtTest calls this function once before the tests. The registration makes the element type of
    // the buttons list known to the QML type system, which QQmlListReference works with in
    // listOperationsEmitNothing.
    qmlRegisterType<Notification>("Halvora", 1, 0, "HVNotification");
    qmlRegisterType<NotificationButton>("Halvora", 1, 0, "HVNotificationButton");
}

void TestNotification::constructorDefaults()
{
    // Without arguments nothing counts down: the timeout is 0 and so is the remaining time. The
    // creation time is compared within a second, since it and the current time are two separate
    // readings of the clock.
    Notification n;
    QCOMPARE(n.type(), int(Notification::INFO));
    QCOMPARE(n.timeout(), 0u);
    QVERIFY(n.timeoutCancelable());
    QVERIFY(n.closable());
    QVERIFY(!n.confirmable());
    QVERIFY(!n.cancelable());
    QCOMPARE(n.defaultAction(), Notification::CLOSE);
    QCOMPARE(n.remainingTime(), 0);
    QVERIFY(qAbs(n.dateTime().msecsTo(QDateTime::currentDateTime())) < 1000);

    // The last two arguments are timeoutCancelable and closable. Both are false, the opposite of
    // their defaults, so a constructor that ignored them would be noticed.
    Notification full(Notification::LOADING, "T", "M", 0, false, false);
    QCOMPARE(full.type(), int(Notification::LOADING));
    QCOMPARE(full.title(), QString("T"));
    QCOMPARE(full.message(), QString("M"));
    QVERIFY(!full.timeoutCancelable());
    QVERIFY(!full.closable());
    QCOMPARE(full.defaultAction(), Notification::CLOSE);
}

void TestNotification::countdownEndsInDefaultAction_data()
{
    QTest::addColumn<Notification::Action>("action");
    QTest::newRow("close") << Notification::CLOSE;
    QTest::newRow("confirm") << Notification::CONFIRM;
    QTest::newRow("cancel") << Notification::CANCEL;
}

void TestNotification::countdownEndsInDefaultAction()
{
    QFETCH(Notification::Action, action);
    const uint timeout = 200;
    QElapsedTimer clock;
    // The clock starts before the notification is built, so the measured time cannot come out
    // shorter than the countdown. For 200 ms at least 195 are required, which lets the timer fire
    // slightly early.
    clock.start();
    Notification n(Notification::INFO, "T", "M", timeout, true, true);
    // For a timeout of 200 the value has to lie above 150 and not above 200. The 50 ms cover the
    // time that passes between the constructor and this reading.
    const int remaining = n.remainingTime();
    QVERIFY2(remaining > int(timeout) - 50 && remaining <= int(timeout),
             qPrintable(QString::number(remaining)));
    // The countdown is already running here. Setting the action is still in time because the
    // countdown ends through the event loop, which first runs in the QTRY_COMPARE below.
    n.setDefaultAction(action);
    ActionSpies spies(&n);

    QTRY_COMPARE(spies.of(action).count(), 1);
    QVERIFY(clock.elapsed() >= timeout - 5);
    QCOMPARE(spies.total(), 1);
    QCOMPARE(spies.of(action).first().first().value<Notification *>(), &n);
    QCOMPARE(n.remainingTime(), 0);
    // The action is not taken a second time, checked over another whole countdown.
    QTest::qWait(int(timeout) + 50);
    QCOMPARE(spies.total(), 1);
}

void TestNotification::unhandledDefaultActionOnlyLogs()
{
    Notification n(Notification::INFO, "T", "M", 50, true, true);
    // ACTION_COUNT matches none of the three actions. The countdown still ends and the remaining
    // time falls to 0, but no action signal is sent and the stored timeout stays 50.
    n.setDefaultAction(Notification::ACTION_COUNT);
    ActionSpies spies(&n);
    // Has to be announced before the countdown ends. QtTest fails the test if the message does not
    // come, so this line is a check in itself.
    QTest::ignoreMessage(QtCriticalMsg, "Unhandled default action.");
    QTRY_COMPARE(n.remainingTime(), 0);
    // No action is taken after the countdown, checked over a while.
    QTest::qWait(50);
    QCOMPARE(spies.total(), 0);
    QCOMPARE(n.timeout(), 50u);
}

void TestNotification::setTimeout_data()
{
    QTest::addColumn<uint>("initial");
    QTest::addColumn<uint>("next");
    QTest::addColumn<int>("expectedSignals");
    QTest::addColumn<bool>("counting");
    // Only 0 to 0 is silent. Setting 4000 over 4000 signals although the value is the same,
    // because a timeout other than 0 starts the countdown anew. Going from 4000 to 0 signals and
    // stops the countdown.
    QTest::newRow("0 to 0") << 0u << 0u << 0 << false;
    QTest::newRow("0 to 4000") << 0u << 4000u << 1 << true;
    QTest::newRow("4000 to 4000") << 4000u << 4000u << 1 << true;
    QTest::newRow("4000 to 2000") << 4000u << 2000u << 1 << true;
    QTest::newRow("4000 to 0") << 4000u << 0u << 1 << false;
}

void TestNotification::setTimeout()
{
    QFETCH(uint, initial);
    QFETCH(uint, next);
    QFETCH(int, expectedSignals);
    QFETCH(bool, counting);
    Notification n(Notification::INFO, "T", "M", initial, true, true);
    QSignalSpy spy(&n, &Notification::timeoutChanged);
    n.setTimeout(next);
    QCOMPARE(spy.count(), expectedSignals);
    QCOMPARE(n.timeout(), next);
    // With next = 4000 the remaining time has to be above 3900 and at most 4000. The 100 ms cover
    // the time between the call and the reading.
    if (counting)
        QVERIFY(n.remainingTime() > int(next) - 100 && n.remainingTime() <= int(next));
    else
        QCOMPARE(n.remainingTime(), 0);
}

void TestNotification::setTimeoutAgainRestartsCountdown()
{
    Notification n(Notification::INFO, "T", "M", 300, true, true);
    QSignalSpy timeoutSpy(&n, &Notification::timeoutChanged);
    QSignalSpy removedSpy(&n, &Notification::removed);
    // Most of the countdown runs before it is set again.
    QTest::qWait(200);
    // After 200 of 300 ms about 100 are left. The check makes sure that the countdown is well
    // advanced, so that a restart can be told apart from one that simply goes on.
    QVERIFY(n.remainingTime() < 150);
    QElapsedTimer clock;
    clock.start();
    // Two calls with the value already stored have to give two signals, and the remaining time has
    // to be back near 300.
    n.setTimeout(300);
    n.setTimeout(300);
    QCOMPARE(timeoutSpy.count(), 2);
    QVERIFY(n.remainingTime() > 250);
    QTRY_COMPARE(removedSpy.count(), 1);
    // Had the first countdown gone on, removed would have come about 100 ms after the clock
    // started. At least 295 ms show that the full time was counted again.
    QVERIFY(clock.elapsed() >= 295);
}

void TestNotification::settersSignalOnlyOnChange_data()
{
    // The stored value has to equal what settersSignalOnlyOnChange passes to the constructor or
    // what the constructor sets by itself, and the other value has to differ. There is no row for
    // timeout, because setting an equal timeout other than 0 does signal, see setTimeout_data.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("other");
    QTest::newRow("type") << QByteArray("type") << QVariant(int(Notification::INFO))
                          << QVariant(int(Notification::ERR));
    QTest::newRow("title") << QByteArray("title") << QVariant("T") << QVariant("U");
    QTest::newRow("message") << QByteArray("message") << QVariant("M") << QVariant("N\nO");
    QTest::newRow("timeoutCancelable")
        << QByteArray("timeoutCancelable") << QVariant(true) << QVariant(false);
    QTest::newRow("closable") << QByteArray("closable") << QVariant(true) << QVariant(false);
    QTest::newRow("confirmable") << QByteArray("confirmable") << QVariant(false) << QVariant(true);
    QTest::newRow("cancelable") << QByteArray("cancelable") << QVariant(false) << QVariant(true);
    QTest::newRow("defaultAction")
        << QByteArray("defaultAction") << QVariant::fromValue(Notification::CLOSE)
        << QVariant::fromValue(Notification::CONFIRM);
}

void TestNotification::settersSignalOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, other);
    Notification n(Notification::INFO, "T", "M", 0, true, true);
    // Looking the property up by name covers its declaration, write function and notify signal
    // together. An unknown name gives index -1 and an invalid property, for which
    // hasNotifySignal() is false.
    const QMetaProperty meta = n.metaObject()->property(n.metaObject()->indexOfProperty(property));
    QVERIFY(meta.hasNotifySignal());
    QSignalSpy spy(&n, meta.notifySignal());

    // The count has to go 0, 1, 1: writing the stored value is silent, a new value signals once,
    // and repeating the new value is silent again.
    QVERIFY(n.setProperty(property, stored));
    QCOMPARE(spy.count(), 0);
    QVERIFY(n.setProperty(property, other));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(n.property(property), other);
    QVERIFY(n.setProperty(property, other));
    QCOMPARE(spy.count(), 1);
}

void TestNotification::actions_data()
{
    QTest::addColumn<Notification::Action>("defaultAction");
    QTest::addColumn<Notification::Action>("call");
    const QList<Notification::Action> all{Notification::CONFIRM, Notification::CANCEL,
                                          Notification::CLOSE};
    // Three default actions times three calls give nine rows. In three of them both are the same,
    // which is the case actions() tells apart.
    for (Notification::Action defaultAction : all) {
        for (Notification::Action call : all) {
            QTest::addRow("default %d, call %d", defaultAction, call) << defaultAction << call;
        }
    }
}

void TestNotification::actions()
{
    QFETCH(Notification::Action, defaultAction);
    QFETCH(Notification::Action, call);
    Notification n(Notification::INFO, "T", "M", 150, true, true);
    n.setDefaultAction(defaultAction);
    ActionSpies spies(&n);

    perform(n, call);
    QCOMPARE(spies.of(call).count(), 1);
    QCOMPARE(spies.of(call).first().first().value<Notification *>(), &n);
    QCOMPARE(spies.total(), 1);

    // Calling the default action itself ends the countdown, so after 200 ms, past the 150 of the
    // timeout, the total is still 1. Any other action leaves the countdown running, and the
    // default action follows as the second signal.
    if (call == defaultAction) {
        QCOMPARE(n.remainingTime(), 0);
        // No action is taken after the one called, checked over a while.
        QTest::qWait(200);
        QCOMPARE(spies.total(), 1);
    } else {
        QVERIFY(n.remainingTime() > 0);
        QTRY_COMPARE(spies.of(defaultAction).count(), 1);
        QCOMPARE(spies.total(), 2);
    }
}

void TestNotification::clickButtonLeavesCountdownRunning()
{
    Notification n(Notification::INFO, "T", "M", 150, true, true);
    QSignalSpy clicked(&n, &Notification::buttonClicked);
    QSignalSpy removed(&n, &Notification::removed);
    // No button is listed here. The signal carries the index as given, together with the
    // notification, and does not depend on the list.
    n.clickButton(1);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().at(0).toInt(), 1);
    QCOMPARE(clicked.first().at(1).value<Notification *>(), &n);
    // More than 100 of the 150 ms left means that the click did not stop the countdown, which then
    // ends in removed as usual.
    QVERIFY(n.remainingTime() > 100);
    QTRY_COMPARE(removed.count(), 1);
}

void TestNotification::setForms_data()
{
    QTest::addColumn<int>("arguments");
    QTest::addColumn<bool>("timeoutCancelable");
    QTest::addColumn<bool>("closable");
    // The notification in setForms starts with both flags false. A true in the result therefore
    // means that the shorter call wrote the default value and did not just leave the flag as it
    // was.
    QTest::newRow("four") << 4 << true << true;
    QTest::newRow("five") << 5 << false << true;
    QTest::newRow("six") << 6 << false << false;
}

void TestNotification::setForms()
{
    QFETCH(int, arguments);
    QFETCH(bool, timeoutCancelable);
    QFETCH(bool, closable);
    Notification n(Notification::INFO, "T", "M", 0, false, false);
    const int type = Notification::WARNING;
    const QString title = "Title";
    const QString message = "Message";
    const uint timeout = 5000;
    const bool no = false;
    // Q_ARG keeps the address of its value, not a copy, so the value has to be a named variable
    // that lives until the call. An empty QGenericArgument stands for an argument not given, and
    // invokeMethod looks for the form of set with the remaining ones.
    QGenericArgument flag = arguments >= 5 ? Q_ARG(bool, no) : QGenericArgument();
    QGenericArgument flag2 = arguments >= 6 ? Q_ARG(bool, no) : QGenericArgument();
    QVERIFY(QMetaObject::invokeMethod(&n, "set", Q_ARG(int, type), Q_ARG(QString, title),
                                      Q_ARG(QString, message), Q_ARG(uint, timeout), flag, flag2));
    QCOMPARE(n.type(), type);
    QCOMPARE(n.title(), title);
    QCOMPARE(n.message(), message);
    QCOMPARE(n.timeout(), timeout);
    QVERIFY2(n.remainingTime() > 4900, qPrintable(QString::number(n.remainingTime())));
    QCOMPARE(n.timeoutCancelable(), timeoutCancelable);
    QCOMPARE(n.closable(), closable);
}

// A worker thread configures a notification of the main thread the way the presence flow does;
// the main thread must see every change, in the order made, and the default action must already
// be in place when the following countdown starts.
void TestNotification::settersFromWorkerThreadApplyInOrder()
{
    QStringList log;
    QThread *const mainThread = QThread::currentThread();
    // The callers build their entry from the notification's values when the slot runs. An entry
    // thus shows the state at that moment, not the state at the time of the worker's call.
    const auto record = [&](const QString &entry) {
        QCOMPARE(QThread::currentThread(), mainThread);
        log << entry;
    };
    // Each start value differs from the one the worker passes to set(), so that call alone has to
    // give six signals.
    Notification n(Notification::LOADING, "Presence", "Querying status...", 0, true, false);
    connect(&n, &Notification::typeChanged, this, [&] { record("type"); });
    connect(&n, &Notification::titleChanged, this, [&] { record("title " + n.title()); });
    connect(&n, &Notification::messageChanged, this, [&] { record("message " + n.message()); });
    connect(&n, &Notification::timeoutChanged, this, [&] {
        record(QString("timeout %1 default %2").arg(n.timeout()).arg(n.defaultAction()));
    });
    connect(&n, &Notification::timeoutCancelableChanged, this, [&] { record("cancelable"); });
    connect(&n, &Notification::closableChanged, this, [&] { record("closable"); });
    connect(&n, &Notification::confirmableChanged, this, [&] { record("confirmable"); });
    connect(&n, &Notification::defaultActionChanged, this,
            [&] { record(QString("default %1").arg(n.defaultAction())); });
    // The three digits are highlighted, flashing and enabled: Arrive:101 is highlighted, not
    // flashing and enabled.
    connect(&n, &Notification::buttonsChanged, this, [&] {
        auto list = n.buttons();
        QString entry = "buttons";
        for (int i = 0; i < list.count(&list); ++i) {
            NotificationButton *b = list.at(&list, i);
            entry += QString(" %1:%2%3%4")
                         .arg(b->text())
                         .arg(int(b->highlighted()))
                         .arg(int(b->flashing()))
                         .arg(int(b->enabled()));
        }
        record(entry);
    });
    QSignalSpy confirmed(&n, &Notification::confirmed);
    QSignalSpy removed(&n, &Notification::removed);

    QPointer<NotificationButton> arrive;
    QPointer<NotificationButton> leave;
    QScopedPointer<QThread> worker(QThread::create([&] {
        n.set(Notification::WARNING, "Name", "First", 5000, false, true);
        n.setTitle("Second title");
        n.setConfirmable(true);
        n.setDefaultAction(Notification::CONFIRM);
        n.setTimeout(150);
        arrive = new NotificationButton("qrc:/fa/sign-in.svg", "Arrive", false);
        leave = new NotificationButton("qrc:/fa/sign-out.svg", "Leave", false);
        // The buttons are made in the worker thread, but after being appended they have to belong
        // to the main thread, as the thread() checks further down require.
        n.appendButton(arrive);
        n.appendButton(leave);
        n.emitButtonsChanged();
        arrive->setHighlighted(true);
        leave->setFlashing(true);
        leave->setEnabled(false);
        n.emitButtonsChanged();
        n.setMessage("Last");
    }));
    worker->start();
    // The main thread is blocked here and handles no queued call until the worker is done. The
    // first buttons entry still has to read 001 for both buttons, so the later button setters must
    // wait their turn behind the first emitButtonsChanged.
    QVERIFY(worker->wait(5000));

    // Thirteen entries are due: six from set(), four from single setters, two button updates and
    // the last message. In their texts default 2 is CLOSE and default 0 is CONFIRM.
    QTRY_VERIFY2(log.size() >= 13, qPrintable(log.join(" | ")));
    const QStringList expected{"type",
                               "title Name",
                               "message First",
                               "timeout 5000 default 2",
                               "cancelable",
                               "closable",
                               "title Second title",
                               "confirmable",
                               "default 0",
                               "timeout 150 default 0",
                               "buttons Arrive:001 Leave:001",
                               "buttons Arrive:101 Leave:010",
                               "message Last"};
    QCOMPARE(log.join(" | "), expected.join(" | "));
    QCOMPARE(arrive->thread(), mainThread);
    QCOMPARE(leave->thread(), mainThread);

    QTRY_COMPARE(confirmed.count(), 1);
    QCOMPARE(removed.count(), 0);
}

// The views reach the list through the property, as QML does.
void TestNotification::listOperationsEmitNothing()
{
    Notification n;
    QSignalSpy spy(&n, &Notification::buttonsChanged);
    // The buttons are on the stack, so replace, removeLast and clear have to drop them without
    // deleting them. The list has to be empty at the end, because a notification deletes the
    // parentless buttons it still lists when it is destroyed.
    NotificationButton a, b, c;
    QQmlListReference list(&n, "buttons");
    QVERIFY(list.canAppend() && list.canCount() && list.canAt() && list.canClear() &&
            list.canReplace() && list.canRemoveLast());
    QVERIFY(list.append(&a));
    QVERIFY(list.append(&b));
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(1), &b);
    QVERIFY(list.replace(0, &c));
    QCOMPARE(list.at(0), &c);
    QVERIFY(list.removeLast());
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.at(0), &c);
    QVERIFY(list.clear());
    QCOMPARE(list.count(), 0);
    QCOMPARE(spy.count(), 0);
}

void TestNotification::destructionReleasesButtons_data()
{
    // p = parentless, k = kept by a parent, d = the previous button listed again
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<int>("expectedSignals");
    // The signal comes once, however many buttons are listed, and not at all for an empty list. In
    // the last row the same button is listed twice and must be deleted only once.
    QTest::newRow("none") << "" << 0;
    QTest::newRow("parentless") << "pp" << 1;
    QTest::newRow("parented") << "k" << 1;
    QTest::newRow("mixed") << "pkp" << 1;
    QTest::newRow("listed twice") << "pd" << 1;
}

void TestNotification::destructionReleasesButtons()
{
    QFETCH(QString, buttons);
    QFETCH(int, expectedSignals);
    QObject holder;
    QList<QPointer<NotificationButton>> created;
    auto *n = new Notification;
    auto list = n->buttons();
    for (QChar kind : buttons) {
        // The letter d takes the button made just before, so it cannot be the first in the string.
        auto *button = kind == 'd' ? created.last().data()
                                   : new NotificationButton(kind == 'k' ? &holder : nullptr);
        created << button;
        list.append(&list, button);
    }
    QSignalSpy spy(n, &Notification::buttonsChanged);
    delete n;
    QCOMPARE(spy.count(), expectedSignals);
    // A QPointer becomes null when its object is deleted. For pkp the three have to be null, set
    // and null; the kept button goes later, together with holder.
    for (int i = 0; i < buttons.size(); ++i)
        QCOMPARE(created.at(i).isNull(), buttons.at(i) != 'k');
}

void TestNotification::buttonDefaults()
{
    NotificationButton plain;
    QVERIFY(plain.icon().isEmpty());
    QVERIFY(plain.text().isEmpty());
    QVERIFY(!plain.highlighted());
    QVERIFY(!plain.flashing());
    QVERIFY(plain.enabled());

    QObject parent;
    // The parent is declared first, so the button is destroyed before it and leaves its list of
    // children. In the other order the parent would delete an object on the stack.
    NotificationButton full("qrc:/fa/sign-in.svg", "Arrive", true, &parent);
    QCOMPARE(full.icon(), QString("qrc:/fa/sign-in.svg"));
    QCOMPARE(full.text(), QString("Arrive"));
    QVERIFY(full.highlighted());
    QVERIFY(!full.flashing());
    QVERIFY(full.enabled());
    QCOMPARE(full.parent(), &parent);
}

void TestNotification::buttonSettersSignalOnlyOnChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("other");
    // Each value differs from what a button built without arguments holds, see buttonDefaults. An
    // equal value would not signal.
    QTest::newRow("icon") << QByteArray("icon") << QVariant("qrc:/fa/sign-out.svg");
    QTest::newRow("text") << QByteArray("text") << QVariant("Leave");
    QTest::newRow("highlighted") << QByteArray("highlighted") << QVariant(true);
    QTest::newRow("flashing") << QByteArray("flashing") << QVariant(true);
    QTest::newRow("enabled") << QByteArray("enabled") << QVariant(false);
}

void TestNotification::buttonSettersSignalOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, other);
    NotificationButton b;
    const QMetaProperty meta = b.metaObject()->property(b.metaObject()->indexOfProperty(property));
    QSignalSpy spy(&b, meta.notifySignal());
    // Writing back the value just read must not signal.
    QVERIFY(b.setProperty(property, b.property(property)));
    QCOMPARE(spy.count(), 0);
    QVERIFY(b.setProperty(property, other));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(b.property(property), other);
    QVERIFY(b.setProperty(property, other));
    QCOMPARE(spy.count(), 1);
}

// Runs the tests with a QCoreApplication, which is enough for timers and queued calls and needs no
// display.
QTEST_GUILESS_MAIN(TestNotification)
#include "tst_notification.moc"
