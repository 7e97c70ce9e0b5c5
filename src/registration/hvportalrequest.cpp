/*
 * Sends one HTTP request at a time and reports its end as a record of status, statusText and data,
 * through loaded or failed. send() first drops a request still under way, then either refuses the
 * new one or starts it, and onFinished() turns the result into the record. _request stands for the
 * running request: send() sets it, cancel() and onFinished() clear it before they emit
 * runningChanged. A cancelled request emits neither loaded nor failed.
 */
#include "registration/hvportalrequest.h"

#include "base/secretspolicy.h"
#include "net/xnetworkaccessmanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>

HVPortalRequest::HVPortalRequest(QObject *parent) : QObject(parent) {}

void HVPortalRequest::setAccessToken(const QString &token)
{
    // A new token counts from the next send(); a request under way keeps the header it was given.
    if (token == _accessToken)
        return;
    _accessToken = token;
    emit accessTokenChanged();
}

// The views' own manager, as the page's requests always used; one of its own outside an engine.
QNetworkAccessManager *HVPortalRequest::manager()
{
    if (QQmlEngine *engine = qmlEngine(this)) {
        if (QNetworkAccessManager *shared = engine->networkAccessManager())
            return shared;
    }
    // Made on first need and reused by later requests; as a child it is destroyed with this
    // object.
    if (!_ownManager)
        _ownManager = new XNetworkAccessManager(this);
    return _ownManager;
}

void HVPortalRequest::send(const QString &method, const QUrl &url, const QString &body,
                           int timeoutMs)
{
    cancel();
    _method = method;
    // Checked before a request is built, so nothing at all reaches the network when it is refused.
    if (carriesLogin(method, body) && !BoundedRequest::protectsSecrets(url)) {
        refuseInClearText(url);
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Where the policy forbids the token, the request still goes out, only without this header.
    if (SecretsPolicy::mayAttach(SecretsPolicy::Credential::BearerToken, url))
        request.setRawHeader("Authorization", "Bearer " + _accessToken.toUtf8());
    // QLocale separates language and country with an underscore, the header with a hyphen: "de_DE"
    // is sent as "de-DE".
    request.setRawHeader("Accept-Language",
                         QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1());
    // A timeout of zero or less selects the default deadline.
    const BoundedRequest::Limits limits{timeoutMs > 0 ? timeoutMs : DeadlineMs, MaxBytes};
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    // The comparison is exact: any other method string is sent as a GET, and its body is not
    // passed on.
    if (method == QLatin1String("POST"))
        _request = BoundedRequest::post(manager(), request, body.toUtf8(), limits, this);
    else
        _request = BoundedRequest::get(manager(), request, limits, this);
    connect(_request, &BoundedRequest::finished, this, &HVPortalRequest::onFinished);
    emit runningChanged();
}

// A registration carries the person's user name and password: never in clear text to another
// host, whatever the closed-network setting allows for the terminal's own credentials.
bool HVPortalRequest::carriesLogin(const QString &method, const QString &body)
{
    return method == QLatin1String("POST") && !body.isEmpty();
}

void HVPortalRequest::refuseInClearText(const QUrl &url)
{
    qCritical().noquote() << "Request refused:" << _method << BoundedRequest::shown(url)
                          << "is neither https nor this machine, and the login is not sent there "
                             "in clear text";
    // The record has the same shape as in onFinished(), with status 0, so a handler needs no
    // special case. It is emitted before send() returns.
    emit failed(QJsonObject{{QStringLiteral("status"), 0},
                            {QStringLiteral("statusText"), QString()},
                            {QStringLiteral("data"), QJsonValue::Null}});
}

void HVPortalRequest::cancel()
{
    if (!_request)
        return;
    // Disconnected first, because aborting may emit finished, and onFinished() would then report
    // the cancelled request as failed.
    _request->disconnect(this);
    _request->abort();
    _request->deleteLater();
    _request = nullptr;
    emit runningChanged();
}

void HVPortalRequest::onFinished()
{
    // _request is cleared before any signal, since a handler may call send() at once and the new
    // request must not be mistaken for this one. The old object stays readable until control
    // returns to the event loop.
    BoundedRequest *request = _request;
    _request = nullptr;
    request->deleteLater();
    const QNetworkReply *reply = request->reply();
    QJsonObject record{
        {QStringLiteral("status"), request->httpStatus()},
        {QStringLiteral("statusText"),
         reply ? reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()
               : QString()},
        {QStringLiteral("data"), parsed(request->body())}};
    emit runningChanged();
    if (request->succeeded()) {
        emit loaded(record);
        return;
    }
    // Logged before failed is emitted: a handler that sends again would replace _method.
    logFailure(*request);
    emit failed(record);
}

// The body is never logged whole: it may be large, and the log keeps at most an excerpt.
QJsonValue HVPortalRequest::parsed(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty body is a parse error too and gives null, so data can be null even in a loaded
    // record.
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << QStringLiteral("Failed to parse reponse: ") +
                                    QString::fromUtf8(BoundedRequest::excerpt(body));
        return QJsonValue::Null;
    }
    if (document.isArray())
        return document.array();
    return document.object();
}

void HVPortalRequest::logFailure(const BoundedRequest &request) const
{
    const QString url = BoundedRequest::shown(request.url());
    if (request.outcome() == BoundedRequest::Outcome::DeadlineExceeded)
        qCritical().noquote() << "Request timed out:" << _method << url;
    else
        qCritical().noquote() << "Request error" << _method << url << request.httpStatus()
                              << request.errorText();
}
