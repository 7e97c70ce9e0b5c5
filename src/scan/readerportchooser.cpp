/*
 * Scans the port list once, letting a maker's port end the search while a matching description
 * only sets a fallback.
 */
#include "scan/readerportchooser.h"

namespace {

bool isMakersPort(const ReaderPortChooser::Port &port)
{
    if (port.hasVendorId && port.vendorId == ReaderPortChooser::ReaderVendorId)
        return true;
    return port.name.toLower().contains(QLatin1String("elatec"));
}

} // namespace

int ReaderPortChooser::choose(const QVector<Port> &ports)
{
    int chosen = -1;
    for (int i = 0; i < ports.size(); ++i) {
        if (isMakersPort(ports.at(i)))
            return i;
        // There is no return here, so a maker's port later in the list can still win.
        if (ports.at(i).description.toLower().contains(QLatin1String("rfid")))
            chosen = i;
    }
    return chosen;
}
