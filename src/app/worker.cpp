#include "app/worker.h"

#include "app/hvapi.h"
#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/timeouts.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"

#include <QDebug>
#include <QJsonParseError>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const int pollingIntervalMs = 300000;
// No configuration document comes near this; a larger answer is cut off once it passes it.
const qint64 maxAnswerBytes = BoundedRequest::MiB;
const int requestDeadlineMs = 30000;

QMutex &instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

QPointer<Worker> &runningWorker()
{
    static QPointer<Worker> worker;
    return worker;
}

} // namespace

Worker::Worker() : QObject(nullptr) {}

Worker::~Worker()
{
    {
        QMutexLocker locker(&instanceMutex());
        if (runningWorker() == this)
            runningWorker() = nullptr;
    }
    // The client uses the manager until its last reply is gone, so it goes first; as children
    // they would be destroyed in the order of creation, the manager first.
    delete _kcCred;
}

Worker *Worker::instance()
{
    QMutexLocker locker(&instanceMutex());
    return runningWorker();
}

KCClientCredentials *Worker::credentials() const
{
    return _kcCred;
}

void Worker::init()
{
    qDebug() << "Worker thread started." << QThread::currentThread();
    _nam = new XNetworkAccessManager(this);
    _kcCred = new KCClientCredentials(Config::instance()->kcSettings(), _nam, this);
    HVAPI::followAccessTokens(_kcCred);
    {
        QMutexLocker locker(&instanceMutex());
        runningWorker() = this;
    }
    KCClientCredentials::publish(_kcCred);
    connect(_kcCred, &KCClientCredentials::accessTokenAvailable, this,
            &Worker::onAccessTokenAvailable);
    connect(_kcCred, &KCClientCredentials::accessTokenChanged, this,
            [this] { HealthState::instance()->tokenValidUntil(_kcCred->accessTokenExpiry()); });
    connect(_kcCred, &KCClientCredentials::tokenRequestFailed, this,
            [](const QString &reason) { HealthState::instance()->tokenFailed(reason); });
    connect(this, &Worker::newConfiguration, Config::instance(), &Config::applyConfiguration);
    // Last: a token endpoint that may not have the client secret fails at once, and the health
    // status is to hear why.
    _kcCred->grant();
}

void Worker::onAccessTokenAvailable()
{
    getConfiguration();
    _tmCfg = new QTimer(this);
    _tmCfg->start(Timeouts::length(Timeout::ConfigurationPoll, pollingIntervalMs));
    connect(_tmCfg, &QTimer::timeout, this, &Worker::getConfiguration);
}

void Worker::getConfiguration()
{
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
        return;
    }
    if (!reply->succeeded()) {
        qCritical() << "Failed to get configuration." << reply->networkError()
                    << reply->errorText();
        return;
    }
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
