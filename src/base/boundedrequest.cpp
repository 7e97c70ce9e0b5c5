/*
 * Carries one HTTP request from sending to a single finished() signal, within one deadline and one
 * size cap. send() attaches each reply in turn; onReadyRead() takes and unpacks its body in steps,
 * and onFinished() either replaces the reply, for a redirect or a renewed token, or calls
 * settle(). A verdict reached early goes through stop(), which records the reason and aborts the
 * reply, so that it too ends in settle(). There the stop reason, the HTTP status and Qt's error
 * are weighed, in that order, into the outcome.
 */
#include "base/boundedrequest.h"

#include <QHostAddress>
#include <QVariant>

#include <utility>

namespace {

// The body is taken from the reply at most this much at a time, so the reply never buffers more.
const qint64 readStepBytes = 64 * 1024;

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b);
}

// The ports may differ, as they do in the usual step from 80 to 443.
bool isUpgrade(const QUrl &from, const QUrl &to)
{
    return from.scheme() == QLatin1String("http") && to.scheme() == QLatin1String("https") &&
           from.host() == to.host();
}

// The error Qt gives an HTTP error status, for an error answer this class has cut off, whose
// reply then reports only the abort.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // For example 418 becomes UnknownContentError and 502 UnknownServerError.
        return status < 500 ? QNetworkReply::UnknownContentError
                            : QNetworkReply::UnknownServerError;
    }
}

} // namespace

BoundedRequest *BoundedRequest::get(QNetworkAccessManager *manager, QNetworkRequest request,
                                    Limits limits, QObject *parent)
{
    return new BoundedRequest(manager, QNetworkAccessManager::GetOperation, std::move(request),
                              QByteArray(), limits, parent);
}

BoundedRequest *BoundedRequest::post(QNetworkAccessManager *manager, QNetworkRequest request,
                                     const QByteArray &body, Limits limits, QObject *parent)
{
    return new BoundedRequest(manager, QNetworkAccessManager::PostOperation, std::move(request),
                              body, limits, parent);
}

// Redirects are followed here, hop by hop, and not by Qt: Qt's own following sends a request of
// the third hop on a kept-alive connection again and again and ends with an empty answer.
BoundedRequest::BoundedRequest(QNetworkAccessManager *manager,
                               QNetworkAccessManager::Operation operation, QNetworkRequest request,
                               const QByteArray &body, Limits limits, QObject *parent)
    : QObject(parent)
    , _manager(manager)
    , _operation(operation)
    , _request(std::move(request))
    , _body(body)
    , _limits(limits)
    , _deadline(this)
    , _url(_request.url())
{
    // A redirect then ends its reply like any other answer, and followRedirect() decides about the
    // next hop.
    _request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    // Named here, the codings are left packed by Qt and unpacked in steps by this class.
    _request.setRawHeader("Accept-Encoding", "gzip, deflate");
    _request.setTransferTimeout(limits.deadlineMs);
    _deadline.setSingleShot(true);
    // While a new token is awaited the refused reply has already finished, and aborting it would
    // bring no further signal; settle() is called directly and reports the 401.
    connect(&_deadline, &QTimer::timeout, this, [this] {
        if (_awaitingToken)
            settle();
        else
            stop(Outcome::DeadlineExceeded);
    });
    // Started once and not by send(): with 30 s allowed and a 401 after 10 s, the second try has
    // 20 s left.
    _deadline.start(limits.deadlineMs);
    send(operation == QNetworkAccessManager::PostOperation ? manager->post(_request, body)
                                                           : manager->get(_request));
}

// Starts the count of bytes, the chunks and the decoder afresh for each reply. The hops, the one
// retry and the deadline belong to the whole request and carry on.
void BoundedRequest::send(QNetworkReply *reply)
{
    _reply = reply;
    _httpStatus = 0;
    _chunks.clear();
    _received = 0;
    _taken = 0;
    _decoder.reset(QByteArray());
    // The manager owned the reply until here; now it goes with this request.
    reply->setParent(this);
    reply->setReadBufferSize(qMin(readStepBytes, _limits.maxBytes + 1));
    connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedRequest::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &BoundedRequest::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &BoundedRequest::onFinished);
    // Only recorded for sslErrors(). Nothing here ignores the errors, so the connection still
    // fails.
    connect(reply, &QNetworkReply::sslErrors, this,
            [this](const QList<QSslError> &errors) { _sslErrors = errors; });
}

// Holds only what takeChunks() has not handed out yet.
QByteArray BoundedRequest::body() const
{
    QByteArray all;
    all.reserve(int(_taken));
    for (const QByteArray &chunk : _chunks)
        all += chunk;
    return all;
}

// Leaves the list empty, so each call returns just what came since the last one. The byte counts
// stay, and the cap goes on covering the whole answer.
QList<QByteArray> BoundedRequest::takeChunks()
{
    return std::exchange(_chunks, QList<QByteArray>());
}

QString BoundedRequest::errorText() const
{
    switch (_outcome) {
    case Outcome::Pending:
    case Outcome::Success:
        return QString();
    case Outcome::TooLarge:
        return QStringLiteral("the answer is larger than %1 bytes").arg(_limits.maxBytes);
    case Outcome::DeadlineExceeded:
        return QStringLiteral("no complete answer within %1 s").arg(_limits.deadlineMs / 1000.0);
    case Outcome::RedirectRefused:
        return QStringLiteral("redirect to %1 not followed").arg(shown(_refusedRedirect));
    case Outcome::HttpError: {
        // The body is quoted from the chunks still held; if the caller has taken them, the text
        // ends after the reason phrase.
        const QByteArray start = excerpt(body());
        QString text = QStringLiteral("HTTP %1 %2").arg(_httpStatus).arg(_reasonPhrase);
        if (!start.isEmpty())
            text += QStringLiteral("; answer: ") + QString::fromUtf8(start);
        return text;
    }
    case Outcome::NetworkError:
        return QStringLiteral("(%1) %2").arg(int(_networkError)).arg(_networkErrorString);
    }
    return QString();
}

// Called from outside, this sets no stop reason: the request ends as a NetworkError with Qt's
// cancellation error, or as an HttpError if such a status had already come.
void BoundedRequest::abort()
{
    if (_reply && !_reply->isFinished())
        _reply->abort();
}

// Each hop is sent with the headers of the first, Authorization included, so another host must not
// be reached this way. A step from https down to http is refused as well, since the schemes differ
// and isUpgrade() accepts the other direction only.
bool BoundedRequest::redirectAllowed(QNetworkAccessManager::Operation operation, const QUrl &from,
                                     const QUrl &to)
{
    if (operation != QNetworkAccessManager::GetOperation || !to.isValid())
        return false;
    return sameOrigin(from, to) || isUpgrade(from, to);
}

bool BoundedRequest::protectsSecrets(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString BoundedRequest::shown(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

// The text may spell the URL decoded, without its password or percent-encoded, hence the three
// forms.
QString BoundedRequest::withoutUserInfo(QString text, const QUrl &url)
{
    if (url.userInfo().isEmpty())
        return text;
    const QString clean = shown(url);
    for (const QString &form :
         {url.toString(), url.toDisplayString(), QString::fromLatin1(url.toEncoded())})
        text.replace(form, clean);
    return text;
}

QByteArray BoundedRequest::excerpt(const QByteArray &body)
{
    // Cuts by bytes, so a multi-byte character at the end may be split.
    return body.left(MaxExcerptBytes);
}

// The announced length is that of the packed answer, which the cap holds too.
void BoundedRequest::onMetaDataChanged()
{
    _httpStatus = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _decoder.reset(_reply->rawHeader("Content-Encoding"));
    // An error status must stay an HTTP error whatever its length, and the body of a redirect is
    // thrown away, so neither is judged here.
    if (isHttpError() || isRedirect())
        return;
    // 0 when no length is announced; the cap is then enforced in onReadyRead() alone.
    const qint64 announced = _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > _limits.maxBytes)
        stop(Outcome::TooLarge);
    else if (_decoder.coding() == ContentDecoder::Coding::Unknown)
        refuseUnreadable();
}

// Each step reads at most what the cap leaves of the packed answer and unpacks at most what it
// leaves of the unpacked one, so neither is ever held beyond the cap.
void BoundedRequest::onReadyRead()
{
    if (!_reply || _stopReason != Outcome::Pending)
        return;
    if (isRedirect()) {
        // Discarded uncounted, but still read: the read buffer is limited, and a full one would
        // hold up the end of the reply.
        _reply->readAll();
        return;
    }
    while (_reply->bytesAvailable() > 0) {
        // One byte beyond the cap is let in to reveal an excess. With a cap of 100 and 90
        // received, at most 11 are read: a total of 101 is too large, exactly 100 is not.
        const QByteArray packed =
            _reply->read(qMin(readStepBytes, _limits.maxBytes + 1 - _received));
        if (packed.isEmpty())
            break;
        _received += packed.size();
        const qint64 unpacked = _decoder.unpack(packed, _limits.maxBytes + 1 - _taken, _chunks);
        if (unpacked < 0) {
            refuseUnreadable();
            return;
        }
        _taken += unpacked;
        if (_taken > _limits.maxBytes || _received > _limits.maxBytes) {
            cutOff(Outcome::TooLarge);
            return;
        }
    }
}

// An error answer that is cut off stays what its status says: only the first part of it is
// kept, for the error text.
void BoundedRequest::cutOff(Outcome outcome)
{
    _httpStatus = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isHttpError()) {
        // The chunks are cut down before stop(), because the abort can run settle() and emit
        // finished() before it returns.
        const QByteArray start = excerpt(body());
        _chunks = {start};
        stop(Outcome::HttpError);
    } else {
        _chunks.clear();
        stop(outcome);
    }
}

void BoundedRequest::refuseUnreadable()
{
    // settle() puts this text in place of Qt's, which would tell only of the abort or of no error
    // at all.
    _decodingError = _decoder.errorText();
    cutOff(Outcome::NetworkError);
}

bool BoundedRequest::isRedirect() const
{
    // 304 answers a conditional request and names no target; it settles as a success.
    return _httpStatus >= 300 && _httpStatus < 400 && _httpStatus != 304;
}

// True when the reply was a redirect that is followed: a new reply has taken its place.
bool BoundedRequest::followRedirect()
{
    if (!isRedirect() || _reply->error() != QNetworkReply::NoError)
        return false;
    const QUrl target =
        _url.resolved(_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    // Counted before the comparison, so five hops are followed and the sixth is refused.
    if (++_hops > MaxRedirects || !redirectAllowed(_operation, _url, target)) {
        _refusedRedirect = target;
        return false;
    }
    // Disconnected first, so that no late signal of the old reply is taken for one of the new. It
    // is deleted later because its own finished() signal is still being handled.
    _reply->disconnect(this);
    _reply->deleteLater();
    _url = target;
    _request.setUrl(target);
    send(_manager->get(_request));
    return true;
}

void BoundedRequest::onFinished()
{
    if (_outcome != Outcome::Pending)
        return;
    // Takes what is still buffered, which may itself lead to a verdict. The reply has finished by
    // now, so stop() only records the reason and settle() follows below.
    onReadyRead();
    // A packed answer whose data end before their coding does is cut off, not complete.
    const bool answered = _reply->error() == QNetworkReply::NoError && !isRedirect();
    if (_stopReason == Outcome::Pending && answered && !_decoder.finish())
        refuseUnreadable();
    // A stop reason bars both ways of sending again, so a request past its deadline or cap gets no
    // new reply.
    if (_stopReason == Outcome::Pending && (followRedirect() || awaitNewToken()))
        return;
    settle();
}

// Has an effect only if called before the refused reply finishes. The credentials are not owned
// and may be destroyed earlier; the 401 then stands.
void BoundedRequest::renewTokenOnRejection(BearerCredentials *credentials)
{
    _credentials = credentials;
}

// A bearer token the server refuses may be one its provider has forgotten, after a restart: one
// new grant and one more try with its token. Without a new token before the deadline the refusal
// stands.
bool BoundedRequest::awaitNewToken()
{
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an Authorization header the 401 was no verdict on a token, and a new one would not
    // help.
    if (!_credentials || _retried || status != 401 || !_request.hasRawHeader("Authorization"))
        return false;
    // Set before the grant is asked for, so a request tries this once, whether or not a grant
    // starts.
    _retried = true;
    if (!_credentials->renewRejected())
        return false;
    _awaitingToken = true;
    _tokenConnection = connect(_credentials, &BearerCredentials::accessTokenChanged, this,
                               &BoundedRequest::resendAuthorized);
    // The caller hears nothing yet: finished() waits for the second answer or the deadline.
    return true;
}

void BoundedRequest::resendAuthorized()
{
    disconnect(_tokenConnection);
    // A signal queued from another thread can arrive after settle() has cleared the flag. If no
    // token can be set, the flag stays up and the deadline ends the wait with the 401.
    if (!_awaitingToken || !_credentials || !_credentials->authorize(_request))
        return;
    _awaitingToken = false;
    _reply->disconnect(this);
    _reply->deleteLater();
    // The request still holds the URL of the last hop, so the new token goes to the server that
    // refused the old one.
    send(_operation == QNetworkAccessManager::PostOperation ? _manager->post(_request, _body)
                                                            : _manager->get(_request));
}

void BoundedRequest::settle()
{
    _awaitingToken = false;
    disconnect(_tokenConnection);
    _deadline.stop();
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status)
        _httpStatus = status;
    _reasonPhrase = _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    _networkError = _reply->error();
    // The reply and this class may hold different URLs, so the text is cleared of both.
    _networkErrorString = withoutUserInfo(_reply->errorString(), _reply->url());
    _networkErrorString = withoutUserInfo(_networkErrorString, _url);
    if (_stopReason == Outcome::HttpError) {
        _networkError = errorForStatus(_httpStatus);
        _networkErrorString = QStringLiteral("HTTP %1 %2").arg(_httpStatus).arg(_reasonPhrase);
    } else if (_stopReason == Outcome::NetworkError) {
        _networkError = QNetworkReply::ProtocolFailure;
        _networkErrorString = _decodingError;
    }
    // The stop reason comes first because the abort leaves an error of its own on the reply. The
    // status comes before Qt's error because Qt sets one for error statuses too: a 404 is an
    // HttpError, with ContentNotFoundError as its networkError().
    if (_stopReason != Outcome::Pending)
        _outcome = _stopReason;
    else if (isHttpError())
        _outcome = Outcome::HttpError;
    else if (_networkError != QNetworkReply::NoError)
        _outcome = Outcome::NetworkError;
    else if (isRedirect())
        refuseUnfollowed();
    else
        _outcome = Outcome::Success;
    // Part of an answer must not pass for a whole one; only an error answer keeps what was read,
    // for errorText().
    if (_outcome != Outcome::Success && _outcome != Outcome::HttpError)
        _chunks.clear();
    // Last, so that a slot finds the outcome, the texts and the chunks in their final state.
    emit finished();
}

void BoundedRequest::refuseUnfollowed()
{
    // Usually followRedirect() has noted the target it turned down; otherwise it is worked out
    // here in the same way.
    if (_refusedRedirect.isEmpty())
        _refusedRedirect =
            _url.resolved(_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    _outcome = Outcome::RedirectRefused;
}

void BoundedRequest::stop(Outcome outcome)
{
    // The first verdict stands: a deadline that passes after TooLarge changes nothing.
    if (_stopReason != Outcome::Pending || _outcome != Outcome::Pending)
        return;
    _stopReason = outcome;
    abort();
}
