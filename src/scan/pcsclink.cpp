#include "scan/pcsclink.h"

#include <winscard.h>

namespace {

// The PC/SC "Get Data" command for the card's identifier, with the full length expected.
const BYTE GetIdentifier[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
const DWORD StatusWordSize = 2;
const DWORD ResponseSize = 258;

} // namespace

PcscLink::~PcscLink()
{
    release();
}

long PcscLink::establish()
{
    SCARDCONTEXT context = 0;
    const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result == SCARD_S_SUCCESS)
        _context = long(context);
    _lastState = SCARD_STATE_UNAWARE;
    return result;
}

void PcscLink::release()
{
    const long context = _context.exchange(0);
    if (context != 0)
        SCardReleaseContext(SCARDCONTEXT(context));
}

long PcscLink::listReaders(QStringList &names)
{
    names.clear();
    DWORD size = SCARD_AUTOALLOCATE;
    LPSTR list = nullptr;
    const LONG result =
        SCardListReaders(SCARDCONTEXT(long(_context)), nullptr, LPSTR(&list), &size);
    if (result != SCARD_S_SUCCESS)
        return result == SCARD_E_NO_READERS_AVAILABLE ? SCARD_S_SUCCESS : result;
    // The list is a run of names, each ended by a zero byte, ended by one more.
    for (const char *name = list; *name; name += qstrlen(name) + 1)
        names.append(QString::fromUtf8(name));
    SCardFreeMemory(SCARDCONTEXT(long(_context)), list);
    return result;
}

long PcscLink::waitForChange(const QString &reader, int timeoutMs, Card &card)
{
    const QByteArray name = reader.toUtf8();
    SCARD_READERSTATE state{};
    state.szReader = name.constData();
    state.dwCurrentState = _lastState;
    const LONG result =
        SCardGetStatusChange(SCARDCONTEXT(long(_context)), DWORD(timeoutMs), &state, 1);
    if (result != SCARD_S_SUCCESS)
        return result;
    _lastState = state.dwEventState & ~DWORD(SCARD_STATE_CHANGED);
    if (_lastState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE))
        card = Card::Gone;
    else if (_lastState & SCARD_STATE_PRESENT)
        card = Card::Present;
    else
        card = Card::Absent;
    return result;
}

PcscLink::Identifier PcscLink::readIdentifier(const QString &reader)
{
    Identifier id;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    id.result =
        SCardConnect(SCARDCONTEXT(long(_context)), reader.toUtf8().constData(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (id.result != SCARD_S_SUCCESS)
        return id;
    const SCARD_IO_REQUEST *pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    BYTE response[ResponseSize];
    DWORD length = sizeof response;
    id.result =
        SCardTransmit(card, pci, GetIdentifier, sizeof GetIdentifier, nullptr, response, &length);
    if (id.result == SCARD_S_SUCCESS && length >= StatusWordSize) {
        id.status = (response[length - 2] << 8) | response[length - 1];
        id.bytes =
            QByteArray(reinterpret_cast<const char *>(response), int(length - StatusWordSize));
    } else if (id.result == SCARD_S_SUCCESS) {
        id.result = SCARD_F_COMM_ERROR;
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return id;
}

void PcscLink::cancel()
{
    const long context = _context;
    if (context != 0)
        SCardCancel(SCARDCONTEXT(context));
}

QString PcscLink::errorText(long result)
{
    return QString::fromUtf8(pcsc_stringify_error(LONG(result)));
}

bool PcscLink::isTimeout(long result)
{
    return result == SCARD_E_TIMEOUT;
}
