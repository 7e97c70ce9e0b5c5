/*
 * Draws random words, sentences and whole notifications many times and checks them in two ways:
 * each draw against limits on its shape, and the collected results against the number of different
 * outcomes expected. Limits given as min and max are half open, so the maximum itself must not
 * occur. The word check serves the sentence check, and both serve the check of whole
 * notifications.
 */
#include "notifications/notification.h"
#include "notifications/notificationbutton.h"
#include "window/testnotification.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <memory>

// The content is random, so each check runs over many draws: every draw must keep the rules,
// and together the draws must reach every kind of content the panel has to show.
class TestTestNotification : public QObject
{
    Q_OBJECT

private slots:
    void wordLength_data();
    void wordLength();
    void sentenceShape_data();
    void sentenceShape();
    void notificationsKeepTheRules();
    void notificationsCoverEveryKind();
};

namespace {

// The coverage checks rely on this being large: if ten outcomes were equally likely, the chance of
// missing a given one in 400 draws would be 0.9 to the power of 400, far below one in a trillion.
const int Draws = 400;

void verifyWord(const QString &word, int min, int max)
{
    QVERIFY2(QRegularExpression(QStringLiteral("^[a-z]+$")).match(word).hasMatch(),
             qPrintable(word));
    QVERIFY2(word.size() >= min && word.size() < max, qPrintable(word));
}

void verifySentence(const QString &sentence, int minWords, int maxWords)
{
    QVERIFY2(!sentence.isEmpty() && sentence.at(0).isUpper(), qPrintable(sentence));
    const QStringList words = sentence.split(QLatin1Char(' '));
    QVERIFY2(words.size() >= minWords && words.size() < maxWords, qPrintable(sentence));
    // Only the first word is lowered, since verifyWord() rejects capitals; a capital further on
    // fails. A double space fails too, because split() then yields an empty word.
    for (int i = 0; i < words.size(); ++i)
        verifyWord(i == 0 ? words.at(i).toLower() : words.at(i), 2, 12);
}

} // namespace

void TestTestNotification::wordLength_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    // Unlike min and max, these two are inclusive: a range of 3 and 10 should give lengths from 3
    // to 9.
    QTest::addColumn<int>("shortest");
    QTest::addColumn<int>("longest");

    QTest::newRow("button label") << 3 << 10 << 3 << 9;
    QTest::newRow("sentence word") << 2 << 12 << 2 << 11;
    QTest::newRow("one-letter range") << 1 << 2 << 1 << 1;
    QTest::newRow("empty range gives the minimum") << 4 << 4 << 4 << 4;
    QTest::newRow("zero range still gives a letter") << 0 << 0 << 1 << 1;
}

void TestTestNotification::wordLength()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, shortest);
    QFETCH(int, longest);

    QSet<int> lengths;
    for (int i = 0; i < Draws; ++i) {
        const QString word = randomWord(min, max);
        verifyWord(word, shortest, longest + 1);
        lengths.insert(word.size());
    }
    // Each length was already checked to lie in the range, so the count alone shows that all
    // occurred: 3 to 9 makes seven.
    QCOMPARE(lengths.size(), longest - shortest + 1);
}

void TestTestNotification::sentenceShape_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");

    QTest::newRow("title") << 1 << 10;
    QTest::newRow("message line") << 5 << 15;
}

void TestTestNotification::sentenceShape()
{
    QFETCH(int, min);
    QFETCH(int, max);

    QSet<int> counts;
    for (int i = 0; i < Draws; ++i) {
        const QString sentence = randomSentence(min, max);
        verifySentence(sentence, min, max);
        counts.insert(sentence.split(QLatin1Char(' ')).size());
    }
    QCOMPARE(counts.size(), max - min);
}

void TestTestNotification::notificationsKeepTheRules()
{
    for (int i = 0; i < Draws; ++i) {
        std::unique_ptr<Notification> n(makeTestNotification());
        // Without a parent, the unique_ptr is the sole owner and no second deletion can follow.
        QVERIFY(!n->parent());
        QVERIFY(n->type() >= Notification::INFO && n->type() < Notification::TYPE_COUNT);
        verifySentence(n->title(), 1, 10);
        // An empty message is allowed; splitting it would give one empty line, which
        // verifySentence() would reject.
        if (!n->message().isEmpty()) {
            const QStringList lines = n->message().split(QLatin1Char('\n'));
            QVERIFY(lines.size() <= 5);
            for (const QString &line : lines)
                verifySentence(line, 5, 15);
        }
        QVERIFY2(n->timeout() == 0 || (n->timeout() >= 5000 && n->timeout() < 10000),
                 qPrintable(QString::number(n->timeout())));
        if (n->timeout() == 0)
            QVERIFY2(n->closable(), "a notification without countdown could never go away");
        // Kept in a local variable because the count and at functions take a pointer to the list
        // property.
        QQmlListProperty<NotificationButton> buttons = n->buttons();
        const int count = buttons.count(&buttons);
        QVERIFY(count <= 3);
        for (int b = 0; b < count; ++b) {
            NotificationButton *button = buttons.at(&buttons, b);
            QCOMPARE(button->icon(), QStringLiteral("qrc:/fa/sign-in.svg"));
            verifyWord(button->text(), 3, 10);
            QVERIFY(!button->highlighted());
        }
    }
}

void TestTestNotification::notificationsCoverEveryKind()
{
    QSet<int> types, lineCounts, buttonCounts;
    int withTimeout = 0, closableWithTimeout = 0, fixedWithTimeout = 0;
    for (int i = 0; i < Draws; ++i) {
        std::unique_ptr<Notification> n(makeTestNotification());
        types.insert(n->type());
        // Lines are one more than the line breaks, except that an empty message counts as 0.
        lineCounts.insert(n->message().isEmpty() ? 0 : int(n->message().count('\n')) + 1);
        QQmlListProperty<NotificationButton> buttons = n->buttons();
        buttonCounts.insert(buttons.count(&buttons));
        if (n->timeout() > 0) {
            ++withTimeout;
            // The conditional selects which counter is incremented, splitting the timed
            // notifications by whether they can be closed.
            ++(n->closable() ? closableWithTimeout : fixedWithTimeout);
        }
    }
    QCOMPARE(types.size(), int(Notification::TYPE_COUNT));
    // Six stands for no message up to five lines; the four below stands for zero to three buttons.
    QCOMPARE(lineCounts.size(), 6);
    QCOMPARE(buttonCounts.size(), 4);
    QVERIFY(withTimeout > 0 && withTimeout < Draws);
    QVERIFY(closableWithTimeout > 0);
    QVERIFY(fixedWithTimeout > 0);
}

QTEST_GUILESS_MAIN(TestTestNotification)
#include "tst_testnotification.moc"
