#pragma once

#include <QString>
#include <QVector>

// Picks the transponder reader among the serial ports of the system. A pure function of the
// port descriptions, so that the choice can be checked without any hardware. Stateless.
class ReaderPortChooser
{
public:
    struct Port
    {
        QString name;
        QString description;
        QString manufacturer;
        quint16 vendorId = 0;
        bool hasVendorId = false;
    };

    // The USB vendor id of the reader's maker.
    static constexpr quint16 ReaderVendorId = 0x09D8;

    // The index of the chosen port, or -1. A port of the reader's maker (by vendor id, or by a
    // port name containing "elatec") is taken at once; otherwise the last port whose
    // description mentions "rfid" wins.
    static int choose(const QVector<Port> &ports);
};
