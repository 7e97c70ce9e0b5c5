/*
 * Sends synthetic key events, stamped by a counter instead of the real time, to a window and
 * checks whether the detector reports a line or the keys reach the text field. initTestCase()
 * builds window, field and detector once, and each row of keys_data() runs through keys(), which
 * sets the focus, types and compares both outcomes. Since the rows share these objects, keys()
 * empties the field first.
 */
#include "window/keyboardreader.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// The keyboard-emulating reader's detector on a real window with a real text field: key events
// with the times a reader or a person would type them at.
class TestKeyboardReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keys_data();
    void keys();

private:
    void type(const QString &keys, int gapMs);

    QQuickView view;
    KeyboardReader *reader = nullptr;
    QQuickItem *field = nullptr;
    // Time stamp of the next event in milliseconds; it only grows, across rows too.
    ulong clock = 1000000;
};

void TestKeyboardReader::initTestCase()
{
    view.setSource(QUrl(QStringLiteral("data:text/plain,")));
    QQmlComponent component(view.engine());
    component.setData("import QtQuick 2.15\nimport QtQuick.Controls 2.15\n"
                      "Item { width: 400; height: 200\n"
                      "  TextField { objectName: 'field'; width: 300 } }",
                      QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    // Without a visual parent in this window the field would not be part of its scene and could
    // not take the focus.
    root->setParentItem(view.contentItem());
    field = root->findChild<QQuickItem *>(QStringLiteral("field"));
    QVERIFY(field);
    reader = new KeyboardReader(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
}

void TestKeyboardReader::keys_data()
{
    // An empty line means that the detector must report nothing; fieldText is what the field must
    // hold in the end, focused or not.
    QTest::addColumn<bool>("intoField");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("fieldText");

    QTest::newRow("reader burst") << false << "1a2B3c4D\r" << 5 << QByteArray("1a2B3c4D")
                                  << QString();
    // This row and the next enclose the limit: keys 50 ms apart still make a burst, keys 51 ms
    // apart do not.
    QTest::newRow("burst at the limit")
        << false << "0A0B0C0D\r" << 50 << QByteArray("0A0B0C0D") << QString();
    QTest::newRow("person typing") << false << "1A2B3C4D\r" << 51 << QByteArray() << QString();
    QTest::newRow("seven characters") << false << "1A2B3C4\r" << 5 << QByteArray() << QString();
    QTest::newRow("nine characters") << false << "1A2B3C4D5\r" << 5 << QByteArray() << QString();
    QTest::newRow("not hexadecimal") << false << "1A2B3C4G\r" << 5 << QByteArray() << QString();
    // With the field focused, a complete burst leaves no text behind and is not reported as a line
    // either.
    QTest::newRow("burst into the field") << true << "1A2B3C4D\r" << 5 << QByteArray() << QString();
    QTest::newRow("person typing into the field")
        << true << "1A2B3C4D" << 80 << QByteArray() << "1A2B3C4D";
    QTest::newRow("short fast word into the field")
        << true << "cafe" << 5 << QByteArray() << "cafe";
    QTest::newRow("longer fast word into the field")
        << true << "deadbeef0" << 5 << QByteArray() << "deadbeef0";
}

// Each key is pressed and released at its time; the clock moves on between the rows, so no row
// takes keys of the one before as part of a burst.
void TestKeyboardReader::type(const QString &keys, int gapMs)
{
    for (const QChar c : keys) {
        // Qt's codes for letter and digit keys equal the upper-case character codes, so 'a' gives
        // 0x41, Qt::Key_A, while the event's text stays lower case.
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        const QString text = c == QLatin1Char('\r') ? QString() : QString(c);
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, text);
            event.setTimestamp(clock);
            QCoreApplication::sendEvent(&view, &event);
        }
        // Only the stamps move, nothing waits: eight characters and Return at a gap of 5 span 40
        // ms.
        clock += ulong(gapMs);
    }
    clock += 1000;
}

void TestKeyboardReader::keys()
{
    QFETCH(bool, intoField);
    QFETCH(QString, keys);
    QFETCH(int, gapMs);
    QFETCH(QByteArray, line);
    QFETCH(QString, fieldText);
    field->setProperty("text", QString());
    if (intoField)
        field->forceActiveFocus();
    else
        view.contentItem()->forceActiveFocus();
    QCOMPARE(field->hasActiveFocus(), intoField);
    QSignalSpy typed(reader, &KeyboardReader::lineTyped);
    type(keys, gapMs);
    QTRY_COMPARE(field->property("text").toString(), fieldText);
    // Keys held back go on at most one gap later; past that nothing more is coming.
    QTest::qWait(2 * KeyboardReader::MaxKeyGapMs);
    // Where no text is expected, the polling above passes at once, before held keys could arrive;
    // this second look catches late ones.
    QCOMPARE(field->property("text").toString(), fieldText);
    QCOMPARE(typed.count(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QCOMPARE(typed.at(0).at(0).toByteArray(), line);
}

QTEST_MAIN(TestKeyboardReader)
#include "tst_keyboardreader.moc"
