/*
 * Drives BoundedRequest through an XNetworkAccessManager against servers on the local machine and
 * checks outcome, error text and body. TestHttpServer supplies ordinary answers, while
 * StreamingServer writes to the socket itself for answers that do not complete. Before each test
 * init() creates a new manager and resets the shared server. The request then passes to run(),
 * which owns it and waits for its end.
 */
#include "base/boundedrequest.h"
#include "messagecapture.h"
#include "net/xnetworkaccessmanager.h"
#include "testhttpserver.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using Outcome = BoundedRequest::Outcome;

// A peer that answers 200 and then either trickles one byte every 100 ms of an announced
// megabyte, or sends without end and without a length, as fast as the client takes it.
class StreamingServer : public QObject
{
public:
    enum class Mode { Trickle, Endless };

    explicit StreamingServer(Mode mode) : _mode(mode)
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, &StreamingServer::onConnection);
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_server.serverPort()));
    }
    qint64 sent = 0;

private:
    void onConnection()
    {
        QTcpSocket *socket = _server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // The property marks a socket that has had its answer, so data arriving later does not
            // start a second timer or feed on it.
            if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            answer(socket);
        });
    }

    void answer(QTcpSocket *socket)
    {
        if (_mode == Mode::Trickle) {
            // One byte every 100 ms would need 100000 seconds for the announced length, so the
            // deadline has to end the request. The length stays below the 1048576-byte cap, which
            // keeps the size check out of this case, and the steady bytes keep the connection from
            // ever looking idle.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(100);
            return;
        }
        // Without a Content-Length the client can learn that the answer is too large only by
        // counting what it reads.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const QByteArray block(64 * 1024, 'y');
        auto feed = [this, socket, block] {
            // Tops the queue up to 256 KiB, four blocks from an empty one, and then returns to the
            // event loop. bytesWritten calls it again as data leaves. Without this limit the loop
            // would not end and memory would fill.
            while (socket->bytesToWrite() < 256 * 1024) {
                socket->write(block);
                sent += block.size();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
    }

    Mode _mode;
    QTcpServer _server;
};

TestHttpResponse redirectTo(const QString &location, int status = 302)
{
    TestHttpResponse response;
    response.status = status;
    response.headers << qMakePair(QByteArray("Location"), location.toUtf8());
    return response;
}

// A port on 127.0.0.1 where nobody listens.
quint16 closedPort()
{
    QTcpServer probe;
    // The port is released when the probe goes out of scope, so a connection to it fails quickly
    // instead of waiting for a timeout.
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// The policy every outside request goes through: a total deadline, a size cap read in steps, the
// HTTP status before any size verdict, redirects only where they cannot leak, no user
// information in what is logged.
class TstBoundedRequest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tricklingAnswerEndsAtDeadline();
    void endlessAnswerEndsAtCap();
    void announcedOversizeEndsAtOnce();
    void largeErrorAnswerStaysHttpError();
    void redirects_data();
    void redirects();
    void userInfoNeverLogged();
    void proxyFromEnvironment();

private:
    std::unique_ptr<BoundedRequest> run(BoundedRequest *request, int waitMs = 10000);
    BoundedRequest *get(const QUrl &url, BoundedRequest::Limits limits = {5000, 1024 * 1024});

    std::unique_ptr<XNetworkAccessManager> manager;
    TestHttpServer server;
};

void TstBoundedRequest::init()
{
    manager.reset(new XNetworkAccessManager(nullptr));
    // redirects() installs a handler that refers to its local variables, so it has to be gone
    // before another test sends a request.
    server.setHandler(nullptr);
    server.clearRequests();
}

void TstBoundedRequest::cleanup()
{
    // Runs after the test function has returned and its local requests are destroyed, so the
    // manager outlives the requests made with it.
    manager.reset();
}

// Takes ownership of the request. It waits only while the outcome is pending, because a request
// that has already ended would not signal again and the wait would use up its full time. After a
// timeout the outcome is still Pending, which the caller's comparison reports.
std::unique_ptr<BoundedRequest> TstBoundedRequest::run(BoundedRequest *request, int waitMs)
{
    std::unique_ptr<BoundedRequest> owned(request);
    QSignalSpy finished(request, &BoundedRequest::finished);
    if (request->outcome() == Outcome::Pending)
        finished.wait(waitMs);
    return owned;
}

BoundedRequest *TstBoundedRequest::get(const QUrl &url, BoundedRequest::Limits limits)
{
    // No parent is given, since run() puts the request into a unique_ptr.
    return BoundedRequest::get(manager.get(), QNetworkRequest(url), limits, nullptr);
}

void TstBoundedRequest::tricklingAnswerEndsAtDeadline()
{
    StreamingServer peer(StreamingServer::Mode::Trickle);
    QElapsedTimer clock;
    clock.start();
    // The deadline is 1.5 seconds, while run() would wait 20. The elapsed time is checked against
    // 10 seconds, which leaves a slow machine ample room.
    const auto request = run(get(peer.url(), {1500, 1024 * 1024}), 20000);
    QCOMPARE(request->outcome(), Outcome::DeadlineExceeded);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(request->errorText().contains(QLatin1String("within 1.5 s")));
    // Some bytes had arrived by the deadline, but a partial answer must not be handed out as a
    // body.
    QVERIFY(request->body().isEmpty());
}

void TstBoundedRequest::endlessAnswerEndsAtCap()
{
    StreamingServer peer(StreamingServer::Mode::Endless);
    const auto request = run(get(peer.url()), 30000);
    QCOMPARE(request->outcome(), Outcome::TooLarge);
    // 1048577 bytes: one byte past the cap is enough to prove the excess, and nothing beyond it is
    // taken.
    QCOMPARE(request->bytesTaken(), 1024 * 1024 + 1);
    QVERIFY(request->body().isEmpty());
    QVERIFY(request->errorText().contains(QLatin1String("larger than 1048576 bytes")));
}

void TstBoundedRequest::announcedOversizeEndsAtOnce()
{
    server.setResponse("/big", TestHttpResponse::text(QByteArray(3 * 1024 * 1024, 'z')));
    const auto request = run(get(server.url("/big")));
    QCOMPARE(request->outcome(), Outcome::TooLarge);
    // The answer has 3145728 bytes. An upper bound is enough here, because the request may end
    // before it has read up to the cap.
    QVERIFY(request->bytesTaken() <= 1024 * 1024 + 1);
}

void TstBoundedRequest::largeErrorAnswerStaysHttpError()
{
    // The error answer is twice the size cap, so this fails if the size verdict is reached before
    // the status is looked at.
    server.setResponse("/fail", TestHttpResponse::text(QByteArray(2 * 1024 * 1024, 'e'), 500));
    const auto request = run(get(server.url("/fail")));
    QCOMPARE(request->outcome(), Outcome::HttpError);
    QCOMPARE(request->httpStatus(), 500);
    const QString text = request->errorText();
    QVERIFY2(text.startsWith(QLatin1String("HTTP 500")), qPrintable(text.left(100)));
    // Ending with this excerpt and not containing one more letter together pin the quoted part to
    // exactly MaxExcerptBytes.
    const QString excerpt(BoundedRequest::MaxExcerptBytes, QLatin1Char('e'));
    QVERIFY(text.endsWith(excerpt));
    QVERIFY(!text.contains(excerpt + QLatin1Char('e')));
}

void TstBoundedRequest::redirects_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("hops"); // where each hop points; "$" is the server's origin
    QTest::addColumn<int>("outcome");

    const QString end = QStringLiteral("$/end");
    QTest::newRow("same origin") << "GET" << QStringList{end} << int(Outcome::Success);
    QTest::newRow("relative, trailing slash")
        << "GET" << QStringList{"/end"} << int(Outcome::Success);
    // The start address leads to the first entry and "/1" to the second, so this list makes five
    // redirects. The next row adds a sixth, which has to be refused.
    QTest::newRow("five hops") << "GET" << QStringList{"$/1", "$/2", "$/3", "$/4", end}
                               << int(Outcome::Success);
    QTest::newRow("six hops") << "GET" << QStringList{"$/1", "$/2", "$/3", "$/4", "$/5", end}
                              << int(Outcome::RedirectRefused);
    QTest::newRow("other port") << "GET" << QStringList{"other"} << int(Outcome::RedirectRefused);
    QTest::newRow("other host") << "GET" << QStringList{"otherhost"}
                                << int(Outcome::RedirectRefused);
    // Followed: the https port is closed, so the followed hop ends in a connection error.
    QTest::newRow("http to https") << "GET" << QStringList{"https"} << int(Outcome::NetworkError);
    QTest::newRow("http to https, other host")
        << "GET" << QStringList{"https-otherhost"} << int(Outcome::RedirectRefused);
    QTest::newRow("POST same origin")
        << "POST" << QStringList{end} << int(Outcome::RedirectRefused);
}

void TstBoundedRequest::redirects()
{
    QFETCH(QString, method);
    QFETCH(QStringList, hops);
    QFETCH(int, outcome);

    TestHttpServer other;
    other.setResponse("/end", TestHttpResponse::text("elsewhere"));
    // Cutting the final slash leaves the bare origin, so that "$/end" expands without a double
    // slash.
    const QString origin = server.url("/").toString().chopped(1);
    const QString https = QStringLiteral("https://127.0.0.1:%1/end").arg(closedPort());
    const QString httpsOtherHost = QStringLiteral("https://localhost:%1/end").arg(closedPort());
    // Leads back to the port of this same server, so the host name alone has to cause the refusal.
    const QString otherHost = QStringLiteral("http://localhost:%1/end").arg(server.port());
    server.setHandler([&](const TestHttpRequest &request) {
        const QString path = request.path();
        if (path == QLatin1String("/end"))
            return TestHttpResponse::text("arrived");
        // "/start" uses entry 0 and "/3" uses entry 3 of the list, so each answer points to the
        // next hop.
        const int index = path == QLatin1String("/start") ? 0 : path.mid(1).toInt();
        QString target = hops.value(index);
        target.replace(QLatin1String("$"), origin);
        if (target == QLatin1String("other"))
            target = other.url("/end").toString();
        else if (target == QLatin1String("otherhost"))
            target = otherHost;
        else if (target == QLatin1String("https"))
            target = https;
        else if (target == QLatin1String("https-otherhost"))
            target = httpsOtherHost;
        return redirectTo(target);
    });

    const QNetworkRequest request(server.url("/start"));
    const BoundedRequest::Limits limits{5000, 1024 * 1024};
    auto bounded = run(method == QLatin1String("POST")
                           ? BoundedRequest::post(manager.get(), request, "a=1", limits, nullptr)
                           : BoundedRequest::get(manager.get(), request, limits, nullptr));
    QCOMPARE(int(bounded->outcome()), outcome);
    // Holds for all rows: a refusal must come before the other server is contacted, not after its
    // answer.
    QCOMPARE(other.requestCount(), 0);
    if (bounded->outcome() == Outcome::Success)
        QCOMPARE(bounded->body(), QByteArray("arrived"));
    if (bounded->outcome() == Outcome::RedirectRefused)
        QVERIFY2(bounded->errorText().startsWith(QLatin1String("redirect to ")),
                 qPrintable(bounded->errorText()));
}

void TstBoundedRequest::userInfoNeverLogged()
{
    server.setResponse("/missing", TestHttpResponse::text("gone", 404));
    QUrl url = server.url("/missing");
    url.setUserInfo(QStringLiteral("user:secret"));
    // Created before the request starts, so messages from its whole course are captured.
    MessageCapture capture;
    const auto request = run(get(url));
    QCOMPARE(request->outcome(), Outcome::HttpError);
    QVERIFY(!request->errorText().contains(QLatin1String("secret")));
    QVERIFY(!request->errorText().contains(QLatin1String("user@")));
    // Without a captured line the loop below would check nothing and still pass.
    QVERIFY(!capture.all().isEmpty());
    for (const QString &line : capture.all())
        QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
    QCOMPARE(BoundedRequest::shown(url), server.url("/missing").toString());
}

// The unit sets http_proxy for terminals behind a proxy; the request then goes to the proxy with
// the full URL as its target.
void TstBoundedRequest::proxyFromEnvironment()
{
    TestHttpServer proxy;
    // Set before viaProxy is created. The manager from init() was built without this variable, so
    // the test uses one of its own.
    qputenv("http_proxy", proxy.url("/").toString().toLatin1());
    XNetworkAccessManager viaProxy(nullptr);
    // The .invalid domain is reserved and does not resolve, so the request can arrive somewhere
    // only by way of the proxy.
    const auto request = run(BoundedRequest::get(
        &viaProxy, QNetworkRequest(QUrl("http://schedule.invalid/x")), {5000, 1024}, nullptr));
    // Unset before the checks, because a failed QCOMPARE leaves the function at once and the
    // variable would stay set for the rest of the process.
    qunsetenv("http_proxy");
    QCOMPARE(proxy.requestCount(), 1);
    QCOMPARE(proxy.lastRequest().target, QByteArray("http://schedule.invalid/x"));
}

QTEST_GUILESS_MAIN(TstBoundedRequest)
#include "tst_boundedrequest.moc"
