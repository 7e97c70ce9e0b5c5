/*
 * Runs the simulator as a Python child process and talks to it over HTTP. start() learns the
 * address from the first line the child prints, and url() builds the other methods' requests on
 * it, so start() must have succeeded before they are used. Each request blocks its caller while a
 * local event loop runs, with a limit on the wait.
 */
#include "simulatorprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

bool SimulatorProcess::start(const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide.
    process.start(
        QStringLiteral("python3"),
        QStringList{QStringLiteral(HV_SIMULATOR), QStringLiteral("--port"), QStringLiteral("0")} +
            arguments);
    if (!process.waitForStarted() || !process.waitForReadyRead(10000))
        return false;
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$")).match(line);
    if (!match.hasMatch())
        return false;
    baseUrl = QUrl(QStringLiteral("http://127.0.0.1:") + match.captured(1));
    return true;
}

void SimulatorProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // The child gets 5 seconds to end by itself before it is killed.
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

QUrl SimulatorProcess::url(const QString &path) const
{
    // Resolving replaces the path of the base address, so "/_sim/config" keeps host and port.
    return path.isEmpty() ? baseUrl : baseUrl.resolved(QUrl(path));
}

bool SimulatorProcess::control(const QByteArray &method, const QString &path,
                               const QByteArray &json)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = nam.sendCustomRequest(request, method, json);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already finished sends no further signal, and waiting for one would use up
    // the 5 seconds and fail. HTTP statuses from 400 up count as errors too.
    const bool ok =
        (reply->isFinished() || finished.wait(5000)) && reply->error() == QNetworkReply::NoError;
    delete reply;
    return ok;
}

QJsonArray SimulatorProcess::recordedRequests(const QString &pathPrefix)
{
    QUrl record = url(QStringLiteral("/_sim/requests"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), pathPrefix);
    record.setQuery(query);
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(record));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QJsonArray requests;
    if ((reply->isFinished() || finished.wait(5000)) && reply->error() == QNetworkReply::NoError)
        requests = QJsonDocument::fromJson(reply->readAll()).array();
    // Deleting the reply also ends a request that ran into the time limit.
    delete reply;
    return requests;
}

QString SimulatorProcess::accessToken()
{
    QNetworkRequest request(
        url(QStringLiteral("/auth/realms/accountia/protocol/openid-connect/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Authorization",
                         "Basic " + QByteArray("halvora-demo:demo-secret").toBase64());
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.post(request, QByteArrayLiteral("grant_type=client_credentials"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QString token;
    // An answer that is not JSON, or has no such member, passes through the chain as empty values
    // and gives an empty token.
    if ((reply->isFinished() || finished.wait(10000)) && reply->error() == QNetworkReply::NoError)
        token = QJsonDocument::fromJson(reply->readAll())
                    .object()
                    .value(QStringLiteral("access_token"))
                    .toString();
    delete reply;
    return token;
}
