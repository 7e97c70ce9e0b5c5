#pragma once

#include "base/backoff.h"
#include "base/kcsettings.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

class BoundedRequest;
class KCClientCredentials;
class QTimer;
class XNetworkAccessManager;

// Fetches the remote configuration from the portal every five minutes (each wait drawn from
// ± 10 %, so a fleet's polls do not stay in step), authorised by the process's Keycloak client,
// which it is given and owns from then on. While the portal fails, the polls back off up to 10
// minutes.
//
// Thread safety: the worker, its manager and its client are made in one thread and moved
// together into the configuration worker thread before it runs; from then on everything it
// creates lives there, where all its slots run. credentials() is read from other threads: it is
// set at construction and never changes, and the client itself is thread-safe for the calls
// other threads make. The configuration worker thread outlives every other user of it.
class Worker : public QObject
{
    Q_OBJECT
public:
    // Takes over manager and client (made in the worker's thread, the client using manager).
    Worker(XNetworkAccessManager *manager, KCClientCredentials *client);
    // With a manager and a client of its own for these token endpoint settings.
    explicit Worker(const KCSettings &settings);
    ~Worker() override;

    KCClientCredentials *credentials() const;

signals:
    void newConfiguration(QJsonDocument cfg);

private slots:
    void init();
    void onAccessTokenAvailable();
    void getConfiguration();
    void getConfigurationFinished();

private:
    Worker(XNetworkAccessManager *manager, const KCSettings &settings);

    void scheduleNextPoll(qint64 waitMs);
    void pollFailed(qint64 retryAfterMs = -1);
    void pollAnswered();

    QPointer<XNetworkAccessManager> _nam;
    KCClientCredentials *const _kcCred;
    QPointer<QTimer> _tmCfg;
    QPointer<BoundedRequest> _nrCfg;
    Backoff _pollBackoff;
};
