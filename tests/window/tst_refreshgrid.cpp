/*
 * Checks the arithmetic of QuickWindow::nextRefreshDelay() without opening a window: each row
 * gives an interval in seconds and a time of day, and the returned milliseconds are added to that
 * time and compared with the expected point.
 */
#include "window/quickwindow.h"

#include <QTime>
#include <QtTest>

// The refresh points lie on a wall-clock grid counted from local midnight, 500 ms after each
// multiple of the interval; a point less than 10 s away is skipped.
class TestRefreshGrid : public QObject
{
    Q_OBJECT

private slots:
    void nextRefresh_data();
    void nextRefresh();
};

void TestRefreshGrid::nextRefresh_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QTime>("expected");

    QTest::newRow("point 5 s away is skipped") << 300 << QTime(10, 4, 55) << QTime(10, 10, 0, 500);
    QTest::newRow("point 20 s away is taken") << 300 << QTime(10, 4, 40) << QTime(10, 5, 0, 500);
    // From 10:04:50.500 to 10:05:00.500 is exactly 10000 ms, which still counts; the next row has
    // 9999 ms left and moves on to 10:10.
    QTest::newRow("exactly 10 s away is taken")
        << 300 << QTime(10, 4, 50, 500) << QTime(10, 5, 0, 500);
    QTest::newRow("1 ms under 10 s is skipped")
        << 300 << QTime(10, 4, 50, 501) << QTime(10, 10, 0, 500);
    QTest::newRow("on a multiple") << 300 << QTime(10, 5, 0) << QTime(10, 10, 0, 500);
    QTest::newRow("right after a refresh") << 300 << QTime(10, 5, 0, 500) << QTime(10, 10, 0, 500);
    QTest::newRow("hourly") << 3600 << QTime(10, 17, 23, 250) << QTime(11, 0, 0, 500);
    QTest::newRow("hourly, hour too near") << 3600 << QTime(10, 59, 51) << QTime(12, 0, 0, 500);
    QTest::newRow("shortest interval") << 30 << QTime(8, 0, 12) << QTime(8, 0, 30, 500);
    QTest::newRow("shortest interval, point too near")
        << 30 << QTime(8, 0, 25) << QTime(8, 1, 0, 500);
    QTest::newRow("midnight") << 300 << QTime(23, 58, 0) << QTime(0, 0, 0, 500);
    QTest::newRow("midnight too near") << 300 << QTime(23, 59, 55) << QTime(0, 5, 0, 500);
    QTest::newRow("at midnight") << 300 << QTime(0, 0) << QTime(0, 5, 0, 500);
    QTest::newRow("last millisecond of the day")
        << 3600 << QTime(23, 59, 59, 999) << QTime(1, 0, 0, 500);
}

void TestRefreshGrid::nextRefresh()
{
    QFETCH(int, interval);
    QFETCH(QTime, now);
    QFETCH(QTime, expected);

    const int delay = QuickWindow::nextRefreshDelay(interval, now);

    QVERIFY(delay >= 10000);
    // Skipping a near point can make the wait longer than the interval: at 10:59:51 the hourly
    // point is 9.5 s away, so the delay is 3609.5 s, within 3600 + 10.
    QVERIFY(delay <= interval * 1000 + 10000);
    // QTime wraps at midnight, so 23:58:00 plus 120500 ms gives 00:00:00.500.
    QCOMPARE(now.addMSecs(delay), expected);
}

QTEST_GUILESS_MAIN(TestRefreshGrid)
#include "tst_refreshgrid.moc"
