#include "registration/portalqrimageresponse.h"

#include "net/xnetworkaccessmanager.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkRequest>
#include <QTimer>

namespace {

const QByteArray PngSignature("\x89PNG\r\n\x1a\n", 8);

} // namespace

PortalQrImageResponse::PortalQrImageResponse(const QUrl &url, const QSize &requestedSize)
    : _manager(new XNetworkAccessManager(this)), _url(url), _requestedSize(requestedSize)
{
    _request = BoundedRequest::get(_manager, QNetworkRequest(url), {DeadlineMs, MaxBytes}, this);
    connect(_request, &BoundedRequest::finished, this, &PortalQrImageResponse::onFinished);
}

// The engine connects to finished() only once it has the response, hence the queued end.
PortalQrImageResponse *PortalQrImageResponse::refuse(const QString &why)
{
    auto *response = new PortalQrImageResponse;
    QTimer::singleShot(0, response, [response, why] { response->fail(why); });
    return response;
}

QQuickTextureFactory *PortalQrImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

// The aborted request still ends in onFinished, and with it the response, as the engine expects.
void PortalQrImageResponse::cancel()
{
    if (_request)
        _request->abort();
}

void PortalQrImageResponse::onFinished()
{
    if (!_request->succeeded()) {
        fail(QStringLiteral("QR code not loaded from %1: %2")
                 .arg(BoundedRequest::shown(_url), _request->errorText()));
        return;
    }
    decode(_request->body());
}

// Only the PNG reader ever sees the bytes: the format is taken from the signature, never
// guessed from the content or the name. The size comes from the header alone; a picture beyond
// it is never decoded, since its pixels alone could take gigabytes, and a picture that decodes
// to another size than its header named is not the one that was checked.
void PortalQrImageResponse::decode(const QByteArray &bytes)
{
    if (!bytes.startsWith(PngSignature)) {
        fail(QStringLiteral("QR code from %1 refused: not a PNG image")
                 .arg(BoundedRequest::shown(_url)));
        return;
    }
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxSide || size.height() > MaxSide) {
        refuseSize(QStringLiteral("QR code from %1 refused: %2×%3 pixels"), size);
        return;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        fail(QStringLiteral("QR code from %1 not readable: %2")
                 .arg(BoundedRequest::shown(_url), reader.errorString()));
        return;
    }
    if (image.size() != size) {
        refuseSize(QStringLiteral("QR code from %1 refused: %2×%3 pixels decoded"), image.size());
        return;
    }
    _image = fitted(image);
    emit finished();
}

// Scaled down, keeping its shape, to fit the size asked for; never scaled up, which the view
// does without blurring the modules.
QImage PortalQrImageResponse::fitted(const QImage &image) const
{
    const int width = _requestedSize.width() > 0 ? _requestedSize.width() : image.width();
    const int height = _requestedSize.height() > 0 ? _requestedSize.height() : image.height();
    if (image.width() <= width && image.height() <= height)
        return image;
    return image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void PortalQrImageResponse::refuseSize(const QString &why, const QSize &size)
{
    fail(why.arg(BoundedRequest::shown(_url)).arg(size.width()).arg(size.height()));
}

void PortalQrImageResponse::fail(const QString &why)
{
    _error = why;
    qWarning().noquote() << why;
    emit finished();
}
