#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>

// Whatever supplies the bearer token of outside requests and can be asked for a new one after
// a server refused it. The request policy needs no more than this of the token client.
//
// Thread safety: implementations make authorize() and renewRejected() callable from any
// thread; accessTokenChanged is emitted in the implementation's own thread.
class BearerCredentials : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Sets the Authorization header of request; false without a usable token.
    virtual bool authorize(QNetworkRequest &request) const = 0;
    // After a server refused the access token: starts a new grant unless that was done for this
    // reason a short while ago, which is then reported as false.
    virtual bool renewRejected() = 0;

signals:
    void accessTokenChanged(QString token);
};
