#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QJSEngine;
class QQmlEngine;

// The rules for secrets as the views see them: where a password may be sent and how a URL may
// be logged. Both are the request policy's own, so that the registration page can never allow
// what the terminal's requests refuse.
//
// Thread safety: the functions keep no state and read no settings; the views call them in the
// GUI thread.
class HVSecrets : public QObject
{
    Q_OBJECT
public:
    explicit HVSecrets(QObject *parent = nullptr);

    Q_INVOKABLE bool protectsSecrets(const QUrl &url) const;
    Q_INVOKABLE QString loggable(const QUrl &url) const;

    // The singleton's provider for qmlRegisterSingletonType: one object per engine, owned by it.
    static QObject *provide(QQmlEngine *engine, QJSEngine *scriptEngine);
};
