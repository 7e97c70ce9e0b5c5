#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Pictures a portal could name as a QR code to harm the terminal, each a few kilobytes: every
// one names a small size where a reader looks first and makes a decoder do something else.
namespace HostileImages {

QByteArray encoded(const QImage &image, const char *format);
// A white picture of width×height pixels in colour: it compresses to a thousandth, and decoded it
// takes four bytes a pixel.
QByteArray png(int width, int height);
// A GIF of one white pixel: Qt reads GIF but does not write it.
QByteArray gif();
// A PNG whose header names side×side pixels and which carries only a few bytes of them.
QByteArray pngClaiming(int side);
// An icon file, or a cursor file, whose one entry says 16×16 and holds a PNG of side×side.
QByteArray iconHolding(int side, bool cursor = false);
// An SVG of 16×16 that draws an inline PNG of side×side.
QByteArray svgWithInlinePng(int side);
// An SVG of 16×16 that draws the picture at path.
QByteArray svgLinking(const QString &path);

} // namespace HostileImages
