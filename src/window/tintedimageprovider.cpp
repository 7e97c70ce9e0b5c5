#include "window/tintedimageprovider.h"

#include <QColor>
#include <QDebug>
#include <QImageReader>
#include <QPainter>

TintedImageProvider::TintedImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage TintedImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const int slash = id.indexOf(QLatin1Char('/'));
    const QColor colour(QLatin1Char('#') + id.left(slash));
    QImageReader reader(QStringLiteral(":/") + id.mid(slash + 1));
    // Vector pictures are drawn at the size asked for, not scaled from a small default.
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        reader.setScaledSize(requestedSize);
    QImage image = reader.read();
    if (slash < 0 || !colour.isValid() || image.isNull()) {
        qWarning() << "Cannot tint image" << id << reader.errorString();
        return QImage();
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    if (size)
        *size = image.size();
    return image;
}
