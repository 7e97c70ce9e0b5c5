#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

// One token of the Keycloak exchange (access or refresh token) with its lifetime.
//
// Durations are measured on the monotonic clock, so a jump of the wall clock neither expires a
// good token nor keeps an expired one alive; expiry() is the wall-clock moment for display only.
// Immutable after construction, hence safe to read from any thread.
class KCToken : public QObject
{
    Q_OBJECT
public:
    // Throws KCException when the members are missing or invalid. With a fallbackValidity
    // above 0 a missing expiresKey member is no failure: the token is then valid that long.
    KCToken(const QJsonObject &json, const QString &tokenKey, const QString &expiresKey,
            QObject *parent, int fallbackValidity = 0);

    QString token() const { return _token; }
    QDateTime expiry() const { return _expiry; }
    int validity() const { return _validity; }

    bool expiresWithin(int secs) const;
    qint64 secondsLeft() const;
    qint64 age() const;

private:
    qint64 msLeft() const;

    QString _token;
    int _validity = 0;
    QDateTime _expiry;
    QElapsedTimer _clock;
    // A shortened lifetime counts for the tokens alive while it is shortened: what was taken
    // off before this token was issued is given back to it.
    qint64 _shortenedBeforeIssue = 0;
};
