#pragma once

#include "base/boundedrequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// One request of the registration page to the portal, with the page's headers and the bearer
// token of its accessToken property (only where SecretsPolicy lets it go), under the request
// policy: a total deadline, an answer of at most MaxBytes and no redirect for the registration
// POST, which carries the person's user name and password. The answer reaches QML as {status,
// statusText, data}, data being the parsed JSON body or null, through loaded() for a success and
// failed() otherwise.
//
// The views bind accessToken to the API object's token where they make the request.
//
// Thread safety: made and used in the GUI thread only, like the views that make it.
class HVPortalRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString accessToken READ accessToken WRITE setAccessToken NOTIFY accessTokenChanged)
public:
    static constexpr int DeadlineMs = 30000;
    static constexpr qint64 MaxBytes = BoundedRequest::MiB;

    explicit HVPortalRequest(QObject *parent = nullptr);

    bool running() const { return _request != nullptr; }
    QString accessToken() const { return _accessToken; }
    void setAccessToken(const QString &token);

    // A POST sends body, the JSON text of the registration; a GET sends none. timeoutMs <= 0:
    // DeadlineMs.
    Q_INVOKABLE void send(const QString &method, const QUrl &url, const QString &body = QString(),
                          int timeoutMs = 0);
    // Ends a running request without a word: neither signal, nor a log line.
    Q_INVOKABLE void cancel();

signals:
    void loaded(const QJsonObject &record);
    void failed(const QJsonObject &record);
    void runningChanged();
    void accessTokenChanged();

private:
    QNetworkAccessManager *manager();
    void onFinished();
    static QJsonValue parsed(const QByteArray &body);
    void logFailure(const BoundedRequest &request) const;
    static bool carriesLogin(const QString &method, const QString &body);
    void refuseInClearText(const QUrl &url);

    QPointer<BoundedRequest> _request;
    QNetworkAccessManager *_ownManager = nullptr;
    QString _method;
    QString _accessToken;
};
