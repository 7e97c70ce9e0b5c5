#include "registration/portalqrimageprovider.h"

#include "base/boundedrequest.h"
#include "base/config.h"
#include "registration/portalqrimageresponse.h"

#include <QHostAddress>

namespace {

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace

QQuickImageResponse *PortalQrImageProvider::requestImageResponse(const QString &id,
                                                                 const QSize &requestedSize)
{
    const QUrl url(QString::fromUtf8(QByteArray::fromBase64(id.toLatin1())), QUrl::StrictMode);
    if (!permits(url, Config::instance()->portixUrl()))
        return PortalQrImageResponse::refuse(
            QStringLiteral("QR code not loaded from %1").arg(BoundedRequest::shown(url)));
    return new PortalQrImageResponse(url, requestedSize);
}

bool PortalQrImageProvider::permits(const QUrl &image, const QUrl &portal)
{
    if (!image.isValid() || image.host().isEmpty())
        return false;
    if (image.scheme() == QLatin1String("http"))
        return isLoopback(image);
    if (image.scheme() == QLatin1String("https"))
        return isLoopback(image) || image.host() == portal.host();
    return false;
}
