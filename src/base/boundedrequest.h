#pragma once

#include "base/bearercredentials.h"
#include "base/contentdecoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

// One outside request under the terminal's request policy: a total deadline (Qt's transfer
// time-out only measures silence, so a peer trickling a byte now and then is never cut off by
// it), an answer size cap with the body taken in steps as it arrives, and redirects followed only
// for GETs to the same origin or from http to https on the same host, at most MaxRedirects hops.
// An HTTP error status is decided before any size verdict, so an error answer stays an HTTP
// error whatever its size.
//
// Answers are asked for gzip or deflate coded and unpacked here, in steps as they arrive: the cap
// counts the unpacked bytes, and holds the packed ones as well. Qt unpacks an answer only when it
// asked for the codings itself, and then all of it before the cap can count a byte: a small packed
// answer of gigabytes would exhaust the memory. An answer in a coding that was not asked for is a
// protocol failure.
//
// Thread safety: a request, its reply and its timer belong to the thread of the manager it was
// sent with; it is used there only.
class BoundedRequest : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Pending,
        Success,
        HttpError,
        NetworkError,
        TooLarge,
        DeadlineExceeded,
        RedirectRefused
    };

    struct Limits
    {
        int deadlineMs;
        qint64 maxBytes;
    };

    static constexpr qint64 MiB = 1024 * 1024;
    static constexpr int MaxRedirects = 5;
    // Error texts carry at most this much of an answer's body.
    static constexpr int MaxExcerptBytes = 1024;

    static BoundedRequest *get(QNetworkAccessManager *manager, QNetworkRequest request,
                               Limits limits, QObject *parent);
    static BoundedRequest *post(QNetworkAccessManager *manager, QNetworkRequest request,
                                const QByteArray &body, Limits limits, QObject *parent);

    Outcome outcome() const { return _outcome; }
    bool succeeded() const { return _outcome == Outcome::Success; }
    int httpStatus() const { return _httpStatus; }
    QNetworkReply::NetworkError networkError() const { return _networkError; }
    // Qt's text for networkError(), without user information.
    QString networkErrorString() const { return _networkErrorString; }
    QNetworkReply *reply() const { return _reply; }
    // The URL of the last hop.
    QUrl url() const { return _url; }
    // Bytes of the answer taken so far, unpacked.
    qint64 bytesTaken() const { return _taken; }
    // Why the server's certificate was refused, if it was.
    QList<QSslError> sslErrors() const { return _sslErrors; }
    // The wait a 503 or 429 answer asks for by Retry-After (seconds or an HTTP date), at most
    // MaxRetryAfterMs; -1 for any other answer or without a readable header.
    qint64 retryAfterMs() const;
    static qint64 retryAfterMs(const QByteArray &value, const QDateTime &now);
    static constexpr qint64 MaxRetryAfterMs = 3600 * 1000;
    // Where a redirect that was not followed pointed to; empty unless the outcome is
    // RedirectRefused.
    QUrl refusedRedirect() const { return _refusedRedirect; }

    // The answer read so far (all of it once finished with success).
    QByteArray body() const;
    QList<QByteArray> takeChunks();
    // Why the request failed, in words, without user information of any URL and with at most
    // MaxExcerptBytes of the body; empty after success.
    QString errorText() const;
    void abort();
    // A 401 to this request's bearer token starts a new grant at once (at most once a minute)
    // and the request is sent once more with the new token.
    void renewTokenOnRejection(BearerCredentials *credentials);

    static bool redirectAllowed(QNetworkAccessManager::Operation operation, const QUrl &from,
                                const QUrl &to);
    // Whether secrets may travel to the URL: https, or plain http to this machine.
    static bool protectsSecrets(const QUrl &url);
    // A URL as it may appear in a log line, on screen, in the status document or a metric.
    static QString shown(const QUrl &url);
    // An error text of the network layer with every form of the URL replaced by shown().
    static QString withoutUserInfo(QString text, const QUrl &url);
    static QByteArray excerpt(const QByteArray &body);

signals:
    void finished();

private:
    BoundedRequest(QNetworkAccessManager *manager, QNetworkAccessManager::Operation operation,
                   QNetworkRequest request, const QByteArray &body, Limits limits, QObject *parent);

    void send(QNetworkReply *reply);
    bool isRedirect() const;
    bool followRedirect();
    void onMetaDataChanged();
    void onReadyRead();
    void cutOff(Outcome outcome);
    void refuseUnreadable();
    void onFinished();
    bool awaitNewToken();
    void resendAuthorized();
    void settle();
    void refuseUnfollowed();
    void stop(Outcome outcome);
    bool isHttpError() const { return _httpStatus >= 400; }

    QPointer<QNetworkAccessManager> _manager;
    QPointer<QNetworkReply> _reply;
    QNetworkAccessManager::Operation _operation;
    QNetworkRequest _request;
    QByteArray _body;
    QPointer<BearerCredentials> _credentials;
    QMetaObject::Connection _tokenConnection;
    bool _retried = false;
    bool _awaitingToken = false;
    Limits _limits;
    QTimer _deadline;
    QUrl _url;
    QUrl _refusedRedirect;
    QByteArray _retryAfter;
    QList<QByteArray> _chunks;
    ContentDecoder _decoder;
    QString _decodingError;
    qint64 _received = 0;
    qint64 _taken = 0;
    int _hops = 0;
    int _httpStatus = 0;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _networkErrorString;
    QString _reasonPhrase;
    QList<QSslError> _sslErrors;
    Outcome _outcome = Outcome::Pending;
    Outcome _stopReason = Outcome::Pending;
};
