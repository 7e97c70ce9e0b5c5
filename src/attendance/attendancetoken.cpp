/*
 * Builds the token that authenticates an attendance body: 8 bytes of time, 16 of nonce and 32 of
 * HMAC-SHA256, together 56 bytes or 76 Base64 characters. The MAC covers time, body and nonce in
 * that order, and the receiver must use the same order. Numbers are written little endian whatever
 * the host's byte order.
 */
#include "attendance/attendancetoken.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <random>

namespace {

QByteArray littleEndian(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

QByteArray AttendanceToken::decodeKey(const QString &base64, bool *ok)
{
    // With this option a stray character makes decoding fail instead of being skipped. The decoded
    // bytes are returned even when ok is false, so the caller has to look at ok.
    const auto result =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    *ok = result.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
          result.decoded.size() == KeySize;
    return result.decoded;
}

QByteArray AttendanceToken::nonce()
{
    std::random_device source;
    std::mt19937_64 generator(source());
    const quint64 first = generator();
    const quint64 second = generator();
    return littleEndian(first) + littleEndian(second);
}

QByteArray AttendanceToken::make(const QByteArray &key, qint64 msecsSinceEpoch,
                                 const QByteArray &body, const QByteArray &nonce)
{
    const QByteArray time = littleEndian(quint64(msecsSinceEpoch));
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
    mac.addData(time);
    mac.addData(body);
    mac.addData(nonce);
    return time + nonce + mac.result();
}

QByteArray AttendanceToken::header(const QByteArray &key, const QByteArray &body)
{
    return make(key, QDateTime::currentMSecsSinceEpoch(), body, nonce()).toBase64();
}
