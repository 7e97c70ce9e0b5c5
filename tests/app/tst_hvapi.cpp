/*
 * Tests the API object's notifications, transponder scan flag, access token and inactivity timer
 * from the main thread, with helper threads for the cross-thread cases. Every test takes the
 * object from HVAPI::instance() in init() and deletes it in cleanup(), so the tests share the
 * process but not the object. Changes made on the main thread are checked directly, while work
 * queued from another thread or put off by a timer needs the event loop, which the QTRY macros and
 * qWait() keep running.
 */
#include "app/hvapi.h"
#include "messagecapture.h"
#include "notifications/notification.h"
#include "windowtest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// A running thread with an event loop and a call that runs a function inside it and waits.
class SideThread
{
public:
    SideThread()
    {
        thread.start();
        context.moveToThread(&thread);
    }
    // The loop has to end before the members go: destroying a QThread that still runs aborts the
    // program. After wait() the thread is finished, so context can be destroyed from here.
    ~SideThread()
    {
        thread.quit();
        thread.wait();
    }

    // The function runs in the thread context lives in. The caller blocks until it returns, so
    // lambdas may capture locals by reference. Calling this from the side thread itself would
    // deadlock.
    void run(const std::function<void()> &function)
    {
        QMetaObject::invokeMethod(&context, function, Qt::BlockingQueuedConnection);
    }

    QThread thread;

private:
    QObject context;
};

} // namespace

class TestHVAPI : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void notificationFromWorkerThreadMovesToMainThread_data();
    void notificationFromWorkerThreadMovesToMainThread();
    void notificationFromMainThreadIsAddedAtOnce();
    void notificationOfThirdThreadIsRefused();
    void removedNotificationIsDeletedOneSecondLater();
    void transponderScanClearsFlagFirst_data();
    void transponderScanClearsFlagFirst();
    void setScanTransponderAnnouncesChanges();
    void accessTokenIsAnnouncedOnlyOnChange();
    void newObjectStartsWithLastAccessToken();
    void goneViewsTakeTheirNotificationsAndWait();
    void inactivityTimerRemaining();

private:
    Notification *shownAt(int row) const;

    HVAPI *api = nullptr;
};

void TestHVAPI::init()
{
    api = HVAPI::instance();
    QVERIFY(api);
}

void TestHVAPI::cleanup()
{
    // The lambdas in transponderScanClearsFlagFirst() hold references to a local list, while their
    // context, the test object, lives on. Deleting the sender ends those connections.
    delete api;
}

// The role number is looked up by its name, "data", as a view would address it. The result is null
// if the row holds no Notification.
Notification *TestHVAPI::shownAt(int row) const
{
    NotificationsModel *model = api->notifications();
    const int role = model->roleNames().key("data");
    return model->data(model->index(row), role).value<Notification *>();
}

void TestHVAPI::notificationFromWorkerThreadMovesToMainThread_data()
{
    QTest::addColumn<bool>("withWorkerParent");

    QTest::newRow("without parent") << false;
    QTest::newRow("child of a worker object") << true;
}

void TestHVAPI::notificationFromWorkerThreadMovesToMainThread()
{
    QFETCH(bool, withWorkerParent);
    SideThread worker;
    QPointer<Notification> n;
    QObject *workerParent = nullptr;
    worker.run([&] {
        // Qt refuses to move an object that has a parent to another thread, so this row passes
        // only if the notification is first detached from its worker parent.
        if (withWorkerParent)
            workerParent = new QObject();
        n = new Notification(Notification::INFO, "Attendance", "", 0, true, true, workerParent);
        HVAPI::instance()->addNotification(n);
    });
    // The worker has returned, but the main thread must still run its event loop before the
    // notification shows up in the list.
    QTRY_COMPARE(api->notifications()->length(), 1);
    QVERIFY(n);
    QCOMPARE(n->thread(), QThread::currentThread());
    QCOMPARE(n->parent(), api->board());
    QCOMPARE(shownAt(0), n.data());

    // A parent deletes its children. Were the notification still a child of the worker object, n
    // would be null afterwards. Without a parent the delete does nothing.
    worker.run([&] { delete workerParent; });
    QVERIFY(n);
}

void TestHVAPI::notificationFromMainThreadIsAddedAtOnce()
{
    auto *older = new Notification();
    auto *newer = new Notification();
    api->addNotification(older);
    api->addNotification(newer);
    // No event loop runs between adding and checking, so a queued insertion would fail here. The
    // newest notification takes row 0.
    QCOMPARE(api->notifications()->length(), 2);
    QCOMPARE(newer->parent(), api->board());
    QCOMPARE(shownAt(0), newer);
    QCOMPARE(shownAt(1), older);
}

// Only the thread an object lives in may move it elsewhere. Here the caller is the worker, but the
// notification lives in the third thread.
void TestHVAPI::notificationOfThirdThreadIsRefused()
{
    SideThread worker;
    SideThread third;
    Notification *n = nullptr;
    third.run([&] { n = new Notification(); });

    MessageCapture capture;
    worker.run([&] { HVAPI::instance()->addNotification(n); });
    // Delivers anything that was queued to the main thread after all, so that the empty list below
    // proves the refusal.
    QCoreApplication::processEvents();

    const QStringList critical = capture.messages(QtCriticalMsg);
    QCOMPARE(critical.size(), 1);
    QVERIFY2(critical.first().startsWith("Cannot move Notification living in QThread("),
             qPrintable(critical.first()));
    const QString expected = QString("Cannot move Notification living in %1 from %2 to %3");
    // Writes the thread the way QDebug prints it, address included, to match the logged text. The
    // temporary QDebug is gone before text is returned.
    const auto describe = [](QThread *t) {
        QString text;
        QDebug(&text).nospace() << t;
        return text;
    };
    QCOMPARE(critical.first(), expected.arg(describe(&third.thread), describe(&worker.thread),
                                            describe(QThread::currentThread())));
    QCOMPARE(api->notifications()->length(), 0);
    QCOMPARE(n->thread(), &third.thread);
    // The refused notification got no new owner, so the test deletes it, in the thread it lives
    // in.
    third.run([&] { delete n; });
}

void TestHVAPI::removedNotificationIsDeletedOneSecondLater()
{
    QPointer<Notification> n = new Notification();
    api->addNotification(n);
    QElapsedTimer clock;
    clock.start();
    n->remove();
    QCOMPARE(api->notifications()->length(), 0);
    // Still there before the second is up: the deletion waits, checked over most of it.
    QTest::qWait(800);
    QVERIFY(n);
    QTRY_VERIFY_WITH_TIMEOUT(!n, 3000);
    // The clock started before remove(), so it covers the whole delay. The limit lies 10 ms under
    // the full second.
    QVERIFY2(clock.elapsed() >= 990, qPrintable(QString::number(clock.elapsed())));
}

void TestHVAPI::transponderScanClearsFlagFirst_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("page waits") << true
                                << QStringList{"scanTransponderChanged false",
                                               "transponderScanned 0A1B2C3D"};
    QTest::newRow("nobody waits") << false << QStringList{"transponderScanned 0A1B2C3D"};
}

void TestHVAPI::transponderScanClearsFlagFirst()
{
    QFETCH(bool, waiting);
    QFETCH(QStringList, expected);
    // Set before the signals are connected, so this change does not appear in the recorded order.
    api->setScanTransponder(waiting);
    // One list for both signals records their relative order, which two separate signal spies
    // would not show.
    QStringList order;
    connect(api, &HVAPI::scanTransponderChanged, this, [&](bool b) {
        order << QString("scanTransponderChanged %1").arg(b ? "true" : "false");
    });
    connect(api, &HVAPI::transponderScanned, this,
            [&](QString tid) { order << "transponderScanned " + tid; });
    api->onTransponderScanned("0A1B2C3D");
    QCOMPARE(order, expected);
    QVERIFY(!api->scanTransponder());
}

void TestHVAPI::setScanTransponderAnnouncesChanges()
{
    QSignalSpy changed(api, &HVAPI::scanTransponderChanged);
    api->setScanTransponder(false);
    QCOMPARE(changed.count(), 0);
    api->setScanTransponder(true);
    api->setScanTransponder(true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toBool(), true);
    QVERIFY(api->property("scanTransponder").toBool());
}

void TestHVAPI::accessTokenIsAnnouncedOnlyOnChange()
{
    // A new object takes over the last token, perhaps one from an earlier test. Clearing it before
    // the spy exists makes "token-1" a real change.
    api->setAccessToken(QString());
    QSignalSpy changed(api, &HVAPI::accessTokenChanged);
    api->setAccessToken("token-1");
    api->setAccessToken("token-1");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), QString("token-1"));
    api->setAccessToken("token-2");
    QCOMPARE(changed.count(), 2);
    QCOMPARE(api->accessToken(), QString("token-2"));
}

// A rebuilt window meets the API object of the window before; it must not lose the token the
// Keycloak client announced before.
void TestHVAPI::newObjectStartsWithLastAccessToken()
{
    api->setAccessToken("before-rebuild");
    QPointer<HVAPI> old = api;
    // A window's engine only borrows the API object: it is still there when the engine goes.
    QString error;
    QObject *seen = WindowTest::apiSeenByAnEngine(&error);
    QVERIFY2(seen, qPrintable(error));
    QCOMPARE(seen, old.data());
    QVERIFY(old);
    api = HVAPI::instance();
    QVERIFY(api);
    QCOMPARE(api, old.data());
    QCOMPARE(api->accessToken(), QString("before-rebuild"));
    QCOMPARE(api->property("accessToken").toString(), QString("before-rebuild"));
    QCOMPARE(api->notifications()->length(), 0);
    QVERIFY(!api->scanTransponder());
}

// The API object outlives a window, but what its views showed and waited for goes with them.
void TestHVAPI::goneViewsTakeTheirNotificationsAndWait()
{
    QPointer<Notification> n = new Notification();
    api->addNotification(n);
    api->setScanTransponder(true);
    api->viewsGone();
    // The list is empty at once, while the notification itself may be deleted later.
    QCOMPARE(api->notifications()->length(), 0);
    QVERIFY(!api->scanTransponder());
    QTRY_VERIFY_WITH_TIMEOUT(!n, 3000);
}

void TestHVAPI::inactivityTimerRemaining()
{
    QCOMPARE(api->inactivityTimerRemaining(), -1);
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(60000);
    api->setInactivityTimer(timer.get());
    QCOMPARE(api->inactivityTimerRemaining(), -1);
    timer->start();
    // A little of the time runs, so that the remaining time is read from a running timer.
    QTest::qWait(50);
    const int remaining = api->inactivityTimerRemaining();
    // A coarse timer may fire up to 5 % late, and its remaining time says so.
    QVERIFY2(remaining > 55000 && remaining <= 63000, qPrintable(QString::number(remaining)));
    // More of the time runs: the remaining time has to go down.
    QTest::qWait(300);
    QVERIFY(api->inactivityTimerRemaining() < remaining);
    // The API object does not own the timer. Once it is destroyed, the answer must return to -1,
    // as with no timer or a stopped one.
    timer.reset();
    QCOMPARE(api->inactivityTimerRemaining(), -1);
}

QTEST_GUILESS_MAIN(TestHVAPI)

#include "tst_hvapi.moc"
