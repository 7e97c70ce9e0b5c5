/*
 * Runs ReaderPortChooser::choose over made-up lists of serial ports and compares the index it
 * returns with the expected one, where -1 stands for no port. Each row of choose_data pairs one
 * list with one index; port() builds the entries, so no hardware is involved.
 */
#include "scan/readerportchooser.h"

#include <QtTest>

using Port = ReaderPortChooser::Port;
// QTest keeps the column of port lists in its data table as a metatype, so QFETCH can get it back.
Q_DECLARE_METATYPE(QVector<Port>)

// Which serial port the worker takes for the reader.
class TestReaderPortChooser : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
};

namespace {

Port port(const QString &name, const QString &description = QString(), int vendorId = -1)
{
    Port p;
    p.name = name;
    p.description = description;
    p.manufacturer = QStringLiteral("Some maker");
    // A negative vendorId means the port has none: -1 gives hasVendorId false and vendorId 0, as
    // qMax keeps the cast from turning -1 into 65535.
    p.hasVendorId = vendorId >= 0;
    p.vendorId = quint16(qMax(vendorId, 0));
    return p;
}

} // namespace

void TestReaderPortChooser::choose_data()
{
    QTest::addColumn<QVector<Port>>("ports");
    QTest::addColumn<int>("chosen");

    QTest::newRow("no ports") << QVector<Port>() << -1;
    QTest::newRow("nothing matches")
        << QVector<Port>{port("ttyS0"), port("ttyUSB0", "USB Serial", 0x0403)} << -1;
    QTest::newRow("vendor id of the maker")
        << QVector<Port>{port("ttyS0"), port("ttyACM0", "CDC", 0x09D8), port("ttyElatec1")} << 1;
    QTest::newRow("vendor id 0 without an id is no match")
        << QVector<Port>{port("ttyACM0", "CDC", -1)} << -1;
    QTest::newRow("name contains elatec in any case")
        << QVector<Port>{port("ttyS0"), port("TTYELATEC0")} << 1;
    // The description match at index 0 is provisional; the name at index 1 still replaces it.
    QTest::newRow("maker's name beats an earlier rfid description")
        << QVector<Port>{port("ttyUSB0", "RFID Reader"), port("ttyElatec0")} << 1;
    QTest::newRow("last rfid description wins")
        << QVector<Port>{port("ttyUSB0", "RFID Reader"), port("ttyUSB1", "rfid"),
                         port("ttyS0", "Serial")}
        << 1;
    QTest::newRow("maker's vendor id ends the search")
        << QVector<Port>{port("ttyUSB0", "x", 0x09D8), port("ttyElatec0")} << 0;
    QTest::newRow("rfid in the manufacturer does not count") << QVector<Port>{[] {
        Port p = port("ttyUSB0");
        p.manufacturer = QStringLiteral("RFID Inc");
        return p;
    }()} << -1;
}

void TestReaderPortChooser::choose()
{
    QFETCH(QVector<Port>, ports);
    QFETCH(int, chosen);
    QCOMPARE(ReaderPortChooser::choose(ports), chosen);
}

QTEST_GUILESS_MAIN(TestReaderPortChooser)

#include "tst_readerportchooser.moc"
