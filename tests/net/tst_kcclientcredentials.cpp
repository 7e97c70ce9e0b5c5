/*
 * Runs KCClientCredentials against a local HTTP server and checks the token requests it sends, the
 * timer intervals it asks for, its signals and its log lines. init() builds a server, a manager, a
 * client and a log capture for one case; cleanup() takes them down and searches the log for
 * secrets. A case queues its answers for /token before it calls grant(), refresh() or tick(), and
 * they go out in the order queued. Hours are not waited for: ageTokens() makes tokens older, and
 * TestClient replaces the real timer lengths. Many cases begin with grantOnce(), which leaves the
 * client holding a first token.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "messagecapture.h"
#include "net/kcclientcredentials.h"
#include "net/kctoken.h"
#include "net/xnetworkaccessmanager.h"
#include "shell/terminal.h"
#include "shorttimeout.h"
#include "testhttpserver.h"
#include "windowtest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString clientId = QStringLiteral("terminal-7");
// The colon and the space matter in firstGrant(): both must reach the Basic header unescaped,
// where the first colon of the decoded text ends the client id.
const QString clientSecret = QStringLiteral("s3cr:et pass");
// Every token text handed out here contains this, so a leak into the log is easy to spot.
const QString tokenMark = QStringLiteral("-tok");
// A day in milliseconds, 86,400,000, which still fits an int. As a timer length it is far beyond
// the run of a test.
const int never = 24 * 3600 * 1000;

// Lets a test decide how long the refresh timer really runs, and records what was asked for.
class TestClient : public KCClientCredentials
{
public:
    using KCClientCredentials::KCClientCredentials;

    int divisor = 0;  // 0: the timer never fires by itself, the test ticks by hand
    int deadline = 0; // 0: token requests get the product's deadline
    // The intervals the client asked for, in ms and in order, noted before divisor is applied. A
    // test thus compares the product's own numbers even when the timer runs shorter.
    QList<int> wanted;
    QList<int> wantedDeadlines;

    // Emits the timer's own timeout signal through the meta-object, as it is a private signal that
    // outside code cannot emit directly. The connected slots run as after a real expiry, without
    // waiting for one. Returns false if the client has no QTimer child.
    bool tick()
    {
        auto *timer = findChild<QTimer *>();
        return timer && QMetaObject::invokeMethod(timer, "timeout");
    }

private:
    // Both hooks are declared after the values and lists they use, so those exist before a hook
    // can run and are destroyed after it. A hook gets the length the product wants and returns the
    // one to use: with divisor 1000, a retry step of 60000 ms becomes 60 ms.
    ShortTimeout timer{Timeout::TokenRefreshTick, [this](qint64 ms) {
                           wanted << int(ms);
                           return divisor ? ms / divisor : qint64(never);
                       }};
    ShortTimeout request{Timeout::TokenRequest, [this](qint64 ms) {
                             wantedDeadlines << int(ms);
                             return deadline ? qint64(deadline) : ms;
                         }};
};

// Remembers the thread each request was created in.
class ThreadRecordingManager : public XNetworkAccessManager
{
public:
    using XNetworkAccessManager::XNetworkAccessManager;

    QList<QThread *> threads;

protected:
    // QNetworkAccessManager calls this for each request, in the thread that issues it. The thread
    // is noted before the base class builds the reply, which is returned untouched.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        threads << QThread::currentThread();
        return XNetworkAccessManager::createRequest(op, request, outgoingData);
    }
};

const int unstated = -1; // a refresh token without "refresh_expires_in", as plain OAuth 2.0 has it

// An empty refresh leaves out both refresh fields, whatever refreshValidity says; unstated leaves
// out the validity alone. The JSON writer escapes the texts, so a token with a line break still
// makes a valid document and is refused for its content, not its syntax.
QByteArray tokenReply(const QString &access, int validity, const QString &refresh = QString(),
                      int refreshValidity = 1800)
{
    QJsonObject json{{"access_token", access}, {"expires_in", validity}, {"token_type", "Bearer"}};
    if (!refresh.isEmpty()) {
        json.insert("refresh_token", refresh);
        if (refreshValidity != unstated)
            json.insert("refresh_expires_in", refreshValidity);
    }
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

const QByteArray grantBody("grant_type=client_credentials");

} // namespace

class TstKCClientCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void timerIntervalFormula_data();
    void timerIntervalFormula();
    void refreshDecision_data();
    void refreshDecision();

    void firstGrant();
    void tokenReachesRebuiltApiObject();
    void requestInProgress_data();
    void requestInProgress();
    void refreshOnComputedTick_data();
    void refreshOnComputedTick();
    void failedGrantRetries_data();
    void failedGrantRetries();
    void oauthErrorIsLogged_data();
    void oauthErrorIsLogged();
    void hungGrantRetries();
    void failedRefreshFallsBackToGrant_data();
    void failedRefreshFallsBackToGrant();
    void invalidReplyKeepsTokens_data();
    void invalidReplyKeepsTokens();
    void callsFromOtherThread_data();
    void callsFromOtherThread();
    void tokenUnusableShortlyBeforeExpiry();
    void unstatedRefreshTokenEndsWithAccessToken();
    void tickIsDrawnAfresh();
    void grantsBackOffWhileEndpointFails_data();
    void grantsBackOffWhileEndpointFails();
    void grantRetryAfterIsHeld_data();
    void grantRetryAfterIsHeld();

private:
    bool grantOnce(const QByteArray &reply);
    QByteArray refreshBody(const QString &token) const;

    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<ThreadRecordingManager> manager;
    std::unique_ptr<TestClient> client;
    std::unique_ptr<MessageCapture> log;
    std::unique_ptr<QSignalSpy> available;
    std::unique_ptr<QSignalSpy> changed;
};

void TstKCClientCredentials::initTestCase()
{
    // A default-built QSettings finds its store by these two names, so they are set before the
    // first Config::instance().
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    Config::instance();
}

void TstKCClientCredentials::init()
{
    // A new server starts with an empty queue and a request count of 0; the absolute counts in the
    // tests rely on that.
    server.reset(new TestHttpServer);
    QVERIFY(server->isListening());
    manager.reset(new ThreadRecordingManager(nullptr));
    // Capturing starts before the client exists, so what its constructor logs is searched in
    // cleanup() too.
    log.reset(new MessageCapture);
    const KCSettings settings{server->url(QStringLiteral("/token")).toString(), clientId,
                              clientSecret};
    client.reset(new TestClient(settings, manager.get(), nullptr));
    // As the configuration worker does with its client.
    Terminal::connectAccessTokens(client.get(), HVAPI::instance());
    available.reset(new QSignalSpy(client.get(), &KCClientCredentials::accessTokenAvailable));
    changed.reset(new QSignalSpy(client.get(), &KCClientCredentials::accessTokenChanged));
}

void TstKCClientCredentials::cleanup()
{
    available.reset();
    changed.reset();
    // The client was given the manager as a plain pointer, so it has to go first.
    client.reset();
    manager.reset();
    server.reset();
    // The text the Basic header carries, id and secret joined by a colon. Base64 hides the secret
    // from a plain search, so the encoded form is looked for separately.
    const QByteArray basic = (clientId + ':' + clientSecret).toLocal8Bit().toBase64();
    for (const QString &line : log->all()) {
        QVERIFY2(!line.contains(clientSecret), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(basic)), qPrintable(line));
        QVERIFY2(!line.contains(tokenMark), qPrintable(line));
    }
    log.reset();
}

// Queues one answer, asks for a token and runs the event loop until accessTokenChanged comes, for
// at most 5 s. False means that no new token was accepted in that time. It also works for later
// grants, since it waits for the count to grow beyond its value before the call.
bool TstKCClientCredentials::grantOnce(const QByteArray &reply)
{
    server->enqueue(QStringLiteral("/token"), TestHttpResponse::json(reply));
    const int before = changed->count();
    client->grant();
    return QTest::qWaitFor([&] { return changed->count() > before; }, 5000);
}

// A refresh token may hold characters with a meaning of their own in a form body. The token
// refresh/1+tok= must arrive as refresh%2F1%2Btok%3D, because a bare plus sign would be read as a
// space.
QByteArray TstKCClientCredentials::refreshBody(const QString &token) const
{
    return "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(token);
}

void TstKCClientCredentials::timerIntervalFormula_data()
{
    QTest::addColumn<int>("validity");
    QTest::addColumn<int>("interval");

    // The rows fit 9 % of the validity, cut to whole seconds and held between 24 s and 600 s. For
    // 266 s that is 23.94 s, raised to 24 s; for 300 s it is 27 s; for 6666 s it is 599.94 s, cut
    // to 599 s; for 6677 s it is 600.93 s, held at 600 s.
    QTest::newRow("60 s: the 24 s floor") << 60 << 24000;
    QTest::newRow("266 s: still the floor") << 266 << 24000;
    QTest::newRow("300 s") << 300 << 27000;
    QTest::newRow("1800 s") << 1800 << 162000;
    QTest::newRow("6666 s: just below the ceiling") << 6666 << 599000;
    QTest::newRow("6677 s: the 600 s ceiling") << 6677 << 600000;
    QTest::newRow("one day") << 86400 << 600000;
}

void TstKCClientCredentials::timerIntervalFormula()
{
    QFETCH(int, validity);
    QFETCH(int, interval);
    QCOMPARE(KCClientCredentials::timerIntervalFor(validity), interval);
}

void TstKCClientCredentials::refreshDecision_data()
{
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<int>("validity");
    QTest::addColumn<int>("refreshValidity"); // 0: no refresh token
    QTest::addColumn<bool>("due");

    // A renewal is due once half of the validity or less is left. With 301 s the half is 150.5 s,
    // so 151 s left is still early and 150 s is due.
    QTest::newRow("fresh") << 300 << 300 << 1800 << false;
    QTest::newRow("just over half left") << 151 << 300 << 1800 << false;
    QTest::newRow("half left") << 150 << 300 << 1800 << true;
    QTest::newRow("odd validity, over half") << 151 << 301 << 1800 << false;
    QTest::newRow("odd validity, half") << 150 << 301 << 1800 << true;
    QTest::newRow("expired") << -5 << 300 << 1800 << true;
    // Here the refresh token decides: 300 - 270 makes an age of 30 s, half of its 60 s, although
    // the access token still has 270 s. At an age of 29 s, in the next row, nothing is due.
    QTest::newRow("refresh token half aged") << 270 << 300 << 60 << true;
    QTest::newRow("refresh token not yet half aged") << 271 << 300 << 60 << false;
    QTest::newRow("no refresh token, over half left") << 151 << 300 << 0 << false;
    QTest::newRow("no refresh token, half left") << 150 << 300 << 0 << true;
}

void TstKCClientCredentials::refreshDecision()
{
    QFETCH(int, secondsLeft);
    QFETCH(int, validity);
    QFETCH(int, refreshValidity);
    QFETCH(bool, due);
    // Both tokens are issued together, so their age follows from the access token's remaining
    // time. The expired row gives an age of 305 s for a validity of 300 s.
    QCOMPARE(KCClientCredentials::refreshDue(secondsLeft, validity, validity - secondsLeft,
                                             refreshValidity),
             due);
}

void TstKCClientCredentials::firstGrant()
{
    QVERIFY(grantOnce(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    // accessTokenAvailable marks the step from no token to a first one; the second grant below
    // must leave its count at 1.
    QCOMPARE(available->count(), 1);
    QCOMPARE(changed->takeFirst().at(0).toString(), QStringLiteral("access-1-tok"));

    const TestHttpRequest request = server->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QStringLiteral("/token"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.header("Authorization"),
             "Basic " + QByteArray("terminal-7:s3cr:et pass").toBase64());
    QCOMPARE(request.body, grantBody);

    QCOMPARE(client->accessToken(), QStringLiteral("access-1-tok"));
    QNetworkRequest authorized(QUrl(QStringLiteral("https://portix.example.org/")));
    QVERIFY(client->authorize(authorized));
    QCOMPARE(authorized.rawHeader("Authorization"), QByteArray("Bearer access-1-tok"));
    QCOMPARE(client->wanted, QList<int>{27000});
    QCOMPARE(
        log->count(QtDebugMsg,
                   QStringLiteral("Access token aquired. Validity: 300; Timer interval: 27000")),
        1);
    // Polled, because the API object gets the token through the connection made in init() and need
    // not have it the moment the client does.
    QTRY_COMPARE(HVAPI::instance()->accessToken(), QStringLiteral("access-1-tok"));

    QVERIFY(grantOnce(tokenReply("access-2-tok", 300, "refresh-2-tok")));
    QCOMPARE(available->count(), 1);
    QCOMPARE(client->accessToken(), QStringLiteral("access-2-tok"));
    QTRY_COMPARE(HVAPI::instance()->accessToken(), QStringLiteral("access-2-tok"));
}

void TstKCClientCredentials::tokenReachesRebuiltApiObject()
{
    QVERIFY(grantOnce(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    QTRY_COMPARE(HVAPI::instance()->accessToken(), QStringLiteral("access-1-tok"));
    // A QPointer turns null if its object is deleted. Comparing the later instance with it, after
    // checking that instance for null, proves that the object outlived the engine and was not
    // replaced by a new one.
    QPointer<HVAPI> old = HVAPI::instance();
    // A window's engine only borrows the API object: it is still there when the engine goes.
    QString error;
    QObject *seen = WindowTest::apiSeenByAnEngine(&error);
    QVERIFY2(seen, qPrintable(error));
    QCOMPARE(seen, old.data());
    HVAPI *rebuilt = HVAPI::instance();
    QVERIFY(rebuilt);
    QCOMPARE(rebuilt, old.data());
    QCOMPARE(rebuilt->accessToken(), QStringLiteral("access-1-tok"));
    QVERIFY(grantOnce(tokenReply("access-2-tok", 300, "refresh-2-tok")));
    QTRY_COMPARE(rebuilt->accessToken(), QStringLiteral("access-2-tok"));
}

void TstKCClientCredentials::requestInProgress_data()
{
    QTest::addColumn<bool>("thenRefresh");
    QTest::addColumn<QString>("warning");

    QTest::newRow("second grant") << false << QStringLiteral("KC/grant: request in progress.");
    QTest::newRow("refresh") << true << QStringLiteral("KC/refresh: request in progress.");
}

void TstKCClientCredentials::requestInProgress()
{
    QFETCH(bool, thenRefresh);
    QFETCH(QString, warning);

    TestHttpResponse slow = TestHttpResponse::json(tokenReply("access-1-tok", 300, "r-1-tok"));
    // The answer is held back for 200 ms, and the wait below ends once the request has arrived.
    // The second call therefore falls between the sending and the answer.
    slow.delayMs = 200;
    server->enqueue(QStringLiteral("/token"), slow);
    client->grant();
    QVERIFY(server->waitForRequests(1));
    if (thenRefresh)
        client->refresh();
    else
        client->grant();
    // The warning is there as soon as the second call returns; no event loop runs in between.
    QCOMPARE(log->count(QtWarningMsg, warning), 1);
    QTRY_COMPARE(changed->count(), 1);
    // The second call sends no request of its own, checked over a while.
    QTest::qWait(50);
    QCOMPARE(server->requestCount(), 1);
}

void TstKCClientCredentials::refreshOnComputedTick_data()
{
    QTest::addColumn<int>("validity");
    QTest::addColumn<int>("refreshValidity"); // 0: the server sends no refresh token
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("dueTick");

    // The due tick is the first at which half or less of a validity is left. For 60 s, 36 s are
    // left after 24 s and 12 s after 48 s, so it is the second. For 300 s, 165 s are left after
    // five ticks and 138 s after six.
    QTest::newRow("60 s token: second tick") << 60 << 1800 << 24000 << 2;
    QTest::newRow("300 s token: sixth tick, 162 s") << 300 << 1800 << 27000 << 6;
    // A refresh token of 100 s is 27 s old at the first tick and 54 s at the second, past its half
    // of 50 s, while the access token still has 246 s.
    QTest::newRow("short-lived refresh token ages first") << 300 << 100 << 27000 << 2;
    QTest::newRow("no refresh token: a grant on the sixth tick") << 300 << 0 << 27000 << 6;
    // Without a stated validity the refresh token sets no earlier date of its own; the access
    // token's half decides, as in the row without a refresh token.
    QTest::newRow("refresh token of unstated validity: sixth tick")
        << 300 << unstated << 27000 << 6;
    QTest::newRow("unstated validity, 60 s token: second tick") << 60 << unstated << 24000 << 2;
}

void TstKCClientCredentials::refreshOnComputedTick()
{
    QFETCH(int, validity);
    QFETCH(int, refreshValidity);
    QFETCH(int, interval);
    QFETCH(int, dueTick);

    // Slash, plus and equals sign change under percent-encoding, so the comparison of the body
    // below would show a token sent raw.
    const QString refresh = refreshValidity ? QStringLiteral("refresh/1+tok=") : QString();
    QVERIFY(grantOnce(tokenReply("access-1-tok", validity, refresh, refreshValidity)));
    QCOMPARE(client->accessToken(), QStringLiteral("access-1-tok"));
    QCOMPARE(client->wanted, QList<int>{interval});

    server->enqueue(
        QStringLiteral("/token"),
        TestHttpResponse::json(tokenReply("access-2-tok", validity, refresh, refreshValidity)));
    for (int tick = 1; tick < dueTick; ++tick) {
        // Ageing by the interval the client asked for and then ticking by hand stands for that
        // much time passing. The order matters, since the tick judges the age it finds.
        ageTokens(interval);
        QVERIFY(client->tick());
        // A tick before the due one sends nothing, checked over a moment.
        QTest::qWait(20);
        QVERIFY2(server->requestCount() == 1, qPrintable(QStringLiteral("tick %1").arg(tick)));
    }
    ageTokens(interval);
    QVERIFY(client->tick());
    QVERIFY(server->waitForRequests(2));
    QCOMPARE(server->lastRequest().body, refresh.isEmpty() ? grantBody : refreshBody(refresh));
    QTRY_COMPARE(changed->count(), 2);
    QCOMPARE(changed->last().at(0).toString(), QStringLiteral("access-2-tok"));
    QCOMPARE(available->count(), 1);

    // To have been issued no refresh token is a normal state, logged for debugging only; the
    // warning about an unavailable or expired one must stay absent.
    const QString noRefresh = QStringLiteral("KC: no refresh token was issued. Calling grant().");
    QCOMPARE(log->count(QtDebugMsg, noRefresh), refresh.isEmpty() ? 1 : 0);
    QCOMPARE(log->countStartingWith(QtWarningMsg, QStringLiteral("KC: refresh token")), 0);
}

void TstKCClientCredentials::failedGrantRetries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("critical"); // start of the line

    const QString failed = QStringLiteral("KC: failed to process reply: ");
    // The rows fail at different stages of reading the answer: HTTP status, JSON syntax, kind of
    // document, values and size. The log line has to name the stage.
    QTest::newRow("HTTP 500") << 500 << QByteArray("{}") << failed + "Network or HTTP error: ";
    QTest::newRow("HTTP 401") << 401 << QByteArray() << failed + "Network or HTTP error: ";
    QTest::newRow("not JSON") << 200 << QByteArray("<html/>") << failed + "Failed to read JSON: ";
    QTest::newRow("empty body") << 200 << QByteArray() << failed + "Failed to read JSON: ";
    QTest::newRow("array") << 200 << QByteArray("[1]") << failed + "Response is not an object.";
    QTest::newRow("validity too short") << 200 << tokenReply("access-1-tok", 59, "refresh-1-tok")
                                        << failed + "\"expires_in\" is too soon (59).";
    // Leading spaces are legal in JSON and a good token follows them, so the size is the one
    // reason to refuse this answer.
    QTest::newRow("answer over 1 MiB")
        << 200 << QByteArray(2 * 1024 * 1024, ' ') + tokenReply("big-tok", 300)
        << failed + "Network or HTTP error: the answer is larger than 1048576 bytes";
}

void TstKCClientCredentials::failedGrantRetries()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, critical);

    // The retry wait of up to 60 s shrinks to at most 60 ms, so the timer fires by itself within
    // the test.
    client->divisor = 1000;
    server->enqueue(QStringLiteral("/token"), TestHttpResponse::json(body, status));
    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    client->grant();
    QTRY_COMPARE(available->count(), 1);
    QCOMPARE(server->requestCount(), 2);
    QCOMPARE(server->requests().at(1).body, grantBody);
    // First the step for the retry, then the tick for the 300 s token. value() yields 0 for a
    // missing entry, so a short list fails the comparison instead of being read past its end.
    QCOMPARE(client->wanted.value(0), 60000);
    QCOMPARE(client->wanted.value(1), 27000);
    QCOMPARE(log->countStartingWith(QtCriticalMsg, critical), 1);
    QCOMPARE(log->count(QtWarningMsg, QStringLiteral("Grant failed, retrying within 60s.")), 1);
    // The retry goes through the refresh path: it finds no refresh token to use, warns and calls
    // grant(). One failed grant thus leaves this line once.
    QCOMPARE(log->count(QtWarningMsg, QStringLiteral("KC: refresh token is unavailable or has "
                                                     "expired. Calling grant().")),
             1);
    QCOMPARE(client->accessToken(), QStringLiteral("access-1-tok"));
}

void TstKCClientCredentials::oauthErrorIsLogged_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("oauth"); // what follows Qt's error text in the log line

    QTest::newRow("wrong secret")
        << 401
        << QByteArray(
               R"({"error":"invalid_client","error_description":"client authentication failed"})")
        << QStringLiteral("; OAuth error \"invalid_client\": client authentication failed");
    QTest::newRow("code alone") << 400 << QByteArray(R"({"error":"unauthorized_client"})")
                                << QStringLiteral("; OAuth error \"unauthorized_client\"");
    // The escapes in the raw string become real line breaks once the JSON is read. A break is
    // turned into one space, CR LF together counting as one, so the server's text stays on the log
    // line it belongs to.
    QTest::newRow("line breaks cannot start log lines")
        << 400
        << QByteArray(R"({"error":"invalid_scope\nKC: forged","error_description":"a\r\nb"})")
        << QStringLiteral("; OAuth error \"invalid_scope KC: forged\": a b");
    // 5000 characters are cut to 299 plus an ellipsis, 300 in all.
    QTest::newRow("an endless description is cut")
        << 400
        << QByteArray(R"({"error":"invalid_request","error_description":")") +
               QByteArray(5000, 'd') + QByteArray(R"("})")
        << QStringLiteral("; OAuth error \"invalid_request\": ") + QString(299, 'd') +
               QChar(0x2026);
    QTest::newRow("no OAuth error in the body") << 503 << QByteArray("<h1>down</h1>") << QString();
    QTest::newRow("code not a string") << 400 << QByteArray(R"({"error":7})") << QString();
}

void TstKCClientCredentials::oauthErrorIsLogged()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, oauth);

    QSignalSpy failed(client.get(), &KCClientCredentials::tokenRequestFailed);
    server->enqueue(QStringLiteral("/token"), TestHttpResponse::json(body, status));
    client->grant();
    QTRY_COMPARE(failed.count(), 1);
    const QString reason = failed.first().at(0).toString();
    QVERIFY2(reason.startsWith(QStringLiteral("Network or HTTP error: ")), qPrintable(reason));
    // 23 is the length of the prefix checked above, with its space. What lies between the prefix
    // and the expected OAuth part must be Qt's text, so an OAuth text that the row does not expect
    // is found here.
    const QString qtText = reason.mid(23, reason.size() - 23 - oauth.size());
    QVERIFY2(!qtText.isEmpty() && !qtText.contains(QStringLiteral("OAuth")), qPrintable(reason));
    QVERIFY2(reason.endsWith(oauth), qPrintable(reason));
    QCOMPARE(log->count(QtCriticalMsg, QStringLiteral("KC: failed to process reply: ") + reason),
             1);
}

void TstKCClientCredentials::failedRefreshFallsBackToGrant_data()
{
    QTest::addColumn<int>("refreshValidity");
    QTest::newRow("stated validity") << 1800;
    QTest::newRow("unstated validity") << unstated;
}

// A grant the endpoint accepts and never answers ends at its deadline and is retried like any
// failed grant; once the endpoint answers again the token arrives.
void TstKCClientCredentials::hungGrantRetries()
{
    client->divisor = 1000;
    client->deadline = 400;
    TestHttpResponse hung;
    hung.delayMs = -1;
    server->enqueue(QStringLiteral("/token"), hung);
    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    client->grant();
    QTRY_COMPARE_WITH_TIMEOUT(available->count(), 1, 15000);
    QCOMPARE(server->requestCount(), 2);
    // The client asked for 30 s; the 400 ms come from the hook in TestClient.
    QCOMPARE(client->wantedDeadlines.value(0), 30000);
    QCOMPARE(log->countStartingWith(QtCriticalMsg, QStringLiteral("KC: failed to process reply: "
                                                                  "Network or HTTP error: no "
                                                                  "complete answer within")),
             1);
    QCOMPARE(log->count(QtWarningMsg, QStringLiteral("Grant failed, retrying within 60s.")), 1);
    QCOMPARE(client->accessToken(), QStringLiteral("access-1-tok"));
}

void TstKCClientCredentials::failedRefreshFallsBackToGrant()
{
    QFETCH(int, refreshValidity);
    QVERIFY(grantOnce(tokenReply("access-1-tok", 60, "refresh-1-tok", refreshValidity)));
    server->enqueue(QStringLiteral("/token"), TestHttpResponse::json("{}", 401));
    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-2-tok", 60, "refresh-2-tok")));
    // After 48 s, 12 of 60 s are left, less than the half of 30 s, so this tick starts a refresh.
    ageTokens(48000);
    QVERIFY(client->tick());
    QTRY_COMPARE(changed->count(), 2);
    const QList<TestHttpRequest> requests = server->requests();
    // First grant, refused refresh, second grant. The fallback follows at once: with divisor 0 a
    // retry wait would last a day.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(1).body, refreshBody("refresh-1-tok"));
    QCOMPARE(requests.at(2).body, grantBody);
    QCOMPARE(log->count(QtWarningMsg, QStringLiteral("Refresh failed, calling grant().")), 1);
    QCOMPARE(log->countStartingWith(QtWarningMsg, QStringLiteral("Grant failed")), 0);
    // The first token's tick, the tick drawn afresh when it fired, the second token's tick.
    QCOMPARE(client->wanted, (QList<int>{24000, 24000, 24000}));
    QCOMPARE(client->accessToken(), QStringLiteral("access-2-tok"));
    QCOMPARE(available->count(), 1);
}

void TstKCClientCredentials::invalidReplyKeepsTokens_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    QTest::newRow("access token empty")
        << tokenReply("", 300, "refresh-2-tok") << QStringLiteral("\"access_token\" is empty.");
    QTest::newRow("validity as text")
        << QByteArray(R"({"access_token":"access-2-tok","expires_in":"300"})")
        << QStringLiteral("\"expires_in\" is not a number.");
    QTest::newRow("refresh token empty")
        << QByteArray(R"({"access_token":"access-2-tok","expires_in":300,"refresh_token":"",)"
                      R"("refresh_expires_in":1800})")
        << QStringLiteral("\"refresh_token\" is empty.");
    // An access token goes into the Authorization header, where CR LF ends the line and the rest
    // would be read as a header of its own.
    QTest::newRow("access token with a line break")
        << tokenReply("access-2-tok\r\nX-Injected: yes", 300, "refresh-2-tok")
        << QStringLiteral("\"access_token\" is not a bearer token.");
    QTest::newRow("refresh token with a space")
        << tokenReply("access-2-tok", 300, "refresh-2-tok x")
        << QStringLiteral("\"refresh_token\" is not a bearer token.");
    QTest::newRow("refresh validity with a fraction")
        << QByteArray(R"({"access_token":"access-2-tok","expires_in":300,)"
                      R"("refresh_token":"refresh-2-tok","refresh_expires_in":1800.5})")
        << QStringLiteral("\"refresh_expires_in\" is not an int (1800.5).");
}

void TstKCClientCredentials::invalidReplyKeepsTokens()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    QVERIFY(grantOnce(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    server->enqueue(QStringLiteral("/token"), TestHttpResponse::json(body));
    client->grant();
    QTRY_COMPARE(log->count(QtWarningMsg, QStringLiteral("Grant failed, retrying within 60s.")), 1);
    QCOMPARE(log->count(QtCriticalMsg, QStringLiteral("KC: failed to process reply: ") + error), 1);
    QCOMPARE(changed->count(), 1);
    QCOMPARE(client->accessToken(), QStringLiteral("access-1-tok"));
    // Objects given to deleteLater() live until that event is delivered. Forcing it here keeps
    // already discarded tokens of the refused answer out of the count below, which expects the
    // access and the refresh token of the first grant.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(client->findChildren<KCToken *>().size(), 2);

    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-3-tok", 300, "refresh-3-tok")));
    // 162 s leave 138 of 300 s for the access token and 1638 of 1800 s for the refresh token, so a
    // refresh is both due and possible.
    ageTokens(162000);
    client->refresh();
    QVERIFY(server->waitForRequests(3));
    // Sending the first refresh token proves that the refused answer neither replaced nor cleared
    // it.
    QCOMPARE(server->lastRequest().body, refreshBody("refresh-1-tok"));
    QTRY_COMPARE(client->accessToken(), QStringLiteral("access-3-tok"));
}

void TstKCClientCredentials::callsFromOtherThread_data()
{
    QTest::addColumn<bool>("refresh");
    QTest::newRow("grant") << false;
    QTest::newRow("refresh") << true;
}

void TstKCClientCredentials::callsFromOtherThread()
{
    QFETCH(bool, refresh);

    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    TestClient *c = client.get();
    std::unique_ptr<QThread> other(QThread::create([c, refresh] {
        if (refresh)
            c->refresh();
        else
            c->grant();
    }));
    other->start();
    // Waiting blocks this thread without running its event loop. grant() and refresh() must
    // therefore return without help from here, or the wait fails after 5 s.
    QVERIFY(other->wait(5000));
    // No request exists yet: the call was passed on to the client's thread, which gets to it once
    // QTRY_COMPARE runs the event loop.
    QVERIFY(manager->threads.isEmpty());
    QTRY_COMPARE(available->count(), 1);
    QCOMPARE(manager->threads, QList<QThread *>{QThread::currentThread()});
    // Both rows end in a grant, as a refresh without tokens turns into one.
    QCOMPARE(server->lastRequest().body, grantBody);
}

void TstKCClientCredentials::tokenUnusableShortlyBeforeExpiry()
{
    QVERIFY(grantOnce(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    // A token counts as expired 10 s early: at 289 s, with 11 s left, it is still handed out, and
    // one second later it is not.
    ageTokens(289000);
    QCOMPARE(client->accessToken(), QStringLiteral("access-1-tok"));
    ageTokens(1000);
    QCOMPARE(client->accessToken(), QString());
    QNetworkRequest request(QUrl(QStringLiteral("https://portix.example.org/")));
    QVERIFY(!client->authorize(request));
    QVERIFY(!request.hasRawHeader("Authorization"));
}

void TstKCClientCredentials::unstatedRefreshTokenEndsWithAccessToken()
{
    QVERIFY(grantOnce(tokenReply("access-1-tok", 300, "refresh-1-tok", unstated)));
    QCOMPARE(log->countStartingWith(QtCriticalMsg, QStringLiteral("KC:")), 0);
    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-2-tok", 300, "refresh-2-tok")));
    // 9 s are left, under the 10 s margin, so the access token has ended and the refresh token
    // with it. A stated validity of 1800 s would still leave the refresh token 1509 s.
    ageTokens(291000);
    client->refresh();
    QVERIFY(server->waitForRequests(2));
    QCOMPARE(server->lastRequest().body, grantBody);
    QCOMPARE(log->count(QtWarningMsg, QStringLiteral("KC: refresh token is unavailable or has "
                                                     "expired. Calling grant().")),
             1);
    QTRY_COMPARE(client->accessToken(), QStringLiteral("access-2-tok"));
}

// Terminals that got their first token in the same minute must not renew in step for months:
// each tick is drawn afresh from its interval ± 10 %.
void TstKCClientCredentials::tickIsDrawnAfresh()
{
    // Divisor 1 hands the drawn length through unchanged, so the timer's interval can be checked.
    // At over 24 s, no tick comes by itself during the loop.
    client->divisor = 1;
    QVERIFY(grantOnce(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    auto *timer = client->findChild<QTimer *>();
    QVERIFY(timer);
    int shortest = timer->interval();
    int longest = shortest;
    // The tokens are not aged in this loop, so a tick finds nothing due and just starts the timer
    // with a new length.
    for (int i = 0; i < 300; ++i) {
        QVERIFY(client->tick());
        QVERIFY(timer->isActive());
        shortest = qMin(shortest, timer->interval());
        longest = qMax(longest, timer->interval());
    }
    QVERIFY2(shortest >= 24300 && longest <= 29700,
             qPrintable(QStringLiteral("%1..%2").arg(shortest).arg(longest)));
    // Staying inside the range is not enough, as a fixed 27000 would do that too. The draws must
    // also come close to both ends; if they are even, 300 misses of the lowest 700 out of 5400 ms
    // are practically impossible.
    QVERIFY2(shortest < 25000 && longest > 29000,
             qPrintable(QStringLiteral("%1..%2").arg(shortest).arg(longest)));
    QCOMPARE(server->requestCount(), 1);
}

void TstKCClientCredentials::grantsBackOffWhileEndpointFails_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<QList<int>>("steps");

    QTest::newRow("one failure") << 1 << QList<int>{60000};
    QTest::newRow("three in a row") << 3 << QList<int>{60000, 120000, 240000};
    // Doubling would give 960000 after 480000; the cap holds the step at 600000 from then on.
    QTest::newRow("up to the 10 min cap")
        << 6 << QList<int>{60000, 120000, 240000, 480000, 600000, 600000};
}

// While the token endpoint fails, each retry waits up to twice as long as the one before (at
// most 10 min), drawn from the whole step; the first token starts the back-off over.
void TstKCClientCredentials::grantsBackOffWhileEndpointFails()
{
    QFETCH(int, failures);
    QFETCH(QList<int>, steps);

    client->divisor = 1000;
    QSignalSpy backoff(client.get(), &KCClientCredentials::backoffChanged);
    auto *timer = client->findChild<QTimer *>();
    QList<int> waits;
    // The interval is read inside the signal, so the timer must be set before backoffChanged is
    // emitted. Read later, it could already show the next wait.
    connect(client.get(), &KCClientCredentials::backoffChanged, this,
            [&waits, timer] { waits << timer->interval(); });
    for (int i = 0; i < failures; ++i)
        server->enqueue(QStringLiteral("/token"), TestHttpResponse::json("{}", 503));
    server->enqueue(QStringLiteral("/token"),
                    TestHttpResponse::json(tokenReply("access-1-tok", 300, "refresh-1-tok")));
    client->grant();
    QTRY_COMPARE_WITH_TIMEOUT(available->count(), 1, 10000);

    QCOMPARE(server->requestCount(), failures + 1);
    // The token's ticks (27 ms here) may have run since.
    QCOMPARE(client->wanted.mid(0, failures + 1), steps + QList<int>{27000});
    QCOMPARE(backoff.count(), failures + 1);
    for (int i = 0; i < failures; ++i) {
        QCOMPARE(backoff.at(i).at(0).toInt(), i + 1);
        // A wait is drawn from zero up to the full step, so even 0 ms is right. With divisor 1000,
        // a step of 120000 allows 0 to 120 ms.
        QVERIFY2(waits.at(i) >= 0 && waits.at(i) <= steps.at(i) / 1000,
                 qPrintable(QString::number(waits.at(i))));
        // Steps repeat at the cap: after six failures the line with 600s must be there twice. The
        // expected count is therefore how often the step occurs in the list.
        QCOMPARE(log->count(
                     QtWarningMsg,
                     QStringLiteral("Grant failed, retrying within %1s.").arg(steps.at(i) / 1000)),
                 int(std::count(steps.begin(), steps.end(), steps.at(i))));
    }
    QCOMPARE(backoff.last().at(0).toInt(), 0);
    QCOMPARE(backoff.last().at(1).toLongLong(), 0);

    // The timer still runs on 27 ms ticks. One tick by hand with divisor 0 restarts it with the
    // day-long interval, so no tick of its own adds to wanted after the clear.
    client->divisor = 0;
    QVERIFY(client->tick());
    client->wanted.clear();
    server->enqueue(QStringLiteral("/token"), TestHttpResponse::json("{}", 503));
    client->grant();
    QTRY_COMPARE(backoff.count(), failures + 2);
    QCOMPARE(client->wanted, QList<int>{60000});
}

// A token endpoint that is overloaded says when to come back; the next grant waits at least
// that long, well past the back-off's own step.
void TstKCClientCredentials::grantRetryAfterIsHeld_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("product"); // the wait the client asks for, in ms

    // Retry-After is in seconds and the wait in ms: 900 becomes 900000, 15 times the first
    // back-off step. 5000 would be 5000000 and is held at 3600000.
    QTest::newRow("503, seconds") << 503 << QByteArray("900") << 900000;
    QTest::newRow("429, seconds") << 429 << QByteArray("120") << 120000;
    QTest::newRow("capped at an hour") << 503 << QByteArray("5000") << 3600000;
}

void TstKCClientCredentials::grantRetryAfterIsHeld()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, product);

    client->divisor = 1000;
    QSignalSpy backoff(client.get(), &KCClientCredentials::backoffChanged);
    TestHttpResponse busy = TestHttpResponse::json("{}", status);
    busy.headers.append({"Retry-After", retryAfter});
    server->enqueue(QStringLiteral("/token"), busy);
    client->grant();
    QVERIFY(backoff.wait(5000));
    // The back-off step is asked for first and the server's wait second, two entries for one
    // failure.
    QCOMPARE(client->wanted, (QList<int>{60000, product}));
    QVERIFY2(backoff.first().at(1).toLongLong() >= product / 1000,
             qPrintable(backoff.first().at(1).toString()));
    QCOMPARE(server->requestCount(), 1);
}

QTEST_MAIN(TstKCClientCredentials)
#include "tst_kcclientcredentials.moc"
