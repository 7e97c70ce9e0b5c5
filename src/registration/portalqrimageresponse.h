#pragma once

#include "base/boundedrequest.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QQuickImageResponse>
#include <QSize>
#include <QString>
#include <QUrl>

// The loading of one QR code under the request policy: at most MaxBytes, a PNG and nothing else,
// and no image larger than MaxSide on either side, which is checked from the image's header
// before anything is decoded. Other formats are refused unread: a container (icon, cursor)
// names one size in its directory and may hold a picture of any other, and an SVG draws what
// it links to, files of this machine and FIFOs included. The code is handed on no larger than
// the size asked for. A refused address (refuse()) or image ends with an errorString().
//
// Thread safety: made in the engine's image loading thread and used there only; its manager
// and request belong to that thread.
class PortalQrImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    static constexpr int DeadlineMs = 30000;
    static constexpr qint64 MaxBytes = BoundedRequest::MiB;
    // A QR code of the largest version fits with its margin many times over.
    static constexpr int MaxSide = 2048;

    // requestedSize: the largest size wanted; a side of 0 or less leaves that side free.
    PortalQrImageResponse(const QUrl &url, const QSize &requestedSize);
    // Ends at once with why as the error, without any request.
    static PortalQrImageResponse *refuse(const QString &why);

    QQuickTextureFactory *textureFactory() const override;
    QString errorString() const override { return _error; }
    void cancel() override;

private:
    PortalQrImageResponse() = default;
    void onFinished();
    void decode(const QByteArray &bytes);
    QImage fitted(const QImage &image) const;
    void fail(const QString &why);
    void refuseSize(const QString &why, const QSize &size);

    QNetworkAccessManager *_manager = nullptr;
    BoundedRequest *_request = nullptr;
    QUrl _url;
    QSize _requestedSize;
    QImage _image;
    QString _error;
};
