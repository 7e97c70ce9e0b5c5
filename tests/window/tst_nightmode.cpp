/*
 * Checks the parsing of night hours, the times worked out from them and the dark state that
 * NightMode derives from them. The first two tests are table-driven and pass fixed clock times in,
 * so their results don't depend on when they run. The others use a live NightMode that follows the
 * real clock, so they build their hours around the present moment and shorten the wake time to
 * fractions of a second. A signal spy counts the changes of the dark state where their number and
 * order matter.
 */
#include "messagecapture.h"
#include "window/nighthours.h"
#include "window/nightmode.h"

#include <QSignalSpy>
#include <QtTest>

// The night hours as written in the settings, and the dark state that follows from them, the
// clock and the wake-ups.
class TestNightMode : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by the _data suffix and runs the test once for each row,
    // so the two names must change together.
    void parse_data();
    void parse();
    void containsAndNextChange_data();
    void containsAndNextChange();
    void darkWithinHoursUntilWoken();
    void litOutsideHoursWhateverHappens_data();
    void litOutsideHoursWhateverHappens();
    void malformedHoursWarnOnceAndStayLit();
    void clearingTheHoursLightsTheScreen();
};

namespace {

// Night hours that hold the present moment, well away from either end.
QString hoursAroundNow()
{
    const QTime now = QTime::currentTime();
    // QTime wraps at midnight, so at 23:10 this gives 21:10-01:10, a span that crosses midnight.
    return now.addSecs(-2 * 3600).toString(QStringLiteral("HH:mm")) + QLatin1Char('-') +
           now.addSecs(2 * 3600).toString(QStringLiteral("HH:mm"));
}

// The span starts three hours ahead, so a slow run can't drift into it.
QString hoursAwayFromNow()
{
    const QTime now = QTime::currentTime();
    return now.addSecs(3 * 3600).toString(QStringLiteral("HH:mm")) + QLatin1Char('-') +
           now.addSecs(5 * 3600).toString(QStringLiteral("HH:mm"));
}

} // namespace

void TestNightMode::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("malformed");

    QTest::newRow("crossing midnight") << "22:00-06:30" << true << false;
    QTest::newRow("within a day") << "12:00-13:15" << true << false;
    QTest::newRow("single-digit hours") << "7:05-9:00" << true << false;
    QTest::newRow("spaces around") << " 22:00 - 06:30 " << true << false;
    // Empty or blank text means that no hours are set: not valid, yet not malformed either.
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("blank") << "   " << false << false;
    QTest::newRow("no end") << "22:00" << false << true;
    QTest::newRow("hour out of range") << "24:00-06:00" << false << true;
    QTest::newRow("minute out of range") << "22:60-06:00" << false << true;
    // Equal ends count as malformed, not as a whole day.
    QTest::newRow("no length") << "22:00-22:00" << false << true;
    QTest::newRow("seconds") << "22:00:00-06:00:00" << false << true;
    QTest::newRow("words") << "nachts" << false << true;
    QTest::newRow("trailing text") << "22:00-06:30 Uhr" << false << true;
    QTest::newRow("two spans") << "22:00-06:30,12:00-13:00" << false << true;
}

void TestNightMode::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, malformed);
    // Starts as the opposite of the expected value, so a parse that never sets the flag fails the
    // row.
    bool isMalformed = !malformed;
    QCOMPARE(NightHours::parse(text, &isMalformed).isValid(), valid);
    QCOMPARE(isMalformed, malformed);
}

void TestNightMode::containsAndNextChange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("contains");
    QTest::addColumn<int>("nextChangeMs");

    const int minute = 60 * 1000;
    const int hour = 60 * minute;
    QTest::newRow("evening before") << "22:00-06:30" << QTime(21, 59) << false << minute;
    // The start belongs to the hours: at 22:00 it is already night, with 8.5 hours left until
    // 06:30.
    QTest::newRow("at the start") << "22:00-06:30" << QTime(22, 0) << true
                                  << 8 * hour + 30 * minute;
    QTest::newRow("before midnight")
        << "22:00-06:30" << QTime(23, 59, 59) << true << 6 * hour + 30 * minute + 1000;
    QTest::newRow("after midnight")
        << "22:00-06:30" << QTime(0, 0) << true << 6 * hour + 30 * minute;
    QTest::newRow("just before the end") << "22:00-06:30" << QTime(6, 29, 59, 999) << true << 1;
    // The end does not belong to them: at 06:30 the next change is the coming 22:00, 15.5 hours
    // away.
    QTest::newRow("at the end") << "22:00-06:30" << QTime(6, 30) << false
                                << 15 * hour + 30 * minute;
    QTest::newRow("noon") << "22:00-06:30" << QTime(12, 0) << false << 10 * hour;
    QTest::newRow("within a day, inside") << "12:00-13:15" << QTime(12, 30) << true << 45 * minute;
    QTest::newRow("within a day, before") << "12:00-13:15" << QTime(11, 0) << false << hour;
    QTest::newRow("within a day, after")
        << "12:00-13:15" << QTime(13, 15) << false << 22 * hour + 45 * minute;
    QTest::newRow("within a day, at midnight")
        << "12:00-13:15" << QTime(0, 0) << false << 12 * hour;
    // Without usable hours there is no next change, which is reported as -1.
    QTest::newRow("none") << "" << QTime(23, 0) << false << -1;
    QTest::newRow("malformed") << "22:00" << QTime(23, 0) << false << -1;
}

void TestNightMode::containsAndNextChange()
{
    QFETCH(QString, text);
    QFETCH(QTime, time);
    QFETCH(bool, contains);
    QFETCH(int, nextChangeMs);
    const NightHours hours = NightHours::parse(text);
    QCOMPARE(hours.contains(time), contains);
    QCOMPARE(hours.msecsToNextChange(time), nextChangeMs);
}

void TestNightMode::darkWithinHoursUntilWoken()
{
    NightMode mode;
    // Attached before the hours are set, so that the first turn to dark is counted too.
    QSignalSpy changes(&mode, &NightMode::darkChanged);
    mode.setWakeTime(300);
    mode.setHours(hoursAroundNow());
    QVERIFY(mode.isDark());
    QCOMPARE(changes.count(), 1);

    mode.wake();
    QVERIFY(!mode.isDark());
    // Each further wake-up keeps it lit for the whole wake time again.
    QTest::qWait(200);
    // Comes about 200 ms into the 300 ms wake time. At about 400 ms the first wake-up alone would
    // have run out, so being lit then proves that the second one restarted the time.
    mode.wake();
    QTest::qWait(200);
    QVERIFY(!mode.isDark());
    QTRY_VERIFY(mode.isDark());
    // Dark, lit, dark: the second wake-up found the screen lit and signalled nothing.
    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    QCOMPARE(changes.at(2).at(0).toBool(), true);
}

void TestNightMode::litOutsideHoursWhateverHappens_data()
{
    QTest::addColumn<QString>("hours");
    QTest::newRow("other hours") << hoursAwayFromNow();
    QTest::newRow("none") << QString();
}

void TestNightMode::litOutsideHoursWhateverHappens()
{
    QFETCH(QString, hours);
    NightMode mode;
    QSignalSpy changes(&mode, &NightMode::darkChanged);
    mode.setWakeTime(100);
    mode.setHours(hours);
    mode.wake();
    QVERIFY(!mode.isDark());
    // Waits five times the wake time, so a wrong turn to dark when it runs out would be seen. A
    // passing row takes the full half second.
    QVERIFY(!QTest::qWaitFor([&] { return !changes.isEmpty(); }, 500));
}

void TestNightMode::malformedHoursWarnOnceAndStayLit()
{
    MessageCapture log;
    NightMode mode;
    mode.setHours(QStringLiteral("22-6"));
    QVERIFY(!mode.isDark());
    // The same text again, as every reload of the views hands it over, says nothing more.
    mode.setHours(QStringLiteral("22-6"));
    QCOMPARE(log.countStartingWith(QtWarningMsg, QStringLiteral("Ignoring malformed night hours")),
             1);
    // With the count above, this shows that no warning with other wording was logged either.
    QCOMPARE(log.messages(QtWarningMsg).size(), 1);
}

void TestNightMode::clearingTheHoursLightsTheScreen()
{
    NightMode mode;
    mode.setHours(hoursAroundNow());
    QVERIFY(mode.isDark());
    // The screen lights without a call to wake().
    mode.setHours(QString());
    QVERIFY(!mode.isDark());
}

// Runs with a core application only: the timers get their event loop, and no display is needed.
QTEST_GUILESS_MAIN(TestNightMode)
#include "tst_nightmode.moc"
