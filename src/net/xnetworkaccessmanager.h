#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>

// The network access manager of every request the system's own classes make: it puts the
// configured user agent on each request and logs every network and SSL error of its replies.
//
// Thread safety: a manager, its D and its replies belong to the thread that created the
// manager. The only input from another thread is the configuration's userAgentChanged, which
// reaches D as a queued call.
class XNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    class D;

    explicit XNetworkAccessManager(QObject *parent);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    D *d;
};

class XNetworkAccessManager::D : public QObject
{
    Q_OBJECT
public:
    explicit D(XNetworkAccessManager *q);

    XNetworkAccessManager *q;
    QByteArray userAgent;

public slots:
    void errorOccured(QNetworkReply::NetworkError error);

private slots:
    void setUserAgent(QString ua);
    void sslErrorsOccured(QNetworkReply *reply, QList<QSslError> errors);
};
