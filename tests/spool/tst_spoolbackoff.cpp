#include "health/healthstate.h"
#include "notifications/notificationboard.h"
#include "spool/scancontext.h"

#include <QtTest>

namespace {

HealthSnapshot::RetryBackoff attendanceBackoff()
{
    return HealthState::instance()->snapshot().backoffs.value(QStringLiteral("attendance"));
}

} // namespace

// While the attendance service fails, the spools are sent again after a wait that doubles with
// each failure in a row, at most 5 minutes, drawn from the whole step so that terminals whose
// spools filled in the same outage do not all return at once.
class TestSpoolBackoff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void waitsGrowUpToTheCap_data();
    void waitsGrowUpToTheCap();
    void acceptedRequestStartsOver();
};

void TestSpoolBackoff::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
}

void TestSpoolBackoff::waitsGrowUpToTheCap_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QList<qint64>>("steps");

    QTest::newRow("live scans failing")
        << false << QList<qint64>{60000, 120000, 240000, 300000, 300000};
    QTest::newRow("spooled requests failing") << true << QList<qint64>{300000, 300000, 300000};
}

void TestSpoolBackoff::waitsGrowUpToTheCap()
{
    QFETCH(bool, queued);
    QFETCH(QList<qint64>, steps);

    // The longest and shortest wait seen at each failure of many runs of the same sequence.
    QVector<qint64> longest(steps.size(), 0);
    QVector<qint64> shortest(steps.size(), std::numeric_limits<qint64>::max());
    NotificationBoard board;
    for (int run = 0; run < 300; ++run) {
        ScanContext context(&board, nullptr);
        for (int i = 0; i < steps.size(); ++i) {
            context.restartQueueTimer(queued);
            const HealthSnapshot::RetryBackoff backoff = attendanceBackoff();
            QCOMPARE(backoff.failures, i + 1);
            QVERIFY2(backoff.waitMs >= 0 && backoff.waitMs <= steps.at(i),
                     qPrintable(QString::number(backoff.waitMs)));
            longest[i] = qMax(longest.at(i), backoff.waitMs);
            shortest[i] = qMin(shortest.at(i), backoff.waitMs);
        }
        context.requestAccepted();
    }
    for (int i = 0; i < steps.size(); ++i) {
        QVERIFY2(longest.at(i) > steps.at(i) * 95 / 100, qPrintable(QString::number(longest[i])));
        QVERIFY2(shortest.at(i) < steps.at(i) * 5 / 100, qPrintable(QString::number(shortest[i])));
    }
}

void TestSpoolBackoff::acceptedRequestStartsOver()
{
    NotificationBoard board;
    ScanContext context(&board, nullptr);
    for (int i = 0; i < 4; ++i)
        context.restartQueueTimer(false);
    QCOMPARE(attendanceBackoff().failures, 4);
    context.requestAccepted();
    QVERIFY(!HealthState::instance()->snapshot().backoffs.contains(QStringLiteral("attendance")));
    context.restartQueueTimer(false);
    QCOMPARE(attendanceBackoff().failures, 1);
    QVERIFY(attendanceBackoff().waitMs <= 60000);
}

QTEST_GUILESS_MAIN(TestSpoolBackoff)
#include "tst_spoolbackoff.moc"
