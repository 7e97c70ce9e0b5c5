#pragma once

#include <QtGlobal>

#include <functional>

// The time-outs and intervals that tests need shorter than the product's, each under a name.
// Every use reads its length here, passing the product's own length, which it gets back unless
// a test has installed a shortening for that name:
//
//     timer->start(Timeouts::length(Timeout::ConfigurationPoll, pollingIntervalMs));
//
// The product never installs one, so its lengths are the ones written at the uses.
enum class Timeout {
    AttendanceTransfer,   // an attendance request, from sending to its last byte
    ScheduleTransfer,     // a schedule download
    PresenceLog,          // a presence log request
    ConfigurationPoll,    // the interval between two configuration requests
    ConfigurationRequest, // the deadline of one configuration request
    TokenRefreshTick,     // the interval of the Keycloak client's refresh timer
    TokenRequest,         // the deadline of one token request
    TokenLifetime,        // how long a token is good for, measured from its issue
};

// Thread safety: the table is guarded by a lock; uses read it from any thread, and a
// shortening runs in the thread of the use that asks, outside the lock.
namespace Timeouts {

// Maps the product's length of one use to the one it gets, in milliseconds.
using Shortening = std::function<qint64(qint64 productMs)>;

qint64 length(Timeout name, qint64 productMs);
// For the uses that take an int (QTimer, request limits).
int length(Timeout name, int productMs);
// Installs a shortening for the name; an empty function takes it away again.
void setShortening(Timeout name, Shortening shortening);

} // namespace Timeouts
