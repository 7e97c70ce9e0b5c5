#include "net/kcclientcredentials.h"

#include "base/boundedrequest.h"
#include "base/secretspolicy.h"
#include "base/timeouts.h"
#include "net/kcexception.h"
#include "net/kctoken.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QReadLocker>
#include <QThread>
#include <QUrl>
#include <QWriteLocker>

#include <memory>

namespace {

const int grantRetryMs = 60000;
const int maxGrantRetryMs = 600000;
// A token with less time left is treated as absent, so that it does not expire on its way to the
// service.
const int minTokenLeftSecs = 10;
const int requestDeadlineMs = 30000;
const qint64 rejectionGrantSpacingMs = 60000;
const qint64 maxAnswerBytes = BoundedRequest::MiB;
// The OAuth error texts of a refused token request are cut to these lengths, so that a server
// cannot flood the log through them.
const int maxErrorCodeChars = 64;
const int maxErrorDescriptionChars = 300;

QString boundedLine(const QString &text, int maxChars)
{
    // simplified() turns line breaks into spaces, which keeps the text on one log line. With a
    // limit of 64, a text of 70 characters becomes 63 and an ellipsis.
    const QString line = text.simplified();
    return line.size() <= maxChars ? line : line.left(maxChars - 1) + QChar(0x2026);
}

} // namespace

KCClientCredentials::KCClientCredentials(KCSettings settings, QNetworkAccessManager *manager,
                                         QObject *parent)
    : BearerCredentials(parent)
    , _refreshTimer(new QTimer(this))
    , _tickMs(grantRetryMs)
    , _grantBackoff(grantRetryMs, maxGrantRetryMs)
    , _settings(std::move(settings))
    , _manager(manager)
{
    qDebug() << "KC: token endpoint" << BoundedRequest::shown(QUrl(_settings.url)) << "client id"
             << _settings.clientId;
    _refreshTimer->setSingleShot(true);
    connect(_refreshTimer, &QTimer::timeout, this, &KCClientCredentials::onRefreshTick);
}

KCClientCredentials::~KCClientCredentials() = default;

// Empty when there is no token or it is about to expire; authorize() relies on that.
QString KCClientCredentials::accessToken() const
{
    QReadLocker locker(&_lock);
    if (_accessToken && !_accessToken->expiresWithin(minTokenLeftSecs))
        return _accessToken->token();
    return QString();
}

QDateTime KCClientCredentials::accessTokenExpiry() const
{
    QReadLocker locker(&_lock);
    return _accessToken ? _accessToken->expiry() : QDateTime();
}

// Every request that carries the token is authorised here, so no caller can send it in clear text.
bool KCClientCredentials::authorize(QNetworkRequest &request) const
{
    const QString token = accessToken();
    if (token.isEmpty() ||
        !SecretsPolicy::mayAttach(SecretsPolicy::Credential::BearerToken, request.url()))
        return false;
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(token).toLocal8Bit());
    return true;
}

// True means that a grant was asked for, not that a new token is there.
bool KCClientCredentials::renewRejected()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    qint64 last = _lastRejectionGrant;
    do {
        // The smallest value is tested first because subtracting it would overflow. After a grant
        // at 0 ms, a refusal at 59999 ms returns false and one at 60000 ms goes through.
        if (last > std::numeric_limits<qint64>::min() && now - last < rejectionGrantSpacingMs)
            return false;
    } while (!_lastRejectionGrant.compare_exchange_weak(last, now));
    qWarning("KC: the access token was refused. Calling grant().");
    grant();
    return true;
}

// A tenth of 90 % of the validity, kept between 24 s and 600 s. A validity of 300 s gives 270,
// then 27 s; 60 s gives 54, then 5, raised to 24 s.
int KCClientCredentials::timerIntervalFor(int validity)
{
    const int w = int(validity * 0.9);
    return 1000 * qMin(qMax(w / 10, 24), 600);
}

// Due once half the access token's validity is used up, or the refresh token has reached half of
// its own. With validities of 300 and 1800 s, 160 s left is not due and 150 s left is.
bool KCClientCredentials::refreshDue(qint64 secondsLeft, int validity, qint64 age,
                                     int refreshValidity)
{
    // Without a refresh token there is nothing whose age matters: only the access token counts.
    const bool refreshTokenYoung = refreshValidity == 0 || age < refreshValidity / 2;
    return !(secondsLeft > validity / 2 && refreshTokenYoung);
}

void KCClientCredentials::grant()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "grant", Qt::QueuedConnection);
        return;
    }
    if (_currentReply) {
        qWarning("KC/grant: request in progress.");
        return;
    }
    if (BoundedRequest *reply = post("grant_type=client_credentials"))
        connect(reply, &BoundedRequest::finished, this, &KCClientCredentials::onGrantReplyFinished);
}

void KCClientCredentials::refresh()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "refresh", Qt::QueuedConnection);
        return;
    }
    if (_currentReply) {
        qWarning("KC/refresh: request in progress.");
        return;
    }
    if (!needsRefresh())
        return;
    if (_refreshToken && !_refreshToken->expiresWithin(minTokenLeftSecs)) {
        if (BoundedRequest *reply = post("grant_type=refresh_token&refresh_token=" +
                                         QUrl::toPercentEncoding(_refreshToken->token())))
            connect(reply, &BoundedRequest::finished, this,
                    &KCClientCredentials::onRefreshReplyFinished);
        return;
    }
    // A server that issues no refresh token makes a new grant the normal way to renew.
    if (_accessToken && !_refreshToken)
        qDebug("KC: no refresh token was issued. Calling grant().");
    else
        qWarning("KC: refresh token is unavailable or has expired. Calling grant().");
    grant();
}

void KCClientCredentials::onGrantReplyFinished()
{
    const qint64 retryAfter = _currentReply ? _currentReply->retryAfterMs() : -1;
    if (processReply())
        return;
    // Terminals that lost the token endpoint together spread their retries over the whole
    // back-off step instead of returning at once.
    _grantBackoff.failed();
    const qint64 step = _grantBackoff.stepMs();
    qWarning().noquote() << QStringLiteral("Grant failed, retrying within %1s.").arg(step / 1000);
    int wait = int(Backoff::upTo(Timeouts::length(Timeout::TokenRefreshTick, step)));
    // An endpoint that names a time to come back (Retry-After) is not asked before it.
    if (retryAfter >= 0)
        wait = qMax(wait, int(Timeouts::length(Timeout::TokenRefreshTick, retryAfter)));
    armRefreshTimer(wait);
    emit backoffChanged(_grantBackoff.failures(), wait);
}

void KCClientCredentials::onRefreshReplyFinished()
{
    if (processReply())
        return;
    qWarning("Refresh failed, calling grant().");
    // processReply() has already cleared _currentReply, otherwise this grant would be refused as a
    // second request.
    grant();
}

// The request carries the client's credentials, so it never follows a redirect, and it is not
// made at all where they would travel in clear text: a token request without them is refused by
// every server. The endpoint is fixed for the client's life, so there is no retry; the failure
// names the reason for the health status. Null when nothing was sent.
BoundedRequest *KCClientCredentials::post(const QByteArray &body)
{
    const QUrl url(_settings.url, QUrl::TolerantMode);
    if (!SecretsPolicy::mayAttach(SecretsPolicy::Credential::ClientSecret, url)) {
        emit tokenRequestFailed(
            SecretsPolicy::refusal(SecretsPolicy::Credential::ClientSecret, url));
        return nullptr;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    const QByteArray credentials =
        _settings.clientId.toLocal8Bit() + ':' + _settings.clientSecret.toLocal8Bit();
    request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    BoundedRequest *reply = BoundedRequest::post(
        _manager, request, body,
        {Timeouts::length(Timeout::TokenRequest, requestDeadlineMs), maxAnswerBytes}, this);
    _currentReply = reply;
    return reply;
}

bool KCClientCredentials::processReply()
{
    BoundedRequest *reply = _currentReply;
    // The request is over once its reply is in hand, whatever the outcome, so the next grant or
    // refresh is not refused while the finished reply waits for its deletion.
    _currentReply = nullptr;
    if (!reply) {
        qWarning("No current reply.");
        return false;
    }
    reply->deleteLater();
    try {
        if (!reply->succeeded())
            throw KCException(QStringLiteral("Network or HTTP error: %1").arg(reply->errorText()) +
                              oauthError(reply));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply->body(), &parseError);
        if (document.isNull())
            throw KCException(
                QStringLiteral("Failed to read JSON: %1").arg(parseError.errorString()));
        if (document.isEmpty())
            throw KCException(QStringLiteral("JSON is empty."));
        if (!document.isObject())
            throw KCException(QStringLiteral("Response is not an object."));
        const QJsonObject json = document.object();
        std::unique_ptr<KCToken> access(
            new KCToken(json, QStringLiteral("access_token"), QStringLiteral("expires_in"), this));
        // A refresh token without a stated validity (the plain OAuth 2.0 reply; the validity
        // is a Keycloak extension) is taken to last as long as the access token: it is used
        // until then, and a refused refresh falls back to a grant.
        KCToken *refresh = nullptr;
        if (json.contains(QLatin1String("refresh_token")))
            refresh = new KCToken(json, QStringLiteral("refresh_token"),
                                  QStringLiteral("refresh_expires_in"), this, access->validity());
        const bool firstToken = !_accessToken;
        const int validity = access->validity();
        const QString token = access->token();
        installTokens(access.release(), refresh);
        if (_grantBackoff.failures() > 0) {
            _grantBackoff.succeeded();
            emit backoffChanged(0, 0);
        }
        const int interval = timerIntervalFor(validity);
        startRefreshTimer(interval);
        qDebug().noquote() << QStringLiteral(
                                  "Access token aquired. Validity: %1; Timer interval: %2")
                                  .arg(validity)
                                  .arg(interval);
        if (firstToken)
            emit accessTokenAvailable();
        emit accessTokenChanged(token);
        return true;
    } catch (const std::exception &e) {
        qCritical() << "KC: failed to process reply:" << e.what();
        emit tokenRequestFailed(QString::fromUtf8(e.what()));
        return false;
    }
}

// The error an OAuth 2.0 token endpoint names in its error answer, as "; OAuth error "code":
// description", or the empty string when the body names none. Qt's error text only says that
// the host wants authentication; the code says whether the secret, the client or the grant is
// wrong.
QString KCClientCredentials::oauthError(const BoundedRequest *reply)
{
    // A body that is not JSON gives an empty object, so the check for the code fails and nothing
    // is added.
    const QJsonObject json = QJsonDocument::fromJson(reply->body()).object();
    const QJsonValue code = json.value(QLatin1String("error"));
    if (!code.isString())
        return QString();
    QString text =
        QStringLiteral("; OAuth error \"%1\"").arg(boundedLine(code.toString(), maxErrorCodeChars));
    const QJsonValue description = json.value(QLatin1String("error_description"));
    if (description.isString() && !description.toString().trimmed().isEmpty())
        text +=
            QStringLiteral(": ") + boundedLine(description.toString(), maxErrorDescriptionChars);
    return text;
}

void KCClientCredentials::installTokens(KCToken *access, KCToken *refresh)
{
    // Both are replaced under one lock, so readers see a matching pair. A null refresh token also
    // discards the old one, and the next renewal is a grant.
    QWriteLocker locker(&_lock);
    if (_accessToken)
        _accessToken->deleteLater();
    if (_refreshToken)
        _refreshToken->deleteLater();
    _accessToken = access;
    _refreshToken = refresh;
}

// While grants fail, the end of each grant arms the timer for the next try; a tick that starts
// none (the tokens still do) goes back to the regular ticks.
void KCClientCredentials::onRefreshTick()
{
    const bool retrying = _grantBackoff.failures() > 0;
    if (!retrying)
        startRefreshTimer(_tickMs);
    refresh();
    if (retrying && !_currentReply)
        startRefreshTimer(_tickMs);
}

// The shortening of a test applies to the mean, so a test sees the interval the tick is drawn
// around.
void KCClientCredentials::startRefreshTimer(int tickMs)
{
    _tickMs = tickMs;
    armRefreshTimer(int(Backoff::jittered(Timeouts::length(Timeout::TokenRefreshTick, tickMs))));
}

void KCClientCredentials::armRefreshTimer(int ms)
{
    _refreshTimer->start(ms);
}

// Reads the tokens without the lock, which holds because refresh() calls it in the object's
// thread, where they are also replaced.
bool KCClientCredentials::needsRefresh() const
{
    if (!_accessToken)
        return true;
    return refreshDue(_accessToken->secondsLeft(), _accessToken->validity(), _accessToken->age(),
                      _refreshToken ? _refreshToken->validity() : 0);
}
