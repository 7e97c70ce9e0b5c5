#pragma once

#include "base/backoff.h"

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
// which it owns. While the portal fails, the polls back off up to 10 minutes.
//
// Thread safety: the worker and everything it creates live in the configuration worker thread,
// where all its slots run. instance() and credentials() are read from other threads: the
// process-wide pointer is guarded by a mutex, credentials() is set before the worker is
// published and never changes afterwards, and the client itself is thread-safe for the calls
// other threads make. The configuration worker thread outlives every other user of it.
class Worker : public QObject
{
    Q_OBJECT
public:
    Worker();
    ~Worker() override;

    static Worker *instance();
    KCClientCredentials *credentials() const;

signals:
    void newConfiguration(QJsonDocument cfg);

private slots:
    void init();
    void onAccessTokenAvailable();
    void getConfiguration();
    void getConfigurationFinished();

private:
    void scheduleNextPoll(qint64 waitMs);
    void pollFailed(qint64 retryAfterMs = -1);
    void pollAnswered();

    QPointer<XNetworkAccessManager> _nam;
    QPointer<KCClientCredentials> _kcCred;
    QPointer<QTimer> _tmCfg;
    QPointer<BoundedRequest> _nrCfg;
    Backoff _pollBackoff;
};
