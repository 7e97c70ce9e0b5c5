#pragma once

#include <QByteArray>

// Turns the identifier a contactless card gives into the eight hexadecimal characters a serial
// reader sends for a transponder, so that every reader ends in the same scan. A 4-byte
// identifier is taken whole; a longer one only where four of its bytes are named by an offset.
// Stateless.
class CardIdentifier
{
public:
    // The eight upper-case hexadecimal characters, or empty if the identifier is refused.
    static QByteArray line(const QByteArray &bytes, bool reversed, int offset);
};
