/*
 * Checks the lecture-room view by operating the real window with mouse events while a simulator
 * process plays the schedule service. A case sets up the simulator first, then calls openWindow(),
 * waits until room() has its events and only then looks for texts or clicks. The helpers above the
 * class search the tree of visual items by text or object name and judge by an item's centre where
 * it is on screen. Warnings from the QML engine are collected while a window is open, and cases
 * end by requiring that there were none. Simulator and Config outlive a case, so cleanup()
 * restores what cases change in them.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "schedule/event.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulestore.h"
#include "shell/startup.h"
#include "simulatorprocess.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {

// The class behind a QML Text is private to Qt Quick, so it is recognised by name. inherits() also
// accepts types derived from it.
bool isText(const QQuickItem *item)
{
    return item->inherits("QQuickText");
}

// Shown on screen: visible, not faded out, and with a centre inside the window.
bool isShown(const QQuickItem *item)
{
    // An item's opacity() is its own value and does not include that of its parents. A text inside
    // a faded-out pager still reports 1.0, so the whole chain of parents is checked.
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QSize size = item->window()->size();
    return centre.x() >= 0 && centre.y() >= 0 && centre.x() < size.width() &&
           centre.y() < size.height();
}

// Adds to found without clearing it and takes hidden items as well. The text must match in full,
// not just in part.
void collectTexts(QQuickItem *item, const QString &text, QList<QQuickItem *> &found)
{
    if (isText(item) && item->property("text").toString() == text)
        found << item;
    for (QQuickItem *child : item->childItems())
        collectTexts(child, text, found);
}

// The texts with exactly this content that are on screen, optionally within a scene area.
QList<QQuickItem *> shownTexts(QQuickWindow *window, const QString &text,
                               const QRectF &area = QRectF())
{
    QList<QQuickItem *> all;
    collectTexts(window->contentItem(), text, all);
    QList<QQuickItem *> result;
    for (QQuickItem *item : qAsConst(all)) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // A null area, the default, means no restriction. Otherwise the centre decides, so a text
        // that reaches over the edge of an area belongs to the side where its middle lies.
        if (isShown(item) && (area.isNull() || area.contains(centre)))
            result << item;
    }
    return result;
}

// Depth first, starting with the item itself; the first match wins, visible or not. Returns null
// if there is none.
QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// Scene coordinates equal window coordinates here, so the result can be passed directly to the
// mouse functions of Qt Test.
QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QString localTime(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Five events of room 3 around now, the third with a description far longer than the pager.
QByteArray scheduleAroundNow(const QString &roomName)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString longDescription =
        QStringLiteral("Ein langer Absatz über Rekursion und Induktion, mit Beispielen. ")
            .repeated(12);
    QString events;
    for (int i = 0; i < 5; ++i) {
        // Starts are 30 minutes apart and events last 25. For i = 2 the start is 600 s ago and the
        // end 900 s ahead, so the third event is running. For i = 3 the start is 1200 s ahead,
        // which makes it the next one; i = 1 ended 15 minutes ago.
        const QDateTime start = now.addSecs((i - 2) * 1800 - 600);
        // The first arg() fills both places of %1. The second call fills %2 to %4 in one pass, so
        // a percent sign in an inserted text is not taken for a placeholder.
        events += QStringLiteral("<event id=\"%1\"><start>%2</start><end>%3</end>"
                                 "<locationId>3</locationId><title>Veranstaltung %1</title>"
                                 "<description>%4</description></event>")
                      .arg(i + 1)
                      .arg(localTime(start), localTime(start.addSecs(1500)),
                           i == 2 ? QString(longDescription + "\n\n").repeated(6)
                                  : QStringLiteral("Kurz."));
    }
    // The room name is escaped because it becomes XML text. Both values go in with one call, so
    // the name cannot disturb the place of the events.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><schedule><locations>"
                          "<location id=\"3\" displayOrder=\"30\"><shortName>HS 3</shortName>"
                          "<name>%1</name></location></locations><events>%2</events></schedule>")
        .arg(roomName.toHtmlEscaped(), events)
        .toUtf8();
}

// Unlike findNamed(), this leaves out the item itself and returns all matches, including those
// nested inside another match.
QList<QQuickItem *> descendantsNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            found << child;
        found << descendantsNamed(child, name);
    }
    return found;
}

// Moves in a straight line in 20 steps of at least 10 ms. A way of 400 pixels gives 20 pixels a
// step, and the last step lands exactly on the end point. Multiplying before dividing keeps
// rounding errors from adding up.
void drag(QWindow *window, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
        // A finger's drag takes time: the flick sees a speed, not a jump.
        QTest::qWait(10);
        QTest::mouseMove(window, from + (to - from) * i / steps);
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace

// The lecture-room view in the terminal's own window, against the service simulator.
class TstLectureRoom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void showsCurrentAndNextEvent();
    void pagerOpensOnEntryAndClosesOnTap();
    void failedFirstReadShowsErrorBox();
    void clickBesidePagerOnlyClosesIt_data();
    void clickBesidePagerOnlyClosesIt();
    void longDescriptionScrollsAndTapCloses();
    void longRoomNameStaysInItsPlace_data();
    void longRoomNameStaysInItsPlace();

private:
    void openWindow();
    void screenshot(const QString &name);
    // Looked up anew at each call because a refresh replaces the schedule. It can be null until a
    // schedule with the room has been read, so cases wait for it before using it.
    EventLocation *room() const { return HVAPI::instance()->schedule()->kalendoLocation(); }
    QRectF leftColumn() const;
    QRectF eventList() const;
    QQuickItem *openPagerAt(int index);

    SimulatorProcess simulator;
    QTranslator translator;
    // Null between cases: cleanup() drops the window, and openWindow() makes the next one.
    QScopedPointer<QuickWindow> window;
    // Filled by the connection made in openWindow() and emptied by init(), so it holds the
    // warnings of one case or data row only.
    QStringList qmlWarnings;
};

void TstLectureRoom::initTestCase()
{
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    QVERIFY(WindowTest::startUp(translator));

    QVERIFY(simulator.start());

    // The part in single quotes is literal; the date pattern after it is replaced by the day asked
    // for.
    config->setEventDataUrlTemplate("'" + simulator.url().toString() +
                                    "/rs/ov/hvschedule/'yyyy-MM-dd");
    // scheduleAroundNow() writes the same id 3 into its location and its events, so the two must
    // be changed together.
    config->setKalendoLocationId(3);
    config->setDefaultView(Config::KalendoView);
    config->setHideMouseCursor(false);
}

void TstLectureRoom::cleanupTestCase()
{
    simulator.stop();
}

void TstLectureRoom::init()
{
    qmlWarnings.clear();
}

void TstLectureRoom::cleanup()
{
    // The window goes first, so that it is no longer there when the simulator's schedule and
    // failures are taken back.
    window.reset();
    // Needed after the default-view row of longRoomNameStaysInItsPlace(), which would otherwise
    // decide the view of later cases.
    Config::instance()->setDefaultView(Config::KalendoView);
    QVERIFY(simulator.control("DELETE", "/_sim/schedule", ""));
    QVERIFY(simulator.control("POST", "/_sim/reset", "{}"));
}

void TstLectureRoom::openWindow()
{
    window.reset();
    // Each case starts as the program does, with an API object that has no schedule yet.
    delete HVAPI::instance();
    window.reset(new QuickWindow);
    // The engine belongs to the window, so the connection ends with it and has to be made again
    // for each new window.
    connect(window->engine(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &list) {
        for (const QQmlError &e : list)
            qmlWarnings << e.toString();
    });
    QVERIFY(WindowTest::showAt(*window, QSize(1920, 1200)));
}

void TstLectureRoom::screenshot(const QString &name)
{
    QTest::qWait(400); // let the animations settle
    const QImage image = window->grabWindow();
    QVERIFY(image.save(QStringLiteral(HV_ARTEFACT_DIR "/lectureroom-%1.png").arg(name)));
}

QRectF TstLectureRoom::leftColumn() const
{
    // With the 1920 pixels set in openWindow() this column is 1286.4 wide and the event list takes
    // the other 633.6. The 0.67 here must stay in step with the 0.33 in eventList() and with the
    // view's layout.
    return QRectF(0, 0, 0.67 * window->width(), window->height());
}

QRectF TstLectureRoom::eventList() const
{
    return QRectF(0.67 * window->width(), 0, 0.33 * window->width(), window->height());
}

void TstLectureRoom::showsCurrentAndNextEvent()
{
    openWindow();
    QTRY_VERIFY(room() && !room()->eventList().isEmpty());
    Event *current = room()->currentEvent();
    Event *next = room()->nextEvent();
    QVERIFY(current && next);

    // The left column is split at half height: the running event is expected above, the next one
    // below. The same text in the wrong half is therefore not counted.
    const QRectF upper(0, 0, 0.67 * window->width(), window->height() / 2);
    const QRectF lower(0, window->height() / 2, 0.67 * window->width(), window->height() / 2);
    // Waits because the view may fill in after the schedule has been read. The checks after it do
    // not wait and rely on the rest appearing together with this heading.
    QTRY_COMPARE(shownTexts(window.data(), "Jetzt", upper).size(), 1);
    QCOMPARE(shownTexts(window.data(), "Nächste Veranstaltung", lower).size(), 1);
    QCOMPARE(shownTexts(window.data(), current->title(), upper).size(), 1);
    QCOMPARE(shownTexts(window.data(), next->title(), lower).size(), 1);
    // Only the time span for the running event; date and span for the next one.
    QCOMPARE(shownTexts(window.data(), current->startEndTimeStr(), upper).size(), 1);
    QCOMPARE(shownTexts(window.data(), next->startDateStr() + ", " + next->startEndTimeStr(), lower)
                 .size(),
             1);
    QVERIFY(current->startEndTimeStr().endsWith(" Uhr"));
    QCOMPARE(shownTexts(window.data(), room()->name(), eventList()).size(), 1);
    QVERIFY(shownTexts(window.data(), "Im Augenblick keine Veranstaltung.").isEmpty());
    // The day of the first entries heads the list.
    QVERIFY(!shownTexts(window.data(), room()->eventList().first()->startDateStr(), eventList())
                 .isEmpty());
    screenshot("current-and-next");
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

void TstLectureRoom::pagerOpensOnEntryAndClosesOnTap()
{
    openWindow();
    // Four events are the minimum: the third is opened, and the swipe needs a fourth to move on
    // to.
    QTRY_VERIFY(room() && room()->eventList().size() >= 4);
    const Event *third = room()->eventList().at(2);
    QList<QQuickItem *> entries;
    // The assignment is part of the condition, so the search is repeated at each try and entries
    // holds the latest result.
    QTRY_VERIFY(!(entries = shownTexts(window.data(), third->title(), eventList())).isEmpty());
    QQuickItem *pager = findNamed(window->contentItem(), "pager");
    QQuickItem *pagerList = findNamed(window->contentItem(), "pagerList");
    QVERIFY(pager && pagerList);
    QVERIFY(!pager->isVisible());

    QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier, centreOf(entries.first()));
    QTRY_COMPARE(pager->opacity(), 1.0);
    // The pager has one page per event, side by side. The event with index 2 therefore starts two
    // list widths from the left.
    QCOMPARE(pagerList->property("contentX").toReal(), 2 * pagerList->width());
    const QRectF pagerArea(0, 0, window->width(), window->height());
    QTRY_VERIFY(!shownTexts(window.data(), third->title(), pagerArea).isEmpty());
    // The headings fade out while the pager opens.
    QTRY_VERIFY(shownTexts(window.data(), "Jetzt").isEmpty());
    QTRY_VERIFY(shownTexts(window.data(), "Nächste Veranstaltung").isEmpty());
    screenshot("pager");

    // A swipe to the left moves on by exactly one event and leaves the pager open.
    const int y = window->height() / 2;
    // The swipe covers 800 pixels, from 1500 to 700, in 16 moves of 50. It goes on from page 2 to
    // page 3, hence the three list widths expected below.
    QTest::mousePress(window.data(), Qt::LeftButton, Qt::NoModifier, QPoint(1500, y));
    for (int x = 1450; x >= 700; x -= 50) {
        // A finger's swipe takes time: the list sees a speed, not a jump.
        QTest::qWait(10);
        QTest::mouseMove(window.data(), QPoint(x, y));
    }
    QTest::mouseRelease(window.data(), Qt::LeftButton, Qt::NoModifier, QPoint(700, y));
    QTRY_COMPARE(pagerList->property("contentX").toReal(), 3 * pagerList->width());
    // The position alone can be right for a moment in passing; the list must also have come to
    // rest before the tap.
    QTRY_VERIFY(!pagerList->property("moving").toBool());
    // The release at the end of the swipe must not have been taken for a tap, which would close
    // the pager.
    QCOMPARE(pager->opacity(), 1.0);

    QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(window->width() / 2, window->height() / 2));
    QTRY_VERIFY(!pager->isVisible());
    QTRY_COMPARE(shownTexts(window.data(), "Jetzt").size(), 1);
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

void TstLectureRoom::failedFirstReadShowsErrorBox()
{
    QVERIFY(simulator.control("POST", "/_sim/fail",
                              R"({"path": "/rs/ov/hvschedule/", "status": 500})"));
    // No schedule kept from an earlier case stands in for the failed download.
    QVERIFY(QDir(ScheduleStore::directory()).removeRecursively());
    openWindow();
    // The number in brackets is not the HTTP status, which is 500 here; 401 is the value of
    // QNetworkReply::InternalServerError.
    const QString prefix = QStringLiteral("failed to fetch eventdata: (401) ");
    // A QPointer, because this snapshot is deleted once a good one replaces it, and the case waits
    // for exactly that.
    QPointer<EventData> data = HVAPI::instance()->eventData();
    QTRY_VERIFY(data->error());
    const QString message = data->errorMessage();
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    QTRY_COMPARE(shownTexts(window.data(), message).size(), 1);
    QCOMPARE(shownTexts(window.data(), "Im Augenblick keine Veranstaltung.", leftColumn()).size(),
             1);
    QCOMPARE(
        shownTexts(window.data(), "In nächster Zeit keine Veranstaltungen.", leftColumn()).size(),
        1);
    screenshot("error");

    // A good read later replaces the failed snapshot, and the box goes with it.
    QVERIFY(simulator.control("POST", "/_sim/reset", "{}"));
    // The spy must exist before the refresh starts, or it could miss the signal.
    QSignalSpy changed(HVAPI::instance(), &HVAPI::eventDataChanged);
    HVAPI::instance()->refreshEventData();
    QVERIFY(changed.wait());
    QTRY_VERIFY(data.isNull());
    QTRY_VERIFY(room() && room()->currentEvent());
    QTRY_COMPARE(shownTexts(window.data(), room()->currentEvent()->title(), leftColumn()).size(),
                 1);
    // Searched without regard to visibility, because two outcomes are right: the message is gone
    // from the items, or its item remains but is not shown.
    QList<QQuickItem *> boxes;
    collectTexts(window->contentItem(), message, boxes);
    QVERIFY(boxes.isEmpty() || !isShown(boxes.first()));
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

// Opens the pager by a click on the list entry of the event at index; returns the pager.
QQuickItem *TstLectureRoom::openPagerAt(int index)
{
    QQuickItem *pager = findNamed(window->contentItem(), "pager");
    const Event *event = room()->eventList().at(index);
    const QList<QQuickItem *> entries = shownTexts(window.data(), event->title(), eventList());
    // Null tells the caller that the pager is missing, that the entry is not on screen or, further
    // down, that the pager did not reach full opacity in time. The index itself must be valid, so
    // callers first wait for all five events.
    if (!pager || entries.isEmpty())
        return nullptr;
    QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier, centreOf(entries.first()));
    if (!QTest::qWaitFor([pager] { return pager->opacity() == 1.0; }))
        return nullptr;
    return pager;
}

void TstLectureRoom::clickBesidePagerOnlyClosesIt_data()
{
    // Points as fractions of the window. The pager leaves a strip above and below it and puts
    // its detail between two side margins.
    QTest::addColumn<QPointF>("where");
    QTest::newRow("strip below, over the list") << QPointF(0.85, 0.985);
    QTest::newRow("strip above, over the menu button") << QPointF(0.01, 0.01);
    QTest::newRow("strip above, over the left column") << QPointF(0.3, 0.01);
    QTest::newRow("left margin of the detail") << QPointF(0.02, 0.5);
    QTest::newRow("right margin of the detail, over the list") << QPointF(0.98, 0.6);
    // The detail itself is included: a click closes the pager there just as it does beside it.
    QTest::newRow("on the detail") << QPointF(0.5, 0.5);
}

void TstLectureRoom::clickBesidePagerOnlyClosesIt()
{
    QFETCH(QPointF, where);
    QVERIFY(simulator.control("PUT", "/_sim/schedule", scheduleAroundNow("Hörsaal 3")));
    openWindow();
    QTRY_VERIFY(room() && room()->eventList().size() == 5);
    QQuickItem *drawer = findNamed(window->contentItem(), "drawer");
    // The event with index 1 is already over, so its title cannot be confused with the running or
    // the next event.
    QQuickItem *pager = openPagerAt(1);
    QVERIFY(pager);
    QTest::qWait(300); // the opening animation

    // Fractions become whole pixels by cutting off: (0.02, 0.5) in a window of 1920 by 1200 gives
    // the point (38, 600).
    const QPoint point(int(where.x() * window->width()), int(where.y() * window->height()));
    QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier, point);
    QTRY_VERIFY(!pager->isVisible());
    // Nothing beneath took the click: no other event opened, no menu.
    QTest::qWait(400);
    QVERIFY(!pager->isVisible());
    QCOMPARE(pager->property("state").toString(), QString());
    // The drawer may not be found at all; that is accepted, since then no menu can be open.
    QVERIFY(!drawer || !drawer->property("visible").toBool());
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

void TstLectureRoom::longDescriptionScrollsAndTapCloses()
{
    QVERIFY(simulator.control("PUT", "/_sim/schedule", scheduleAroundNow("Hörsaal 3")));
    openWindow();
    QTRY_VERIFY(room() && room()->eventList().size() == 5);
    QQuickItem *pager = openPagerAt(2);
    QVERIFY(pager);
    QQuickItem *area = nullptr;
    // The pager can hold the details of several events at once, with neighbouring pages outside
    // the window. The area wanted is the visible one whose centre lies inside.
    for (QQuickItem *candidate : descendantsNamed(pager, "descriptionArea")) {
        const QPointF centre =
            candidate->mapToScene(QPointF(candidate->width() / 2, candidate->height() / 2));
        if (candidate->isVisible() &&
            QRectF(0, 0, window->width(), window->height()).contains(centre))
            area = candidate;
    }
    QVERIFY(area);
    // Makes sure there is enough to scroll: the check after the drag asks for more than 100
    // pixels, which a short text could not give.
    QVERIFY2(area->property("contentHeight").toReal() > area->height() + 200,
             "the description must be longer than its area");

    const QPoint middle = centreOf(area);
    // Dragging upwards by 400 pixels moves the text forward, so contentY grows from its start.
    drag(window.data(), middle + QPoint(0, 200), middle - QPoint(0, 200));
    QTRY_VERIFY(!area->property("moving").toBool());
    QVERIFY2(area->property("contentY").toReal() > 100,
             qPrintable(QString::number(area->property("contentY").toReal())));
    // The drag belongs to the description alone: it must neither close the pager nor start to fade
    // it.
    QCOMPARE(pager->property("state").toString(), QStringLiteral("shown"));
    QCOMPARE(pager->opacity(), 1.0);

    // The same spot without movement is a tap and closes the pager, although the scrolling area
    // lies there.
    QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier, middle);
    QTRY_VERIFY(!pager->isVisible());
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

void TstLectureRoom::longRoomNameStaysInItsPlace_data()
{
    QTest::addColumn<int>("view");
    QTest::newRow("lecture-room header") << int(Config::KalendoView);
    QTest::newRow("default view") << int(Config::DefaultView);
}

void TstLectureRoom::longRoomNameStaysInItsPlace()
{
    QFETCH(int, view);
    // About 180 characters, too long for one line in either view. The space at the end is part of
    // the name, so the comparisons below hold only if it survives the reading of the XML.
    const QString name =
        QStringLiteral("Großer Hörsaal im Erdgeschoss des Westflügels ").repeated(4);
    QVERIFY(simulator.control("PUT", "/_sim/schedule", scheduleAroundNow(name)));
    Config::instance()->setDefaultView(view);
    // The name is given through the schedule and through Config, so both rows can expect the same
    // text whichever view is shown.
    Config::instance()->setLocationName(name);
    openWindow();
    QTRY_VERIFY(room() && room()->name() == name);
    QQuickItem *text = nullptr;
    QTRY_VERIFY((text = findNamed(window->contentItem(), "roomName")) && text->isVisible());
    QTRY_COMPARE(text->property("text").toString(), name);
    screenshot(view == Config::DefaultView ? "long-name-default" : "long-name-header");

    // The drawn text, wherever its alignment puts it, inside the item, and the item where the
    // view places it.
    const qreal drawnWidth = text->property("contentWidth").toReal();
    // The width of an item says nothing about its text, which may be drawn beyond it, so the drawn
    // width is compared. One pixel is allowed for rounding.
    QVERIFY2(drawnWidth <= text->width() + 1,
             qPrintable(QStringLiteral("%1 > %2").arg(drawnWidth).arg(text->width())));
    const QRectF placed = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
    // In the default view the name may use the middle three quarters, from 240 to 1680 at a width
    // of 1920. In the lecture-room view it has to stay within the column of the event list.
    const QRectF allowed =
        view == Config::DefaultView
            ? QRectF(0.125 * window->width(), 0, 0.75 * window->width(), window->height())
            : eventList();
    // The allowed area is widened by one pixel on all sides for rounding. On failure the message
    // gives position and size of the item.
    QVERIFY2(allowed.adjusted(-1, -1, 1, 1).contains(placed),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(placed.x())
                            .arg(placed.y())
                            .arg(placed.width())
                            .arg(placed.height())));
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

int main(int argc, char **argv)
{
    return WindowTest::run<TstLectureRoom>(argc, argv);
}

#include "tst_lectureroom.moc"
