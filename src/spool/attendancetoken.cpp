/*
 * Builds the signed value that goes with an attendance request. header() takes the current time
 * and a fresh nonce, lets make() sign them with the body and encodes the result. decodeKey()
 * reports a bad key through ok and does not throw.
 */
#include "spool/attendancetoken.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

#include <iterator>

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
    const auto result =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    *ok = result.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
          result.decoded.size() == KeySize;
    return result.decoded;
}

QByteArray AttendanceToken::nonce()
{
    // Every byte from the operating system's source: a generator seeded from it once per nonce
    // would carry no more entropy than its seed.
    quint32 words[NonceSize / sizeof(quint32)];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(NonceSize, Qt::Uninitialized);
    // Four words of 4 bytes fill the 16: i = 3 writes bytes 12 to 15.
    for (int i = 0; i < int(std::size(words)); ++i)
        qToLittleEndian(words[i], bytes.data() + i * int(sizeof(quint32)));
    return bytes;
}

QByteArray AttendanceToken::make(const QByteArray &key, qint64 msecsSinceEpoch,
                                 const QByteArray &body, const QByteArray &nonce)
{
    const QByteArray time = littleEndian(quint64(msecsSinceEpoch));
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
    mac.addData(time);
    mac.addData(body);
    mac.addData(nonce);
    // 8 + 16 + 32 = 56 bytes, 76 characters in Base64. The order here differs from the signed one,
    // and the body is left out, so checking the token needs the body as sent.
    return time + nonce + mac.result();
}

QByteArray AttendanceToken::header(const QByteArray &key, const QByteArray &body)
{
    return make(key, QDateTime::currentMSecsSinceEpoch(), body, nonce()).toBase64();
}
