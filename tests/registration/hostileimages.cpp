/*
 * Builds picture files in memory, partly with Qt's own writers and partly byte by byte. The output
 * of png is the payload that the icon and the inline SVG wrap in a container naming 16×16, while
 * pngClaiming puts its chunks together by hand, because Qt writes only headers that match the
 * pixels.
 */
#include "hostileimages.h"

#include <QBuffer>
#include <QtEndian>

namespace {

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The checksum covers the type and the data but not the length, which is put in front
    // afterwards.
    QByteArray crcInput = type + data;
    quint32 crc = 0xffffffffu;
    for (const char byte : crcInput) {
        crc ^= quint8(byte);
        // The bracket is all ones when the lowest bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    QByteArray chunk(4, '\0');
    // Counts the data alone: 13 for the header chunk, not 17.
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += crcInput;
    QByteArray tail(4, '\0');
    qToBigEndian(crc, tail.data());
    return chunk + tail;
}

QByteArray littleEndian16(int value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(quint16(value), bytes.data());
    return bytes;
}

QByteArray littleEndian32(int value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(quint32(value), bytes.data());
    return bytes;
}

QByteArray svgDrawing(const QByteArray &href)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
           " width=\"16\" height=\"16\"><image x=\"0\" y=\"0\" width=\"16\" height=\"16\""
           " xlink:href=\"" +
           href + "\"/></svg>";
}

} // namespace

namespace HostileImages {

QByteArray encoded(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return encoded(image, "PNG");
}

QByteArray gif()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
}

QByteArray pngClaiming(int side)
{
    QByteArray header(13, '\0');
    qToBigEndian(quint32(side), header.data());
    qToBigEndian(quint32(side), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // qCompress puts four length bytes before the zlib stream, and PNG wants the bare stream. For
    // a side of 40000 one row needs 160001 bytes, so these 4096 do not fill even the first.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(QByteArray(4096, '\0')).mid(4)) + pngChunk("IEND", {});
}

// The directory (reserved, type, one entry) and the entry (16×16, no palette, reserved, planes
// or the cursor's hot spot, bits per pixel or the hot spot, size, offset), then the picture.
QByteArray iconHolding(int side, bool cursor)
{
    const QByteArray picture = png(side, side);
    // Also the picture's offset: it starts at byte 22, right behind the single entry.
    const int directorySize = 6 + 16;
    return littleEndian16(0) + littleEndian16(cursor ? 2 : 1) + littleEndian16(1) +
           QByteArray("\x10\x10\x00\x00", 4) + littleEndian16(1) + littleEndian16(32) +
           littleEndian32(picture.size()) + littleEndian32(directorySize) + picture;
}

QByteArray svgWithInlinePng(int side)
{
    return svgDrawing("data:image/png;base64," + png(side, side).toBase64());
}

QByteArray svgLinking(const QString &path)
{
    return svgDrawing(path.toUtf8());
}

} // namespace HostileImages
