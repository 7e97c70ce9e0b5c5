/*
 * Judges the random waits of Backoff by statistics and its doubling steps by exact values.
 * spreadOf condenses many draws into lowest, highest, mean and share per fifth, and verifyUniform
 * holds these against the range. A single wait is random and can only be bounded, so the step
 * tests read stepMs() and failures() for exact comparisons.
 */
#include "base/backoff.h"

#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

const int Draws = 4000;

struct Spread
{
    // Both start at the opposite extreme, so the first draw replaces them.
    qint64 low = std::numeric_limits<qint64>::max();
    qint64 high = std::numeric_limits<qint64>::min();
    double mean = 0;
    // Share of the draws in each fifth of [from, to].
    std::vector<double> fifths = std::vector<double>(5, 0.0);
};

template <typename Draw> Spread spreadOf(Draw draw, qint64 from, qint64 to)
{
    // from and to only place the draws in fifths. A draw outside the range lands in the first or
    // last fifth, and verifyUniform catches it through low and high.
    Spread s;
    for (int i = 0; i < Draws; ++i) {
        const qint64 v = draw();
        s.low = std::min(s.low, v);
        s.high = std::max(s.high, v);
        s.mean += double(v) / Draws;
        // At least 1, so that a range of a single value does not divide by zero.
        const qint64 width = std::max<qint64>(1, to - from);
        // For 0 to 40000 a draw of 8000 falls in fifth 1. The upper end itself would give 5, so it
        // is clamped to 4.
        const int fifth = int(std::clamp<qint64>((v - from) * 5 / width, 0, 4));
        s.fifths[size_t(fifth)] += 1.0 / Draws;
    }
    return s;
}

// Each fifth of the range holds a fifth of the draws, give or take what chance allows for this
// many (a share of 0.2 varies by about 0.006 at 4000 draws).
void verifyUniform(const Spread &s, qint64 from, qint64 to)
{
    QVERIFY2(s.low >= from && s.high <= to,
             qPrintable(
                 QStringLiteral("%1..%2 outside %3..%4").arg(s.low).arg(s.high).arg(from).arg(to)));
    const double width = double(to - from);
    // For 0 to 40000 the lowest draw must be under 800, the highest above 39200 and the mean
    // within 1200 of 20000. Draws that use only part of the range fail here even though they never
    // leave it.
    QVERIFY2(s.low - from < width * 0.02, qPrintable(QString::number(s.low)));
    QVERIFY2(to - s.high < width * 0.02, qPrintable(QString::number(s.high)));
    QVERIFY2(qAbs(s.mean - (from + to) / 2.0) < width * 0.03, qPrintable(QString::number(s.mean)));
    for (double share : s.fifths)
        QVERIFY2(share > 0.16 && share < 0.24, qPrintable(QString::number(share)));
}

} // namespace

// Waits drawn afresh each time keep terminals that started together from staying in step; the
// draws must cover their range evenly and never leave it.
class TestBackoff : public QObject
{
    Q_OBJECT

private slots:
    void jitteredStaysWithinATenth_data();
    void jitteredStaysWithinATenth();
    void failuresDoubleTheStepUpToTheCap_data();
    void failuresDoubleTheStepUpToTheCap();
    void eachWaitIsDrawnFromZeroToTheStep();
    void successStartsOver();
};

void TestBackoff::jitteredStaysWithinATenth_data()
{
    QTest::addColumn<qint64>("interval");

    QTest::newRow("configuration poll") << qint64(300000);
    QTest::newRow("grant retry") << qint64(60000);
    QTest::newRow("spool queue's first step") << qint64(10000);
    QTest::newRow("token refresh tick") << qint64(24000);
}

void TestBackoff::jitteredStaysWithinATenth()
{
    QFETCH(qint64, interval);
    // An interval of 24000 allows 21600 to 26400.
    const qint64 from = interval - interval / 10;
    const qint64 to = interval + interval / 10;
    verifyUniform(spreadOf([interval] { return Backoff::jittered(interval); }, from, to), from, to);
}

void TestBackoff::failuresDoubleTheStepUpToTheCap_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QList<qint64>>("steps");

    QTest::newRow("portal: 5 min, then 10 min")
        << qint64(300000) << qint64(600000) << QList<qint64>{300000, 600000, 600000};
    QTest::newRow("token endpoint: 1 min up to 10 min")
        << qint64(60000) << qint64(600000)
        << QList<qint64>{60000, 120000, 240000, 480000, 600000, 600000};
    QTest::newRow("spool queue: 10 s up to 5 min")
        << qint64(10000) << qint64(300000)
        << QList<qint64>{10000, 20000, 40000, 80000, 160000, 300000, 300000};
}

void TestBackoff::failuresDoubleTheStepUpToTheCap()
{
    QFETCH(qint64, first);
    QFETCH(qint64, cap);
    QFETCH(QList<qint64>, steps);

    Backoff backoff(first, cap);
    // Before the first failure there is no step at all; first takes effect with the first call of
    // failed().
    QCOMPARE(backoff.stepMs(), 0);
    for (int i = 0; i < steps.size(); ++i) {
        // The wait is drawn from zero up to the step, so zero is a legal result.
        const qint64 wait = backoff.failed();
        QCOMPARE(backoff.failures(), i + 1);
        QCOMPARE(backoff.stepMs(), steps.at(i));
        QVERIFY2(wait >= 0 && wait <= steps.at(i), qPrintable(QString::number(wait)));
    }
    // However long the peer stays away, the step never passes the cap.
    for (int i = 0; i < 100; ++i)
        backoff.failed();
    QCOMPARE(backoff.stepMs(), cap);
}

void TestBackoff::eachWaitIsDrawnFromZeroToTheStep()
{
    Backoff backoff(10000, 300000);
    backoff.failed();
    backoff.failed();
    // Third failure: step 40 s.
    verifyUniform(spreadOf(
                      [&backoff] {
                          // Each draw works on a copy, so the original stays at two failures and
                          // every draw is a third one. Calling failed() on the original would soon
                          // reach the cap. The test also relies on copies of the same state
                          // drawing different numbers.
                          Backoff copy = backoff;
                          return copy.failed();
                      },
                      0, 40000),
                  0, 40000);
}

void TestBackoff::successStartsOver()
{
    Backoff backoff(60000, 600000);
    // Five failures raise the step from 60000 to the cap of 600000, so a step of 60000 after the
    // next failure can only come from the reset.
    for (int i = 0; i < 5; ++i)
        backoff.failed();
    backoff.succeeded();
    QCOMPARE(backoff.failures(), 0);
    QCOMPARE(backoff.stepMs(), 0);
    backoff.failed();
    QCOMPARE(backoff.stepMs(), 60000);
}

QTEST_GUILESS_MAIN(TestBackoff)
#include "tst_backoff.moc"
