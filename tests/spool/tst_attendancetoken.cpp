/*
 * Checks the attendance token as make() builds it from fixed inputs and as header() sends it, the
 * nonce source, and the decoding of the configured key. One fixed key and one fixed body serve the
 * tests, so a failure points at the token code and not at changing input. The byte offsets 8 and
 * 24 used below split a token into time, nonce and signature; a change of that layout has to be
 * followed here.
 */
#include "spool/attendancetoken.h"

#include <QSet>
#include <QtTest>

// The signature Kalendo checks. The expected bytes were computed independently (Python's hmac).
class TestAttendanceToken : public QObject
{
    Q_OBJECT

private slots:
    void fixedInputsGiveKnownBytes();
    void sendsOfOneBodyDiffer();
    void nonceIsFreshEachTime();
    void keyDecoding_data();
    void keyDecoding();
};

namespace {

// The newline at the end belongs to the signed bytes, so even a change of white space here calls
// for a new expected value.
const QByteArray Body =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendance><clientTime>2023-02-13T22:52:39"
    "</clientTime><locationId>7</locationId><transponderId>439041101</transponderId>"
    "</attendance>\n";

// Bytes 0 to 31 in order. The first is zero, so code that treated the key as a C string would lose
// all of it and fail the comparison.
QByteArray key()
{
    QByteArray k;
    for (int i = 0; i < 32; ++i)
        k += char(i);
    return k;
}

} // namespace

void TestAttendanceToken::fixedInputsGiveKnownBytes()
{
    QByteArray nonce;
    for (int i = 100; i < 116; ++i)
        nonce += char(i);
    const QByteArray token = AttendanceToken::make(key(), 1676325159000, Body, nonce);
    QCOMPARE(token.size(), AttendanceToken::Size);
    // The Base64 decodes to 56 bytes: 58 00 C4 4C 86 01 00 00 is the time 1676325159000 in
    // little-endian order, bytes 8 to 23 are the nonce 100 to 115 (0x64 to 0x73), and the last 32
    // are the signature.
    QCOMPARE(token.toBase64(), QByteArray("WADETIYBAABkZWZnaGlqa2xtbm9wcXJzPDoSheXyrBswzNiUM5hvPV"
                                          "fGGELjoBQV7gIY4XLSlj4="));
    // One more byte of body is another signature.
    QVERIFY(AttendanceToken::make(key(), 1676325159000, Body + ' ', nonce).mid(24) !=
            token.mid(24));
}

void TestAttendanceToken::sendsOfOneBodyDiffer()
{
    const QByteArray first = AttendanceToken::header(key(), Body);
    const QByteArray second = AttendanceToken::header(key(), Body);
    // 56 bytes are 18 groups of three and two left over, hence 19 groups of four characters, 76 in
    // all, with a single '=' at the end.
    QCOMPARE(first.size(), 76);
    QVERIFY(first.endsWith('='));
    QVERIFY(first != second);
    // The time alone could make two headers differ, so the 16 nonce bytes are compared by
    // themselves.
    QVERIFY(QByteArray::fromBase64(first).mid(8, 16) != QByteArray::fromBase64(second).mid(8, 16));
}

void TestAttendanceToken::nonceIsFreshEachTime()
{
    // 300000 nonces of 128 random bits repeat with a chance of about 1e-28; nonces with 32 bits
    // of entropy (a generator seeded from one 32-bit value) repeat about ten times.
    const int count = 300000;
    QSet<QByteArray> seen;
    seen.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QByteArray nonce = AttendanceToken::nonce();
        QCOMPARE(nonce.size(), AttendanceToken::NonceSize);
        seen.insert(nonce);
    }
    // A set keeps equal values once, so a single repeated nonce leaves it smaller than count.
    QCOMPARE(seen.size(), count);
}

void TestAttendanceToken::keyDecoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");

    QTest::newRow("32 bytes") << QString::fromLatin1(key().toBase64()) << true;
    QTest::newRow("missing") << QString() << false;
    QTest::newRow("31 bytes") << QString::fromLatin1(key().left(31).toBase64()) << false;
    QTest::newRow("33 bytes") << QString::fromLatin1((key() + 'x').toBase64()) << false;
    // Keeps the 44 characters of a valid key's text but puts four outside the Base64 alphabet
    // first, so the length of the text does not give it away.
    QTest::newRow("not Base64") << QStringLiteral("!!!!") +
                                       QString::fromLatin1(key().toBase64()).mid(4)
                                << false;
}

void TestAttendanceToken::keyDecoding()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected result, so a decodeKey() that left the flag unwritten
    // would fail the row.
    bool decoded = !ok;
    const QByteArray k = AttendanceToken::decodeKey(text, &decoded);
    QCOMPARE(decoded, ok);
    if (ok)
        QCOMPARE(k, key());
}

QTEST_GUILESS_MAIN(TestAttendanceToken)

#include "tst_attendancetoken.moc"
