#pragma once

#include <QByteArray>
#include <QString>

// The signature of an attendance request ("X-Kalendo-Token"): 8 bytes of sending time in
// milliseconds since the epoch (little-endian), 16 bytes of nonce and the HMAC-SHA256 with the
// token key over time, body and nonce, in this order; sent as Base64 with padding.
// Stateless and safe to call from any thread.
class AttendanceToken
{
public:
    static constexpr int KeySize = 32;
    static constexpr int NonceSize = 16;
    static constexpr int Size = 8 + NonceSize + 32;

    // The key as the settings hold it (Base64); ok tells whether it decodes to exactly KeySize
    // bytes. A bad key is still returned as far as it decodes, so that requests keep being made
    // and spooled while it is being fixed.
    static QByteArray decodeKey(const QString &base64, bool *ok);
    // NonceSize bytes from the operating system's random source.
    static QByteArray nonce();
    static QByteArray make(const QByteArray &key, qint64 msecsSinceEpoch, const QByteArray &body,
                           const QByteArray &nonce);
    // The header value for body, sent now.
    static QByteArray header(const QByteArray &key, const QByteArray &body);
};
