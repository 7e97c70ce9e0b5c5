#include "registration/portalqrimageresponse.h"

#include "net/xnetworkaccessmanager.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkRequest>
#include <QTimer>

PortalQrImageResponse::PortalQrImageResponse(const QUrl &url)
    : _manager(new XNetworkAccessManager(this)), _url(url)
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

// The size comes from the header alone; a picture beyond it is never decoded, since its pixels
// alone could take gigabytes.
void PortalQrImageResponse::decode(const QByteArray &bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxSide || size.height() > MaxSide) {
        fail(QStringLiteral("QR code from %1 refused: %2×%3 pixels")
                 .arg(BoundedRequest::shown(_url))
                 .arg(size.width())
                 .arg(size.height()));
        return;
    }
    _image = reader.read();
    if (_image.isNull()) {
        fail(QStringLiteral("QR code from %1 not readable: %2")
                 .arg(BoundedRequest::shown(_url), reader.errorString()));
        return;
    }
    emit finished();
}

void PortalQrImageResponse::fail(const QString &why)
{
    _error = why;
    qWarning().noquote() << why;
    emit finished();
}
