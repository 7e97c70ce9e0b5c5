#include "registration/hvsecrets.h"

#include "base/boundedrequest.h"

HVSecrets::HVSecrets(QObject *parent) : QObject(parent) {}

bool HVSecrets::protectsSecrets(const QUrl &url) const
{
    return BoundedRequest::protectsSecrets(url);
}

QString HVSecrets::loggable(const QUrl &url) const
{
    return BoundedRequest::shown(url);
}

QObject *HVSecrets::provide(QQmlEngine *, QJSEngine *)
{
    return new HVSecrets;
}
