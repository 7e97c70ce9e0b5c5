/*
 * Tests how the worker fetches the terminal's configuration: token first, then the request, then
 * polling, with deadlines, size limits and back-off. A local HTTP server plays both the token
 * provider and the portal, with standing answers per path and queued ones for a sequence. Each
 * test gets a new worker whose timeouts pass through hooks that record the wait asked for and may
 * shorten it. Results are read from the server's request list, the captured log, signal spies and
 * the Config and HealthState singletons. Those singletons outlive a test, so what a test changes
 * in them has to be put back.
 */
#include "app/hvapi.h"
#include "app/worker.h"
#include "app/workercontroller.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "health/prometheusexport.h"
#include "messagecapture.h"
#include "net/kcclientcredentials.h"
#include "shell/terminal.h"
#include "shorttimeout.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString tokenPath = QStringLiteral("/token");
const QString configPath = QStringLiteral("/halvoras/api/config/");
// One day in milliseconds, 86400000, which still fits an int.
const int never = 24 * 3600 * 1000;

// The lifetimes are in seconds. 300 s is longer than the waits in these tests, and tests that
// count token requests rely on the token staying valid.
const QByteArray tokenReply(
    R"({"access_token":"access-1","expires_in":300,"refresh_token":"refresh-1","refresh_expires_in":1800})");

// Lets a test decide how long the polling timer really runs, and records what was asked for.
class TestWorker : public Worker
{
public:
    // A divisor of 1000 turns the five-minute interval of 300000 ms into 300 ms; a divisor of 1
    // leaves it as it is.
    int divisor = 0;  // 0: the timer never fires within a test
    int deadline = 0; // 0: configuration requests get the product's deadline
    // Waits in the order they were asked for, in milliseconds and before any shortening, so tests
    // can compare the product's own figures.
    QList<int> wanted;
    QList<int> wantedDeadlines;

    TestWorker() : Worker(Config::instance()->kcSettings()) {}

    // Both methods are called by name through the meta-object system. The worker lives in the
    // test's thread here, so the call runs at once and not from the event loop.
    void start() { QMetaObject::invokeMethod(this, "init"); }
    void poll() { QMetaObject::invokeMethod(this, "getConfiguration"); }

private:
    // The hooks are declared after the fields their lambdas use, so they are built after those
    // fields and destroyed before them. They are also gone before the base class destructor runs.
    ShortTimeout timer{Timeout::ConfigurationPoll, [this](qint64 ms) {
                           wanted << int(ms);
                           return divisor ? ms / divisor : qint64(never);
                       }};
    ShortTimeout request{Timeout::ConfigurationRequest, [this](qint64 ms) {
                             wantedDeadlines << int(ms);
                             return deadline ? qint64(deadline) : ms;
                         }};
};

QJsonDocument json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text);
}

// A configuration document of exactly size bytes, padded by a member the settings ignore.
QByteArray documentOfSize(int size)
{
    // Head and tail take 32 and 2 bytes, so a document of 1048576 bytes gets 1048542 padding
    // bytes. The size must be at least 34.
    const QByteArray head(R"({"locationName":"Raum 9","pad":")");
    const QByteArray tail(R"("})");
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Answers every connection with a body without length that never ends: the client has to cut
// it off. It counts what it managed to hand to the connection.
class EndlessAnswerServer : public QTcpServer
{
public:
    // Counts body bytes only, for all connections of this server together; the response header is
    // not included.
    qint64 sent = 0;
    // Also becomes true when this server gives up and disconnects, so on its own it does not prove
    // that the client cut the answer off. The test has to look at the number of bytes sent as
    // well.
    bool clientClosed = false;
    // An end for the case that the client reads on for ever: 256 MiB, or 4096 chunks of 64 KiB.
    static constexpr qint64 giveUpBytes = 256 * 1024 * 1024;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // The answer starts when the blank line after the request header arrives. Once body
            // bytes have gone out, further input does not start a second answer.
            if (!socket->readAll().contains("\r\n\r\n") || sent)
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Connection: close\r\n\r\n{\"locationName\":\"");
            feed(socket);
        });
        // Drives the endless body: each time the socket has written something, the next chunk may
        // follow. The first chunk comes this way too, since the header is still in the write
        // buffer when feed() is first called.
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            clientClosed = true;
            // The socket is still emitting its signal here, so it must not be deleted directly.
            socket->deleteLater();
        });
    }

private:
    // Hands over one chunk, and only when the write buffer is empty. The sender therefore keeps
    // pace with the client, and the count stays within one chunk of what has left the buffer.
    void feed(QTcpSocket *socket)
    {
        static const QByteArray chunk(64 * 1024, 'x');
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
            return;
        if (sent >= giveUpBytes) {
            socket->disconnectFromHost();
            return;
        }
        sent += socket->write(chunk);
    }
};

} // namespace

class TstWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noRequestBeforeToken_data();
    void noRequestBeforeToken();
    void request_data();
    void request();
    void failures_data();
    void failures();
    void requestStillRunningAtNextTick();
    void hungRequestEndsAtDeadline();
    void refusedTokenRenewedOnce();
    void configurationApplied_data();
    void configurationApplied();
    void controllerRunsWorkerInItsThread();
    void tokenThatWouldInjectHeadersIsNeverSent();
    void answerSizeIsBounded_data();
    void answerSizeIsBounded();
    void endlessAnswerIsCutOff();
    void pollWaitIsDrawnAfresh();
    void pollsBackOffWhilePortalFails_data();
    void pollsBackOffWhilePortalFails();
    void portalRetryAfterIsHeld_data();
    void portalRetryAfterIsHeld();

private:
    // Created once for all tests, because its address is written to the settings that Config
    // reads. The worker and the log are new for each test.
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<TestWorker> worker;
    std::unique_ptr<MessageCapture> log;
};

void TstWorker::initTestCase()
{
    // QSettings finds its file by these two names, so they must be set before the settings below
    // are written and before Config is first used.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    // The request test expects "de" in Accept-Language, whatever the locale of the machine.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    server.reset(new TestHttpServer);
    QVERIFY(server->isListening());
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Keycloak/url"), server->url(tokenPath).toString());
        settings.setValue(QStringLiteral("Keycloak/clientId"), QStringLiteral("terminal-7"));
        settings.setValue(QStringLiteral("Keycloak/clientSecret"), QStringLiteral("secret"));
        // Writes the file to disk now, so that there is one whose permissions can be narrowed to
        // its owner.
        settings.sync();
        QFile::setPermissions(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }
    Config::instance()->setUserAgent(QStringLiteral("HalvoraTest/1.0"));
    // Shows that Config has read the settings written above; without them no worker would ask this
    // server for a token.
    QCOMPARE(Config::instance()->kcSettings().clientId, QStringLiteral("terminal-7"));
}

void TstWorker::init()
{
    server->setHandler(nullptr);
    server->setResponse(tokenPath, TestHttpResponse::json(tokenReply));
    // An empty object is a valid configuration that changes nothing, so tests that don't care
    // about the content need no answer of their own.
    server->setResponse(configPath, TestHttpResponse::json("{}"));
    server->clearRequests();
    Config::instance()->setPortixUrl(server->url(QStringLiteral("/")));
    // The log is made before the worker and removed after it, so messages from the worker's
    // construction and destruction are captured too.
    log.reset(new MessageCapture);
    worker.reset(new TestWorker);
}

void TstWorker::cleanup()
{
    worker.reset();
    log.reset();
    // Back to the built-in defaults for every setting a test may have changed.
    Config::instance()->applyConfiguration(
        json(R"({"locationName":null,"settings":{"inactivityTimeout":null,"tpRegModeQR":null}})"));
    // Carries out deletions put off with deleteLater(), which would otherwise wait for an event
    // loop and reach into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstWorker::noRequestBeforeToken_data()
{
    QTest::addColumn<int>("tokenStatus");
    QTest::addColumn<int>("configRequests");

    QTest::newRow("token granted late") << 200 << 1;
    QTest::newRow("token refused") << 401 << 0;
}

void TstWorker::noRequestBeforeToken()
{
    QFETCH(int, tokenStatus);
    QFETCH(int, configRequests);

    TestHttpResponse token = TestHttpResponse::json(tokenReply, tokenStatus);
    // The token takes 300 ms and the check below comes after 200 ms, so a request sent too early
    // is seen while the token is still on its way.
    token.delayMs = 300;
    server->setResponse(tokenPath, token);
    worker->start();
    QVERIFY(server->waitForRequests(1));
    // Nothing asks for the configuration while the token is on its way (300 ms).
    QTest::qWait(200);
    QCOMPARE(server->requests(configPath).size(), 0);
    // A refused token leads to no request that could be waited for, so the logged warning marks
    // the end of the attempt instead.
    if (configRequests)
        QTRY_COMPARE(server->requests(configPath).size(), configRequests);
    else
        QTRY_COMPARE(log->countStartingWith(QtWarningMsg, "Grant failed"), 1);
    QCOMPARE(server->requests(configPath).size(), configRequests);
    QCOMPARE(server->requests().first().path(), tokenPath);
    // The polling timer is set along with the first configuration request. Without a token it is
    // not set at all.
    QCOMPARE(worker->wanted, configRequests ? QList<int>{300000} : QList<int>{});
}

void TstWorker::request_data()
{
    QTest::addColumn<QString>("portixPath");
    QTest::addColumn<QByteArray>("target");

    // The path of the portal address is replaced and its query is kept: /portal/index.html?site=7
    // is asked as /halvoras/api/config/?site=7.
    QTest::newRow("bare host") << "/" << QByteArray("/halvoras/api/config/");
    QTest::newRow("path of its own") << "/portal/app/" << QByteArray("/halvoras/api/config/");
    QTest::newRow("path and query")
        << "/portal/index.html?site=7" << QByteArray("/halvoras/api/config/?site=7");
    // The line break must arrive percent-encoded as %0D%0A. Sent raw, it would end the request
    // line and make the rest a header.
    QTest::newRow("line break in the query stays in the query")
        << "/?site=7\r\nX-Injected: yes"
        << QByteArray("/halvoras/api/config/?site=7%0D%0AX-Injected:%20yes");
}

void TstWorker::request()
{
    QFETCH(QString, portixPath);
    QFETCH(QByteArray, target);

    Config::instance()->setPortixUrl(server->url(portixPath));
    worker->start();
    QTRY_COMPARE(server->requests(configPath).size(), 1);
    const TestHttpRequest request = server->requests(configPath).first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, target);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept-Language"), QByteArray("de"));
    QCOMPARE(request.header("User-Agent"), QByteArray("HalvoraTest/1.0"));
    QVERIFY(!request.hasHeader("X-Injected"));
}

void TstWorker::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Only the start is compared, since the rest of the line depends on the request or on the
    // error text.
    QTest::addColumn<QString>("critical"); // start of the line

    QTest::newRow("401")
        << 401 << QByteArray("{}")
        << "Failed to get configuration. QNetworkReply::AuthenticationRequiredError \"";
    QTest::newRow("404") << 404 << QByteArray("{}")
                         << "Failed to get configuration. QNetworkReply::ContentNotFoundError \"";
    QTest::newRow("not JSON") << 200 << QByteArray("inactivityTimeout=120")
                              << "Failed to parse config response: 5 \"illegal value\"";
    // The array holds a timeout of 120 that would be valid inside an object, so the test would
    // notice if it were applied.
    QTest::newRow("not an object")
        << 200 << QByteArray(R"([{"settings":{"inactivityTimeout":120}}])")
        << "Config response is not an object.";
}

void TstWorker::failures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, critical);

    server->setResponse(configPath, TestHttpResponse::json(body, status));
    QSignalSpy configChanged(Config::instance(), &Config::configChanged);
    QSignalSpy received(worker.get(), &Worker::newConfiguration);
    worker->start();
    QTRY_COMPARE(log->countStartingWith(QtCriticalMsg, critical), 1);
    // Lets signals that are still queued arrive before the counts of zero are checked.
    QCoreApplication::processEvents();
    QCOMPARE(configChanged.count(), 0);
    QCOMPARE(Config::instance()->inactivityTimeout(), 60);
    // The array is well-formed JSON, so the worker still passes it on and it is refused later. The
    // other rows fail before newConfiguration is emitted.
    QCOMPARE(received.count(), critical.startsWith(QStringLiteral("Config")) ? 1 : 0);
}

void TstWorker::requestStillRunningAtNextTick()
{
    TestHttpResponse hanging;
    // A negative delay stands for an answer that never comes.
    hanging.delayMs = -1;
    server->enqueue(configPath, hanging);
    server->enqueue(configPath,
                    TestHttpResponse::json(R"({"settings":{"inactivityTimeout":120}})"));
    QSignalSpy configChanged(Config::instance(), &Config::configChanged);
    // The next tick comes after about 300 ms, while the first request is still hanging. That tick
    // cancels it and sends the second request, which gets the queued answer.
    worker->divisor = 1000;
    worker->start();
    QTRY_COMPARE(configChanged.count(), 1);
    // Ends the polling before the counts are taken, as another tick would add a third request.
    worker.reset();
    QCOMPARE(server->requests(configPath).size(), 2);

    const QString cancelled =
        QStringLiteral("Failed to get configuration. QNetworkReply::OperationCanceledError");
    QCOMPARE(log->count(QtWarningMsg, QStringLiteral("_nrCfg already set.")), 1);
    QCOMPARE(log->countStartingWith(QtCriticalMsg, cancelled), 1);
    // The wider prefix also matches other failures, so a count of 1 means that the cancelled
    // request was the only one.
    QCOMPARE(log->countStartingWith(QtCriticalMsg, QStringLiteral("Failed")), 1);
    const QStringList all = log->all();
    int warning = all.indexOf(QStringLiteral("_nrCfg already set."));
    int failure = -1;
    for (int i = 0; i < all.size() && failure < 0; ++i)
        failure = all.at(i).startsWith(cancelled) ? i : -1;
    // The warning has to come first: it shows that the tick found the old request and then
    // cancelled it.
    QVERIFY(warning >= 0 && warning < failure);
}

void TstWorker::hungRequestEndsAtDeadline()
{
    TestHttpResponse hanging;
    hanging.delayMs = -1;
    server->setResponse(configPath, hanging);
    // The polling timer does not fire in this test, so only the deadline can end the request. The
    // text "no complete answer within" tells this apart from a cancellation by the next tick,
    // which gives the same error code.
    worker->deadline = 300;
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(
        log->countStartingWith(QtCriticalMsg,
                               QStringLiteral("Failed to get configuration. "
                                              "QNetworkReply::OperationCanceledError \"no "
                                              "complete answer within")),
        1, 10000);
    // The hook shortens the deadline to 300 ms but records what was asked for, 30 seconds.
    // value(0) gives 0 and a plain failure if nothing was recorded.
    QCOMPARE(worker->wantedDeadlines.value(0), 30000);
}

// A provider that forgot its tokens: the portal's 401 brings one new grant at once and the
// request once more with the new token; a second refusal within the minute brings no grant.
void TstWorker::refusedTokenRenewedOnce()
{
    const QByteArray renewed(R"({"access_token":"access-2","expires_in":300})");
    server->enqueue(tokenPath, TestHttpResponse::json(tokenReply));
    server->enqueue(tokenPath, TestHttpResponse::json(renewed));
    server->enqueue(configPath, TestHttpResponse::json("{}", 401));
    server->enqueue(configPath,
                    TestHttpResponse::json(R"({"settings":{"inactivityTimeout":120}})"));
    QSignalSpy received(worker.get(), &Worker::newConfiguration);
    worker->start();
    // By now four requests have been made: token, configuration refused with 401, token again,
    // configuration with access-2. Only the last one emits the signal.
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(Config::instance()->inactivityTimeout(), 120);
    QList<TestHttpRequest> config = server->requests(configPath);
    QCOMPARE(config.size(), 2);
    QCOMPARE(config.at(0).header("Authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(config.at(1).header("Authorization"), QByteArray("Bearer access-2"));
    QCOMPARE(server->requests(tokenPath).size(), 2);

    server->enqueue(configPath, TestHttpResponse::json("{}", 401));
    // This poll comes within a minute of the renewal, so its 401 is reported as a failure. The
    // totals rise to three configuration requests and stay at two token requests.
    worker->poll();
    QTRY_COMPARE(log->countStartingWith(
                     QtCriticalMsg, QStringLiteral("Failed to get configuration. "
                                                   "QNetworkReply::AuthenticationRequiredError")),
                 1);
    QCOMPARE(server->requests(configPath).size(), 3);
    QCOMPARE(server->requests(tokenPath).size(), 2);
}

void TstWorker::configurationApplied_data()
{
    QTest::addColumn<QByteArray>("document");
    // Counts configChanged signals, not changed values: two values in one document still give 1.
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("inactivityTimeout");

    QTest::newRow("one changed value")
        << QByteArray(R"({"settings":{"inactivityTimeout":120}})") << 1 << 120;
    QTest::newRow("several changed values, one reload")
        << QByteArray(
               R"({"locationName":"Raum 1","settings":{"inactivityTimeout":120,"tpRegModeQR":false}})")
        << 1 << 120;
    QTest::newRow("empty settings") << QByteArray(R"({"settings":{}})") << 0 << 60;
    // Neither address may move the terminal to another portal, and hideMouseCursor is not taken
    // from the portal either.
    QTest::newRow("members that are not remote settings")
        << QByteArray(R"({"portixUrl":"http://elsewhere","settings":{"portixUrl":"http://x",)"
                      R"("hideMouseCursor":false}})")
        << 0 << 60;
}

void TstWorker::configurationApplied()
{
    QFETCH(QByteArray, document);
    QFETCH(int, changes);
    QFETCH(int, inactivityTimeout);

    server->setResponse(configPath, TestHttpResponse::json(document));
    QSignalSpy received(worker.get(), &Worker::newConfiguration);
    QSignalSpy configChanged(Config::instance(), &Config::configChanged);
    worker->start();
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().at(0).value<QJsonDocument>(), json(document));
    QCOMPARE(configChanged.count(), changes);
    QCOMPARE(Config::instance()->inactivityTimeout(), inactivityTimeout);

    // The same document is delivered a second time. It is received again, but as no value differs,
    // configChanged must not be emitted again.
    worker->poll();
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(configChanged.count(), changes);
}

void TstWorker::controllerRunsWorkerInItsThread()
{
    worker.reset();
    server->setResponse(configPath,
                        TestHttpResponse::json(R"({"settings":{"inactivityTimeout":90}})"));
    QSignalSpy configChanged(Config::instance(), &Config::configChanged);
    // A plain Worker without the hooks, so its next poll is about five minutes away and does not
    // disturb the test.
    auto *made = new Worker(Config::instance()->kcSettings());
    // Connected before the controller starts the thread, so that the first token cannot be missed.
    Terminal::connectAccessTokens(made->credentials(), HVAPI::instance());
    auto controller = std::make_unique<WorkerController>(made);
    QTRY_COMPARE(configChanged.count(), 1);
    QCOMPARE(Config::instance()->inactivityTimeout(), 90);

    // The pointer clears itself when the worker is deleted, which is how the test sees below that
    // the controller took the worker with it.
    QPointer<Worker> running = controller->worker();
    QVERIFY(running);
    QVERIFY(running->thread() != QThread::currentThread());
    QVERIFY(running->credentials());
    QCOMPARE(running->credentials()->accessToken(), QStringLiteral("access-1"));
    // The token crosses from the worker's thread to this one and may arrive after the
    // configuration, so it is waited for.
    QTRY_COMPARE(HVAPI::instance()->accessToken(), QStringLiteral("access-1"));

    QElapsedTimer stopping;
    stopping.start();
    controller.reset();
    QVERIFY(stopping.elapsed() < 2000);
    QVERIFY(!running);
    QCOMPARE(log->countStartingWith(QtDebugMsg, QStringLiteral("Starting worker thread... ")), 1);
    QCOMPARE(log->countStartingWith(QtDebugMsg, QStringLiteral("Worker thread started. ")), 1);
    const QStringList all = log->all();
    const int stop = all.indexOf(QStringLiteral("Stopping worker thread..."));
    QVERIFY(stop >= 0);
    // The two lines must be neighbours: nothing may be logged between asking the thread to stop
    // and its end.
    QCOMPARE(all.indexOf(QStringLiteral("Worker thread stopped.")), stop + 1);
    // Qt itself warns when, for example, a timer is stopped from a foreign thread, so an empty
    // list also covers the way the worker is taken down.
    QCOMPARE(log->messages(QtWarningMsg), QStringList());
}

// A token with a line break would carry a header of the token server's choosing into the
// configuration request; it counts as no token at all, so the portal is not asked.
void TstWorker::tokenThatWouldInjectHeadersIsNeverSent()
{
    // In the raw string literal \r\n is a JSON escape. It becomes a real line break only when the
    // worker parses the reply.
    server->setResponse(
        tokenPath,
        TestHttpResponse::json(R"({"access_token":"access-1\r\nX-Injected: yes","expires_in":300,)"
                               R"("refresh_token":"refresh-1","refresh_expires_in":1800})"));
    worker->start();
    QTRY_COMPARE(log->countStartingWith(QtCriticalMsg, "KC: failed to process reply:"), 1);
    // No configuration request follows the refused token, checked over a while.
    QTest::qWait(500);
    QCOMPARE(server->requests(configPath).size(), 0);
    for (const TestHttpRequest &request : server->requests())
        QVERIFY(!request.hasHeader("X-Injected"));
    QCOMPARE(worker->credentials()->accessToken(), QString());
}

void TstWorker::answerSizeIsBounded_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("applied");

    // The limit itself is still accepted: 1048576 bytes are applied and 1048577 are refused.
    QTest::newRow("exactly 1 MiB") << 1024 * 1024 << true;
    QTest::newRow("one byte more") << 1024 * 1024 + 1 << false;
    QTest::newRow("64 MiB") << 64 * 1024 * 1024 << false;
}

void TstWorker::answerSizeIsBounded()
{
    QFETCH(int, size);
    QFETCH(bool, applied);

    server->setResponse(configPath, TestHttpResponse::json(documentOfSize(size)));
    QSignalSpy received(worker.get(), &Worker::newConfiguration);
    worker->start();
    const QString refused = QStringLiteral("Config response is larger than 1048576 bytes.");
    // Waits for either outcome, so a wrong one fails at the comparisons below with its counts and
    // not by running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(received.count() == 1 || log->count(QtCriticalMsg, refused) == 1,
                             20000);
    QCoreApplication::processEvents();
    QCOMPARE(received.count(), applied ? 1 : 0);
    QCOMPARE(log->count(QtCriticalMsg, refused), applied ? 0 : 1);
    // A refused document must leave no trace, so the name stays at its default even though the
    // name stands at the very start of the answer.
    QCOMPARE(Config::instance()->locationName(),
             applied ? QStringLiteral("Raum 9") : QStringLiteral("Unknown location"));
}

void TstWorker::endlessAnswerIsCutOff()
{
    EndlessAnswerServer endless;
    QVERIFY(endless.listen(QHostAddress::LocalHost));
    Config::instance()->setPortixUrl(
        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(endless.serverPort())));
    QSignalSpy received(worker.get(), &Worker::newConfiguration);
    worker->start();
    const QString refused = QStringLiteral("Config response is larger than 1048576 bytes.");
    // The answer carries no Content-Length, so the client can notice the excess only by counting
    // what arrives. A connection closed for another reason ends the wait too, and the log check
    // below then fails.
    QTRY_VERIFY_WITH_TIMEOUT(log->count(QtCriticalMsg, refused) == 1 || endless.clientClosed,
                             60000);
    QTRY_VERIFY(endless.clientClosed);
    QCOMPARE(log->count(QtCriticalMsg, refused), 1);
    // What the loopback socket buffers hold comes on top of the bound, a few MiB at most.
    QVERIFY2(endless.sent < 16 * 1024 * 1024, qPrintable(QString::number(endless.sent)));
    QCOMPARE(received.count(), 0);
}

// Terminals that started together must not poll the portal in step: each wait is drawn afresh
// from five minutes ± 10 %.
void TstWorker::pollWaitIsDrawnAfresh()
{
    // The hook passes the wait on unchanged, so the timer's interval can be read in real
    // milliseconds. The test never waits for it but polls by hand.
    worker->divisor = 1;
    worker->start();
    QTRY_COMPARE(server->requests(configPath).size(), 1);
    // The polling timer is the only QTimer directly below the worker; the size check fails if
    // another one joins it, since first() could then be the wrong one.
    const QList<QTimer *> timers =
        worker->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(timers.size(), 1);
    int shortest = timers.first()->interval();
    int longest = shortest;
    for (int i = 2; i <= 100; ++i) {
        worker->poll();
        QTRY_COMPARE(server->requests(configPath).size(), i);
        QVERIFY(timers.first()->isActive());
        shortest = qMin(shortest, timers.first()->interval());
        longest = qMax(longest, timers.first()->interval());
    }
    QVERIFY2(shortest >= 270000 && longest <= 330000,
             qPrintable(QStringLiteral("%1..%2").arg(shortest).arg(longest)));
    // Shows that the waits really spread. Each end zone is a sixth of the range from 270000 to
    // 330000, so 100 even draws miss one of them with a chance of (5/6)^100, about one in 80
    // million.
    QVERIFY2(shortest < 280000 && longest > 320000,
             qPrintable(QStringLiteral("%1..%2").arg(shortest).arg(longest)));
}

void TstWorker::pollsBackOffWhilePortalFails_data()
{
    QTest::addColumn<int>("failures");
    // The upper limit of the wait after each failure in turn, in milliseconds; the wait itself is
    // drawn from below it.
    QTest::addColumn<QList<int>>("steps");

    QTest::newRow("one failure") << 1 << QList<int>{300000};
    QTest::newRow("two: doubled") << 2 << QList<int>{300000, 600000};
    QTest::newRow("four: capped at 10 min") << 4 << QList<int>{300000, 600000, 600000, 600000};
}

// While the portal fails, the next poll waits up to twice as long as the one before (at most
// 10 min), drawn from the whole step; the health status and the metrics show it, and the first
// answer ends it.
void TstWorker::pollsBackOffWhilePortalFails()
{
    QFETCH(int, failures);
    QFETCH(QList<int>, steps);

    worker->divisor = 1000;
    for (int i = 0; i < failures; ++i)
        server->enqueue(configPath, TestHttpResponse::json("{}", 503));
    // The poll after the failures hangs until the next one cuts it short, so the back-off
    // stays in view for a while.
    TestHttpResponse hanging;
    hanging.delayMs = -1;
    server->enqueue(configPath, hanging);
    worker->start();
    // One request for each failure plus the hanging one. While that one hangs, the count of
    // failures can no longer change.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests(configPath).size(), failures + 1, 10000);
    const HealthSnapshot failing = HealthState::instance()->snapshot();
    QCOMPARE(failing.backoffs.value(QStringLiteral("portal")).failures, failures);
    const qint64 wait = failing.backoffs.value(QStringLiteral("portal")).waitMs;
    // The timer runs at a thousandth, so after two failures the last step of 600000 ms allows a
    // wait of 0 to 600 ms.
    QVERIFY2(wait >= 0 && wait <= steps.last() / 1000, qPrintable(QString::number(wait)));
    QVERIFY(PrometheusExport::lines(failing).contains(
        QStringLiteral("halvora_retry_failures{peer=\"portal\"} %1\n").arg(failures).toUtf8()));

    // Each poll asks for the interval, each failure for its step.
    QList<int> expected;
    // For two failures the list is 300000, 300000, 300000, 600000, 300000: poll and step twice,
    // then the hanging poll. The hook sees exact values because the random draw comes after it.
    for (int step : steps)
        expected << 300000 << step;
    expected << 300000;
    // Only the beginning is compared, since polling goes on and may already have added more.
    QCOMPARE(worker->wanted.mid(0, expected.size()), expected);

    QTRY_VERIFY_WITH_TIMEOUT(server->requests(configPath).size() > failures + 1, 10000);
    QTRY_VERIFY(!HealthState::instance()->snapshot().backoffs.contains(QStringLiteral("portal")));
    // The entry leaves the snapshot, but the metric is still exported with the value 0.
    QVERIFY(PrometheusExport::lines(HealthState::instance()->snapshot())
                .contains("halvora_retry_failures{peer=\"portal\"} 0\n"));

    // The next failure starts from the first step again.
    worker->wanted.clear();
    const int before = server->requests(configPath).size();
    server->enqueue(configPath, TestHttpResponse::json("{}", 503));
    server->enqueue(configPath, hanging);
    // Both queued answers are taken before the next test.
    QTRY_VERIFY_WITH_TIMEOUT(server->requests(configPath).size() >= before + 2, 10000);
    // A count of 1 shows that the successful answer ended the old series and that this failure did
    // not add to it.
    QTRY_COMPARE(
        HealthState::instance()->snapshot().backoffs.value(QStringLiteral("portal")).failures, 1);
    QVERIFY2(!worker->wanted.contains(600000), qPrintable(QString::number(worker->wanted.size())));
}

void TstWorker::portalRetryAfterIsHeld_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("lowest"); // the wait the product asks for, in ms
    QTest::addColumn<int>("highest");

    QTest::newRow("503, seconds") << 503 << QByteArray("1800") << 1800000 << 1800000;
    // The date is fixed when the rows are made and has whole seconds only, so a little less than
    // 1800 s is left when the worker reads it. Five seconds are allowed for that.
    QTest::newRow("429, an HTTP date")
        << 429 << TestHttpResponse::httpDateIn(1800) << 1795000 << 1800000;
    // A day is asked for, 86400 s, and one hour is held, 3600000 ms.
    QTest::newRow("capped at an hour") << 503 << QByteArray("86400") << 3600000 << 3600000;
}

// A portal that is down for maintenance says when to come back; the next poll waits at least
// that long, well past the back-off's own step.
void TstWorker::portalRetryAfterIsHeld()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, lowest);
    QFETCH(int, highest);

    // 1800 s become 1800 ms. That is long enough to see that no second poll follows, as a normal
    // interval would be over after about 300 ms.
    worker->divisor = 1000;
    TestHttpResponse busy = TestHttpResponse::json("{}", status);
    busy.headers.append({"Retry-After", retryAfter});
    server->setResponse(configPath, busy);
    // Removes an entry left by an earlier test or row; otherwise the wait below would be satisfied
    // before this portal has answered.
    HealthState::instance()->backoff(QStringLiteral("portal"), 0, 0);
    worker->start();
    QTRY_VERIFY(HealthState::instance()->snapshot().backoffs.contains(QStringLiteral("portal")));
    // The list also holds the ordinary 300000 of the poll itself, so the wait from Retry-After is
    // searched for and not expected at a fixed place.
    const auto asked = std::find_if(worker->wanted.begin(), worker->wanted.end(),
                                    [&](int ms) { return ms >= lowest && ms <= highest; });
    QVERIFY2(asked != worker->wanted.end(), qPrintable(QString::number(worker->wanted.last())));
    const qint64 wait =
        HealthState::instance()->snapshot().backoffs.value(QStringLiteral("portal")).waitMs;
    // Only a lower bound is checked: the worker may wait longer than the portal asks, but not
    // less.
    QVERIFY2(wait >= lowest / 1000, qPrintable(QString::number(wait)));
    QCOMPARE(server->requests(configPath).size(), 1);
}

QTEST_MAIN(TstWorker)
#include "tst_worker.moc"
