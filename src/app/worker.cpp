#include "app/worker.h"

#include "app/config.h"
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

#include <utility>

namespace {

const int pollingIntervalMs = 300000;
// No configuration document comes near this; a larger answer is cut off once it passes it.
const qint64 maxAnswerBytes = 1024 * 1024;
const qint64 answerStepBytes = 64 * 1024;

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
    _kcCred->grant();
    {
        QMutexLocker locker(&instanceMutex());
        runningWorker() = this;
    }
    connect(_kcCred, &KCClientCredentials::accessTokenAvailable, this,
            &Worker::onAccessTokenAvailable);
    connect(_kcCred, &KCClientCredentials::accessTokenChanged, this,
            [this] { HealthState::instance()->tokenValidUntil(_kcCred->accessTokenExpiry()); });
    connect(_kcCred, &KCClientCredentials::tokenRequestFailed, this,
            [](const QString &reason) { HealthState::instance()->tokenFailed(reason); });
    connect(this, &Worker::newConfiguration, Config::instance(), &Config::applyConfiguration);
}

void Worker::onAccessTokenAvailable()
{
    getConfiguration();
    _tmCfg = new QTimer(this);
    _tmCfg->start(timerInterval(pollingIntervalMs));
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
    _nrCfg = _nam->get(request);
    _answer.clear();
    _answerTooLarge = false;
    // The body is taken in steps of at most this much as it arrives, so an oversized answer
    // is cut off once it passes the bound, whatever its headers announce.
    _nrCfg->setReadBufferSize(answerStepBytes);
    connect(_nrCfg, &QNetworkReply::metaDataChanged, this, &Worker::takeAnswerPart);
    connect(_nrCfg, &QNetworkReply::readyRead, this, &Worker::takeAnswerPart);
    connect(_nrCfg, &QNetworkReply::finished, this, &Worker::getConfigurationFinished);
}

void Worker::takeAnswerPart()
{
    QNetworkReply *reply = _nrCfg;
    if (!reply || reply != sender() || _answerTooLarge)
        return;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced <= maxAnswerBytes && appendAnswer(reply))
        return;
    _answerTooLarge = true;
    _answer.clear();
    reply->abort();
}

// Takes what the reply holds, at most one byte beyond the bound; false once past the bound.
bool Worker::appendAnswer(QNetworkReply *reply)
{
    _answer += reply->read(maxAnswerBytes + 1 - _answer.size());
    return _answer.size() <= maxAnswerBytes;
}

void Worker::getConfigurationFinished()
{
    QNetworkReply *reply = _nrCfg;
    if (!reply)
        return;
    reply->deleteLater();
    if (!_answerTooLarge && reply->error() == QNetworkReply::NoError && !appendAnswer(reply))
        _answerTooLarge = true;
    if (_answerTooLarge) {
        _answer.clear();
        qCritical() << "Config response is larger than" << maxAnswerBytes << "bytes.";
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        _answer.clear();
        qCritical() << "Failed to get configuration." << reply->error() << reply->errorString();
        return;
    }
    QJsonParseError parseError;
    const QByteArray answer = std::exchange(_answer, QByteArray());
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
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
