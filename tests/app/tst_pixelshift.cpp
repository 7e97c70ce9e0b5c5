#include "app/hvapi.h"
#include "app/pixelshift.h"
#include "base/config.h"
#include "clockviewsettings.h"
#include "framecounter.h"
#include "shell/scenegraphbackend.h"
#include "shell/startup.h"
#include "testhttpserver.h"
#include "window/quickwindow.h"
#include "windowtest.h"

#include <QQuickItem>
#include <QSet>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The static parts of the views move by a few pixels now and then, in a real window: each move
// is one frame, no position lies further than a step or two from the original one, and nothing
// moves at night.
class TestPixelShift : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void staticPartsMoveOneFramePerShift_data();
    void staticPartsMoveOneFramePerShift();
    void standsStillAtNight();

private:
    QQuickItem *named(const QString &name) const
    {
        return window->rootObject()->findChild<QQuickItem *>(name);
    }

    // The keyboard's loader has made its panel and finished.
    bool keyboardReady() const
    {
        const QObject *panel = window->rootObject()->findChild<QObject *>("inputPanel");
        return panel && panel->parent() && panel->parent()->property("status").toInt() == 1;
    }

    TestHttpServer server;
    QTranslator translator;
    std::unique_ptr<QuickWindow> window;
    FrameCounter *frames = nullptr;
};

void TestPixelShift::initTestCase()
{
    QVERIFY(server.isListening());
    Startup::setApplicationIdentity();
    storeClockViewSettings(server.url());
    QVERIFY(WindowTest::startUp(translator));
    HVAPI::instance();
    SceneGraphBackend::apply();
    window = std::make_unique<QuickWindow>();
    frames = new FrameCounter(window.get());
    QVERIFY(WindowTest::showAt(*window, QSize(1280, 800)));
}

void TestPixelShift::cleanupTestCase()
{
    window.reset();
}

void TestPixelShift::staticPartsMoveOneFramePerShift_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("part");
    QTest::newRow("clock view") << int(Config::DefaultView) << "clockFrame";
    QTest::newRow("room header") << int(Config::KalendoView) << "roomName";
}

void TestPixelShift::staticPartsMoveOneFramePerShift()
{
    QFETCH(int, view);
    QFETCH(QString, part);
    PixelShift *shift = HVAPI::instance()->pixelShift();
    shift->setInterval(PixelShift::DefaultIntervalMs);
    Config::instance()->setDefaultView(view);
    window->reload();
    QTRY_VERIFY(named(part));
    QQuickItem *item = named(part);
    // Let the view come up, the on-screen keyboard be built in the background (it slides into
    // place once) and the first download finish before the moves are counted.
    QTRY_VERIFY(frames->count() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(keyboardReady(), 30000);
    QVERIFY(frames->settle());

    QSignalSpy moves(shift, &PixelShift::offsetChanged);
    QSet<QPair<int, int>> seen;
    const QPoint start = shift->offset();
    const QPointF origin = item->mapToScene(QPointF(0, 0)) - QPointF(start);
    shift->setInterval(700);
    const int shifts = 9;
    const int framesBefore = frames->count();
    for (int i = 1; i <= shifts; ++i) {
        QTRY_COMPARE(moves.count(), i);
        // Already in place when the offset changes: no animation, so one frame draws the move.
        // Counting the frames themselves would also count whatever else a loaded machine draws.
        const QPointF moved = item->mapToScene(QPointF(0, 0)) - origin;
        QCOMPARE(moved, QPointF(shift->offset()));
        QVERIFY(qAbs(moved.x()) <= PixelShift::Step && qAbs(moved.y()) <= PixelShift::Step);
        seen.insert({int(moved.x()), int(moved.y())});
        // The move is drawn before the next one starts.
        QTRY_VERIFY(frames->count() - framesBefore >= i);
    }
    shift->setInterval(PixelShift::DefaultIntervalMs);
    // Every point of the ring once, back where it started after a whole round.
    QCOMPARE(seen.size(), shifts);
    QCOMPARE(shift->offset(), start);
}

void TestPixelShift::standsStillAtNight()
{
    PixelShift *shift = HVAPI::instance()->pixelShift();
    QVERIFY(shift->isActive());
    HVAPI::instance()->setNight(true);
    QVERIFY(!shift->isActive());
    HVAPI::instance()->setNight(false);
    QVERIFY(shift->isActive());
}

int main(int argc, char **argv)
{
    return WindowTest::run<TestPixelShift>(argc, argv);
}

#include "tst_pixelshift.moc"
