#pragma once

#include "base/workerthread.h"

#include <memory>

class HVAPI;
class KCClientCredentials;
class Worker;
class WorkerController;

// The terminal's long-lived objects and who knows whom: made once at start-up in the main
// thread, they live until the last window has gone. The API object comes first, so that it
// belongs to the main thread before any worker thread runs; the configuration worker is made
// with its Keycloak client here and then runs in its own thread; the API object hears the
// client's tokens through a queued connection made here. The attendance worker thread is
// started before the first window and stopped after the last one, so a rebuilt window keeps it.
//
// Thread safety: made, used and destroyed in the main thread only.
class Terminal
{
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Hands every new access token of client to api, in api's thread.
    static void connectAccessTokens(KCClientCredentials *client, HVAPI *api);

    HVAPI *api() const { return _api; }
    // Valid while the terminal lives; it runs in the configuration worker thread.
    Worker *configurationWorker() const;

    // The configuration worker thread, then the attendance worker thread; stopped the other way.
    void start();
    void stop();
    // A second start while the thread runs is refused with a warning.
    void startAttendance();
    void stopAttendance();

private:
    void startConfiguration();

    HVAPI *const _api;
    std::unique_ptr<WorkerController> _configuration;
    WorkerThread _attendance;
};
