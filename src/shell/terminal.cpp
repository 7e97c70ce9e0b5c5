/*
 * Starts and stops the two worker threads in a fixed order. start() makes the configuration worker
 * first, because startAttendance() takes the token client from it; stop() ends them in reverse.
 */
#include "shell/terminal.h"

#include "app/hvapi.h"
#include "app/worker.h"
#include "app/workercontroller.h"
#include "base/config.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"
#include "scan/attendanceworker.h"

Terminal::Terminal()
    : _api(HVAPI::instance())
    , _attendance(QStringLiteral("attendance worker"), WorkerThread::IdleStop::Note)
{}

Terminal::~Terminal()
{
    stop();
}

void Terminal::connectAccessTokens(KCClientCredentials *client, HVAPI *api)
{
    // Queued, so setAccessToken() runs on the event loop of api's thread; a token that arrives
    // while that loop is idle waits for it.
    QObject::connect(client, &KCClientCredentials::accessTokenChanged, api, &HVAPI::setAccessToken,
                     Qt::QueuedConnection);
}

Worker *Terminal::configurationWorker() const
{
    return _configuration ? _configuration->worker() : nullptr;
}

void Terminal::start()
{
    startConfiguration();
    startAttendance();
}

void Terminal::startConfiguration()
{
    // A second call keeps the existing controller, and with it the client that a running
    // attendance worker may point to.
    if (!_configuration) {
        // Made here, in the main thread; the controller moves all three into the worker's thread.
        auto *manager = new XNetworkAccessManager(nullptr);
        auto *client = new KCClientCredentials(Config::instance()->kcSettings(), manager, nullptr);
        connectAccessTokens(client, _api);
        _configuration = std::make_unique<WorkerController>(new Worker(manager, client));
    }
}

void Terminal::startAttendance()
{
    KCClientCredentials *client =
        _configuration ? _configuration->worker()->credentials() : nullptr;
    _attendance.start(new AttendanceWorker(_api->board(), client), SLOT(init()));
}

void Terminal::stopAttendance()
{
    _attendance.stop();
}

// The attendance worker's requests and flows use the configuration worker's client, so the
// attendance worker goes first.
void Terminal::stop()
{
    // The destructor calls stop() again after an explicit one: a thread that is not running is
    // skipped, and resetting an empty pointer does nothing.
    if (_attendance.isRunning())
        _attendance.stop();
    _configuration.reset();
}
