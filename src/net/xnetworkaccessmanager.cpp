#include "net/xnetworkaccessmanager.h"

#include "base/boundedrequest.h"
#include "base/config.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// A header value may hold no control character but the tab: a line break in it would end the
// header and start another one of the setting's choosing.
bool isHeaderValue(const QByteArray &value)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

QByteArray headerValueOrEmpty(const QString &userAgent)
{
    const QByteArray value = userAgent.toLatin1();
    if (isHeaderValue(value))
        return value;
    qWarning() << "The configured user agent contains control characters; it is not sent.";
    return QByteArray();
}

} // namespace

XNetworkAccessManager::XNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent), d(new D(this))
{}

QNetworkReply *XNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                    QIODevice *outgoingData)
{
    QNetworkRequest copy(request);
    if (!d->userAgent.isEmpty())
        copy.setRawHeader("User-Agent", d->userAgent);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, copy, outgoingData);
    connect(reply, &QNetworkReply::errorOccurred, d, &D::errorOccured);
    return reply;
}

// The configured user agent is taken at once, so that it applies from the first request and
// not only after the next change of the setting.
XNetworkAccessManager::D::D(XNetworkAccessManager *q)
    : QObject(q), q(q), userAgent(headerValueOrEmpty(Config::instance()->userAgent()))
{
    connect(Config::instance(), &Config::userAgentChanged, this, &D::setUserAgent);
    connect(q, &QNetworkAccessManager::sslErrors, this, &D::sslErrorsOccured);
}

void XNetworkAccessManager::D::errorOccured(QNetworkReply::NetworkError error)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        qCritical() << "Network error (unknown context)" << error;
        return;
    }
    // One deployment host is known to answer "not found" as part of its normal operation.
    const QString silencedHost = Config::instance()->silencedErrorHost();
    const bool notFound = reply->error() == QNetworkReply::HostNotFoundError ||
                          reply->error() == QNetworkReply::ContentNotFoundError;
    if (notFound && !silencedHost.isEmpty() &&
        reply->url().host(QUrl::FullyDecoded) == silencedHost)
        return;
    qCritical() << "Network error" << reply->error()
                << BoundedRequest::withoutUserInfo(reply->errorString(), reply->url()) << "for"
                << reply->url().adjusted(QUrl::RemoveUserInfo);
}

void XNetworkAccessManager::D::setUserAgent(QString ua)
{
    userAgent = headerValueOrEmpty(ua);
}

void XNetworkAccessManager::D::sslErrorsOccured(QNetworkReply *reply, QList<QSslError> errors)
{
    qWarning() << "SSL errors for" << reply->url().adjusted(QUrl::RemoveUserInfo);
    for (const QSslError &error : errors)
        qWarning() << error.error() << error.errorString();
}
