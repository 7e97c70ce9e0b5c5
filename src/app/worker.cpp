#include "app/worker.h"

#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/timeouts.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"

#include <QDebug>
#include <QJsonParseError>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const int pollingIntervalMs = 300000;
const int maxPollingBackoffMs = 600000;
// No configuration document comes near this; a larger answer is cut off once it passes it.
const qint64 maxAnswerBytes = BoundedRequest::MiB;
const int requestDeadlineMs = 30000;

} // namespace

Worker::Worker(XNetworkAccessManager *manager, KCClientCredentials *client)
    : QObject(nullptr)
    , _nam(manager)
    , _kcCred(client)
    , _pollBackoff(pollingIntervalMs, maxPollingBackoffMs)
{
    _nam->setParent(this);
    _kcCred->setParent(this);
}

Worker::~Worker()
{
    // The client uses the manager until its last reply is gone, so it goes first; as children
    // they would be destroyed in the order of adoption, the manager first.
    delete _kcCred;
}

Worker::Worker(const KCSettings &settings) : Worker(new XNetworkAccessManager(nullptr), settings) {}

Worker::Worker(XNetworkAccessManager *manager, const KCSettings &settings)
    : Worker(manager, new KCClientCredentials(settings, manager, nullptr))
{}

KCClientCredentials *Worker::credentials() const
{
    return _kcCred;
}

void Worker::init()
{
    qDebug() << "Worker thread started." << QThread::currentThread();
    connect(_kcCred, &KCClientCredentials::accessTokenAvailable, this,
            &Worker::onAccessTokenAvailable);
    connect(_kcCred, &KCClientCredentials::accessTokenChanged, this,
            [this] { HealthState::instance()->tokenValidUntil(_kcCred->accessTokenExpiry()); });
    connect(_kcCred, &KCClientCredentials::tokenRequestFailed, this,
            [](const QString &reason) { HealthState::instance()->tokenFailed(reason); });
    connect(_kcCred, &KCClientCredentials::backoffChanged, this, [](int failures, qint64 waitMs) {
        HealthState::instance()->backoff(QStringLiteral("token_endpoint"), failures, waitMs);
    });
    connect(this, &Worker::newConfiguration, Config::instance(), &Config::applyConfiguration);
    // Last: a token endpoint that may not have the client secret fails at once, and the health
    // status is to hear why.
    _kcCred->grant();
}

void Worker::onAccessTokenAvailable()
{
    _tmCfg = new QTimer(this);
    _tmCfg->setSingleShot(true);
    connect(_tmCfg, &QTimer::timeout, this, &Worker::getConfiguration);
    getConfiguration();
}

// The next poll is due an interval after this one started, however long its answer takes; a
// failure moves it to the back-off's wait instead. The shortening of a test applies to the
// interval the wait is drawn around, or to the back-off's step.
void Worker::scheduleNextPoll(qint64 waitMs)
{
    if (_tmCfg)
        _tmCfg->start(int(waitMs));
}

// A portal that names a time to come back (Retry-After) is not asked before it.
void Worker::pollFailed(qint64 retryAfterMs)
{
    _pollBackoff.failed();
    qint64 wait =
        Backoff::upTo(Timeouts::length(Timeout::ConfigurationPoll, qint64(_pollBackoff.stepMs())));
    if (retryAfterMs >= 0)
        wait = qMax(wait, Timeouts::length(Timeout::ConfigurationPoll, retryAfterMs));
    scheduleNextPoll(wait);
    HealthState::instance()->backoff(QStringLiteral("portal"), _pollBackoff.failures(), wait);
}

void Worker::pollAnswered()
{
    if (_pollBackoff.failures() == 0)
        return;
    _pollBackoff.succeeded();
    HealthState::instance()->backoff(QStringLiteral("portal"), 0, 0);
}

void Worker::getConfiguration()
{
    scheduleNextPoll(
        Backoff::jittered(Timeouts::length(Timeout::ConfigurationPoll, qint64(pollingIntervalMs))));
    if (_nrCfg) {
        qWarning("_nrCfg already set.");
        _nrCfg->abort();
        _nrCfg->deleteLater();
    }
    QUrl url = Config::instance()->portixUrl();
    url.setPath(QStringLiteral("/halvoras/api/config/"), QUrl::DecodedMode);
    QNetworkRequest request(url);
    _kcCred->authorize(request);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Accept-Language", QLocale().bcp47Name().toLocal8Bit());
    _nrCfg = BoundedRequest::get(
        _nam, request,
        {Timeouts::length(Timeout::ConfigurationRequest, requestDeadlineMs), maxAnswerBytes}, this);
    _nrCfg->renewTokenOnRejection(_kcCred);
    connect(_nrCfg, &BoundedRequest::finished, this, &Worker::getConfigurationFinished);
}

void Worker::getConfigurationFinished()
{
    BoundedRequest *reply = _nrCfg;
    if (!reply || reply != sender())
        return;
    reply->deleteLater();
    if (reply->outcome() == BoundedRequest::Outcome::TooLarge) {
        qCritical() << "Config response is larger than" << maxAnswerBytes << "bytes.";
        pollFailed();
        return;
    }
    if (!reply->succeeded()) {
        qCritical() << "Failed to get configuration." << reply->networkError()
                    << reply->errorText();
        // A poll cut short by the next one (or by the end of the worker) is no failure of the
        // portal's.
        if (reply->networkError() != QNetworkReply::OperationCanceledError)
            pollFailed(reply->retryAfterMs());
        return;
    }
    pollAnswered();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->body(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCritical() << "Failed to parse config response:" << int(parseError.error)
                    << parseError.errorString();
        return;
    }
    if (!document.isObject())
        qCritical() << "Config response is not an object.";
    else
        HealthState::instance()->configurationFetched();
    emit newConfiguration(document);
}
