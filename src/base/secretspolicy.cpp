/*
 * Decides whether a credential may go to a URL, and puts refusals into words. mayAttach() and
 * withheld() both rest on allows(), so requests and the health status follow one rule. Addresses
 * pass through originOf() before they reach a message, which keeps paths, queries and user
 * information out of it. The set in firstRefusal() is the only state kept here.
 */
#include "base/secretspolicy.h"

#include "base/boundedrequest.h"
#include "base/config.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

using Credential = SecretsPolicy::Credential;

QString nameOf(Credential credential)
{
    return credential == Credential::BearerToken ? QStringLiteral("bearer token")
                                                 : QStringLiteral("client secret");
}

// Scheme, host and port: the query of a presence status request names a transponder.
QString originOf(const QUrl &url)
{
    return BoundedRequest::shown(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                              QUrl::RemoveFragment | QUrl::RemoveUserInfo));
}

// A credential and an origin for each refusal logged so far. Only the local settings can name an
// origin that is refused (the portal's URLs pass the same policy before they are stored), so the
// set stays as small as the settings file.
bool firstRefusal(Credential credential, const QUrl &url)
{
    static QMutex lock;
    static QSet<QString> logged;
    // The credential is part of the key, so a bearer token and a client secret refused at the same
    // origin are logged once each, while two paths of one origin share an entry.
    const QString key = nameOf(credential) + QLatin1Char(' ') + originOf(url);
    // One lock spans the look-up and the insertion; otherwise two threads could both find the key
    // missing and log the same refusal.
    QMutexLocker locker(&lock);
    if (logged.contains(key))
        return false;
    logged.insert(key);
    return true;
}

void addIfWithheld(QStringList &lines, Credential credential, const QString &setting,
                   const QUrl &url)
{
    if (SecretsPolicy::allows(url))
        return;
    lines << QStringLiteral("%1 withheld from %2 \"%3\": neither https nor this machine")
                 .arg(nameOf(credential), setting, originOf(url));
}

} // namespace

bool SecretsPolicy::allows(const QUrl &url)
{
    if (BoundedRequest::protectsSecrets(url))
        return true;
    // The setting opens plain http only: any other scheme, or a URL without a host, stays refused
    // whatever it says.
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty() &&
           Config::instance()->credentialsOverPlainHttp();
}

bool SecretsPolicy::mayAttach(Credential credential, const QUrl &url)
{
    if (allows(url))
        return true;
    // Only the logging depends on this test; the answer is false for a repeated refusal too.
    if (!firstRefusal(credential, url))
        return false;
    const QString consequence = credential == Credential::BearerToken
                                    ? QStringLiteral("requests there go without it")
                                    : QStringLiteral("no token is requested there");
    qWarning().noquote() << QStringLiteral("Credentials withheld: %1; %2. "
                                           "credentialsOverPlainHttp=true allows plain http on a "
                                           "closed network.")
                                .arg(refusal(credential, url), consequence);
    return false;
}

QString SecretsPolicy::refusal(Credential credential, const QUrl &url)
{
    return QStringLiteral("the %1 is not sent to \"%2\", which is neither https nor this machine")
        .arg(nameOf(credential), originOf(url));
}

// Asks allows() rather than mayAttach(), so that reading the status neither logs a refusal nor
// marks one as logged.
QStringList SecretsPolicy::withheld()
{
    const Config *config = Config::instance();
    QStringList lines;
    // KCSettings holds the address as text, so it is parsed here first.
    addIfWithheld(lines, Credential::ClientSecret, QStringLiteral("Keycloak/url"),
                  QUrl(config->kcSettings().url, QUrl::TolerantMode));
    addIfWithheld(lines, Credential::BearerToken, QStringLiteral("portixUrl"), config->portixUrl());
    // With the mode disabled, its URL is left out of the report.
    if (config->adsumMode() != Config::AdsumDisabled)
        addIfWithheld(lines, Credential::BearerToken, QStringLiteral("adsumLogUrl"),
                      config->adsumLogUrl());
    return lines;
}
