// The terminal's window: from the status answer leaving a local presence service to the first
// frame that shows the Arrive and Leave buttons, against the test-notification key's path (a
// notification handed to the API object) to its first frame. Prints the medians and their ratio.
//
// Usage: bench_presence_frames [ROUNDS]
#include "app/hvapi.h"
#include "base/config.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"
#include "notifications/notification.h"
#include "presence/adsumflow.h"
#include "scan/attendanceworker.h"
#include "shell/startup.h"
#include "shownitems.h"
#include "testhttpserver.h"
#include "window/testnotification.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Rounds of two kinds alternate inside the running terminal. nextRound starts one, onFrame
// searches each swapped frame for the round's text and takes the sample, and finishRound clears
// the notifications before scheduling the next round. A notification round is timed from the
// driver's own clock reading, a flow round from the one the HTTP handler in main stores in the
// driver. Flows run in a worker thread with their own token client, while frames are checked in
// the main thread. The environment and settings have to be in place before Startup::run, whose
// event loop fires the driver's timers.
const QString logPath = QStringLiteral("/rs/log/v2");

// The steady clock does not jump when the wall time is set, so two readings can be subtracted even
// if the HTTP handler took one and the driver the other.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 yields 3. No samples yield 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Drives the rounds from the window's event loop, one step per timer tick.
class Driver : public QObject
{
public:
    Driver(TestHttpServer *server, int rounds) : server(server), rounds(rounds) {}

    void start();

private:
    void waitForWindow();
    void waitForToken();
    void nextRound();
    void startTestNotification();
    void startFlow();
    void onFrame();
    void finishRound();
    QQuickItem *root() const;
    Notification *top() const;

    TestHttpServer *server;
    int rounds;
    // Counts rounds of both kinds, so it runs to twice the number asked for.
    int round = 0;
    QQuickWindow *window = nullptr;
    QThread workerThread;
    // The flows' own token client, in the worker's thread: the terminal's is its root's.
    KCClientCredentials *tokenClient = nullptr;
    AttendanceWorker *worker = nullptr;
    // Tells whether the awaited text is on screen. Empty between rounds, which makes onFrame
    // ignore those frames.
    std::function<bool()> shown;
    qint64 started = 0;
    bool flowRound = false;
    std::vector<double> flows, notifications;

public:
    // Public because the HTTP handler in main stamps the time here and answers with personName.
    std::atomic<qint64> statusSent{0};
    QString personName;
};

void Driver::start()
{
    QTimer::singleShot(100, this, [this] { waitForWindow(); });
}

// Polls every 100 ms until a Quick window exists, is exposed and the terminal has its own token;
// only then is the worker set up, once.
void Driver::waitForWindow()
{
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(w))
            window = quick;
    }
    if (!window || !window->isExposed() || HVAPI::instance()->accessToken().isEmpty()) {
        QTimer::singleShot(100, this, [this] { waitForWindow(); });
        return;
    }
    // A direct connection takes the time during the swap signal itself; a queued one would add the
    // wait in the event loop to the sample.
    connect(window, &QQuickWindow::frameSwapped, this, &Driver::onFrame, Qt::DirectConnection);
    auto *manager = new XNetworkAccessManager(nullptr);
    tokenClient = new KCClientCredentials(Config::instance()->kcSettings(), manager, nullptr);
    // As a child the manager moves to the worker thread along with the token client. The parent
    // has to be set before the move, since moveToThread takes children along but refuses an object
    // that has a parent.
    manager->setParent(tokenClient);
    tokenClient->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, tokenClient, &QObject::deleteLater);
    worker = new AttendanceWorker(HVAPI::instance()->board(), tokenClient);
    worker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    workerThread.start();
    // Blocks until init has run in the worker's thread, so the thread must already be running or
    // this call would never return.
    QMetaObject::invokeMethod(worker, "init", Qt::BlockingQueuedConnection);
    tokenClient->grant();
    waitForToken();
}

void Driver::waitForToken()
{
    if (tokenClient->accessToken().isEmpty()) {
        QTimer::singleShot(100, this, [this] { waitForToken(); });
        return;
    }
    QTimer::singleShot(3000, this, [this] { nextRound(); });
}

QQuickItem *Driver::root() const
{
    return window->contentItem();
}

Notification *Driver::top() const
{
    NotificationsModel *model = HVAPI::instance()->notifications();
    // Yields null when the model has no notification in its first row, which finishRound checks
    // for.
    return model->data(model->index(0), Qt::UserRole).value<Notification *>();
}

void Driver::nextRound()
{
    if (round == 2 * rounds) {
        const double f = median(flows), n = median(notifications);
        std::printf("status answer to the frame showing the buttons: flow %.1f ms, "
                    "test notification %.1f ms (medians of %d), ratio %.2f (target <= 1.5)\n",
                    f, n, rounds, f / n);
        std::fflush(stdout);
        // Leaving the thread's event loop emits finished, which deletes the worker and token
        // client there; the wait makes sure that is over before the window closes.
        workerThread.quit();
        workerThread.wait();
        window->close();
        return;
    }
    // Even values are notification rounds, odd ones flow rounds. With 15 rounds asked for, values
    // 0 to 29 run, and because the count goes up before the start, the texts read "Bench 1",
    // "Person 2", "Bench 3" and so on.
    flowRound = round % 2;
    ++round;
    if (flowRound)
        startFlow();
    else
        startTestNotification();
}

void Driver::startTestNotification()
{
    Notification *n = makeTestNotification();
    const QString title = QStringLiteral("Bench %1").arg(round);
    n->setTitle(title);
    // The title differs in each round, so text left from an earlier one cannot end this round
    // early.
    shown = [this, title] {
        return showsText(root(), title);
    };
    started = nowNs();
    HVAPI::instance()->addNotification(n);
}

void Driver::startFlow()
{
    personName = QStringLiteral("Person %1").arg(round);
    // Looked up in the flow's translation context, so the search matches the button in whatever
    // language is loaded.
    const QString arrive = QCoreApplication::translate("AdsumFlow", "Arrive");
    const QString name = personName;
    shown = [this, arrive, name] {
        return showsText(root(), name) && showsText(root(), arrive);
    };
    // The condition and the cleared time stamp must be in place before the flow is posted, as its
    // status query sets statusSent. The call is queued to the worker's thread and returns at once.
    started = 0;
    statusSent = 0;
    QMetaObject::invokeMethod(worker, [this] { new AdsumFlow(worker->context(), 305419896); });
}

void Driver::onFrame()
{
    if (!shown || !shown())
        return;
    // Cleared at the first match, so later frames showing the same text add no second sample.
    shown = nullptr;
    // A status answer stamped at 5,000,000 ns and a match at 21,000,000 ns give 16.0 ms. The clock
    // is read after the text search, so both kinds of round include that search.
    const qint64 from = flowRound ? qint64(statusSent) : started;
    (flowRound ? flows : notifications).push_back(double(nowNs() - from) / 1e6);
    QTimer::singleShot(200, this, [this] { finishRound(); });
}

void Driver::finishRound()
{
    if (Notification *n = top()) {
        if (n->confirmable())
            n->confirm();
    }
    // With the 200 ms after the match, the pauses put at least 2.2 s between a sample and the next
    // round. The model is emptied in between, so the next notification starts from an empty list.
    QTimer::singleShot(500, this, [this] {
        NotificationsModel *model = HVAPI::instance()->notifications();
        while (model->length() > 0)
            top()->remove();
        QTimer::singleShot(1500, this, [this] { nextRound(); });
    });
}

} // namespace

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the directory outlives the application, server and
    // driver that use it.
    QTemporaryDir home;
    // Points settings, data and caches into the temporary directory, so the run neither reads nor
    // changes the user's own. This has to precede the first use of those paths.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, QDir(home.path()).filePath(QString::fromLatin1(var)).toLocal8Bit());
    qputenv("HV_ADSUM_SPOOL_DIR", QDir(home.path()).filePath("adsum").toLocal8Bit());
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QDir(home.path()).filePath("attendance").toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    // Frames are rendered, and so observed, in the main thread.
    qputenv("QSG_RENDER_LOOP", "basic");
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    Startup::setApplicationIdentity();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;

    TestHttpServer server;
    Driver *driverPtr = nullptr;
    // Captures the pointer by reference, because the driver is created only after the server and
    // settings; the handler sees the value assigned later.
    server.setHandler([&driverPtr](const TestHttpRequest &request) {
        if (request.path() == QLatin1String("/token"))
            return TestHttpResponse::json(R"({"access_token":"access-1","expires_in":3600})");
        if (request.path() != logPath)
            return TestHttpResponse::json("{}", 404);
        if (request.method == "POST")
            return TestHttpResponse::json(R"({"message":"ok"})");
        // Stamped before the answer is built, so the sample also covers sending it and the flow's
        // handling of it.
        driverPtr->statusSent = nowNs();
        return TestHttpResponse::json(QByteArray(R"({"present":true,"name":")") +
                                      driverPtr->personName.toUtf8() + "\"}");
    });
    {
        // The default constructor finds its file through the application identity set above.
        // Leaving the block writes the values out before the terminal starts.
        QSettings settings;
        settings.setValue(QStringLiteral("Keycloak/url"), server.url("/token").toString());
        settings.setValue(QStringLiteral("Keycloak/clientId"), QStringLiteral("bench"));
        settings.setValue(QStringLiteral("Keycloak/clientSecret"), QStringLiteral("secret"));
        settings.setValue(QStringLiteral("defaultView"), 0);
        settings.setValue(QStringLiteral("locationId"), 17);
        settings.setValue(QStringLiteral("adsumMode"), 1);
        settings.setValue(QStringLiteral("adsumConfirmTimeout"), 30000);
        settings.setValue(QStringLiteral("adsumLogUrl"), server.url(logPath).toString());
        settings.setValue(QStringLiteral("portixUrl"), server.url("/portix").toString());
        // Single quotes mark literal text in a Qt date format, so letters in the address are not
        // read as date fields; only yyyy-MM-dd is replaced.
        settings.setValue(QStringLiteral("eventDataUrlTemplate"),
                          "'" + server.url("/schedule/").toString() + "'yyyy-MM-dd");
    }
    Driver driver(&server, rounds);
    driverPtr = &driver;
    driver.start();
    return Startup::run();
}
