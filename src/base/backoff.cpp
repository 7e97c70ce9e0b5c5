#include "base/backoff.h"

#include <QRandomGenerator>

#include <cmath>

Backoff::Backoff(qint64 firstStepMs, qint64 capMs) : _firstStepMs(firstStepMs), _capMs(capMs) {}

qint64 Backoff::jittered(qint64 intervalMs)
{
    const qint64 spread = qint64(std::llround(intervalMs * Spread));
    return intervalMs - spread + upTo(2 * spread);
}

qint64 Backoff::upTo(qint64 maxMs)
{
    if (maxMs <= 0)
        return 0;
    // Qt 5 draws bounded numbers of 32 bits only; the bias of the remainder is below 2^-32 for
    // the waits of days that this is used for.
    return qint64(QRandomGenerator::system()->generate64() % quint64(maxMs + 1));
}

qint64 Backoff::failed()
{
    ++_failures;
    return upTo(stepMs());
}

void Backoff::succeeded()
{
    _failures = 0;
}

qint64 Backoff::stepMs() const
{
    qint64 step = 0;
    for (int i = 0; i < _failures && step < _capMs; ++i)
        step = i == 0 ? _firstStepMs : step * 2;
    return qMin(step, _capMs);
}
