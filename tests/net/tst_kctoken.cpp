/*
 * Tests the token object that takes a token string and its validity from a JSON reply, rejects bad
 * input with an exception and then reports its age and remaining time. checks() builds one token
 * per row of checks_data() and compares the exception text. The two lifetime tests shift the token
 * clock with ageTokens() instead of waiting, and the last test follows a non-ASCII message through
 * the exception classes.
 */
#include "net/kcexception.h"
#include "net/kctoken.h"
#include "shorttimeout.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TstKCToken : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void lifetime();
    void laterTokenStartsFresh();
    void exceptionKeepsUtf8Message();
};

void TstKCToken::checks_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    // Rows that expect no error must use the validity 60, because checks() compares with that
    // number.
    QTest::newRow("valid, the shortest validity")
        << QByteArray(R"({"t":"abc","e":60})") << QString();
    QTest::newRow("token missing")
        << QByteArray(R"({"e":300})") << QStringLiteral("JSON object does not contain \"t\".");
    QTest::newRow("validity missing")
        << QByteArray(R"({"t":"abc"})") << QStringLiteral("JSON object does not contain \"e\".");
    // The token is checked in full before the validity, so when both are bad the message names the
    // token. Two rows below hold the same order for a wrong type and a wrong character.
    QTest::newRow("both missing: the token is named")
        << QByteArray(R"({"x":1})") << QStringLiteral("JSON object does not contain \"t\".");
    QTest::newRow("token a number")
        << QByteArray(R"({"t":5,"e":300})") << QStringLiteral("\"t\" is not a string.");
    QTest::newRow("token null") << QByteArray(R"({"t":null,"e":300})")
                                << QStringLiteral("\"t\" is not a string.");
    QTest::newRow("token before validity is checked")
        << QByteArray(R"({"t":[],"e":"300"})") << QStringLiteral("\"t\" is not a string.");
    QTest::newRow("token empty") << QByteArray(R"({"t":"","e":300})")
                                 << QStringLiteral("\"t\" is empty.");
    QTest::newRow("validity a string")
        << QByteArray(R"({"t":"abc","e":"300"})") << QStringLiteral("\"e\" is not a number.");
    QTest::newRow("validity with a fraction")
        << QByteArray(R"({"t":"abc","e":300.5})") << QStringLiteral("\"e\" is not an int (300.5).");
    // -1 is reported as no int, whereas -300 further down passes as an int and fails the minimum
    // of 60.
    QTest::newRow("validity -1") << QByteArray(R"({"t":"abc","e":-1})")
                                 << QStringLiteral("\"e\" is not an int (-1).");
    QTest::newRow("validity beyond int")
        << QByteArray(R"({"t":"abc","e":1e10})") << QStringLiteral("\"e\" is not an int (1e+10).");
    // A token is made of the characters in this row, with = signs allowed only at the end and not
    // alone. The rows that follow test the edges of this rule.
    QTest::newRow("every bearer token character")
        << QByteArray(R"({"t":"AZaz09-._~+/","e":60})") << QString();
    QTest::newRow("padding at the end") << QByteArray(R"({"t":"abc==","e":60})") << QString();
    // The parser turns the escapes into a real line break. In an Authorization header the text
    // after it would be read as a header of its own.
    QTest::newRow("line break: a header of the server's choosing")
        << QByteArray(R"({"t":"abc\r\nX-Injected: yes","e":60})")
        << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("line feed alone") << QByteArray(R"({"t":"abc\nX: y","e":60})")
                                     << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("space") << QByteArray(R"({"t":"abc def","e":60})")
                           << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("tab") << QByteArray(R"({"t":"abc\tdef","e":60})")
                         << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("colon") << QByteArray(R"({"t":"abc:def","e":60})")
                           << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("padding in the middle")
        << QByteArray(R"({"t":"ab=c","e":60})") << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("only padding") << QByteArray(R"({"t":"==","e":60})")
                                  << QStringLiteral("\"t\" is not a bearer token.");
    // ä is a letter in Unicode and would pass QChar::isLetter(), so the check has to go by ASCII
    // ranges.
    QTest::newRow("non-ASCII letter") << QByteArray(R"({"t":"\u00e4bc","e":60})")
                                      << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("NUL") << QByteArray(R"({"t":"abc\u0000","e":60})")
                         << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("checked before the validity")
        << QByteArray(R"({"t":"a b","e":"x"})") << QStringLiteral("\"t\" is not a bearer token.");
    QTest::newRow("validity 59") << QByteArray(R"({"t":"abc","e":59})")
                                 << QStringLiteral("\"e\" is too soon (59).");
    QTest::newRow("validity 0") << QByteArray(R"({"t":"abc","e":0})")
                                << QStringLiteral("\"e\" is too soon (0).");
    QTest::newRow("validity negative")
        << QByteArray(R"({"t":"abc","e":-300})") << QStringLiteral("\"e\" is too soon (-300).");
}

void TstKCToken::checks()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QObject parent;
    try {
        KCToken token(object, QStringLiteral("t"), QStringLiteral("e"), &parent);
        // Reached only if the constructor did not throw, so a row that expects an error fails
        // here. A row that expects none but throws fails in the handler, which shows the message.
        QVERIFY2(error.isEmpty(), "the token was accepted");
        QCOMPARE(token.token(), object.value("t").toString());
        QCOMPARE(token.validity(), 60);
    } catch (const KCException &e) {
        QCOMPARE(e.message(), error);
    }
}

void TstKCToken::lifetime()
{
    const QJsonObject object{{"t", "abc"}, {"e", 300}};
    const QDateTime before = QDateTime::currentDateTime();
    KCToken token(object, QStringLiteral("t"), QStringLiteral("e"), nullptr);
    QVERIFY(qAbs(before.addSecs(300).msecsTo(token.expiry())) < 2000);
    QVERIFY(token.secondsLeft() >= 299 && token.secondsLeft() <= 300);
    QVERIFY(token.age() <= 1);
    QVERIFY(token.expiresWithin(300));
    QVERIFY(!token.expiresWithin(290));

    // Leaves 10 s or just under, as some real time has passed too; hence the ranges.
    ageTokens(290000);
    QVERIFY(token.secondsLeft() >= 9 && token.secondsLeft() <= 10);
    QVERIFY(token.age() >= 290 && token.age() <= 291);
    QVERIFY(token.expiresWithin(10));
    QVERIFY(!token.expiresWithin(5));

    // The shifts add up to 310 s. secondsLeft() goes below zero and is not held at 0.
    ageTokens(20000);
    QVERIFY(token.secondsLeft() < 0);
    QVERIFY(token.expiresWithin(0));
}

void TstKCToken::laterTokenStartsFresh()
{
    // Shifts the clock by 1000 s before the token exists. If that counted, a 60 s token would
    // start out expired. Tests can therefore follow one another without undoing their shifts.
    ageTokens(1000000);
    const QJsonObject object{{"t", "abc"}, {"e", 60}};
    KCToken token(object, QStringLiteral("t"), QStringLiteral("e"), nullptr);
    QVERIFY(!token.expiresWithin(50));
    QVERIFY(token.age() <= 1);
}

void TstKCToken::exceptionKeepsUtf8Message()
{
    const QString text = QStringLiteral("Prüfung fehlgeschlagen: \"µ\"");
    try {
        // Thrown as the derived type and caught as the base, so the message must be readable
        // through either. what() has to give UTF-8, since a local encoding may lack ü or µ.
        throw KCException(text);
    } catch (const Exception &e) {
        QCOMPARE(e.message(), text);
        QCOMPARE(QString::fromUtf8(e.what()), text);
    }
}

QTEST_GUILESS_MAIN(TstKCToken)
#include "tst_kctoken.moc"
