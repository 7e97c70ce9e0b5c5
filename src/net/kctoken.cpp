/*
 * Builds one token from a pair of members in a JSON reply and answers how long it stays usable.
 * The constructor checks presence, type, content and range in turn, throws through fail() at the
 * first problem, and fills the fields only once every check has passed. After that the lifetime
 * queries all go through msLeft(), so they agree on one clock and on one possibly shortened
 * lifetime.
 */
#include "net/kctoken.h"

#include "base/timeouts.h"
#include "net/kcexception.h"

#include <QJsonValue>
#include <QLocale>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw KCException(message);
}

// The characters of a bearer token (b64token): the token goes into an HTTP header as it is, so
// a line break or any other character would let the server's answer write headers of its own.
bool isBearerToken(const QString &text)
{
    int i = 0;
    const auto isTokenChar = [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               QStringLiteral("-._~+/").contains(c);
    };
    while (i < text.size() && isTokenChar(text.at(i)))
        ++i;
    // Padding needs at least one character before it: "ab==" passes, while "==" and "a=b" do not.
    if (i == 0)
        return false;
    while (i < text.size() && text.at(i) == QLatin1Char('='))
        ++i;
    return i == text.size();
}

} // namespace

KCToken::KCToken(const QJsonObject &json, const QString &tokenKey, const QString &expiresKey,
                 QObject *parent, int fallbackValidity)
    : QObject(parent)
{
    if (!json.contains(tokenKey))
        fail(QStringLiteral("JSON object does not contain \"%1\".").arg(tokenKey));
    const bool stated = json.contains(expiresKey);
    if (!stated && fallbackValidity <= 0)
        fail(QStringLiteral("JSON object does not contain \"%1\".").arg(expiresKey));
    const QJsonValue token = json.value(tokenKey);
    if (!token.isString())
        fail(QStringLiteral("\"%1\" is not a string.").arg(tokenKey));
    if (token.toString().isEmpty())
        fail(QStringLiteral("\"%1\" is empty.").arg(tokenKey));
    if (!isBearerToken(token.toString()))
        fail(QStringLiteral("\"%1\" is not a bearer token.").arg(tokenKey));
    const QJsonValue expires = stated ? json.value(expiresKey) : QJsonValue(fallbackValidity);
    if (!expires.isDouble())
        fail(QStringLiteral("\"%1\" is not a number.").arg(expiresKey));
    // toInt() falls back to -1 for a fraction or a value outside the int range, so 300.5 ends in
    // the error below, as does a literal -1.
    const int validity = expires.toInt(-1);
    if (validity == -1)
        fail(QStringLiteral("\"%1\" is not an int (%2).")
                 .arg(expiresKey,
                      QString::number(expires.toDouble(), 'g', QLocale::FloatingPointShortest)));
    if (validity <= 59)
        fail(QStringLiteral("\"%1\" is too soon (%2).").arg(expiresKey).arg(validity));

    _token = token.toString();
    _validity = validity;
    _expiry = QDateTime::currentDateTime().addSecs(validity);
    // The 64-bit factor matters: above 2147483 seconds the product no longer fits an int.
    const qint64 lifetime = _validity * qint64(1000);
    // With a validity of 300 s and a length() of 100000 ms now, 200000 is stored and msLeft()
    // still starts at 300000. If length() later gives 50000, 250000 ms minus the elapsed time
    // remain.
    _shortenedBeforeIssue = lifetime - Timeouts::length(Timeout::TokenLifetime, lifetime);
    _clock.start();
}

bool KCToken::expiresWithin(int secs) const
{
    return msLeft() <= secs * qint64(1000);
}

qint64 KCToken::secondsLeft() const
{
    // The division truncates toward zero, so a token that ran out less than a second ago still
    // reports 0, not a negative number.
    return msLeft() / 1000;
}

qint64 KCToken::age() const
{
    // Derived from the time left, so shortening the lifetime makes the token older at once: 300 s
    // valid with 250 s left is an age of 50.
    return _validity - secondsLeft();
}

qint64 KCToken::msLeft() const
{
    const qint64 lifetime = Timeouts::length(Timeout::TokenLifetime, _validity * qint64(1000));
    return lifetime + _shortenedBeforeIssue - _clock.elapsed();
}
