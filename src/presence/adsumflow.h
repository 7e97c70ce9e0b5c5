#pragma once

#include "spool/scancontext.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>

class AdsumLogEntity;
class Notification;
class NotificationButton;
class BoundedRequest;
class QNetworkRequest;

// Carries one presence request to the presence service Adsum, from the scan (or from its spool
// file) to the service's answer, and then deletes itself.
//
// After a scan in the choice mode it asks the service whether the person is present, proposes
// the direction on a notification with Arrive and Leave buttons and a countdown, and posts the
// confirmed choice. In the continuous mode it posts at once. A spooled request is posted again
// without anything on screen. Every failure ends in handleError(), which decides what the person
// sees and whether the spool file stays.
//
// Thread safety: the flow is a child of the attendance worker's context and lives in its thread,
// with its entity, timers and replies; all its slots run there. The notification lives in the
// user-interface thread: the flow changes it and its buttons only through their forwarding
// setters, which apply in the order they are made, and receives its buttonClicked and confirmed
// signals as queued calls. The access token is read through the thread-safe getters of the
// configuration worker's Keycloak client (ScanContext::credentials).
class AdsumFlow : public QObject
{
    Q_OBJECT

public:
    AdsumFlow(ScanContext *context, quint64 tid);
    AdsumFlow(ScanContext *context, QString filePath);
    ~AdsumFlow() override;

    // How long a log request may take from sending to its last byte.
    static constexpr int LogTimeoutMs = 30000;

private slots:
    void onGetStatusFinished();
    void onButtonClicked(int idx);
    void postLog();
    void onPostLogFinished();

private:
    enum class Stage { Starting, Querying, Choosing, Posting, Ended };

    template <typename Step> void guarded(Step step);
    void queryStatus();
    void sendStatusQuery();
    void evaluateStatus(BoundedRequest *reply);
    void sendLog();
    void updateButtons(bool enabled);
    void endChoice();
    void handleError(const std::exception *e);

    ScanContext *_context;
    ScanContext::ActiveCount _active;
    bool _queued;
    Stage _stage = Stage::Starting;
    QPointer<AdsumLogEntity> _entity;
    QPointer<Notification> _notification;
    QPointer<BoundedRequest> _reply;
    QList<QPointer<NotificationButton>> _buttons;
};
