#pragma once

#include <QList>
#include <QSslError>
#include <QString>

// Says in plain words, for the people at the terminal, why a server's certificate was refused.
// Qt's own texts name the check that failed ("The host name did not match any of the valid
// hosts for this certificate"), and the reply only says "SSL handshake failed".
class SslErrorText
{
public:
    // One translated sentence per kind of refusal among errors, joined by spaces; empty for an
    // empty list.
    static QString plain(const QList<QSslError> &errors);
};
