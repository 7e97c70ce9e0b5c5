#include "presence/adsumsendlimiter.h"

#include <QVariant>

namespace {

// Kept on the worker as a dynamic property: one lookup per flow, whatever the number of the
// worker's other children.
const char *const limiterProperty = "_adsumSendLimiter";

} // namespace

AdsumSendLimiter::AdsumSendLimiter(QObject *parent) : QObject(parent) {}

AdsumSendLimiter *AdsumSendLimiter::of(QObject *worker)
{
    auto *limiter =
        qobject_cast<AdsumSendLimiter *>(worker->property(limiterProperty).value<QObject *>());
    if (!limiter) {
        limiter = new AdsumSendLimiter(worker);
        worker->setProperty(limiterProperty, QVariant::fromValue<QObject *>(limiter));
    }
    return limiter;
}

void AdsumSendLimiter::whenFree(QObject *owner, std::function<void()> start)
{
    _waiting.enqueue({owner, std::move(start)});
    startWaiting();
}

void AdsumSendLimiter::release()
{
    --_inFlight;
    startWaiting();
}

void AdsumSendLimiter::startWaiting()
{
    while (_inFlight < maxInFlight && !_waiting.isEmpty()) {
        const Waiting next = _waiting.dequeue();
        if (!next.owner)
            continue;
        ++_inFlight;
        next.start();
    }
}
