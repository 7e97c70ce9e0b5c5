#pragma once

#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

// "image://portalqr/<Base64 of the image URL>": the QR code the portal names for a free
// transponder, no larger than the requested size. It is loaded only from where the portal itself
// is, over TLS, or from this machine (permits()), and only as a PNG; anything else ends with an
// error, which the page shows as a failed request.
//
// Thread safety: the engine calls requestImageResponse from its image loading thread; the
// provider keeps no state, and the settings' getters it reads are safe from any thread.
class PortalQrImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id,
                                              const QSize &requestedSize) override;

    // Whether a QR code may be loaded from image for a portal at portal: https from the portal's
    // host, or http or https from this machine.
    static bool permits(const QUrl &image, const QUrl &portal);
};
