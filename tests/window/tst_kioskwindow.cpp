/*
 * Drives one real QuickWindow with keys, clicks and touches, then compares the item tree, the
 * Config and HVAPI singletons and the log with what each step should leave. Window, local HTTP
 * server and log capture are shared by the test functions, which Qt Test runs in the order of
 * their declaration, so a function that closes or rebuilds the window opens a new one before it
 * ends. Initialisation stores the settings with the server's address, starts the log capture and
 * opens the window. After each function or data row, cleanup empties the notifications and judges
 * the log entries it takes. Items are found by object name, icon or text, and the QTRY macros wait
 * for whatever needs the event loop.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "clockviewsettings.h"
#include "messagecapture.h"
#include "notifications/notification.h"
#include "notifications/notificationbutton.h"
#include "shell/startup.h"
#include "shownitems.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "window/savedwindowstate.h"
#include "windowtest.h"
#include "workerwarnings.h"

#include <QAtomicInt>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

// The program's window as start-up builds it, in a real window: the main page, the service
// keys, the idle reset and the rebuild. Every test must leave the log free of QML complaints.
namespace {

// Every warning counts: the QML engine, Quick Controls and the font system all complain
// through warnings. The failed schedule downloads are criticals and expected here, and so is
// the keyboard's note that no word-prediction dictionary is installed on this machine.
bool isQmlProblem(const MessageCapture::Entry &entry)
{
    // The exemptions are tested first and therefore win over the rule below: a hunspell message
    // passes although its type is QtWarningMsg, and would pass even if its text named a qrc:/
    // path.
    if (entry.category == QLatin1String("qt.virtualkeyboard.hunspell") ||
        isAttendanceStartWarning(entry.text))
        return false;
    // A qrc:/ path counts at any severity, so a mere debug message from a QML file is a problem
    // too. A critical without such a path, like a failed download, is not.
    return entry.text.contains(QLatin1String("qrc:/")) || entry.type == QtWarningMsg ||
           entry.type == QtFatalMsg;
}

// Collects the texts in the order of the entries instead of stopping at the first, so that one
// failure shows every complaint of a test.
QStringList qmlProblemsIn(const QList<MessageCapture::Entry> &entries)
{
    QStringList problems;
    for (const MessageCapture::Entry &entry : entries) {
        if (isQmlProblem(entry))
            problems << entry.text;
    }
    return problems;
}

QUrl baseUrlOf(QObject *object)
{
    // The base URL of an object's context is the QML file the context belongs to, which tells
    // pages apart without object names. A null object or one made outside QML gives an empty URL,
    // so a comparison fails cleanly instead of crashing.
    QQmlContext *context = object ? qmlContext(object) : nullptr;
    return context ? context->baseUrl() : QUrl();
}

// The items of the item tree below root that pass the test, depth first.
QList<QQuickItem *> itemsBelow(QQuickItem *root, const std::function<bool(QQuickItem *)> &test)
{
    QList<QQuickItem *> found;
    // The callers pass on property values that may hold no item; a null root counts as an empty
    // tree.
    if (!root)
        return found;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (test(child))
            found << child;
        // A match does not end the descent: matches inside a match are found as well and come
        // after it. Callers that take the first hit therefore get the outermost item of a branch.
        found << itemsBelow(child, test);
    }
    return found;
}

// The control that shows the given icon: the button around the icon image, or the image itself
// where the image takes the taps.
QQuickItem *controlWithIcon(QQuickItem *root, const QUrl &icon)
{
    // Items without a source property give an empty URL here, which cannot equal the icon asked
    // for, so no check of the item's type is needed.
    const QList<QQuickItem *> images = itemsBelow(
        root, [&icon](QQuickItem *item) { return item->property("source").toUrl() == icon; });
    if (images.isEmpty())
        return nullptr;
    // The walk up ends below root, so a button that encloses the whole searched tree is never
    // taken for the icon's own control.
    for (QQuickItem *item = images.first(); item && item != root; item = item->parentItem()) {
        // The class is asked for by name because QQuickAbstractButton is declared in a private
        // header of Quick Controls.
        if (item->inherits("QQuickAbstractButton"))
            return item;
    }
    return images.first();
}

QQuickItem *buttonWithText(QQuickItem *root, const QString &text)
{
    const QList<QQuickItem *> buttons = itemsBelow(root, [&text](QQuickItem *item) {
        // The text has to match exactly and in the language currently shown. With two equal
        // buttons the first in depth-first order is returned, with none a null pointer.
        return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
    });
    return buttons.isEmpty() ? nullptr : buttons.first();
}

// Whether the item is shown and lies wholly inside the window, where a finger can reach it.
bool reachable(QQuickItem *item)
{
    // A null item is simply unreachable, so results of the lookups above can be passed in
    // unchecked. isVisible() is also false when an ancestor is hidden.
    if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    // Scene coordinates include the offsets and scales of all ancestors, so an item still sliding
    // in is not reachable yet: 48 wide at x 1900 it would end at 1948, outside a window 1920 wide.
    // Whether another item covers it is not looked at.
    const QRectF inScene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRectF(QPointF(0, 0), item->window()->size()).contains(inScene);
}

// Pages are recognised by comparing these addresses with baseUrlOf() of the stack's current item.
const QUrl DefaultViewUrl(QStringLiteral("qrc:/qml/views/Default.qml"));
const QUrl RegistrationUrl(QStringLiteral("qrc:/qml/views/TransponderRegistration.qml"));

} // namespace

// Settings changed through Config stay in force for the functions declared further down, so moving
// a function can change the timeouts another one runs with.
class TestKioskWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void mainPageLoadsCleanly();
    void testNotificationKeyShowsPanel();
    void panelShowsEveryControl();
    void panelTakesManyRandomNotifications();
    void countdownFollowsRemainingTime_data();
    void countdownFollowsRemainingTime();
    void loadingIconTurnsUntilTypeChanges();
    void idleResetReturnsToInitialView();
    void onlyPressesAndTouchesCountAsUse_data();
    void onlyPressesAndTouchesCountAsUse();
    void pressesHoldOffTheRefresh();
    void reloadsShowTheViewAfresh_data();
    void reloadsShowTheViewAfresh();
    void languageChangeRetranslatesViews();
    void keyboardSlidesUpForTextField();
    void pointerKeyFollowsStoreRule();
    void resizeCentered_data();
    void resizeCentered();
    void placementKeys();
    void rebuildKeyCarriesPlacement();
    void closingEndsWithoutRebuild_data();
    void closingEndsWithoutRebuild();
    void serviceKeysOffDoNothing_data();
    void serviceKeysOffDoNothing();

private:
    void openWindow();
    // Asked anew each time, since a reload replaces the root object within the same window and a
    // rebuild replaces the window itself. A pointer kept across either would dangle.
    QQuickItem *root() const { return window->rootObject(); }
    // The keyboard's loader has made its panel and finished.
    bool keyboardBuilt() const
    {
        // Status 1 is Loader.Ready. The value is read from the panel's parent object, and a
        // missing panel or parent counts as not built yet.
        const QObject *panel = root()->findChild<QObject *>(QStringLiteral("inputPanel"));
        return panel && panel->parent() && panel->parent()->property("status").toInt() == 1;
    }
    QObject *named(const char *name) const;
    QQuickItem *currentPage() const;
    int stackDepth() const;
    void click(const char *name);
    void saveScreenshot(const QString &state);
    void removeAllNotifications();
    QQuickItem *delegatePart(Notification *n, const char *name) const;
    QQuickItem *delegateOf(Notification *n) const;
    QQuickItem *notificationList() const;
    void tap(QQuickItem *item);
    void pressStandardKey(QKeySequence::StandardKey key);

    // Declared before the window and so destroyed after it: the address in the settings keeps
    // answering as long as a window could ask.
    TestHttpServer server;
    // The application keeps only a pointer to an installed translator, so it has to live as long
    // as the tests. As a member it can also be taken out and put back by the language test.
    QTranslator catalogue;
    // Made in initTestCase: the test run installs a handler of its own when it starts.
    std::unique_ptr<MessageCapture> log;
    // Mind the two resets: window.reset() destroys the window, window->reset() asks the living
    // window to return to its idle state.
    std::unique_ptr<QuickWindow> window;
    // Counted on the render thread.
    QAtomicInt framesSwapped;
};

void TestKioskWindow::initTestCase()
{
    // Without a listening server the address stored below would lead nowhere and every download
    // check would fail for the wrong reason.
    QVERIFY(server.isListening());
    // A QSettings object made without arguments finds its store by the application's identity, so
    // this has to come before any setting is written.
    Startup::setApplicationIdentity();
    storeClockViewSettings(server.url());
    QVERIFY(WindowTest::startUp(catalogue));
    HVAPI::instance();
    // Capturing starts before the window is made, so complaints from its first load are judged by
    // the cleanup of the first test function.
    log = std::make_unique<MessageCapture>();
    openWindow();
}

void TestKioskWindow::cleanup()
{
    // Emptying the panel and waiting until it has closed comes before the log is read, so that
    // complaints from removing entries are charged to the test that added them.
    removeAllNotifications();
    QTRY_VERIFY(!named("notifications")->property("visible").toBool());
    const QStringList problems = qmlProblemsIn(log->take());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestKioskWindow::cleanupTestCase()
{
    // The window is taken down while the application still runs and the capture is still in place,
    // rather than in the destructor of the test object.
    window.reset();
    log.reset();
}

void TestKioskWindow::openWindow()
{
    // make_unique runs before the assignment frees an old window, so callers that replace a window
    // reset the pointer first; otherwise two would exist for a moment.
    window = std::make_unique<QuickWindow>();
    // With a threaded render loop frameSwapped is emitted on the render thread. The direct
    // connection counts the frame right there, independent of the main event loop, and is the
    // reason the counter is atomic.
    connect(
        window.get(), &QQuickWindow::frameSwapped, this, [this] { framesSwapped.ref(); },
        Qt::DirectConnection);
    QVERIFY(WindowTest::showAsProgram(*window));
    QCOMPARE(window->status(), QQuickView::Ready);
    QVERIFY(root());
    // The keyboard is built in the background after the first frame; each case starts once it
    // is there, so that no close or rebuild meets it half made.
    QTRY_VERIFY_WITH_TIMEOUT(keyboardBuilt(), 30000);
}

QObject *TestKioskWindow::named(const char *name) const
{
    // findChild() follows object ownership, so it finds popups such as the drawer and the
    // notification panel, which are not visual children of the root item.
    QObject *object = root()->findChild<QObject *>(QLatin1String(name));
    // The warning tells which name was missing and also makes cleanup fail the test. Several
    // callers dereference the result at once, so this is for names that must exist; for optional
    // objects use findChild() directly.
    if (!object)
        qWarning() << "No object named" << name;
    return object;
}

QQuickItem *TestKioskWindow::currentPage() const
{
    // The topmost page of the StackView; idle resets and reloads put a new object here, so it is
    // read again after each of them.
    return named("stackView")->property("currentItem").value<QQuickItem *>();
}

int TestKioskWindow::stackDepth() const
{
    // The initial view alone gives 1, a page opened on top of it 2.
    return named("stackView")->property("depth").toInt();
}

// Finds its target by object name and waits for it to appear, while tap() below takes an item
// already found and expects it to be in place. A failed check in either leaves only the helper;
// the calling test is marked as failed but goes on.
void TestKioskWindow::click(const char *name)
{
    auto *item = qobject_cast<QQuickItem *>(named(name));
    QVERIFY(item);
    QTRY_VERIFY(item->isVisible());
    // The root item starts at the window's origin, so scene coordinates serve as window
    // coordinates. An item of 100 x 40 at (20, 10) is clicked at (70, 30).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void TestKioskWindow::saveScreenshot(const QString &state)
{
    // The last changes reach the screen before the picture; nothing is checked on it.
    QTest::qWait(50);
    const QImage image = window->grabWindow();
    QVERIFY(!image.isNull());
    // The state becomes part of the file name, so each picture needs a state of its own or it
    // overwrites an earlier one.
    const QString path = QStringLiteral(HV_ARTEFACT_DIR "/kioskwindow-%1.png").arg(state);
    QVERIFY2(image.save(path), qPrintable(path));
}

// The part of the delegate that shows the given notification. The delegates live in the
// panel's item tree, which is not its object tree.
QQuickItem *TestKioskWindow::delegatePart(Notification *n, const char *name) const
{
    // A breadth-first search: children join the end of the list and the next item is taken from
    // its front. It starts at the panel's content item and gives null if no delegate for the
    // notification exists yet.
    QList<QQuickItem *> pending{
        named("notifications")->property("contentItem").value<QQuickItem *>()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (!item)
            continue;
        if (item->objectName() == QLatin1String(name)) {
            // Every delegate holds parts with the same object names. Only an ancestor whose
            // notification property is the wanted one proves that the part belongs to the right
            // entry.
            for (QQuickItem *owner = item; owner; owner = owner->parentItem()) {
                const QVariant shown = owner->property("notification");
                // The validity check keeps items without such a property from passing as holding a
                // null notification.
                if (shown.isValid() && shown.value<QObject *>() == n)
                    return item;
            }
        }
        // Reached also by a part of the right name under another entry, so the search simply
        // continues with the remaining items.
        pending << item->childItems();
    }
    return nullptr;
}

QQuickItem *TestKioskWindow::delegateOf(Notification *n) const
{
    // Nested items may carry the notification property too; the depth-first order makes the first
    // hit the outermost one. A list view creates delegates only around its visible part, so an
    // entry scrolled far away gives null.
    const QList<QQuickItem *> delegates =
        itemsBelow(named("notifications")->property("contentItem").value<QQuickItem *>(),
                   [n](QQuickItem *item) {
                       const QVariant shown = item->property("notification");
                       return shown.isValid() && shown.value<QObject *>() == n;
                   });
    return delegates.isEmpty() ? nullptr : delegates.first();
}

QQuickItem *TestKioskWindow::notificationList() const
{
    const QList<QQuickItem *> lists =
        itemsBelow(named("notifications")->property("contentItem").value<QQuickItem *>(),
                   [](QQuickItem *item) { return item->inherits("QQuickListView"); });
    return lists.isEmpty() ? nullptr : lists.first();
}

void TestKioskWindow::tap(QQuickItem *item)
{
    // No waiting here: the caller first has to make sure that the item is visible and has stopped
    // moving, or the click lands beside it.
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Standard keys are the platform's; the test presses whatever this platform binds.
void TestKioskWindow::pressStandardKey(QKeySequence::StandardKey key)
{
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    QVERIFY2(!bindings.isEmpty(), "the platform binds no key to it");
    // One int holds key and modifiers together. Ctrl+Q is 0x04000000 | 0x51; masking splits it
    // into the key 0x51 and the Control modifier, as keyClick() wants them.
    const int combined = bindings.first()[0];
    QTest::keyClick(window.get(), Qt::Key(combined & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
}

void TestKioskWindow::removeAllNotifications()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    // Takes row 0 again and again because the rows behind a removed one move up; counting upwards
    // would skip every second entry. The loop relies on remove() having taken the row out of the
    // model when it returns.
    while (model->rowCount() > 0)
        model->data(model->index(0), Qt::UserRole).value<Notification *>()->remove();
}

void TestKioskWindow::mainPageLoadsCleanly()
{
    QCOMPARE(window->source(), QUrl(QStringLiteral("qrc:/qml/views/Main.qml")));
    QVERIFY(window->errors().isEmpty());
    QCOMPARE(window->windowState(), Qt::WindowFullScreen);
    QCOMPARE(root()->size(), QSizeF(window->size()));
    // Only the initial page is on the stack, and the next check makes sure it is the default view.
    QCOMPARE(stackDepth(), 1);
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    QTRY_VERIFY(currentPage()->hasActiveFocus());
    QVERIFY(qobject_cast<QQuickItem *>(named("menuButton"))->isVisible());
    QVERIFY(!named("notifications")->property("visible").toBool());
    QTRY_VERIFY(server.requestCount() >= 1);
    // The locale is named outright, so the expected texts do not depend on the language of the
    // machine running the test.
    const QLocale german(QLocale::German, QLocale::Germany);
    QObject *time = currentPage()->findChild<QObject *>(QStringLiteral("time"));
    QObject *date = currentPage()->findChild<QObject *>(QStringLiteral("date"));
    QVERIFY(time && date);
    // Each try evaluates both sides again, so a minute that changes during the wait does no harm.
    // The format has no leading zero for the hour: 9:05, not 09:05.
    QTRY_COMPARE(time->property("text").toString(),
                 german.toString(QTime::currentTime(), QStringLiteral("H:mm")));
    QTRY_COMPARE(date->property("text").toString(),
                 german.toString(QDate::currentDate(), QStringLiteral("dddd, d.M.yy")));
    // Give late bindings and the first clock tick their chance to complain.
    QTest::qWait(600);
    saveScreenshot(QStringLiteral("default-view"));
}

void TestKioskWindow::testNotificationKeyShowsPanel()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    QCOMPARE(model->length(), 0);

    QTest::keyClick(window.get(), Qt::Key_N,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);

    // Compared without waiting: keyClick() delivers the key before it returns, and the
    // notification has to be in the model by then.
    QCOMPARE(model->length(), 1);
    QObject *panel = named("notifications");
    QVERIFY(panel->property("visible").toBool());
    // The panel is visible as soon as it starts to open, but opened only once its transition has
    // ended, which is what the picture needs.
    QTRY_VERIFY(panel->property("opened").toBool());
    saveScreenshot(QStringLiteral("test-notification"));

    // The same modifiers with another letter must add nothing, so the shortcut really depends on
    // the key.
    QTest::keyClick(window.get(), Qt::Key_M,
                    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(model->length(), 1);

    removeAllNotifications();
    QTRY_VERIFY(!panel->property("visible").toBool());
}

// Each control a notification can carry is shown where a finger reaches it and does what it
// stands for; a notification without them shows none.
void TestKioskWindow::panelShowsEveryControl()
{
    // The counterpart to the full notification below: timeout 0 means no countdown, and it can be
    // neither stopped nor closed. Both are in the panel together, so controls showing up in the
    // wrong entry would be noticed.
    auto *loading = new Notification(Notification::LOADING, QStringLiteral("Logging attendance..."),
                                     QString(), 0, false, false);
    HVAPI::instance()->addNotification(loading);

    const QString title = QStringLiteral(
        "Presence of a person whose name is long enough to need a second line in the title");
    const QString message =
        QStringLiteral("Failed to query your presence status. Please select \"enter\" or "
                       "\"leave\" below. A message this long has to wrap onto further lines, "
                       "and the entry has to grow with it without fighting over its height.");
    // The timeout is in milliseconds and above zero so that the countdown circle is shown; the
    // last two arguments let a tap stop the countdown and give the entry its close button.
    auto *full = new Notification(Notification::WARNING, title, message, 8000, true, true);
    full->setConfirmable(true);
    full->setCancelable(true);
    full->appendButton(new NotificationButton(QStringLiteral("qrc:/fa/sign-in.svg"),
                                              QStringLiteral("Arrive"), true));
    auto *leave = new NotificationButton(QStringLiteral("qrc:/fa/sign-out.svg"),
                                         QStringLiteral("Leave"), false);
    leave->setFlashing(true);
    full->appendButton(leave);
    full->emitButtonsChanged();
    HVAPI::instance()->addNotification(full);

    QObject *panel = named("notifications");
    QTRY_VERIFY(panel->property("opened").toBool());
    QQuickItem *shown = nullptr;
    // The assignment inside the condition is intended: each try looks for the delegate again and
    // keeps the result once there is one.
    QTRY_VERIFY((shown = delegateOf(full)));
    QQuickItem *close = controlWithIcon(shown, QUrl(QStringLiteral("qrc:/icons/close.svg")));
    QQuickItem *confirm = controlWithIcon(shown, QUrl(QStringLiteral("qrc:/fa/check.svg")));
    QQuickItem *cancel = controlWithIcon(shown, QUrl(QStringLiteral("qrc:/fa/times.svg")));
    QQuickItem *countdown = delegatePart(full, "countdown");
    QQuickItem *arrive = buttonWithText(shown, QStringLiteral("Arrive"));
    QQuickItem *leaveButton = buttonWithText(shown, QStringLiteral("Leave"));
    // Wait for the panel's opening and the list's add transition to settle.
    QTRY_VERIFY(reachable(close) && reachable(confirm) && reachable(cancel) &&
                reachable(countdown) && reachable(arrive) && reachable(leaveButton));
    QTRY_COMPARE(shown->opacity(), 1.0);
    QCOMPARE(delegatePart(full, "typeIcon")->property("source").toUrl(),
             QUrl(QStringLiteral("qrc:/icons/warning.svg")));
    QVERIFY(showsText(shown, title));
    QVERIFY(showsText(shown, message));
    QVERIFY(arrive->property("highlighted").toBool());
    QVERIFY(!leaveButton->property("highlighted").toBool());
    // The glow is drawn beside the button and not inside it, so the search starts at the button's
    // parent. The engine appends a suffix of its own to the class names of QML types, hence the
    // comparison of the beginning only.
    const QList<QQuickItem *> glows = itemsBelow(leaveButton->parentItem(), [](QQuickItem *item) {
        return QByteArray(item->metaObject()->className()).startsWith("RectangularGlow");
    });
    QCOMPARE(glows.size(), 1);
    // A flashing glow changes its opacity all the time, so this waits for a bright phase instead
    // of testing one moment.
    QTRY_VERIFY(glows.first()->opacity() > 0.5);
    // The glow's animation ends before the picture; nothing is checked on it.
    QTest::qWait(300);
    saveScreenshot(QStringLiteral("notification-controls"));

    QSignalSpy confirmed(full, &Notification::confirmed);
    QSignalSpy canceled(full, &Notification::canceled);
    QSignalSpy clicked(full, &Notification::buttonClicked);
    // Confirm, cancel and button taps have to leave the entry in place, since each following tap
    // uses an item of the same delegate. Closing therefore comes last.
    tap(confirm);
    QTRY_COMPARE(confirmed.count(), 1);
    tap(cancel);
    QTRY_COMPARE(canceled.count(), 1);
    tap(leaveButton);
    QTRY_COMPARE(clicked.count(), 1);
    // The signal carries the position of the button, counted from 0 in the order of appending:
    // Arrive is 0, Leave is 1.
    QCOMPARE(clicked.first().first().toInt(), 1);

    QQuickItem *bare = delegateOf(loading);
    QVERIFY(bare);
    QCOMPARE(delegatePart(loading, "typeIcon")->property("source").toUrl(),
             QUrl(QStringLiteral("qrc:/icons/loading.svg")));
    QVERIFY(showsText(bare, loading->title()));
    // It does not matter whether a delegate leaves a control out or merely hides it: a null
    // pointer and an invisible item are both unreachable.
    QVERIFY(!reachable(controlWithIcon(bare, QUrl(QStringLiteral("qrc:/icons/close.svg")))));
    QVERIFY(!reachable(controlWithIcon(bare, QUrl(QStringLiteral("qrc:/fa/check.svg")))));
    QVERIFY(!reachable(controlWithIcon(bare, QUrl(QStringLiteral("qrc:/fa/times.svg")))));
    QVERIFY(!reachable(delegatePart(loading, "countdown")));
    // Looks for visible buttons of any kind, so a control not named above would be noticed as
    // well.
    QVERIFY(itemsBelow(bare, [](QQuickItem *item) {
                return item->inherits("QQuickAbstractButton") && item->isVisible();
            }).isEmpty());

    QSignalSpy removed(full, &Notification::removed);
    tap(close);
    QTRY_COMPARE(removed.count(), 1);
    // The loading entry is still there; having no close button, it can only be removed from here.
    removeAllNotifications();
    QTRY_VERIFY(!panel->property("visible").toBool());
}

// Random content reaches layouts that hand-made cases miss (wrapping titles and messages
// beside every combination of controls): the panel lists every one of them with its texts and
// controls, and the log stays clean for all of it.
void TestKioskWindow::panelTakesManyRandomNotifications()
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    QSignalSpy added(model, &QAbstractItemModel::rowsInserted);
    const int count = 25;
    for (int i = 0; i < count; ++i) {
        QTest::keyClick(window.get(), Qt::Key_N,
                        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        // Waits for the new row before the next press, so that a lost key is noticed at the press
        // that lost it and not as a wrong total at the end.
        QTRY_COMPARE(added.size(), i + 1);
    }
    QQuickItem *list = notificationList();
    QVERIFY(list);
    QTRY_VERIFY(named("notifications")->property("opened").toBool());

    // Drawing many entries without a graphics processor is slow, so the first countdowns may
    // end while the list is filled or checked; those are left out.
    QList<QPointer<Notification>> shownOnes;
    // Filled by the removed signal, which comes before a notification may be deleted; the guarded
    // pointers above cover the time after that. A row is skipped when either of them says it is
    // gone.
    QSet<Notification *> ended;
    // The context of the connections below. It is destroyed before the set the lambdas write to,
    // which ends the connections; without it, the removals in cleanup would call them with a dead
    // reference.
    QObject watching;
    for (int row = 0; row < model->rowCount(); ++row) {
        auto *n = model->data(model->index(row), Qt::UserRole).value<Notification *>();
        shownOnes << n;
        connect(n, &Notification::removed, &watching, [&ended, n] { ended.insert(n); });
    }
    // About half of them have no countdown and stay whatever the machine's speed.
    QVERIFY(shownOnes.size() >= count / 5);
    QTRY_COMPARE(list->property("count").toInt(), model->rowCount());
    for (int row = 0; row < shownOnes.size(); ++row) {
        Notification *n = shownOnes.at(row);
        if (!n || ended.contains(n))
            continue;
        // The row is looked up again because entries above may have ended: after two of them, the
        // one counted as row 7 is row 5. The loop has no upper bound and relies on the check just
        // before it that the notification is still in the model.
        int shownRow = 0;
        while (model->data(model->index(shownRow), Qt::UserRole).value<Notification *>() != n)
            ++shownRow;
        // Scrolls the entry into view first, as the list view may otherwise hold no delegate for
        // it.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, shownRow),
                                          Q_ARG(int, 2 /* ListView.Contain */)));
        QQuickItem *shown = nullptr;
        // The countdown can run out during the wait. The second condition ends the wait then, and
        // the next line skips the entry instead of failing on a missing delegate.
        QTRY_VERIFY((shown = delegateOf(n)) || ended.contains(n));
        if (ended.contains(n))
            continue;
        const QString what = QStringLiteral("row %1, \"%2\"").arg(row).arg(n->title());
        QTRY_VERIFY2(showsText(shown, n->title()), qPrintable(what));
        if (!n->message().isEmpty())
            QVERIFY2(showsText(shown, n->message()), qPrintable(what));
        // Checked in both directions: a countdown must be shown for a timeout above zero and must
        // be hidden for zero.
        QCOMPARE(delegatePart(n, "countdown")->isVisible(), n->timeout() > 0);
        QCOMPARE(controlWithIcon(shown, QUrl(QStringLiteral("qrc:/icons/close.svg")))->isVisible(),
                 n->closable());
        // Reads the list through the property the views use. A notification without buttons gives
        // a count of 0, and the loop does nothing.
        QQmlListReference buttons(n, "buttons");
        for (int b = 0; b < buttons.count(); ++b) {
            const QString text = buttons.at(b)->property("text").toString();
            QQuickItem *button = buttonWithText(shown, text);
            QVERIFY2(button && button->isVisible(), qPrintable(what + " " + text));
        }
    }
    saveScreenshot(QStringLiteral("many-notifications"));
}

void TestKioskWindow::countdownFollowsRemainingTime_data()
{
    QTest::addColumn<bool>("cancelable");

    QTest::newRow("a tap stops a cancelable countdown") << true;
    QTest::newRow("a tap leaves a fixed countdown alone") << false;
}

void TestKioskWindow::countdownFollowsRemainingTime()
{
    QFETCH(bool, cancelable);
    // Neither row is closable at the start, so a close button found later can only come from the
    // tap that stopped the countdown.
    auto *n = new Notification(Notification::INFO, QStringLiteral("Countdown"), QString(), 6000,
                               cancelable, false);
    HVAPI::instance()->addNotification(n);
    QTRY_VERIFY(named("notifications")->property("opened").toBool());
    QQuickItem *circle = nullptr;
    QTRY_VERIFY((circle = delegatePart(n, "countdown")));
    QTRY_VERIFY(circle->isVisible());
    QCOMPARE(circle->property("maxValue").toDouble(), 6000.0);

    // The circle shows the notification's own remaining time: it may lag by an update step or
    // a busy event loop, but it never drifts away from it.
    for (int second = 1; second <= 3; ++second) {
        QTest::qWait(1000);
        const double shown = circle->property("currentValue").toDouble();
        // Read after the shown value, so the notification can only be further on than the circle.
        // 4100 shown with 4000 left passes, 4300 shown with 4000 left is 300 behind and fails.
        const int remaining = n->remainingTime();
        QVERIFY2(shown >= remaining && shown - remaining < 250,
                 qPrintable(QStringLiteral("%1 shown, %2 left").arg(shown).arg(remaining)));
    }
    // Three waits of a second leave at most about 3000 of the 6000 milliseconds; the other 300
    // allow for coarse timers. It proves that the countdown really runs and that the circle was
    // not compared with a standing value.
    QVERIFY(n->remainingTime() < 3300);

    const QPointF centre = circle->mapToScene(QPointF(circle->width() / 2, circle->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());

    if (cancelable) {
        // Stopping sets the timeout to 0 instead of keeping the remaining time, and the entry
        // becomes closable, as it would no longer go away by itself.
        QCOMPARE(n->timeout(), 0u);
        QVERIFY(n->closable());
        QTRY_VERIFY(!circle->isVisible());
        // A stopped countdown costs nothing: no frame is drawn for it any more.
        QTest::qWait(300);
        // The count starts only after the circle has had time to vanish. An animation still
        // running at 60 frames a second would draw about 60 in the next second; up to 2 are
        // allowed for a late change.
        framesSwapped.storeRelaxed(0);
        QTest::qWait(1000);
        QVERIFY2(framesSwapped.loadRelaxed() <= 2,
                 qPrintable(QString::number(framesSwapped.loadRelaxed())));
        n->remove();
    } else {
        QCOMPARE(n->timeout(), 6000u);
        QVERIFY(!n->closable());
        QVERIFY(circle->isVisible());
        QSignalSpy removed(n, &Notification::removed);
        // Around three seconds are left here, so the wait has ample room. The spy is made while
        // the countdown still runs and cannot miss the signal.
        QVERIFY(removed.wait(6000));
        // The same tolerance as above: the entry went because its time was over, not early.
        QVERIFY(circle->property("currentValue").toDouble() < 250);
    }
    QTRY_VERIFY(!named("notifications")->property("visible").toBool());
}

void TestKioskWindow::loadingIconTurnsUntilTypeChanges()
{
    auto *n = new Notification(Notification::LOADING, QStringLiteral("Logging attendance..."),
                               QString(), 0, false, true);
    HVAPI::instance()->addNotification(n);
    QTRY_VERIFY(named("notifications")->property("opened").toBool());
    QQuickItem *icon = nullptr;
    QTRY_VERIFY((icon = delegatePart(n, "typeIcon")));
    QCOMPARE(icon->property("source").toUrl(), QUrl(QStringLiteral("qrc:/icons/loading.svg")));
    const qreal before = icon->rotation();
    // qFuzzyCompare() is of no use when one value is 0, and the rotation may well be read at 0.
    // Adding 1 to both sides avoids that.
    QTRY_VERIFY(!qFuzzyCompare(icon->rotation() + 1, before + 1));

    n->setType(Notification::CONFIRMATION);

    // No waiting on purpose: the change of type has to stop the animation and straighten the icon
    // at once, or the new icon would appear tilted.
    QCOMPARE(icon->rotation(), 0.0);
    QCOMPARE(icon->property("source").toUrl(), QUrl(QStringLiteral("qrc:/icons/confirmation.svg")));
    // The icon stays still once the type has changed, checked over a while.
    QTest::qWait(200);
    QCOMPARE(icon->rotation(), 0.0);
    n->remove();
    QTRY_VERIFY(!named("notifications")->property("visible").toBool());
}

void TestKioskWindow::idleResetReturnsToInitialView()
{
    // Given in seconds, while the remaining time is read in milliseconds. The short timeout keeps
    // the test short and stays set for the tests after it until one of them changes it.
    Config::instance()->setInactivityTimeout(10);
    QQuickItem *initialPage = currentPage();

    click("menuButton");
    QObject *drawer = named("drawer");
    QTRY_VERIFY(drawer->property("opened").toBool());
    saveScreenshot(QStringLiteral("drawer"));
    QElapsedTimer sinceLastPress;
    // Started before the click that restarts the countdown, so the time measured here can only be
    // longer than the countdown itself.
    sinceLastPress.start();
    click("registerButton");
    QTRY_COMPARE(stackDepth(), 2);
    QTRY_COMPARE(baseUrlOf(currentPage()), RegistrationUrl);
    QTRY_VERIFY(!drawer->property("visible").toBool());
    QVERIFY(!qobject_cast<QQuickItem *>(named("menuButton"))->isVisible());
    saveScreenshot(QStringLiteral("registration-page"));

    // The press on the button must have restarted the countdown at 10000; up to two seconds may
    // have gone into opening the page and closing the drawer.
    const int inactivityRemaining = HVAPI::instance()->inactivityTimerRemaining();
    QVERIFY2(inactivityRemaining > 8000 && inactivityRemaining <= 10000,
             qPrintable(QString::number(inactivityRemaining)));
    // Scan mode and an open drawer are what the reset has to undo besides the page. The drawer is
    // opened by a method call because a press would start the countdown again.
    HVAPI::instance()->setScanTransponder(true);
    QVERIFY(QMetaObject::invokeMethod(drawer, "open"));
    QTRY_VERIFY(drawer->property("opened").toBool());
    const int downloadsBefore = server.requestCount();

    // The limit has to exceed the timeout of ten seconds; the five seconds a plain QTRY macro
    // waits would not do.
    QTRY_COMPARE_WITH_TIMEOUT(stackDepth(), 1, 15000);
    // Guards against a reset that comes too soon. Ten milliseconds are allowed because timers may
    // fire slightly early.
    QVERIFY2(sinceLastPress.elapsed() >= 9990,
             qPrintable(QString::number(sinceLastPress.elapsed())));
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    // The view is made anew and not just uncovered by removing the page above it, so nothing of
    // its old state stays.
    QVERIFY(currentPage() != initialPage);
    QVERIFY(!HVAPI::instance()->scanTransponder());
    QTRY_VERIFY(!drawer->property("visible").toBool());
    // -1 stands for a countdown that is not running: after the reset the screen is idle until it
    // is used again.
    QCOMPARE(HVAPI::instance()->inactivityTimerRemaining(), -1);
    QTRY_VERIFY(server.requestCount() > downloadsBefore);
    QVERIFY(window->nextRefreshDelay() >= 10000);
    saveScreenshot(QStringLiteral("after-idle-reset"));
}

void TestKioskWindow::onlyPressesAndTouchesCountAsUse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("counts");

    QTest::newRow("a press") << "press" << true;
    QTest::newRow("a touch") << "touch" << true;
    QTest::newRow("a key") << "key" << false;
    QTest::newRow("a pointer move") << "move" << false;
}

// Use of the screen is what starts the inactivity countdown; keys come from service staff and
// a resting pointer may drift, so neither keeps the views from their reset.
void TestKioskWindow::onlyPressesAndTouchesCountAsUse()
{
    QFETCH(QString, input);
    QFETCH(bool, counts);
    // Static because the function runs once for each row, while one touch device serves for all of
    // them.
    static QTouchDevice *const touchScreen = QTest::createTouchDevice();
    const QPoint spot(960, 1100);
    // Brings the window to idle first, so that a countdown found later was started by the input of
    // this row and not by an earlier one.
    window->reset();
    QCOMPARE(HVAPI::instance()->inactivityTimerRemaining(), -1);

    if (input == QLatin1String("press")) {
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, spot);
    } else if (input == QLatin1String("touch")) {
        QTest::touchEvent(window.get(), touchScreen).press(0, spot, window.get());
        QTest::touchEvent(window.get(), touchScreen).release(0, spot, window.get());
    } else if (input == QLatin1String("key")) {
        QTest::keyClick(window.get(), Qt::Key_A);
    } else {
        // Two different points, (760, 900) and (960, 1100), so that the pointer really moves
        // wherever it was before.
        QTest::mouseMove(window.get(), spot - QPoint(200, 200));
        QTest::mouseMove(window.get(), spot);
    }
    QCoreApplication::processEvents();

    const int remaining = HVAPI::instance()->inactivityTimerRemaining();
    // Without the first branch an input that is never delivered would look like one that does not
    // count; the press and touch rows show that the way to the window works.
    if (counts)
        QVERIFY2(remaining > 0, qPrintable(QString::number(remaining)));
    else
        QCOMPARE(remaining, -1);
    window->reset();
}

// While presses follow each other, the refresh point passes without a reset: nobody loses the
// page they are reading to a schedule download.
void TestKioskWindow::pressesHoldOffTheRefresh()
{
    Config *config = Config::instance();
    // Both values are seconds. The timeout is well below the interval, so without the presses the
    // window would become idle before the refresh falls due.
    config->setRefreshInterval(30);
    config->setInactivityTimeout(10);
    QSignalSpy resets(HVAPI::instance(), &HVAPI::reset);
    // Taken before the reset, since the download that the reset starts may reach the server at any
    // time afterwards.
    const int downloadsBeforeReset = server.requestCount();
    window->reset();
    const int refreshDue = window->nextRefreshDelay();
    QElapsedTimer inUse;
    inUse.start();
    // Drops the signal of the reset made by the test itself; from here on a single one is a
    // failure.
    resets.clear();
    // The reset's own download arrives a moment later.
    QTRY_VERIFY(server.requestCount() > downloadsBeforeReset);
    // No second download of the reset follows, checked over a while.
    QTest::qWait(200);
    const int downloadsBefore = server.requestCount();

    // A press every two seconds stays far below the timeout of ten, so the countdown never ends.
    // With a refresh due after 30000 milliseconds the loop runs until at least 31500, past the
    // point where a reset would have come.
    while (inUse.elapsed() < refreshDue + 1500) {
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(960, 1100));
        QTest::qWait(2000);
    }

    QCOMPARE(resets.count(), 0);
    QCOMPARE(server.requestCount(), downloadsBefore);
    // The tests that follow run with these longer times, so that no refresh or idle reset falls
    // into the middle of them.
    config->setRefreshInterval(300);
    config->setInactivityTimeout(60);
    window->reset();
}

void TestKioskWindow::reloadsShowTheViewAfresh_data()
{
    QTest::addColumn<bool>("byKey");

    QTest::newRow("the refresh key") << true;
    QTest::newRow("a configuration change") << false;
}

// A reload builds the main view anew, downloads the schedule and leaves the screen idle.
void TestKioskWindow::reloadsShowTheViewAfresh()
{
    QFETCH(bool, byKey);
    // A guarded pointer turns null when the old root is deleted. A plain one could not tell that,
    // as a new object may get the same address.
    QPointer<QQuickItem> before = root();
    // Puts the screen in use, so that the idle state checked after the reload is the work of the
    // reload.
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(960, 1100));
    QVERIFY(HVAPI::instance()->inactivityTimerRemaining() > 0);
    // A configuration change keeps a download still running from the same address; the one
    // of the previous reload is over first, so that this reload has to start its own.
    QTRY_VERIFY(!HVAPI::instance()->downloadingEventData(Config::instance()->eventDataUrl()));
    const int downloadsBefore = server.requestCount();

    if (byKey)
        pressStandardKey(QKeySequence::Refresh);
    else
        emit Config::instance()->configChanged();

    QTRY_VERIFY(before.isNull());
    QVERIFY(root());
    QCOMPARE(window->status(), QQuickView::Ready);
    QCOMPARE(HVAPI::instance()->inactivityTimerRemaining(), -1);
    QTRY_VERIFY(server.requestCount() > downloadsBefore);
    QCOMPARE(stackDepth(), 1);
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    // A reload keeps the window, so it has no placement to hand on; a stored state would mean that
    // the window was rebuilt instead.
    QVERIFY(savedWindowState.isEmpty());
}

void TestKioskWindow::languageChangeRetranslatesViews()
{
    click("menuButton");
    QObject *drawer = named("drawer");
    QTRY_VERIFY(drawer->property("opened").toBool());
    QObject *button = named("registerButton");
    QCOMPARE(button->property("text").toString(), QStringLiteral("Transponder registrieren"));

    // Taking the translator out makes Qt announce a language change. The texts follow only if the
    // bindings are evaluated again, and without a translation they show the English source text.
    QCoreApplication::removeTranslator(&catalogue);
    QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Register transponder"));
    // Put back for the tests after this one as well, which run with the German catalogue again.
    QCoreApplication::installTranslator(&catalogue);
    QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Transponder registrieren"));

    QVERIFY(QMetaObject::invokeMethod(drawer, "close"));
    QTRY_VERIFY(!drawer->property("visible").toBool());
}

void TestKioskWindow::keyboardSlidesUpForTextField()
{
    // The keyboard is built in the background after the first frame.
    QQuickItem *keyboard = nullptr;
    QTRY_VERIFY((keyboard = root()->findChild<QQuickItem *>(QStringLiteral("inputPanel"))));
    // At rest the keyboard lies directly below the lower edge: its top is at the height of the
    // root, so none of it is seen.
    QCOMPARE(keyboard->y(), root()->height());
    // The expression is evaluated in the context of the main page and therefore depends on that
    // page importing the keyboard's settings.
    QQmlExpression locale(qmlContext(root()), root(),
                          QStringLiteral("VirtualKeyboardSettings.locale"));
    QCOMPARE(locale.evaluate().toString(), QStringLiteral("de_DE"));

    QQmlComponent component(window->engine());
    component.setData("import QtQuick.Controls 2.15\nTextField { width: 600 }", QUrl());
    // The unique pointer owns the field. Setting the parent item below only gives it a place on
    // the page.
    std::unique_ptr<QQuickItem> field(
        qobject_cast<QQuickItem *>(component.create(qmlContext(currentPage()))));
    QVERIFY2(field, qPrintable(component.errorString()));
    field->setParentItem(currentPage());
    field->forceActiveFocus();

    QTRY_VERIFY(keyboard->property("active").toBool());
    // With a root 1200 high and a keyboard of 400 the top ends at 800. The stack then has to be
    // 800 high too, so that the keyboard hides nothing of the page.
    QTRY_COMPARE(keyboard->y(), root()->height() - keyboard->height());
    QVERIFY(keyboard->height() > 0);
    QCOMPARE(named("stackView")->property("height").toReal(), keyboard->y());
    saveScreenshot(QStringLiteral("keyboard"));

    // Leaving the field, as a tap elsewhere does, hides the keyboard again.
    currentPage()->forceActiveFocus();
    field.reset();
    QTRY_VERIFY(!keyboard->property("active").toBool());
    QTRY_COMPARE(keyboard->y(), root()->height());
    QCOMPARE(named("stackView")->property("height").toReal(), root()->height());
}

void TestKioskWindow::pointerKeyFollowsStoreRule()
{
    Config *config = Config::instance();
    QSettings store;
    // The test starts from the hidden pointer and presses the key twice, so it ends in the state
    // it found.
    QVERIFY(config->hideMouseCursor());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    QTest::keyClick(window.get(), Qt::Key_F12, Qt::ShiftModifier);
    QVERIFY(!config->hideMouseCursor());
    QVERIFY(!QGuiApplication::overrideCursor());
    // The program writes through another QSettings object; sync() brings its change into this one.
    store.sync();
    // A shown pointer differs from the default and is stored. Back at the default the key is
    // removed, as checked further down, and not written as true.
    QVERIFY(store.contains(QStringLiteral("hideMouseCursor")));
    QCOMPARE(store.value(QStringLiteral("hideMouseCursor")).toBool(), false);

    QTest::keyClick(window.get(), Qt::Key_F12, Qt::ShiftModifier);
    QVERIFY(config->hideMouseCursor());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    store.sync();
    QVERIFY(!store.contains(QStringLiteral("hideMouseCursor")));

    // One override level only: restoring it once shows the pointer again.
    QGuiApplication::restoreOverrideCursor();
    QVERIFY(!QGuiApplication::overrideCursor());
    // Puts back the override just removed, so that the pointer is hidden again as the
    // configuration says.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}

void TestKioskWindow::resizeCentered_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QRect>("expected");

    // Half of what is left over goes to each side: (1920 - 800) / 2 = 560 and (1200 - 600) / 2 =
    // 300.
    QTest::newRow("smaller than the screen is centred")
        << QSize(800, 600) << QRect(560, 300, 800, 600);
    QTest::newRow("larger than the screen is clamped")
        << QSize(2560, 1400) << QRect(0, 0, 1920, 1200);
    // Each side is limited on its own: 4000 becomes 1200 and starts at 0, while the width stays
    // 1000 and is centred at (1920 - 1000) / 2 = 460.
    QTest::newRow("only the height clamped") << QSize(1000, 4000) << QRect(460, 0, 1000, 1200);
}

void TestKioskWindow::resizeCentered()
{
    QFETCH(QSize, requested);
    QFETCH(QRect, expected);
    // The expected rectangles are worked out for this one screen size, with no space taken by a
    // panel or a second screen.
    if (window->screen()->availableGeometry() != QRect(0, 0, 1920, 1200))
        QSKIP("needs a single 1920 x 1200 screen");

    // Starts from full screen so that the row also shows that resizing leaves it; a full-screen
    // window would not keep the requested size.
    window->showFullScreen();
    QTRY_COMPARE(window->windowState(), Qt::WindowFullScreen);
    window->resizeCentered(requested.width(), requested.height());

    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->geometry(), expected);
}

void TestKioskWindow::placementKeys()
{
    if (window->screen()->availableGeometry() != QRect(0, 0, 1920, 1200))
        QSKIP("needs a single 1920 x 1200 screen");

    window->showFullScreen();
    QTest::keyClick(window.get(), Qt::Key_F11, Qt::AltModifier);
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->geometry(), QRect(307, 192, 1267, 792));
    saveScreenshot(QStringLiteral("second-screen-placement"));

    QTest::keyClick(window.get(), Qt::Key_F11, Qt::ShiftModifier);
    // The key is pressed on the smaller window left by the placement before, so the full size is
    // its own effect.
    QTRY_COMPARE(window->geometry(), QRect(0, 0, 1920, 1200));

    // Some platforms bind no key to full screen; the toggle itself is tested either way.
    const QList<QKeySequence> fullScreenKeys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    // Captures by reference and is used only within this function. Where a binding exists the key
    // is pressed, so that the shortcut itself is tested.
    const auto toggle = [&] {
        if (fullScreenKeys.isEmpty()) {
            window->toggleFullScreen();
            return;
        }
        const int combined = fullScreenKeys.first()[0];
        QTest::keyClick(window.get(), Qt::Key(combined & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    };
    // The window is in its normal state here, so the first toggle has to enter full screen and the
    // second to leave it.
    toggle();
    QCOMPARE(window->windowState(), Qt::WindowFullScreen);
    toggle();
    QCOMPARE(window->windowState(), Qt::WindowNoState);
}

void TestKioskWindow::rebuildKeyCarriesPlacement()
{
    window->showNormal();
    // A place that is neither centred nor filling the screen, so that finding it again after the
    // rebuild cannot be chance.
    window->setGeometry(QRect(100, 80, 1200, 900));
    QTRY_COMPARE(window->geometry(), QRect(100, 80, 1200, 900));
    // It must not outlive the rebuild, although HVAPI is a singleton that is not tied to the
    // window.
    HVAPI::instance()->addNotification(new Notification(
        Notification::INFO, QStringLiteral("Before the rebuild"), QString(), 0, true, true));
    QTRY_VERIFY(named("notifications")->property("opened").toBool());
    QVERIFY(savedWindowState.isEmpty());

    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier);

    // Checked without waiting: the key hides the window and stores its placement before keyClick()
    // returns. Building the new window is left to whoever runs the program, here the test.
    QVERIFY(!window->isVisible());
    QVERIFY(!savedWindowState.isEmpty());
    // Taking the state empties the store, so after the comparison it is put back for the next
    // window to find.
    std::unique_ptr<SavedWindowState> saved = savedWindowState.take();
    QCOMPARE(saved->geometry, QRect(100, 80, 1200, 900));
    QCOMPARE(saved->state, Qt::WindowStates(Qt::WindowNoState));
    savedWindowState.store(*saved);

    // The old window goes first, as in the program, so the new one is the first to meet the stored
    // placement.
    window.reset();
    openWindow();

    // The new window has used up the placement; left in the store, it would make a later close
    // look like a rebuild.
    QVERIFY(savedWindowState.isEmpty());
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->geometry(), QRect(100, 80, 1200, 900));
    QCOMPARE(HVAPI::instance()->notifications()->length(), 0);
    QCOMPARE(stackDepth(), 1);
    QCOMPARE(baseUrlOf(currentPage()), DefaultViewUrl);
    saveScreenshot(QStringLiteral("after-rebuild"));
}

void TestKioskWindow::closingEndsWithoutRebuild_data()
{
    QTest::addColumn<bool>("byKey");

    QTest::newRow("the quit key") << true;
    QTest::newRow("Qt.quit() from a view") << false;
}

void TestKioskWindow::closingEndsWithoutRebuild()
{
    QFETCH(bool, byKey);
    QVERIFY(window->isVisible());
    // Counts the closing signal, so that a window merely hidden does not pass, nor one closed
    // twice.
    QSignalSpy closing(window.get(), &QQuickView::closing);

    // The second way emits the engine's quit signal, which is what Qt.quit() in a view leads to.
    if (byKey)
        pressStandardKey(QKeySequence::Quit);
    else
        emit window->engine()->quit();

    QCOMPARE(closing.count(), 1);
    QVERIFY(!window->isVisible());
    // The empty store is what tells the end of the program from a rebuild, where the window closes
    // in the same way.
    QVERIFY(savedWindowState.isEmpty());
    window.reset();
    // The next row and the tests after it need an open window.
    openWindow();
}

void TestKioskWindow::serviceKeysOffDoNothing_data()
{
    // Key and modifiers travel as plain ints and are turned back into their Qt types when the key
    // is pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("rebuild") << int(Qt::Key_F5) << int(Qt::ControlModifier);
    QTest::newRow("centred window") << int(Qt::Key_F11) << int(Qt::ShiftModifier);
    QTest::newRow("second screen") << int(Qt::Key_F11) << int(Qt::AltModifier);
    QTest::newRow("pointer") << int(Qt::Key_F12) << int(Qt::ShiftModifier);
    QTest::newRow("test notification")
        << int(Qt::Key_N) << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QTest::newRow("health panel") << int(Qt::Key_D)
                                  << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QTest::newRow("quit") << int(Qt::Key_Q) << int(Qt::ControlModifier);
}

// The same keys do their work with the setting on (the tests above); off, nothing changes.
void TestKioskWindow::serviceKeysOffDoNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QSettings store;
    store.setValue(QStringLiteral("serviceKeysEnabled"), false);
    store.sync();
    // The check macros return from the function on failure. The guard takes the setting out of the
    // store on that way too, so that the service keys work again afterwards.
    const auto restore = qScopeGuard([] {
        QSettings store;
        store.remove(QStringLiteral("serviceKeysEnabled"));
        store.sync();
    });
    // Shows that the setting has reached the running program; otherwise a key with no effect would
    // prove nothing.
    QVERIFY(!Config::instance()->serviceKeysEnabled());
    // Each key on a window of its own, should an earlier one have closed its window after all.
    if (!window->isVisible()) {
        // Throws away a placement that an earlier key may have stored, so that the new window
        // opens in its usual place.
        savedWindowState.take();
        window.reset();
        openWindow();
    }
    // Starts from an empty model, so the count of 0 at the end shows that the test notification
    // key added nothing.
    removeAllNotifications();
    QSignalSpy closing(window.get(), &QQuickView::closing);
    // The values are noted and not assumed, as the rows share the window and its placement comes
    // from the tests before.
    const QRect geometry = window->geometry();
    const Qt::WindowStates states = window->windowStates();
    const bool hidden = Config::instance()->hideMouseCursor();

    QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Lets queued work run first, so that an effect of the key that is only posted is not missed
    // by the checks below.
    QCoreApplication::processEvents();

    QCOMPARE(closing.count(), 0);
    QVERIFY(window->isVisible());
    QVERIFY(savedWindowState.isEmpty());
    QCOMPARE(window->geometry(), geometry);
    QCOMPARE(window->windowStates(), states);
    QCOMPARE(Config::instance()->hideMouseCursor(), hidden);
    QCOMPARE(HVAPI::instance()->notifications()->length(), 0);
    // The panel is made when it is first opened and is visible from the moment it opens.
    const QObject *panel = window->rootObject()->findChild<QObject *>("healthPanel");
    // A panel never made is as good as a hidden one. It is looked up without named(), whose
    // warning about a missing object would fail the test in cleanup.
    QVERIFY(!panel || !panel->property("visible").toBool());
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestKioskWindow>(argc, argv);
}

#include "tst_kioskwindow.moc"
