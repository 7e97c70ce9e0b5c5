/*
 * Maps each certificate error to one of a few plain sentences, translates it and joins the
 * distinct ones in the order in which they first occur.
 */
#include "net/sslerrortext.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Must equal the literal context in the QT_TRANSLATE_NOOP calls below, since translate() finds a
// text only under the context it was extracted with.
const char *const Context = "SslErrorText";

const char *sentence(QSslError::SslError error)
{
    switch (error) {
    case QSslError::HostNameMismatch:
        return QT_TRANSLATE_NOOP("SslErrorText",
                                 "The server's certificate is made out to another host name.");
    case QSslError::CertificateExpired:
        return QT_TRANSLATE_NOOP("SslErrorText", "The server's certificate has expired.");
    case QSslError::CertificateNotYetValid:
        return QT_TRANSLATE_NOOP("SslErrorText", "The server's certificate is not valid yet.");
    case QSslError::CertificateRevoked:
        return QT_TRANSLATE_NOOP("SslErrorText", "The server's certificate has been revoked.");
    // These differ only in where the chain of issuers breaks, which makes no difference to the
    // reader, so they share one sentence.
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return QT_TRANSLATE_NOOP("SslErrorText",
                                 "The server's certificate is not from a trusted authority.");
    // Catches every remaining code, so sentence() never returns null.
    default:
        return QT_TRANSLATE_NOOP("SslErrorText", "The server's identity could not be checked.");
    }
}

} // namespace

QString SslErrorText::plain(const QList<QSslError> &errors)
{
    QStringList sentences;
    for (const QSslError &error : errors) {
        // Duplicates are compared after translation: a self-signed error and an unverifiable first
        // certificate in the same list give one sentence.
        const QString text = QCoreApplication::translate(Context, sentence(error.error()));
        if (!sentences.contains(text))
            sentences << text;
    }
    return sentences.join(QLatin1Char(' '));
}
