#pragma once

#include "base/timeouts.h"

#include <atomic>

// Gives one of the product's time-outs the length a test wants while the object lives: each use
// gets what the function makes of the product's length, or the fixed length given. The
// function may also record the product's lengths, so a test can see what the product asked for.
class ShortTimeout
{
public:
    ShortTimeout(Timeout name, Timeouts::Shortening shortening) : _name(name)
    {
        Timeouts::setShortening(name, std::move(shortening));
    }
    ShortTimeout(Timeout name, qint64 ms) : ShortTimeout(name, [ms](qint64) { return ms; }) {}
    ~ShortTimeout() { Timeouts::setShortening(_name, {}); }

    ShortTimeout(const ShortTimeout &) = delete;
    ShortTimeout &operator=(const ShortTimeout &) = delete;

private:
    Timeout _name;
};

// Lets every token alive age by ms at once, so that a test reaches refresh and expiry times
// without waiting; tokens issued later start fresh. It lasts for the rest of the process.
inline void ageTokens(qint64 ms)
{
    static std::atomic<qint64> aged{0};
    aged += ms;
    Timeouts::setShortening(Timeout::TokenLifetime,
                            [](qint64 lifetime) { return lifetime - aged.load(); });
}
