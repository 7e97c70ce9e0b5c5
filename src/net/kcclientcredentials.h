#pragma once

#include "base/backoff.h"
#include "base/bearercredentials.h"
#include "base/kcsettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QTimer>

#include <atomic>
#include <limits>

class BoundedRequest;
class KCToken;

// The Keycloak client: obtains an access token by the client-credentials grant and keeps it
// fresh with the refresh-token grant.
//
// Thread safety: the client, its timer, tokens and replies live in the thread that owns the
// client, where all network work runs. grant() and refresh() may be called from any thread and
// re-invoke themselves there. accessToken() and authorize() may be called from any thread: they
// read the tokens under the read lock; renewRejected() may be called from any thread, its
// once-a-minute bound is an atomic exchange, the token swap takes the write lock, and replaced
// tokens are only scheduled for deletion, so a reader never meets a token being destroyed.
class KCClientCredentials : public BearerCredentials
{
    Q_OBJECT
public:
    KCClientCredentials(KCSettings settings, QNetworkAccessManager *manager, QObject *parent);
    ~KCClientCredentials() override;

    QString accessToken() const;
    // When the current access token expires (wall clock, for display); null without a token.
    QDateTime accessTokenExpiry() const;
    // Also false, with the request left without the header, where the request's URL would carry
    // the token in clear text (SecretsPolicy).
    bool authorize(QNetworkRequest &request) const override;
    // After a server refused the access token: starts a grant at once unless one was started for
    // this reason less than a minute ago, which is then reported as false.
    bool renewRejected() override;

    // Refresh timer interval in ms for an access token valid for the given seconds.
    static int timerIntervalFor(int validity);
    // Whether a timer tick has to renew the tokens; refreshValidity is 0 without refresh token.
    static bool refreshDue(qint64 secondsLeft, int validity, qint64 age, int refreshValidity);

signals:
    void accessTokenAvailable();
    // A token reply could not be used; reason is the text of the log line, free of secrets.
    void tokenRequestFailed(QString reason);
    // The grant retry's back-off changed: failed grants in a row and the wait before the next
    // one (both 0 once a token came).
    void backoffChanged(int failures, qint64 waitMs);

public slots:
    void grant();
    void refresh();

private slots:
    void onGrantReplyFinished();
    void onRefreshReplyFinished();
    void onRefreshTick();

private:
    BoundedRequest *post(const QByteArray &body);
    static QString oauthError(const BoundedRequest *reply);
    bool processReply();
    void installTokens(KCToken *access, KCToken *refresh);
    // The regular tick, drawn afresh from its interval ± 10 % each time it is armed.
    void startRefreshTimer(int tickMs);
    void armRefreshTimer(int ms);
    bool needsRefresh() const;

    mutable QReadWriteLock _lock{QReadWriteLock::Recursive};
    QTimer *_refreshTimer;
    int _tickMs;
    Backoff _grantBackoff;
    KCSettings _settings;
    QPointer<QNetworkAccessManager> _manager;
    QPointer<KCToken> _accessToken;
    QPointer<KCToken> _refreshToken;
    QPointer<BoundedRequest> _currentReply;
    std::atomic<qint64> _lastRejectionGrant{std::numeric_limits<qint64>::min()};
};
