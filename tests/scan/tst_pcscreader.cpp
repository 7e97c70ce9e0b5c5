/*
 * Puts virtual cards on a reader and follows each one through the worker to a request at the rig's
 * server or to a notification. VirtualCardReader plays the reader and the cards, while WorkerRig
 * holds the server and the worker. The first case starts the worker and the last one stops it, and
 * the count of requests already read runs through all of them, so the cases depend on their order.
 * Settings are changed while the worker runs and must hold for the next card.
 */
#include "app/hvapi.h"
#include "attendancerig.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationsmodel.h"
#include "virtualcardreader.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

#include <memory>

// A worker reading contactless cards through a real pcscd with the vpcd virtual reader and
// virtual cards: each card ends in the same signed request as a serial reader's line.
class TestPcscReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cardOnTheReaderAtStartIsNotTaken();
    void identifiers_data();
    void identifiers();
    void cardProblems_data();
    void cardProblems();
    void readerGoneAndBack();
    void stopsPromptly();

private:
    quint64 nextTid();
    Notification *waitForNotification(const QString &title);
    static void setLocal(const QString &key, const QVariant &value);

    std::unique_ptr<VirtualCardReader> cards;
    std::unique_ptr<WorkerRig> rig;
    // The number of requests already read, and so the index of the next one. A request that no
    // case reads would shift the answers for all later cases.
    int seen = 0;
};

namespace {

quint64 tidOf(const TestHttpRequest &request)
{
    // The element holds the number in decimal: card 22222222 arrives as 572662306, which is
    // 0x22222222. Text that is no decimal number gives 0.
    return Kalendo::element(request.body, "transponderId").toULongLong();
}

} // namespace

void TestPcscReader::setLocal(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.setValue(key, value);
    // Writes the value out before the caller presents the next card.
    settings.sync();
}

void TestPcscReader::initTestCase()
{
    cards = std::make_unique<VirtualCardReader>();
    QVERIFY(cards->start());
    WorkerRig::prepareSettings();
    // Comes after the rig's general settings and before Config is first used here.
    setLocal(QStringLiteral("readerKind"), QStringLiteral("pcsc"));
    QVERIFY(Config::instance());
    QVERIFY(HVAPI::instance());
    rig = std::make_unique<WorkerRig>();
    QVERIFY(rig->server.isListening());
}

void TestPcscReader::cleanupTestCase()
{
    // The last case has normally stopped the worker already, so a second stop must succeed as
    // well.
    QVERIFY(rig->stop());
    rig.reset();
    cards.reset();
    delete HVAPI::instance();
}

// The transponder of the next request the server receives.
quint64 TestPcscReader::nextTid()
{
    // No case expects 0, so a request that does not come within 20 seconds fails the caller's
    // comparison.
    if (!rig->server.waitForRequests(seen + 1, 20000))
        return 0;
    // With two requests read, this waits for a third, takes index 2 and leaves the count at 3.
    return tidOf(rig->server.requests().at(seen++));
}

Notification *TestPcscReader::waitForNotification(const QString &title)
{
    QSignalSpy inserted(HVAPI::instance()->notifications(), &QAbstractItemModel::rowsInserted);
    for (;;) {
        // Looks before it waits, as the notification may already be there. After that, each new
        // row leads to another look, so others with a different title are passed over; ten seconds
        // without a new row end the search with null.
        Notification *n = newestNotification();
        if (n && n->title() == title)
            return n;
        if (!inserted.wait(10000))
            return nullptr;
    }
}

// A card lying on the reader when it is found was not presented now; the next one is, and it is
// read once although connecting to it changes the reader's state again.
void TestPcscReader::cardOnTheReaderAtStartIsNotTaken()
{
    // Presented before the worker starts, so the card is already there when the reader is found.
    QVERIFY(cards->present("11111111"));
    rig->start();
    QTRY_COMPARE(rig->readerStates, QList<bool>{true});
    const HealthSnapshot health = HealthState::instance()->snapshot();
    QCOMPARE(health.reader.kind, QStringLiteral("pcsc"));
    QCOMPARE(health.reader.port, QStringLiteral("Virtual PCD 00 00"));
    QVERIFY(cards->present("22222222"));
    // This is the first request of all. Had the card lying there been taken, 0x11111111 would come
    // out here.
    QCOMPARE(nextTid(), quint64(0x22222222));
    QVERIFY(cards->lift());
    QVERIFY(cards->present("33333333"));
    QCOMPARE(nextTid(), quint64(0x33333333));
    // Two cards and two requests: neither card was sent twice.
    QCOMPARE(rig->server.requestCount(), seen);
}

void TestPcscReader::identifiers_data()
{
    QTest::addColumn<QByteArray>("identifier");
    QTest::addColumn<QString>("byteOrder");
    // The index of the first byte used, counted from 0; the rows without an offset have -1.
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint64>("tid");

    QTest::newRow("4 bytes as read")
        << QByteArray("04A1B2C3") << "asRead" << -1 << quint64(0x04A1B2C3);
    // The bytes change places, not the digits: 04 A1 B2 C3 becomes C3 B2 A1 04.
    QTest::newRow("4 bytes reversed")
        << QByteArray("04A1B2C3") << "reversed" << -1 << quint64(0xC3B2A104);
    // Four bytes are taken whole. Applied here, the offset of 3 would leave a single byte.
    QTest::newRow("4 bytes, offset unused")
        << QByteArray("0A0B0C0D") << "asRead" << 3 << quint64(0x0A0B0C0D);
    // Bytes 3 to 6 of 04 11 22 33 44 55 66 are 33 44 55 66. They end with the last byte, so 3 is
    // the largest offset that seven bytes allow.
    QTest::newRow("7 bytes from 3")
        << QByteArray("04112233445566") << "asRead" << 3 << quint64(0x33445566);
    // The four bytes are cut out first and then reversed: 04 11 22 33 becomes 33 22 11 04.
    // Reversing first would give 66 55 44 33.
    QTest::newRow("7 bytes from 0, reversed")
        << QByteArray("04112233445566") << "reversed" << 0 << quint64(0x33221104);
    QTest::newRow("10 bytes from 6")
        << QByteArray("0102030405060708090A") << "asRead" << 6 << quint64(0x0708090A);
}

void TestPcscReader::identifiers()
{
    QFETCH(QByteArray, identifier);
    QFETCH(QString, byteOrder);
    QFETCH(int, offset);
    QFETCH(quint64, tid);
    // Both settings must be written before the card is presented, since they decide how its number
    // is formed.
    setLocal(QStringLiteral("pcscByteOrder"), byteOrder);
    setLocal(QStringLiteral("pcscIdentifierOffset"), offset);
    QVERIFY(cards->present(identifier));
    QCOMPARE(nextTid(), tid);
    // Leaves the reader empty, so the next row's card counts as newly presented.
    QVERIFY(cards->lift());
}

void TestPcscReader::cardProblems_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("message");

    QTest::newRow("7 bytes without an offset")
        << QByteArray("card") << QByteArray("04112233445566") << -1
        << QStringLiteral("This card's number has 7 bytes, which this terminal does not take. "
                          "Please use your transponder or ask a member of staff.\n\n"
                          "04112233445566");
    // From offset 4 only three of the seven bytes are left, so the card is refused just as without
    // an offset.
    QTest::newRow("7 bytes, four from the offset beyond the end")
        << QByteArray("card") << QByteArray("04112233445566") << 4
        << QStringLiteral("This card's number has 7 bytes, which this terminal does not take. "
                          "Please use your transponder or ask a member of staff.\n\n"
                          "04112233445566");
    // The card answers with an error status instead of an identifier, and the message names that
    // status.
    QTest::newRow("error status") << QByteArray("status") << QByteArray("6A82") << -1
                                  << QStringLiteral(
                                         "The card could not be read. Please hold it to the reader "
                                         "again.\n\nGet Data: 6A82");
}

// No request for any of them, a notification saying what to do, and the next card is read.
void TestPcscReader::cardProblems()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, argument);
    QFETCH(int, offset);
    QFETCH(QString, message);
    setLocal(QStringLiteral("pcscByteOrder"), QStringLiteral("asRead"));
    setLocal(QStringLiteral("pcscIdentifierOffset"), offset);
    QSignalSpy inserted(HVAPI::instance()->notifications(), &QAbstractItemModel::rowsInserted);
    if (command == "card")
        QVERIFY(cards->present(argument));
    else
        QVERIFY(cards->presentAnswering(argument));
    Notification *shown = waitForNotification(QStringLiteral("Card not read"));
    QVERIFY(shown);
    QCOMPARE(shown->type(), int(Notification::ERR));
    QVERIFY2(shown->message().startsWith(message), qPrintable(shown->message()));
    QVERIFY(cards->lift());
    QVERIFY(cards->present("5A5A5A5A"));
    // Also shows that the refused card sent nothing, as its request would be the next one and
    // would be read here instead.
    QCOMPARE(nextTid(), quint64(0x5A5A5A5A));
    QVERIFY(cards->lift());
}

// pcscd stopping takes the reader away, as unplugging does; started again, it is found again.
void TestPcscReader::readerGoneAndBack()
{
    // Drops the change from the first start, so the lists below hold only what happens from here
    // on.
    rig->readerStates.clear();
    QVERIFY(cards->stop());
    QTRY_COMPARE(rig->readerStates, QList<bool>{false});
    Notification *shown = waitForNotification(QStringLiteral("Card reader error"));
    QVERIFY(shown);
    QVERIFY2(shown->message().endsWith(QLatin1String("\nRetrying in 1 seconds.")),
             qPrintable(shown->message()));
    QVERIFY(!HealthState::instance()->snapshot().reader.connected);
    QVERIFY(cards->start());
    // Exactly one loss and one return. The time covers the restart of the service and the worker's
    // pause before it tries again.
    QTRY_COMPARE_WITH_TIMEOUT(rig->readerStates, (QList<bool>{false, true}), 20000);
    QVERIFY(HealthState::instance()->snapshot().reader.connected);
    // The reader must not only be reported as connected but also deliver a card again.
    QVERIFY(cards->present("0C0FFEE0"));
    QCOMPARE(nextTid(), quint64(0x0C0FFEE0));
}

// The worker's thread gets two seconds to end; waiting for a card must not hold it up.
void TestPcscReader::stopsPromptly()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig->stop());
    // The clock counts milliseconds, so the limit equals the two seconds that the thread is given.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestPcscReader)
#include "tst_pcscreader.moc"
