/*
 * Checks two static functions of QuickWindow, one giving the milliseconds to the next refresh and
 * one turning a share into an offset. Both take their inputs as arguments, so the tests need
 * neither a window nor the real clock. Qt Test runs each test slot once per row of the function
 * with the same name plus _data, and QFETCH reads the columns by name, so names and types must
 * match on both sides.
 */
#include "window/quickwindow.h"

#include <QTime>
#include <QtTest>

// The refresh points lie on a wall-clock grid counted from local midnight, 500 ms plus the
// terminal's own offset after each multiple of the interval; a point less than 10 s away is
// skipped. The offset spreads a fleet's refreshes over a fifth of the interval, at most 60 s.
class TestRefreshGrid : public QObject
{
    Q_OBJECT

private slots:
    void nextRefresh_data();
    void nextRefresh();
    void offsetWindow_data();
    void offsetWindow();
};

void TestRefreshGrid::nextRefresh_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QTime>("expected");
    QTest::addColumn<int>("offset");

    QTest::newRow("point 5 s away is skipped")
        << 300 << QTime(10, 4, 55) << QTime(10, 10, 0, 500) << 0;
    QTest::newRow("point 20 s away is taken")
        << 300 << QTime(10, 4, 40) << QTime(10, 5, 0, 500) << 0;
    // The limit is inclusive: from 10:04:50.500 the delay is exactly 10000 ms and the point
    // counts, while one millisecond later it is 9999 ms and the next point is due.
    QTest::newRow("exactly 10 s away is taken")
        << 300 << QTime(10, 4, 50, 500) << QTime(10, 5, 0, 500) << 0;
    QTest::newRow("1 ms under 10 s is skipped")
        << 300 << QTime(10, 4, 50, 501) << QTime(10, 10, 0, 500) << 0;
    QTest::newRow("on a multiple") << 300 << QTime(10, 5, 0) << QTime(10, 10, 0, 500) << 0;
    QTest::newRow("right after a refresh")
        << 300 << QTime(10, 5, 0, 500) << QTime(10, 10, 0, 500) << 0;
    QTest::newRow("hourly") << 3600 << QTime(10, 17, 23, 250) << QTime(11, 0, 0, 500) << 0;
    QTest::newRow("hourly, hour too near")
        << 3600 << QTime(10, 59, 51) << QTime(12, 0, 0, 500) << 0;
    QTest::newRow("shortest interval") << 30 << QTime(8, 0, 12) << QTime(8, 0, 30, 500) << 0;
    QTest::newRow("shortest interval, point too near")
        << 30 << QTime(8, 0, 25) << QTime(8, 1, 0, 500) << 0;
    QTest::newRow("midnight") << 300 << QTime(23, 58, 0) << QTime(0, 0, 0, 500) << 0;
    QTest::newRow("midnight too near") << 300 << QTime(23, 59, 55) << QTime(0, 5, 0, 500) << 0;
    QTest::newRow("at midnight") << 300 << QTime(0, 0) << QTime(0, 5, 0, 500) << 0;
    // Midnight's point is only 501 ms away, so the result is the 01:00 point, 3600501 ms ahead.
    QTest::newRow("last millisecond of the day")
        << 3600 << QTime(23, 59, 59, 999) << QTime(1, 0, 0, 500) << 0;

    QTest::newRow("offset moves the point")
        << 300 << QTime(10, 4, 40) << QTime(10, 5, 37, 500) << 37000;
    // The multiple 10:05:00 has passed, but its shifted point is still 27.5 s ahead. Looking only
    // at later multiples would miss it and give 10:10:37.500.
    QTest::newRow("offset: before the shifted point of this interval")
        << 300 << QTime(10, 5, 10) << QTime(10, 5, 37, 500) << 37000;
    QTest::newRow("offset: shifted point too near")
        << 300 << QTime(10, 5, 30) << QTime(10, 10, 37, 500) << 37000;
    QTest::newRow("offset: right after the shifted point")
        << 300 << QTime(10, 5, 37, 500) << QTime(10, 10, 37, 500) << 37000;
    QTest::newRow("offset: the day's first point")
        << 300 << QTime(0, 0, 5) << QTime(0, 1, 0, 500) << 60000;
    QTest::newRow("offset: across midnight")
        << 300 << QTime(23, 59, 30) << QTime(0, 0, 40, 500) << 40000;
    QTest::newRow("offset: hourly, largest")
        << 3600 << QTime(10, 0, 30) << QTime(10, 1, 0, 500) << 60000;
}

void TestRefreshGrid::nextRefresh()
{
    QFETCH(int, interval);
    QFETCH(QTime, now);
    QFETCH(QTime, expected);
    QFETCH(int, offset);

    const int delay = QuickWindow::nextRefreshDelay(interval, now, offset);

    // QTime wraps at midnight and holds no date, so a delay wrong by a whole day would still pass
    // the comparison below. These bounds catch that. A skipped point is under 10 s away, which
    // keeps the following one under interval + 10 s.
    QVERIFY(delay >= 10000);
    QVERIFY(delay <= interval * 1000 + 10000);
    QCOMPARE(now.addMSecs(delay), expected);
}

void TestRefreshGrid::offsetWindow_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("offset");

    QTest::newRow("none") << 300 << 0.0 << 0;
    QTest::newRow("five minutes, half") << 300 << 0.5 << 30000;
    QTest::newRow("five minutes, all") << 300 << 1.0 << 60000;
    // A fifth of 30 s is 6000 ms, and 6000 * 0.999999 = 5999.994 must be cut to 5999, not rounded
    // up.
    QTest::newRow("shortest interval: a fifth of 30 s") << 30 << 0.999999 << 5999;
    QTest::newRow("two minutes, all") << 120 << 1.0 << 24000;
    QTest::newRow("hourly: capped at 60 s") << 3600 << 1.0 << 60000;
    QTest::newRow("hourly, a quarter") << 3600 << 0.25 << 15000;
}

void TestRefreshGrid::offsetWindow()
{
    QFETCH(int, interval);
    QFETCH(double, share);
    QFETCH(int, offset);

    QCOMPARE(QuickWindow::refreshOffset(interval, share), offset);
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include must stay
// because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestRefreshGrid)
#include "tst_refreshgrid.moc"
