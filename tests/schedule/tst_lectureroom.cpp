#include "app/config.h"
#include "app/hvapi.h"
#include "app/startup.h"
#include "schedule/event.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "simulatorprocess.h"
#include "window/quickwindow.h"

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

bool isText(const QQuickItem *item)
{
    return item->inherits("QQuickText");
}

// Shown on screen: visible, not faded out, and with a centre inside the window.
bool isShown(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QSize size = item->window()->size();
    return centre.x() >= 0 && centre.y() >= 0 && centre.x() < size.width() &&
           centre.y() < size.height();
}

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
        if (isShown(item) && (area.isNull() || area.contains(centre)))
            result << item;
    }
    return result;
}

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

QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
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

private:
    void openWindow();
    void screenshot(const QString &name);
    EventLocation *room() const { return Config::instance()->kalendoLocation(); }
    QRectF leftColumn() const;
    QRectF eventList() const;

    SimulatorProcess simulator;
    QTranslator translator;
    QScopedPointer<QuickWindow> window;
    QStringList qmlWarnings;
};

void TstLectureRoom::initTestCase()
{
    Startup::setApplicationIdentity();
    Config *config = Config::instance();
    Startup::setDefaultLocale();
    QVERIFY(Startup::loadCatalogue(translator));
    Startup::addFonts();
    Startup::registerTypes();

    QVERIFY(simulator.start());

    config->setEventDataUrlTemplate("'" + simulator.url().toString() +
                                    "/rs/ov/hvschedule/'yyyy-MM-dd");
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
    window.reset();
    QVERIFY(simulator.control("POST", "/_sim/reset", "{}"));
}

void TstLectureRoom::openWindow()
{
    window.reset(new QuickWindow);
    connect(window->engine(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &list) {
        for (const QQmlError &e : list)
            qmlWarnings << e.toString();
    });
    window->resize(1920, 1200);
    window->reload();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
}

void TstLectureRoom::screenshot(const QString &name)
{
    QTest::qWait(400); // let the animations settle
    const QImage image = window->grabWindow();
    QVERIFY(image.save(QStringLiteral(HV_ARTEFACT_DIR "/lectureroom-%1.png").arg(name)));
}

QRectF TstLectureRoom::leftColumn() const
{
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

    const QRectF upper(0, 0, 0.67 * window->width(), window->height() / 2);
    const QRectF lower(0, window->height() / 2, 0.67 * window->width(), window->height() / 2);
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
    QTRY_VERIFY(room() && room()->eventList().size() >= 4);
    const Event *third = room()->eventList().at(2);
    QList<QQuickItem *> entries;
    QTRY_VERIFY(!(entries = shownTexts(window.data(), third->title(), eventList())).isEmpty());
    QQuickItem *pager = findNamed(window->contentItem(), "pager");
    QQuickItem *pagerList = findNamed(window->contentItem(), "pagerList");
    QVERIFY(pager && pagerList);
    QVERIFY(!pager->isVisible());

    QTest::mouseClick(window.data(), Qt::LeftButton, Qt::NoModifier, centreOf(entries.first()));
    QTRY_COMPARE(pager->opacity(), 1.0);
    QCOMPARE(pagerList->property("contentX").toReal(), 2 * pagerList->width());
    const QRectF pagerArea(0, 0, window->width(), window->height());
    QTRY_VERIFY(!shownTexts(window.data(), third->title(), pagerArea).isEmpty());
    // The headings fade out while the pager opens.
    QTRY_VERIFY(shownTexts(window.data(), "Jetzt").isEmpty());
    QTRY_VERIFY(shownTexts(window.data(), "Nächste Veranstaltung").isEmpty());
    screenshot("pager");

    // A swipe to the left moves on by exactly one event and leaves the pager open.
    const int y = window->height() / 2;
    QTest::mousePress(window.data(), Qt::LeftButton, Qt::NoModifier, QPoint(1500, y));
    for (int x = 1450; x >= 700; x -= 50) {
        QTest::qWait(10);
        QTest::mouseMove(window.data(), QPoint(x, y));
    }
    QTest::mouseRelease(window.data(), Qt::LeftButton, Qt::NoModifier, QPoint(700, y));
    QTRY_COMPARE(pagerList->property("contentX").toReal(), 3 * pagerList->width());
    QTRY_VERIFY(!pagerList->property("moving").toBool());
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
    openWindow();
    const QString prefix = QStringLiteral("failed to fetch eventdata: (401) ");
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
    QSignalSpy changed(HVAPI::instance(), &HVAPI::eventDataChanged);
    HVAPI::instance()->refreshEventData();
    QVERIFY(changed.wait());
    QTRY_VERIFY(data.isNull());
    QTRY_VERIFY(room() && room()->currentEvent());
    QTRY_COMPARE(shownTexts(window.data(), room()->currentEvent()->title(), leftColumn()).size(),
                 1);
    QList<QQuickItem *> boxes;
    collectTexts(window->contentItem(), message, boxes);
    QVERIFY(boxes.isEmpty() || !isShown(boxes.first()));
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
}

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    TstLectureRoom test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lectureroom.moc"
