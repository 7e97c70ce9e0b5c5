#pragma once

#include <QString>

// The client settings of the Keycloak client-credentials grant, read together so that the
// configuration worker sees one consistent set.
struct KCSettings
{
    QString url;
    QString clientId;
    QString clientSecret;
};
