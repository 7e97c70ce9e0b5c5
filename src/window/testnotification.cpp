/*
 * Builds a notification with random type, texts, timeout and buttons, for the service key that
 * shows a test notification. The helpers draw from the global generator, and their upper bounds
 * are exclusive. Words make up sentences, and sentences make up the title and the message lines.
 */
#include "window/testnotification.h"

#include "notifications/notification.h"
#include "notifications/notificationbutton.h"

#include <QRandomGenerator>
#include <QStringList>

namespace {

int randomBelow(int n)
{
    return n > 0 ? int(QRandomGenerator::global()->bounded(n)) : 0;
}

bool randomTopBit()
{
    return QRandomGenerator::global()->generate() & 0x80000000u;
}

int randomTopTwoBits()
{
    return int(QRandomGenerator::global()->generate() >> 30);
}

// A bound of zero or less would make the generator assert, so an empty range means the minimum.
int randomCount(int min, int max)
{
    // For 5 and 15 this gives 5 to 14; the result is at least 1 even for a smaller minimum.
    return qMax(1, min + randomBelow(max - min));
}

QString randomMessage()
{
    QStringList lines;
    const int count = randomBelow(6);
    for (int i = 0; i < count; ++i)
        lines << randomSentence(5, 15);
    return lines.join(QLatin1Char('\n'));
}

uint randomTimeout()
{
    // Either 0 or 5000 to 9999, with equal chance.
    return randomTopBit() ? uint(5000 + randomBelow(5000)) : 0;
}

} // namespace

QString randomWord(int min, int max)
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const int length = randomCount(min, max);
    QString word;
    word.reserve(length);
    for (int i = 0; i < length; ++i)
        word += letters.at(randomBelow(letters.size()));
    return word;
}

QString randomSentence(int min, int max)
{
    QStringList words;
    const int count = randomCount(min, max);
    for (int i = 0; i < count; ++i)
        words << randomWord(2, 12);
    QString sentence = words.join(QLatin1Char(' '));
    // Index 0 exists because there is at least one word and each has at least two letters.
    sentence[0] = sentence.at(0).toUpper();
    return sentence;
}

Notification *makeTestNotification()
{
    auto *notification = new Notification();
    notification->setType(randomBelow(Notification::TYPE_COUNT));
    notification->setTitle(randomSentence(1, 10));
    notification->setMessage(randomMessage());
    const uint timeout = randomTimeout();
    notification->setTimeout(timeout);
    // With a timeout of 0 it can always be closed; otherwise chance decides.
    notification->setClosable(timeout == 0 || randomTopBit());
    // Two random bits give 0 to 3 buttons.
    const int buttonCount = randomTopTwoBits();
    for (int i = 0; i < buttonCount; ++i)
        notification->appendButton(new NotificationButton(QStringLiteral("qrc:/fa/sign-in.svg"),
                                                          randomWord(3, 10), false));
    return notification;
}
