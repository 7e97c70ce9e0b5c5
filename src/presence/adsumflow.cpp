/*
 * Takes one presence request through its stages by chaining event-loop slots: a status query leads
 * to the choice, the choice or its countdown to postLog(), and the service's answer to the end.
 * _stage is the gate between them, so a signal that arrives late finds another stage and is
 * dropped. Helpers report failure by throwing, guarded() catches it, and handleError() is the one
 * place where a failed flow ends. The entity, notification, reply and buttons are held by QPointer
 * because they may go before the flow does; a null notification means working on without a
 * display.
 */
#include "presence/adsumflow.h"

#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/timeouts.h"
#include "health/healthstate.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "notifications/notificationbutton.h"
#include "presence/adsumlogentity.h"
#include "spool/attendanceexception.h"
#include "spool/attendancenamecache.h"
#include "spool/attendancewarningexception.h"
#include "spool/failurepolicy.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <atomic>

namespace {

// Answers of the presence service are small JSON objects; a larger one is not read into memory.
const qint64 maxBodySize = BoundedRequest::MiB;

// The values are positions in _buttons and are compared with the index that buttonClicked carries,
// so onGetStatusFinished() must append the buttons in this order.
enum Button { ArriveButton = 0, LeaveButton = 1 };

QString networkError(BoundedRequest *reply)
{
    // The number is filled in before the text: a percent sign in the error text then cannot be
    // taken for a placeholder by a later arg().
    return QStringLiteral("Network error: %1 %2")
        .arg(int(reply->networkError()))
        .arg(reply->networkErrorString());
}

QString parseFailure(const QJsonParseError &error)
{
    return QStringLiteral("Failed to parse response: %1 %2")
        .arg(int(error.error))
        .arg(error.errorString());
}

// The configuration worker makes the token client as it starts and ends after the attendance
// worker, so the client is missing only for a moment at start-up: the request is kept for a
// later attempt.
KCClientCredentials *configurationCredentials(const ScanContext *context)
{
    KCClientCredentials *credentials = context->credentials();
    if (!credentials)
        throw AttendanceWarningException(AdsumFlow::tr("Worker thread not ready."));
    return credentials;
}

} // namespace

AdsumFlow::AdsumFlow(ScanContext *context, quint64 tid)
    : QObject(context), _context(context), _active(context), _queued(false)
{
    // The entity's constructor throws when no location is configured. _entity is then still null,
    // which handleError() allows for, and since the flow ends through deleteLater() the caller
    // still gets a live object back.
    guarded([this, tid] {
        // A continuous request has its type from the first write on: a kill or a full disk
        // before a rewrite must not leave it in the spool as one without a direction.
        if (Config::instance()->adsumMode() == Config::AdsumContinuous) {
            _entity = new AdsumLogEntity(tid, this, AdsumLogEntity::CONTINUOUS);
            postLog();
        } else {
            _entity = new AdsumLogEntity(tid, this);
            queryStatus();
        }
    });
}

AdsumFlow::AdsumFlow(ScanContext *context, QString filePath)
    : QObject(context), _context(context), _active(context), _queued(true)
{
    // A spooled request has no notification, so the display steps in endChoice() and
    // onPostLogFinished() are skipped. A file that does not hold a valid request makes the entity
    // throw before anything is sent.
    guarded([this, &filePath] {
        _entity = new AdsumLogEntity(filePath, this);
        postLog();
    });
}

AdsumFlow::~AdsumFlow()
{
    if (_reply)
        _reply->deleteLater();
}

// Every step of the flow runs from the event loop (a constructor called by the worker, a slot);
// nothing it throws may leave it.
template <typename Step> void AdsumFlow::guarded(Step step)
{
    // Steps may nest: postLog() guards itself, so its failure is handled once in there and the
    // outer step carries on normally. Callers must therefore look at _stage afterwards to learn
    // whether the flow still runs.
    try {
        step();
    } catch (const std::exception &e) {
        handleError(&e);
    } catch (...) {
        handleError(nullptr);
    }
}

void AdsumFlow::queryStatus()
{
    _stage = Stage::Querying;
    // evaluateStatus() stores the names it receives in this cache, so a later scan of the same
    // transponder can show the name while the query is still running.
    QString title = _context->nameCache()->name(_entity->tid());
    if (title.isEmpty())
        title = tr("Presence");
    // Without a countdown there is nothing to cancel; later the confirm countdown must not be
    // stoppable from the panel, or a flow left alone would wait for ever.
    _notification =
        new Notification(Notification::LOADING, title, tr("Querying status..."), 0, false, false);
    // Posted before the query is sent, so that a failure in sendStatusQuery() finds this
    // notification and turns it into the error display instead of opening a second one.
    _context->board()->post(_notification);
    sendStatusQuery();
}

void AdsumFlow::sendStatusQuery()
{
    KCClientCredentials *credentials = configurationCredentials(_context);
    QUrl url = Config::instance()->adsumLogUrl();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("transponder"), QString::number(_entity->tid()));
    query.addQueryItem(QStringLiteral("location"), QString::number(_entity->locationId()));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // The result is not examined here, unlike in sendLog(): a query that fails for lack of a token
    // costs only the proposal, and the person can still choose by hand.
    credentials->authorize(request);
    _reply = BoundedRequest::get(_context->manager(), request,
                                 {Config::instance()->adsumGetStatusTimeout(), maxBodySize}, this);
    _reply->renewTokenOnRejection(credentials);
    connect(_reply, &BoundedRequest::finished, this, &AdsumFlow::onGetStatusFinished);
}

void AdsumFlow::onGetStatusFinished()
{
    qDebug() << "onGetStatusFinished()";
    BoundedRequest *reply = _reply;
    if (!reply || _stage != Stage::Querying)
        return;
    // Deletion waits for the event loop, so the reply can still be read for the rest of this call.
    reply->deleteLater();
    // Set before the step runs: postLog() moves on from here, and handleError() closes an open
    // choice only if it finds this stage.
    _stage = Stage::Choosing;
    guarded([this, reply] {
        // Without the notification nobody can choose or confirm: the request goes as it is.
        if (!_notification)
            return postLog();
        // Connected before the notification becomes confirmable, so that no confirmation goes
        // unheard. If the countdown runs out, the default action confirms whatever type the entity
        // holds by then, which is still AUTO if nothing was proposed or pressed.
        connect(_notification, &Notification::buttonClicked, this, &AdsumFlow::onButtonClicked);
        connect(_notification, &Notification::confirmed, this, &AdsumFlow::postLog);
        _notification->setConfirmable(true);
        _notification->setDefaultAction(Notification::CONFIRM);
        _notification->setTimeout(uint(Config::instance()->adsumConfirmTimeout()));
        const QList<NotificationButton *> buttons{
            new NotificationButton(QStringLiteral("qrc:/fa/sign-in.svg"), tr("Arrive"), false),
            new NotificationButton(QStringLiteral("qrc:/fa/sign-out.svg"), tr("Leave"), false)};
        for (NotificationButton *button : buttons) {
            _buttons << button;
            _notification->appendButton(button);
        }
        _notification->emitButtonsChanged();
        // An unusable answer is not the end of the flow: evaluateStatus() throws its warnings
        // before it touches the type, so the type stays AUTO and both buttons flash for a choice.
        // Other exceptions, such as a spool file that cannot be rewritten, go on to guarded().
        try {
            evaluateStatus(reply);
        } catch (const AttendanceWarningException &e) {
            QString message = tr("Failed to query your presence status. Please select \"enter\" "
                                 "or \"leave\" below.");
            if (!e.message().isEmpty())
                message += QStringLiteral("\n\n") + e.message();
            _notification->setMessage(message);
        }
    });
    // The step may have ended the flow or started posting; the buttons must not be enabled again
    // then.
    if (_stage == Stage::Choosing)
        updateButtons(true);
}

void AdsumFlow::evaluateStatus(BoundedRequest *reply)
{
    // Preset so that an oversized answer, which is never parsed, gets its message from the same
    // helper as a malformed one. For any other answer fromJson() overwrites it.
    QJsonParseError parseError{0, QJsonParseError::DocumentTooLarge};
    if (reply->outcome() == BoundedRequest::Outcome::TooLarge)
        throw AttendanceWarningException(parseFailure(parseError));
    if (!reply->succeeded())
        throw AttendanceWarningException(networkError(reply));
    const QJsonDocument json = QJsonDocument::fromJson(reply->body(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AttendanceWarningException(parseFailure(parseError));
    if (!json.isObject())
        throw AttendanceWarningException(QStringLiteral("Response is not an object."));
    const QJsonObject object = json.object();
    const QJsonValue name = object.value(QStringLiteral("name"));
    // Each member is optional, and one of the wrong JSON type is ignored like a missing one.
    if (name.isString()) {
        _notification->setTitle(name.toString());
        _context->nameCache()->setName(_entity->tid(), name.toString());
    }
    const QJsonValue present = object.value(QStringLiteral("present"));
    // The proposal is the opposite of the present state: "present": true gives OUT and highlights
    // Leave, false gives IN and highlights Arrive. Without the member the type stays AUTO.
    // setType() also rewrites the spool file and can throw.
    if (present.isBool())
        _entity->setType(present.toBool() ? AdsumLogEntity::OUT : AdsumLogEntity::IN);
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (message.isString())
        _notification->setMessage(message.toString());
    qDebug() << json << present << message;
}

void AdsumFlow::updateButtons(bool enabled)
{
    if (!_notification || !_entity)
        return;
    const AdsumLogEntity::Type type = _entity->type();
    for (int i = 0; i < _buttons.size(); ++i) {
        NotificationButton *button = _buttons.at(i);
        if (!button)
            continue;
        // At most one button is highlighted. With AUTO neither is and both flash while enabled;
        // disabling stops the flashing but keeps the highlight, so the choice made stays visible
        // during posting.
        button->setHighlighted((i == ArriveButton && type == AdsumLogEntity::IN) ||
                               (i == LeaveButton && type == AdsumLogEntity::OUT));
        button->setEnabled(enabled);
        button->setFlashing(enabled && type == AdsumLogEntity::AUTO);
    }
}

void AdsumFlow::onButtonClicked(int idx)
{
    // Presses queued before the choice ended must not change a request already sent.
    if (_stage != Stage::Choosing)
        return;
    // A press only changes the type and sets the confirm time anew; nothing is sent until the
    // confirmation. Pressing the same button again leaves the spool file untouched, because
    // setType() returns early for an equal type.
    guarded([this, idx] {
        if (idx == ArriveButton)
            _entity->setType(AdsumLogEntity::IN);
        else if (idx == LeaveButton)
            _entity->setType(AdsumLogEntity::OUT);
        else
            qWarning() << "onButtonClicked(): unhandled case";
        if (_notification)
            _notification->setTimeout(uint(Config::instance()->adsumConfirmTimeout()));
    });
    if (_stage == Stage::Choosing)
        updateButtons(true);
}

void AdsumFlow::postLog()
{
    // The confirm control and the end of the countdown may both confirm one choice.
    if (_stage == Stage::Posting || _stage == Stage::Ended)
        return;
    qDebug() << "postLog()";
    _stage = Stage::Posting;
    guarded([this] {
        endChoice();
        // The log delay runs from scan to confirmation and is saved in the file; the transmission
        // delay is the rest, computed when a spooled request is sent. Scanned at 10:00:00 and
        // confirmed at 10:00:08, the log delay is 8000 ms; sent from the spool at 10:05:00, the
        // transmission delay is 300000 - 8000 = 292000 ms, if the confirm timeout is at least
        // 8000.
        if (_queued)
            _entity->updateTransmissionDelay();
        else
            _entity->updateLogDelay();
        sendLog();
    });
}

void AdsumFlow::endChoice()
{
    if (!_notification)
        return;
    updateButtons(false);
    // The countdown is stopped before the default action becomes CLOSE; in the reverse order, one
    // that ran out in between would close the notification while the request is on its way.
    _notification->setTimeout(0);
    _notification->setConfirmable(false);
    _notification->setDefaultAction(Notification::CLOSE);
}

void AdsumFlow::sendLog()
{
    KCClientCredentials *credentials = configurationCredentials(_context);
    QNetworkRequest request(Config::instance()->adsumLogUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!credentials->authorize(request))
        throw AttendanceWarningException(tr("Authentication unavailable."));
    // document() is rebuilt from the entity's fields on each call, so the body carries the delay
    // that postLog() has just set.
    const QByteArray body = _entity->document().toJson(QJsonDocument::Indented);
    _reply = BoundedRequest::post(
        _context->manager(), request, body,
        {Timeouts::length(Timeout::PresenceLog, LogTimeoutMs), maxBodySize}, this);
    _reply->renewTokenOnRejection(credentials);
    connect(_reply, &BoundedRequest::finished, this, &AdsumFlow::onPostLogFinished);
}

void AdsumFlow::onPostLogFinished()
{
    qDebug() << "onPostLogFinished()";
    BoundedRequest *reply = _reply;
    if (!reply || _stage != Stage::Posting)
        return;
    reply->deleteLater();
    guarded([this, reply] {
        const int status = reply->httpStatus();
        // An answer too large to read was still an acceptance if its status says so.
        const bool acceptedUnread =
            reply->outcome() == BoundedRequest::Outcome::TooLarge && status >= 200 && status < 400;
        if (!acceptedUnread && !reply->succeeded())
            throw AttendanceWarningException(networkError(reply));
        // The file goes as soon as acceptance is certain, before the answer's text is looked at,
        // so that no later queue run sends the request again.
        _entity->removeFile(_context->board());
        HealthState::instance()->presenceAccepted();
        HealthState::instance()->presenceFinished();
        // This text stays when the body is unread, malformed or without a message: parsing then
        // yields an empty object. The request still counts as logged.
        QString result = QStringLiteral("Error parsing response.");
        const QJsonValue message =
            QJsonDocument::fromJson(reply->body()).object().value(QStringLiteral("message"));
        if (message.isString())
            result = message.toString();
        if (_notification) {
            _notification->setType(Notification::CONFIRMATION);
            _notification->setMessage(result);
            _notification->setClosable(true);
            _notification->setTimeout(uint(Config::instance()->adsumNotificationTimeout()));
        }
        _stage = Stage::Ended;
        deleteLater();
    });
}

void AdsumFlow::handleError(const std::exception *e)
{
    // The old stage is kept for the test further down, while _stage changes at once so that a late
    // press, confirmation or reply is dropped until the flow is deleted.
    const Stage stage = _stage;
    _stage = Stage::Ended;
    deleteLater();
    HealthState::instance()->presenceFinished(e ? AttendanceException::outcomeOf(e)
                                                : HealthState::Outcome::FinalError);
    qCritical() << "Error logging presence:" << (_queued ? "true" : "false") << ";"
                << (e ? e->what() : "unknown exception");
    _context->restartQueueTimer(_queued);
    // These failures show nothing, and the spool file is left in place here.
    if (_queued || Config::instance()->adsumMode() == Config::AdsumContinuous)
        return;
    if (_entity && FailurePolicy::of(e) == Failure::Temporary &&
        _entity->type() == AdsumLogEntity::CONTINUOUS)
        return;
    // The verdict also takes the spool error into account, since a request that lives only in
    // memory has no file for a later attempt. The text and the removal below follow the verdict,
    // not the bare exception.
    const FailurePolicy::Verdict verdict =
        FailurePolicy::verdict(e, _entity ? _entity->spoolError() : QString(), tr("Unknown error"));
    // Missing if the entity could not be constructed, as queryStatus() was then never reached, or
    // if the notification has gone since.
    if (!_notification) {
        _notification = new Notification();
        _notification->setTitle(tr("Error"));
        _context->board()->post(_notification);
    }
    // A choice still on screen would otherwise confirm into a flow that is gone and never close.
    if (stage == Stage::Choosing)
        endChoice();
    _notification->setType(FailurePolicy::notificationType(verdict.failure));
    QString text;
    if (verdict.failure == Failure::Temporary) {
        text = tr("A temporary error occurred. However, the logging of your presence has been "
                  "successfully queued for later execution.");
    } else {
        text = tr("Failed to log your presence. Please call on a staff member in charge and ask "
                  "for instructions.");
        // Removed so that the queue does not repeat a request the person was told has failed; the
        // temporary case keeps its file.
        if (_entity)
            _entity->removeFile(_context->board());
    }
    _notification->setMessage(text + QStringLiteral("\n\n") + verdict.detail);
    _notification->setTimeout(uint(Config::instance()->adsumNotificationTimeout()));
    _notification->setClosable(true);
}
