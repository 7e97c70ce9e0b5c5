#include "scan/pcscwatcher.h"

#include <QDebug>

namespace {

// A wait wakes the thread this often without a change; stop() does not depend on it, since it
// cancels the wait, so it bounds only what a lost cancel would cost.
const int WaitMs = 60000;
const int CancelRepeatMs = 20;

} // namespace

PcscWatcher::PcscWatcher(const QString &readerName, QObject *parent)
    : QThread(parent), _wanted(readerName)
{
    qRegisterMetaType<PcscLink::Identifier>();
}

PcscWatcher::~PcscWatcher()
{
    stop();
}

void PcscWatcher::stop()
{
    _stopping = true;
    // A cancel that comes before the wait has begun is lost, so it is repeated until the run ends.
    while (!wait(CancelRepeatMs))
        _link.cancel();
}

void PcscWatcher::run()
{
    const long result = _link.establish();
    if (result != 0) {
        fail(result);
        return;
    }
    const QString reader = findReader();
    if (!reader.isEmpty())
        watch(reader);
    _link.release();
}

QString PcscWatcher::findReader()
{
    QStringList names;
    const long result = _link.listReaders(names);
    if (result != 0) {
        fail(result);
        return QString();
    }
    for (const QString &name : names) {
        qDebug() << "PC/SC reader" << name;
        if (name.contains(_wanted, Qt::CaseInsensitive))
            return name;
    }
    if (!_stopping)
        emit noReader();
    return QString();
}

void PcscWatcher::watch(const QString &reader)
{
    PcscLink::Card card = PcscLink::Card::Absent;
    long result = _link.waitForChange(reader, 0, card);
    if (PcscLink::isTimeout(result))
        result = 0;
    if (result != 0 || card == PcscLink::Card::Gone) {
        fail(result);
        return;
    }
    emit readerFound(reader);
    bool taken = card == PcscLink::Card::Present;
    if (taken)
        qWarning() << "A card was on the PC/SC reader when it was found; it is read once lifted "
                      "and presented again.";
    while (!_stopping) {
        result = _link.waitForChange(reader, WaitMs, card);
        if (_stopping)
            return;
        if (PcscLink::isTimeout(result))
            continue;
        if (result != 0 || card == PcscLink::Card::Gone) {
            fail(result);
            return;
        }
        if (card == PcscLink::Card::Absent) {
            taken = false;
        } else if (!taken) {
            taken = true;
            emit identifierRead(_link.readIdentifier(reader));
        }
    }
}

void PcscWatcher::fail(long result)
{
    if (!_stopping)
        emit failed(result != 0 ? PcscLink::errorText(result)
                                : QStringLiteral("The reader is no longer available."));
}
