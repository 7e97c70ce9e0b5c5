/*
 * Encodes the message once when constructed; what() points into those bytes and message() decodes
 * them.
 */
#include "net/exception.h"

Exception::Exception(const QString &message) : _message(message.toUtf8()) {}

Exception::~Exception() = default;

const char *Exception::what() const noexcept
{
    return _message.constData();
}

QString Exception::message() const
{
    return QString::fromUtf8(_message);
}
