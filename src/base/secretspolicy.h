#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Where the terminal's own credentials may travel: the bearer token, and the Keycloak client id
// and secret with the refresh token. They go where BoundedRequest::protectsSecrets() allows
// (https, or this machine) and, where the local setting credentialsOverPlainHttp says the network
// is closed, over plain http to other hosts. A request to anywhere else is sent without them,
// or not at all where nothing but the credential is asked for (the token endpoint): the terminal
// keeps running, and the service refuses what needs the credential.
//
// Thread safety: every function may be called from any thread. The settings are read through
// Config's getters; the record of the refusals already logged is guarded by a mutex.
class SecretsPolicy
{
public:
    enum class Credential { BearerToken, ClientSecret };

    static bool allows(const QUrl &url);
    // allows(url). A refusal is logged once for each credential and origin, not at every request:
    // the configuration poll alone would repeat it every five minutes.
    static bool mayAttach(Credential credential, const QUrl &url);
    // Why credential is not sent to url, in words and without user information.
    static QString refusal(Credential credential, const QUrl &url);
    // One line for each setting whose service gets no credential from this terminal, for the
    // health status; empty when every credential can go where it is needed.
    static QStringList withheld();
};
