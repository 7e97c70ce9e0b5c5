#include "scan/cardidentifier.h"

#include <algorithm>

namespace {

const int TakenBytes = 4;

} // namespace

QByteArray CardIdentifier::line(const QByteArray &bytes, bool reversed, int offset)
{
    QByteArray taken;
    if (bytes.size() == TakenBytes)
        taken = bytes;
    else if (offset >= 0 && bytes.size() > TakenBytes && offset + TakenBytes <= bytes.size())
        taken = bytes.mid(offset, TakenBytes);
    else
        return QByteArray();
    if (reversed)
        std::reverse(taken.begin(), taken.end());
    return taken.toHex().toUpper();
}
