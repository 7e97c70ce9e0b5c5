#pragma once

#include <QQuickImageProvider>

// "image://tinted/<rrggbb>/<resource path>": a picture from the resources, drawn in one colour
// wherever it is not transparent. It colours the white icons without a shader effect, which the
// software scene graph of terminals without OpenGL would not draw.
//
// Thread safety: the engine may call requestImage from its image loading thread; the provider
// keeps no state, so concurrent calls share nothing.
class TintedImageProvider : public QQuickImageProvider
{
public:
    TintedImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
