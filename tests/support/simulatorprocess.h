#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// The service simulator (tools/simulator/simulator.py) as a child process on 127.0.0.1, with a
// free port of its choosing, and its control endpoints for the tests.
class SimulatorProcess
{
public:
    ~SimulatorProcess();

    // Starts the simulator with the given extra arguments and waits until it listens.
    bool start(const QStringList &arguments = {});
    void stop();

    QUrl url(const QString &path = QString()) const;

    // Sends a control request (for example PUT /_sim/config) and waits for a success answer.
    bool control(const QByteArray &method, const QString &path, const QByteArray &json);

    // The requests the simulator has recorded under the given path prefix, oldest first; empty
    // when the record cannot be read.
    QJsonArray recordedRequests(const QString &pathPrefix = QString());

    // An access token from the simulator's token endpoint for its demo client, as the Keycloak
    // client would announce it; empty when none came.
    QString accessToken();

private:
    QProcess process;
    QUrl baseUrl;
};
