/*
 * Follows the client secret, the bearer token and a person's password from the settings to the
 * wire, and checks where they are sent and where they are held back. Two local servers share one
 * handler: keycloak grants tokens, and proxy receives what is meant for other hosts, or plays the
 * service on this machine when addressed directly. Tests set the closed-network switch and the
 * URLs first, then drive a worker, a Keycloak client or a portal request, and compare the recorded
 * requests with the log and the health lines. The settings store, the Config object and the
 * environment are shared by the whole process, so init() and cleanup() bring them back to a known
 * state between rows.
 */
#include "app/hvapi.h"
#include "app/worker.h"
#include "base/config.h"
#include "base/secretspolicy.h"
#include "health/healthstate.h"
#include "messagecapture.h"
#include "net/kcclientcredentials.h"
#include "net/xnetworkaccessmanager.h"
#include "registration/hvportalrequest.h"
#include "shell/terminal.h"
#include "testhttpserver.h"

#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include <memory>

// What the terminal's credentials do on their way to services outside this machine. The hosts
// of the URLs are names that resolve nowhere; every request to them goes through the proxy of
// the environment, a server on 127.0.0.1 that sees exactly what would cross the network.
namespace {

const QString tokenPath = QStringLiteral("/token");
const QString clientId = QStringLiteral("terminal-7");
const QString clientSecret = QStringLiteral("s3cret");
// Built from the two constants above, so it has to stay below them: objects in one source file are
// initialised in the order of their definition.
const QByteArray basic = "Basic " + (clientId + ':' + clientSecret).toLatin1().toBase64();
const QByteArray tokenReply(R"({"access_token":"access-1","expires_in":300})");
const QString closedNetworkKey = QStringLiteral("credentialsOverPlainHttp");
const QString withheldLog = QStringLiteral("Credentials withheld: ");

// Answers as the services would: a token to any token request, the configuration and the
// transponder status only to a request with a bearer token.
TestHttpResponse serviceAnswer(const TestHttpRequest &request)
{
    if (request.path().endsWith(tokenPath))
        return TestHttpResponse::json(tokenReply);
    // The 401 makes a missing token visible to the caller as a failed request, besides the missing
    // header in the recorded one.
    if (!request.header("Authorization").startsWith("Bearer "))
        return TestHttpResponse::json(R"({"error":"unauthorized"})", 401);
    return TestHttpResponse::json(R"({"owned":false})");
}

// Starts the configuration worker in this thread, as its thread would.
class StartedWorker : public Worker
{
public:
    StartedWorker() : Worker(Config::instance()->kcSettings())
    {
        // Called by name through the meta-object, which does not check C++ access. The object
        // lives in the calling thread, so the call is direct and init() has returned when the
        // constructor ends.
        QMetaObject::invokeMethod(this, "init");
    }
    void poll() { QMetaObject::invokeMethod(this, "getConfiguration"); }
};

} // namespace

class TstPlainHttpCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configurationRequest_data();
    void configurationRequest();
    void tokenRequest_data();
    void tokenRequest();
    void refusedTokenEndpointReachesHealthStatus();
    void transponderStatusRequest_data();
    void transponderStatusRequest();
    void registrationLogin_data();
    void registrationLogin();
    void bearerTokenAttached_data();
    void bearerTokenAttached();
    void withheldSettings_data();
    void withheldSettings();

private:
    void useLocalKeycloak();
    void setClosedNetwork(bool closed);
    int withheldLines() const;

    std::unique_ptr<TestHttpServer> keycloak;
    std::unique_ptr<TestHttpServer> proxy;
    std::unique_ptr<MessageCapture> log;
};

void TstPlainHttpCredentials::initTestCase()
{
    // A QSettings object made without arguments finds its store by these two names, so they come
    // before the first use of settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    keycloak.reset(new TestHttpServer);
    proxy.reset(new TestHttpServer);
    QVERIFY(keycloak->isListening() && proxy->isListening());
    keycloak->setHandler(serviceAnswer);
    proxy->setHandler(serviceAnswer);
    useLocalKeycloak();
    Config::instance();
    // As a deployed terminal behind a proxy is set up; Qt reaches this machine directly.
    qputenv("http_proxy", proxy->url().toString().toLatin1());
}

void TstPlainHttpCredentials::init()
{
    keycloak->clearRequests();
    proxy->clearRequests();
    log.reset(new MessageCapture);
}

void TstPlainHttpCredentials::cleanup()
{
    // Back to the strict rule and to an https portal, so that neither the switch nor a plain http
    // address from this row decides the outcome of the next.
    setClosedNetwork(false);
    Config::instance()->setPortixUrl(QUrl(QStringLiteral("https://portix.example.org")));
    // Objects waiting for deleteLater() are destroyed here, while the capture is still in place,
    // so the check below also covers what they log on the way out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs after every row of every test: neither the client secret nor the issued token may
    // appear in a log message, whatever the row was about.
    for (const QString &line : log->all())
        QVERIFY2(!line.contains(clientSecret) && !line.contains("access-1"), qPrintable(line));
    log.reset();
}

// Points the stored Keycloak settings at the server on this machine. Tests that overwrite or
// remove these keys call it again before their comparisons, since a failed comparison leaves the
// function at once.
void TstPlainHttpCredentials::useLocalKeycloak()
{
    QSettings settings;
    settings.setValue(QStringLiteral("Keycloak/url"), keycloak->url(tokenPath).toString());
    settings.setValue(QStringLiteral("Keycloak/clientId"), clientId);
    settings.setValue(QStringLiteral("Keycloak/clientSecret"), clientSecret);
}

void TstPlainHttpCredentials::setClosedNetwork(bool closed)
{
    QSettings settings;
    // Switching off removes the key instead of storing false, so the strict rows run with the
    // setting absent, as on a terminal where nobody has set it.
    if (closed)
        settings.setValue(closedNetworkKey, true);
    else
        settings.remove(closedNetworkKey);
}

// Counts the warnings since init() installed the capture, so the number belongs to the current
// row.
int TstPlainHttpCredentials::withheldLines() const
{
    return log->countStartingWith(QtWarningMsg, withheldLog);
}

// Each row has a host of its own: the reason is logged once for each host in the process.
void TstPlainHttpCredentials::configurationRequest_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedNetwork");
    QTest::addColumn<QByteArray>("authorization");

    QTest::newRow("plain http to another host")
        << "portal-1.example.invalid" << false << QByteArray();
    QTest::newRow("plain http on a closed network")
        << "portal-2.example.invalid" << true << QByteArray("Bearer access-1");
}

void TstPlainHttpCredentials::configurationRequest()
{
    QFETCH(QString, host);
    QFETCH(bool, closedNetwork);
    QFETCH(QByteArray, authorization);

    setClosedNetwork(closedNetwork);
    const QUrl portal(QStringLiteral("http://%1/").arg(host));
    Config::instance()->setPortixUrl(portal);
    auto worker = std::make_unique<StartedWorker>();
    // The first request comes from init() without a poll. Waiting for it keeps the two requests
    // apart, so the counts below stand for two separate polls.
    QVERIFY(proxy->waitForRequests(1));
    worker->poll();
    QVERIFY(proxy->waitForRequests(2));

    // Withholding the token does not stop the request: both rows expect it at the proxy, and just
    // the header differs. The target is the absolute URL because a proxy needs the host.
    for (const TestHttpRequest &request : proxy->requests()) {
        QCOMPARE(request.target,
                 QStringLiteral("http://%1/halvoras/api/config/").arg(host).toLatin1());
        QCOMPARE(request.header("Authorization"), authorization);
    }
    // The reason once, not at every poll; the portal's refusal starts no new grant.
    QCOMPARE(withheldLines(), authorization.isEmpty() ? 1 : 0);
    if (authorization.isEmpty())
        QVERIFY(log->all().contains(
            QStringLiteral("Credentials withheld: the bearer token is not sent to \"http://%1\", "
                           "which is neither https nor this machine; requests there go without "
                           "it. credentialsOverPlainHttp=true allows plain http on a closed "
                           "network.")
                .arg(host)));
    // One grant serves both polls, also in the row where the portal answers 401 twice.
    QCOMPARE(keycloak->requests(tokenPath).size(), 1);
    const QString healthLine =
        QStringLiteral("bearer token withheld from portixUrl \"http://%1\": neither "
                       "https nor this machine")
            .arg(host);
    // The Keycloak address is on this machine and therefore adds no line of its own; the portal is
    // the one address named.
    QCOMPARE(SecretsPolicy::withheld(),
             authorization.isEmpty() ? QStringList{healthLine} : QStringList());
}

void TstPlainHttpCredentials::tokenRequest_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedNetwork");
    QTest::addColumn<bool>("sent");

    // The hosts differ between the rows and from those in the other tables that count log lines. A
    // host used twice would have its reason logged already, and the count would be 0 instead of 1.
    QTest::newRow("plain http to another host") << "keycloak-1.example.invalid" << false << false;
    QTest::newRow("plain http on a closed network") << "keycloak-2.example.invalid" << true << true;
}

// Without the client secret a token request is refused by every server: none is made, and the
// reason is what the health status gives for the missing token.
void TstPlainHttpCredentials::tokenRequest()
{
    QFETCH(QString, host);
    QFETCH(bool, closedNetwork);
    QFETCH(bool, sent);

    setClosedNetwork(closedNetwork);
    XNetworkAccessManager manager(nullptr);
    const QUrl endpoint(QStringLiteral("http://%1/auth/token").arg(host));
    // The manager is declared before the client that uses it, so it is destroyed after it.
    KCClientCredentials client({endpoint.toString(), clientId, clientSecret}, &manager, nullptr);
    QSignalSpy failed(&client, &KCClientCredentials::tokenRequestFailed);
    QSignalSpy changed(&client, &KCClientCredentials::accessTokenChanged);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        client.grant();
        // Either signal ends an attempt, and the second grant starts when the first has ended. A
        // grant that gave both signals would push the sum past the attempt number and fail here.
        QTRY_COMPARE(failed.count() + changed.count(), attempt);
    }

    QCOMPARE(proxy->requestCount(), sent ? 2 : 0);
    for (const TestHttpRequest &request : proxy->requests()) {
        QCOMPARE(request.target, endpoint.toEncoded());
        QCOMPARE(request.header("Authorization"), basic);
    }
    // The server hands out the same token both times, yet the signal is expected for each grant:
    // it reports a granted token, not a different value.
    QCOMPARE(changed.count(), sent ? 2 : 0);
    // Two refusals give two failure signals but one log line.
    QCOMPARE(withheldLines(), sent ? 0 : 1);
    if (!sent)
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("the client secret is not sent to \"http://%1\", which is "
                                "neither https nor this machine")
                     .arg(host));
}

void TstPlainHttpCredentials::refusedTokenEndpointReachesHealthStatus()
{
    // Stored before the worker is made, because its constructor takes the Keycloak settings from
    // Config at that moment.
    QSettings().setValue(QStringLiteral("Keycloak/url"),
                         QStringLiteral("http://keycloak-3.example.invalid/token"));
    auto worker = std::make_unique<StartedWorker>();
    // Restored before the first comparison; a failure there would otherwise leave the refused
    // endpoint to the tests that follow.
    useLocalKeycloak();
    // Compared without waiting: the refusal is decided before any network traffic and has to be in
    // the health status by the time init() returns.
    QCOMPARE(HealthState::instance()->snapshot().tokenLastError,
             QStringLiteral("the client secret is not sent to "
                            "\"http://keycloak-3.example.invalid\", which is neither https nor "
                            "this machine"));
    QCOMPARE(proxy->requestCount(), 0);
}

void TstPlainHttpCredentials::transponderStatusRequest_data()
{
    QTest::addColumn<QString>("portal"); // empty: the server on this machine, reached directly
    QTest::addColumn<bool>("closedNetwork");
    QTest::addColumn<bool>("authorized");

    QTest::newRow("this machine") << QString() << false << true;
    QTest::newRow("plain http to another host")
        << "http://portix-1.example.invalid" << false << false;
    QTest::newRow("plain http on a closed network")
        << "http://portix-2.example.invalid" << true << true;
}

// The token comes as the registration page gets it: from the configuration worker's client
// through the API object.
void TstPlainHttpCredentials::transponderStatusRequest()
{
    QFETCH(QString, portal);
    QFETCH(bool, closedNetwork);
    QFETCH(bool, authorized);

    setClosedNetwork(closedNetwork);
    // The configuration goes to this machine, out of the way of the proxy.
    Config::instance()->setPortixUrl(keycloak->url());
    auto worker = std::make_unique<StartedWorker>();
    Terminal::connectAccessTokens(worker->credentials(), HVAPI::instance());
    QTRY_COMPARE(HVAPI::instance()->accessToken(), QStringLiteral("access-1"));
    const QString base = portal.isEmpty() ? proxy->url().toString().chopped(1) : portal;
    const QUrl url(base + QStringLiteral("/iddb/api/transponder-registration/0BADF00D/"));
    HVPortalRequest request;
    request.setAccessToken(HVAPI::instance()->accessToken());
    QSignalSpy loaded(&request, &HVPortalRequest::loaded);
    QSignalSpy failed(&request, &HVPortalRequest::failed);
    request.send(QStringLiteral("GET"), url);
    QTRY_COMPARE(loaded.count() + failed.count(), 1);

    // One request in every row, with or without the token. The count is exact because the
    // configuration request went to the other server.
    QCOMPARE(proxy->requestCount(), 1);
    const TestHttpRequest seen = proxy->lastRequest();
    // The form of the target shows the route: a direct request names just the path, one through
    // the proxy the whole URL.
    QCOMPARE(seen.path(), portal.isEmpty() ? url.path() : url.toString());
    QCOMPARE(seen.header("Authorization"), authorized ? QByteArray("Bearer access-1") : "");
    // Without the header the server answers 401, and the one signal counted above is then failed.
    QCOMPARE(loaded.count(), authorized ? 1 : 0);
    QCOMPARE(withheldLines(), authorized ? 0 : 1);
}

void TstPlainHttpCredentials::registrationLogin_data()
{
    QTest::addColumn<QString>("portal"); // empty: the server on this machine, reached directly
    QTest::addColumn<bool>("closedNetwork");
    QTest::addColumn<bool>("sent");

    QTest::newRow("this machine") << QString() << false << true;
    QTest::newRow("plain http to another host")
        << "http://portix-3.example.invalid" << false << false;
    // Unlike the same row for the bearer token, this one expects nothing to be sent: the
    // closed-network setting covers the terminal's own credentials, not a person's password.
    QTest::newRow("plain http on a closed network")
        << "http://portix-4.example.invalid" << true << false;
}

// The person's password goes in clear text nowhere but to this machine, closed network or not.
void TstPlainHttpCredentials::registrationLogin()
{
    QFETCH(QString, portal);
    QFETCH(bool, closedNetwork);
    QFETCH(bool, sent);

    setClosedNetwork(closedNetwork);
    const QString base = portal.isEmpty() ? proxy->url().toString().chopped(1) : portal;
    const QUrl url(base + QStringLiteral("/iddb/api/transponder-registration/"));
    HVPortalRequest request;
    QSignalSpy loaded(&request, &HVPortalRequest::loaded);
    QSignalSpy failed(&request, &HVPortalRequest::failed);
    request.send(QStringLiteral("POST"), url,
                 QStringLiteral(R"({"username":"jdoe","password":"pw-1","tid":"0BADF00D"})"));
    QTRY_COMPARE(loaded.count() + failed.count(), 1);

    // The password is in the body, so there is no harmless remainder to send as there is for a
    // withheld token: the request as a whole is refused.
    QCOMPARE(proxy->requestCount(), sent ? 1 : 0);
    // A login carries no bearer token, so the server answers it with 401. Which signal came is
    // left open here; what counts is that the body arrived.
    if (sent) {
        QVERIFY(proxy->lastRequest().body.contains("pw-1"));
        return;
    }
    QCOMPARE(failed.count(), 1);
    QCOMPARE(log->countStartingWith(QtCriticalMsg, "Request refused: POST " + url.toString()), 1);
}

void TstPlainHttpCredentials::bearerTokenAttached_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("closedNetwork");
    QTest::addColumn<bool>("attached");

    const QString log = QStringLiteral("/rs/log/v2");
    // The rows draw the border of "this machine": the whole 127 range, localhost and ::1 with any
    // port are inside, while a private address or a name that merely begins with localhost is
    // outside. The closed-network setting widens this for plain http with a host and for nothing
    // else, so ftp and an empty host stay refused.
    QTest::newRow("https") << "https://adsum.example.org" + log << false << true;
    QTest::newRow("https in capitals") << "HTTPS://ADSUM.EXAMPLE.ORG" + log << false << true;
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" + log << false << true;
    QTest::newRow("http to 127.3.4.5") << "http://127.3.4.5" + log << false << true;
    QTest::newRow("http to localhost") << "http://localhost:81" + log << false << true;
    QTest::newRow("http to ::1") << "http://[::1]:8080" + log << false << true;
    QTest::newRow("http to another host") << "http://adsum.example.invalid" + log << false << false;
    QTest::newRow("http to a host named like this machine")
        << "http://localhost.example.invalid" + log << false << false;
    QTest::newRow("http to a private address") << "http://10.0.0.7" + log << false << false;
    QTest::newRow("http with user information")
        << "http://user:pw@adsum.example.invalid" + log << false << false;
    QTest::newRow("http to another host, closed network")
        << "http://adsum.example.invalid" + log << true << true;
    QTest::newRow("other scheme, closed network")
        << "ftp://adsum.example.invalid" + log << true << false;
    QTest::newRow("http without host, closed network") << "http:" + log << true << false;
    QTest::newRow("no URL, closed network") << QString() << true << false;
}

// Every request that carries the bearer token is authorised by the Keycloak client: the
// configuration, the presence status query and the presence log alike.
void TstPlainHttpCredentials::bearerTokenAttached()
{
    QFETCH(QString, url);
    QFETCH(bool, closedNetwork);
    QFETCH(bool, attached);

    setClosedNetwork(closedNetwork);
    XNetworkAccessManager manager(nullptr);
    KCClientCredentials client({keycloak->url(tokenPath).toString(), clientId, clientSecret},
                               &manager, nullptr);
    QSignalSpy changed(&client, &KCClientCredentials::accessTokenChanged);
    client.grant();
    QVERIFY(changed.wait());
    // The request is never sent; authorize() is judged by its return value and by the header it
    // leaves on the object.
    QNetworkRequest request{QUrl(url)};
    QCOMPARE(client.authorize(request), attached);
    QCOMPARE(request.rawHeader("Authorization"), attached ? QByteArray("Bearer access-1") : "");
    // The policy asked directly with the URL has to agree with the client, so that a caller who
    // asks first gets the answer authorize() will act on.
    QCOMPARE(SecretsPolicy::allows(QUrl(url)), attached);
}

void TstPlainHttpCredentials::withheldSettings_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("lines");

    const QString neither = QStringLiteral(": neither https nor this machine");
    QTest::newRow("every service over https or to this machine") << QVariantMap() << QStringList();
    QTest::newRow("token endpoint")
        << QVariantMap{{"Keycloak/url", "http://kc.example.org/auth/realms/a/token"}}
        << QStringList{"client secret withheld from Keycloak/url \"http://kc.example.org\"" +
                       neither};
    // The line shows scheme, host and port but no path or query, so "?site=3" is gone.
    QTest::newRow("presence endpoint")
        << QVariantMap{{"adsumLogUrl", "http://adsum.example.org/rs/log/v2?site=3"}}
        << QStringList{"bearer token withheld from adsumLogUrl \"http://adsum.example.org\"" +
                       neither};
    // With the mode at 0 the same plain http address gives no line.
    QTest::newRow("presence endpoint, presence off")
        << QVariantMap{{"adsumLogUrl", "http://adsum.example.org/rs/log/v2"}, {"adsumMode", 0}}
        << QStringList();
    // The lines come in a fixed order, Keycloak, portal, presence, and the comparison depends on
    // it.
    QTest::newRow("all three, user information not shown")
        << QVariantMap{{"Keycloak/url", "http://kc.example.org:8080/token"},
                       {"portixUrl", "http://user:pw@portix.example.org"},
                       {"adsumLogUrl", "ftp://adsum.example.org/"}}
        << QStringList{
               "client secret withheld from Keycloak/url \"http://kc.example.org:8080\"" + neither,
               "bearer token withheld from portixUrl \"http://portix.example.org\"" + neither,
               "bearer token withheld from adsumLogUrl \"ftp://adsum.example.org\"" + neither};
    QTest::newRow("plain http on a closed network")
        << QVariantMap{{"Keycloak/url", "http://kc.example.org/token"},
                       {"portixUrl", "http://portix.example.org"},
                       {closedNetworkKey, true}}
        << QStringList();
}

// What the health status names, from the settings as they are.
void TstPlainHttpCredentials::withheldSettings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, lines);

    QSettings stored;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        stored.setValue(it.key(), it.value());
    // The result is taken first and compared last: the keys of the row are removed and the
    // Keycloak settings put back in between, so a failing row leaves nothing behind for the next
    // one.
    const QStringList withheld = SecretsPolicy::withheld();
    for (const QString &key : settings.keys())
        stored.remove(key);
    useLocalKeycloak();
    QCOMPARE(withheld, lines);
}

QTEST_MAIN(TstPlainHttpCredentials)
#include "tst_plainhttpcredentials.moc"
