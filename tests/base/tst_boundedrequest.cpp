/*
 * Sends BoundedRequest to local HTTP servers and checks how each request ends: outcome, error
 * text, bytes taken and body. Most tests prepare an answer on TestHttpServer; StreamingServer
 * provides answers that do not end in time, and packed() makes compressed bodies. run() takes
 * ownership of a started request and waits for its finished signal, so a test reads its results
 * from the object that run() returns. init and cleanup give each test its own network manager,
 * while the server lives as long as the test object.
 */
#include "base/boundedrequest.h"
#include "messagecapture.h"
#include "net/xnetworkaccessmanager.h"
#include "processmemory.h"
#include "testhttpserver.h"

#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <zlib.h>

// Lets a whole prepared answer be a column in unreadablePackedAnswers_data.
Q_DECLARE_METATYPE(TestHttpResponse)

namespace {

using Outcome = BoundedRequest::Outcome;

// zlib's window bits for each packed form of an answer.
enum class Packing { Gzip = MAX_WBITS + 16, Zlib = MAX_WBITS, Bare = -MAX_WBITS };

// data and then zeros bytes of zero, packed; the zeros are fed a megabyte at a time.
QByteArray packed(Packing packing, const QByteArray &data, qint64 zeros = 0)
{
    // Zeroed, because zlib reads the allocator fields on setup and takes null as a request for its
    // own.
    z_stream stream{};
    // The window bits choose the wrapper: MAX_WBITS alone gives the zlib format, 16 more gives
    // gzip, and the negative value gives deflate data with no wrapper.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, int(packing), 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    const auto feed = [&](const QByteArray &input, int flush) {
        // zlib's input pointer may be declared without const, but deflate only reads from it.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        char buffer[64 * 1024];
        // A buffer that comes back full may mean that more output is waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(data, Z_NO_FLUSH);
    const QByteArray block(1024 * 1024, '\0');
    // The last block is cut to what remains: two and a half megabytes go in as one, one and a
    // half.
    for (qint64 left = zeros; left > 0; left -= block.size())
        feed(block.left(int(qMin<qint64>(left, block.size()))), Z_NO_FLUSH);
    // Writes out what zlib still holds and the end of the stream. Without it the data would count
    // as cut short.
    feed(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// Text that packs to about a third: long enough for several read steps, packed and unpacked.
QByteArray document()
{
    QByteArray text;
    // The fixed seed gives the same text, and so the same packed bytes, in each run.
    QRandomGenerator random(7);
    while (text.size() < 300 * 1024)
        text += QByteArray::number(random.generate() % 100000) + ' ';
    return text;
}

TestHttpResponse packedAnswer(const QByteArray &coding, const QByteArray &body, int status = 200)
{
    // The body is sent as given and the coding is only a label, so a test can let the two
    // disagree.
    TestHttpResponse response = TestHttpResponse::text(body, status);
    response.headers << qMakePair(QByteArray("Content-Encoding"), coding);
    return response;
}

// A peer that answers 200 and then either trickles one byte every 100 ms of an announced
// megabyte, or sends without end and without a length, as fast as the client takes it: plain
// bytes, or gzip data that unpack to nothing (empty blocks, one after the other).
class StreamingServer : public QObject
{
public:
    enum class Mode { Trickle, Endless, EndlessEmptyGzip };

    explicit StreamingServer(Mode mode) : _mode(mode)
    {
        // No port is given, so the system picks a free one, which url() then reports.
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
            if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            // Kept on the socket, so each connection is answered once, however often more data
            // arrives on it.
            socket->setProperty("answered", true);
            answer(socket);
        });
    }

    void answer(QTcpSocket *socket)
    {
        if (_mode == Mode::Trickle) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            // The timer belongs to the socket and ends with it. At ten bytes a second the
            // announced million would take more than a day.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(100);
            return;
        }
        QByteArray block(64 * 1024, 'y');
        if (_mode == Mode::EndlessEmptyGzip) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n");
            socket->write(QByteArray::fromHex("1f8b0800000000000003"));
            // Five bytes repeated 13107 times make 65535, so this block is about as large as the
            // plain one.
            block = QByteArray::fromHex("000000ffff").repeated(64 * 1024 / 5);
        } else {
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        }
        auto feed = [this, socket, block] {
            // Keeps at most about 256 KiB waiting to be sent. Without this bound the loop would
            // never return and the queue would grow until memory ran out.
            while (socket->bytesToWrite() < 256 * 1024) {
                socket->write(block);
                sent += block.size();
            }
        };
        // Each time the client has taken some bytes the queue is filled up again, so the sending
        // speed follows the reader.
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
    // The system picks a free port, and the probe gives it up on return, so a connection to it is
    // then refused.
    QTcpServer probe;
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
    void endlessAnswerEndsAtCap_data();
    void endlessAnswerEndsAtCap();
    void announcedOversizeEndsAtOnce();
    void largeErrorAnswerStaysHttpError();
    void packedAnswers_data();
    void packedAnswers();
    void unreadablePackedAnswers_data();
    void unreadablePackedAnswers();
    void packedBombEndsAtCapInBoundedMemory();
    void redirects_data();
    void redirects();
    void userInfoNeverLogged();
    void proxyFromEnvironment();
    void retryAfter_data();
    void retryAfter();

private:
    std::unique_ptr<BoundedRequest> run(BoundedRequest *request, int waitMs = 10000);
    // By default 5 seconds for the whole request and 1 MiB for the answer. run() waits 10 seconds,
    // so the request's own deadline comes first.
    BoundedRequest *get(const QUrl &url, BoundedRequest::Limits limits = {5000, 1024 * 1024});

    std::unique_ptr<XNetworkAccessManager> manager;
    TestHttpServer server;
};

void TstBoundedRequest::init()
{
    // A new manager carries over no open connections from the test before.
    manager.reset(new XNetworkAccessManager(nullptr));
    // The handler set in redirects() refers to local variables of that function, so it must be
    // gone before another test sends a request.
    server.setHandler(nullptr);
    server.clearRequests();
}

void TstBoundedRequest::cleanup()
{
    manager.reset();
}

std::unique_ptr<BoundedRequest> TstBoundedRequest::run(BoundedRequest *request, int waitMs)
{
    // Takes ownership before anything else, so the request is deleted when the caller's result
    // goes out of scope.
    std::unique_ptr<BoundedRequest> owned(request);
    QSignalSpy finished(request, &BoundedRequest::finished);
    // A request that has already ended sends no further signal, and waiting for one would use up
    // the whole time. If the wait runs out, the outcome is still Pending and the test's comparison
    // fails.
    if (request->outcome() == Outcome::Pending)
        finished.wait(waitMs);
    return owned;
}

BoundedRequest *TstBoundedRequest::get(const QUrl &url, BoundedRequest::Limits limits)
{
    // The request has no parent object, so the caller has to hand the pointer to run().
    return BoundedRequest::get(manager.get(), QNetworkRequest(url), limits, nullptr);
}

void TstBoundedRequest::tricklingAnswerEndsAtDeadline()
{
    StreamingServer peer(StreamingServer::Mode::Trickle);
    QElapsedTimer clock;
    clock.start();
    // A byte arrives every 100 ms, so a timeout on silence would never fire. Only a limit on the
    // total time can end this after 1.5 seconds.
    const auto request = run(get(peer.url(), {1500, 1024 * 1024}), 20000);
    QCOMPARE(request->outcome(), Outcome::DeadlineExceeded);
    // Far above the deadline, to leave room for a slow machine.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(request->errorText().contains(QLatin1String("within 1.5 s")));
    // The bytes that did arrive are not handed out: a failed request has an empty body.
    QVERIFY(request->body().isEmpty());
}

void TstBoundedRequest::endlessAnswerEndsAtCap_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("taken"); // unpacked bytes taken when the cap ends it

    // One byte past the cap is enough to know that the answer is too large, so 1048577 bytes are
    // taken and no more.
    QTest::newRow("plain") << int(StreamingServer::Mode::Endless) << qint64(1024 * 1024 + 1);
    // Nothing to unpack, so only the cap on the packed bytes can end it before the deadline.
    QTest::newRow("gzip of empty blocks")
        << int(StreamingServer::Mode::EndlessEmptyGzip) << qint64(0);
}

void TstBoundedRequest::endlessAnswerEndsAtCap()
{
    QFETCH(int, mode);
    QFETCH(qint64, taken);

    StreamingServer peer(static_cast<StreamingServer::Mode>(mode));
    // The deadline is 20 seconds, so that the cap is reached well before it.
    const auto request = run(get(peer.url(), {20000, 1024 * 1024}), 30000);
    QCOMPARE(request->outcome(), Outcome::TooLarge);
    QCOMPARE(request->bytesTaken(), taken);
    QVERIFY(request->body().isEmpty());
    QVERIFY(request->errorText().contains(QLatin1String("larger than 1048576 bytes")));
}

void TstBoundedRequest::announcedOversizeEndsAtOnce()
{
    server.setResponse("/big", TestHttpResponse::text(QByteArray(3 * 1024 * 1024, 'z')));
    const auto request = run(get(server.url("/big")));
    QCOMPARE(request->outcome(), Outcome::TooLarge);
    // An upper bound, not an exact count: the request may end on the announced size before it has
    // taken any byte.
    QVERIFY(request->bytesTaken() <= 1024 * 1024 + 1);
}

void TstBoundedRequest::largeErrorAnswerStaysHttpError()
{
    // Twice the default cap, so size and status both speak against this answer. The status has to
    // win.
    server.setResponse("/fail", TestHttpResponse::text(QByteArray(2 * 1024 * 1024, 'e'), 500));
    const auto request = run(get(server.url("/fail")));
    QCOMPARE(request->outcome(), Outcome::HttpError);
    QCOMPARE(request->httpStatus(), 500);
    const QString text = request->errorText();
    QVERIFY2(text.startsWith(QLatin1String("HTTP 500")), qPrintable(text.left(100)));
    // The text must end with exactly MaxExcerptBytes letters: the first check fails for a shorter
    // excerpt, the second for one that is a single byte longer.
    const QString excerpt(BoundedRequest::MaxExcerptBytes, QLatin1Char('e'));
    QVERIFY(text.endsWith(excerpt));
    QVERIFY(!text.contains(excerpt + QLatin1Char('e')));
}

void TstBoundedRequest::packedAnswers_data()
{
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("body");

    const QByteArray text = document();
    QTest::newRow("identity") << QByteArray("identity") << text << text;
    QTest::newRow("gzip") << QByteArray("gzip") << packed(Packing::Gzip, text) << text;
    // The coding is recognised in any case, and x-gzip counts as gzip.
    QTest::newRow("x-gzip, in capitals")
        << QByteArray("X-GZIP") << packed(Packing::Gzip, text) << text;
    // The gzip format allows several members in a row, and their contents are joined. A reader
    // that stops at the end of the first would return only "first, ".
    QTest::newRow("gzip, two members")
        << QByteArray("gzip") << packed(Packing::Gzip, "first, ") + packed(Packing::Gzip, "second")
        << QByteArray("first, second");
    QTest::newRow("deflate, zlib format")
        << QByteArray("deflate") << packed(Packing::Zlib, text) << text;
    // Servers send both forms under the name "deflate", so the header cannot tell them apart and
    // the data has to.
    QTest::newRow("deflate, bare") << QByteArray("deflate") << packed(Packing::Bare, text) << text;
    // No bytes at all is a valid empty answer and not gzip data that ends early.
    QTest::newRow("gzip, empty body") << QByteArray("gzip") << QByteArray() << QByteArray();
}

// What honest servers send when asked for gzip or deflate.
void TstBoundedRequest::packedAnswers()
{
    QFETCH(QByteArray, coding);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, body);

    server.setResponse("/packed", packedAnswer(coding, sent));
    const auto request = run(get(server.url("/packed")));
    QCOMPARE(server.lastRequest().header("Accept-Encoding"), QByteArray("gzip, deflate"));
    QCOMPARE(request->outcome(), Outcome::Success);
    // Counts unpacked bytes: for the gzip and deflate rows it equals the size of the text and not
    // that of the packed data.
    QCOMPARE(request->bytesTaken(), qint64(body.size()));
    QVERIFY(request->body() == body);
}

void TstBoundedRequest::unreadablePackedAnswers_data()
{
    QTest::addColumn<TestHttpResponse>("response");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text"); // part of the error text

    const QByteArray gzip = packed(Packing::Gzip, document());
    // Flips a hundred bytes in the middle and leaves the start alone, so the header is accepted
    // and the failure comes from the data.
    QByteArray damaged = gzip;
    for (int i = 100; i < 200; ++i)
        damaged[i] = char(~damaged.at(i));
    const int failure = int(Outcome::NetworkError);
    QTest::newRow("coding not asked for")
        << packedAnswer("br", "abc") << failure
        << "(399) the answer's Content-Encoding \"br\" is neither gzip nor deflate";
    QTest::newRow("two codings") << packedAnswer("gzip, deflate", gzip) << failure
                                 << "\"gzip, deflate\" is neither";
    QTest::newRow("damaged gzip") << packedAnswer("gzip", damaged) << failure
                                  << "the answer's gzip data cannot be unpacked: ";
    // The last hundred bytes are missing, and with them the end of the stream. What was unpacked
    // before that point must not pass as a whole answer.
    QTest::newRow("gzip cut short") << packedAnswer("gzip", gzip.chopped(100)) << failure
                                    << "the answer's gzip data cannot be unpacked: it ends early";
    QTest::newRow("plain text called gzip")
        << packedAnswer("gzip", "<schedule/>") << failure
        << "the answer's gzip data cannot be unpacked: incorrect header check";
    // Bytes after the end are refused here, whereas a second gzip member is accepted in
    // packedAnswers.
    QTest::newRow("deflate going on past its end")
        << packedAnswer("deflate", packed(Packing::Zlib, "<schedule/>") + "<x/>") << failure
        << "the answer's deflate data cannot be unpacked: it goes on past its end";
    const int httpError = int(Outcome::HttpError);
    // The excerpt in the error text is taken from the unpacked answer, so it stays readable.
    QTest::newRow("error answer, gzip")
        << packedAnswer("gzip", packed(Packing::Gzip, "the database is down"), 500) << httpError
        << "HTTP 500 Internal Server Error; answer: the database is down";
    // Damage in the body does not turn this into a network error; the outcome still comes from the
    // status.
    QTest::newRow("error answer, damaged gzip")
        << packedAnswer("gzip", damaged, 503) << httpError << "HTTP 503 ";
    QTest::newRow("error answer, coding not asked for")
        << packedAnswer("br", "abc", 500) << httpError << "HTTP 500 ";
}

// A packed answer that cannot be unpacked is a protocol failure; an error answer stays what its
// status says.
void TstBoundedRequest::unreadablePackedAnswers()
{
    QFETCH(TestHttpResponse, response);
    QFETCH(int, outcome);
    QFETCH(QString, text);

    server.setResponse("/packed", response);
    const auto request = run(get(server.url("/packed")));
    QCOMPARE(int(request->outcome()), outcome);
    QVERIFY2(request->errorText().contains(text), qPrintable(request->errorText()));
    // The rows with an error status skip these checks, since they end as HttpError.
    if (request->outcome() == Outcome::NetworkError) {
        QCOMPARE(request->networkError(), QNetworkReply::ProtocolFailure);
        QVERIFY(request->body().isEmpty());
    }
}

// A megabyte of gzip that unpacks to a gibibyte of zeros ends at the cap, with no more than the
// cap unpacked and held.
void TstBoundedRequest::packedBombEndsAtCapInBoundedMemory()
{
    const qint64 cap = 1024 * 1024;
    // Packed before memory is measured, so the cost of building the answer does not count.
    server.setResponse("/bomb", packedAnswer("gzip", packed(Packing::Gzip, "<schedule>",
                                                            qint64(1024) * 1024 * 1024)));
    const qint64 before = ProcessMemory::residentKiB();
    // The peak is set back after the current size has been read, so grown covers the request
    // alone. The test server shares the process, so what it uses while sending counts as well.
    QVERIFY(ProcessMemory::resetPeak());
    const auto request = run(get(server.url("/bomb"), {20000, cap}), 30000);
    const qint64 grown = ProcessMemory::peakKiB() - before;
    // The limit is 16 MiB, while the unpacked answer would take 1024 MiB.
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    QCOMPARE(request->outcome(), Outcome::TooLarge);
    QCOMPARE(request->bytesTaken(), cap + 1);
    QVERIFY(request->body().isEmpty());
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
    // Five is the highest number of redirects that is followed; the row after it adds one more and
    // is refused.
    QTest::newRow("five hops") << "GET" << QStringList{"$/1", "$/2", "$/3", "$/4", end}
                               << int(Outcome::Success);
    QTest::newRow("six hops") << "GET" << QStringList{"$/1", "$/2", "$/3", "$/4", "$/5", end}
                              << int(Outcome::RedirectRefused);
    // The port is part of the origin, so another port on the same machine is refused.
    QTest::newRow("other port") << "GET" << QStringList{"other"} << int(Outcome::RedirectRefused);
    QTest::newRow("other host") << "GET" << QStringList{"otherhost"}
                                << int(Outcome::RedirectRefused);
    // Followed: the https port is closed, so the followed hop ends in a connection error.
    QTest::newRow("http to https") << "GET" << QStringList{"https"} << int(Outcome::NetworkError);
    QTest::newRow("http to https, other host")
        << "GET" << QStringList{"https-otherhost"} << int(Outcome::RedirectRefused);
    // A redirected POST is refused even within the same origin, where a GET is followed.
    QTest::newRow("POST same origin")
        << "POST" << QStringList{end} << int(Outcome::RedirectRefused);
}

void TstBoundedRequest::redirects()
{
    QFETCH(QString, method);
    QFETCH(QStringList, hops);
    QFETCH(int, outcome);

    // Stands for a foreign origin. Its request count must stay 0, which shows that a refused
    // redirect is not even tried.
    TestHttpServer other;
    other.setResponse("/end", TestHttpResponse::text("elsewhere"));
    // Drops the slash at the end, so that "$/end" does not become an address with two slashes.
    const QString origin = server.url("/").toString().chopped(1);
    const QString https = QStringLiteral("https://127.0.0.1:%1/end").arg(closedPort());
    const QString httpsOtherHost = QStringLiteral("https://localhost:%1/end").arg(closedPort());
    // Same port as the server and only the host name differs, so this row tests the comparison of
    // hosts.
    const QString otherHost = QStringLiteral("http://localhost:%1/end").arg(server.port());
    server.setHandler([&](const TestHttpRequest &request) {
        const QString path = request.path();
        if (path == QLatin1String("/end"))
            return TestHttpResponse::text("arrived");
        // "/start" uses hop 0 and "/3" uses hop 3. With five hops the path runs /start, /1, /2,
        // /3, /4, /end.
        const int index = path == QLatin1String("/start") ? 0 : path.mid(1).toInt();
        QString target = hops.value(index);
        // Only "$" is replaced, so a plain "/end" goes out as a relative Location. The words
        // compared below stand for whole addresses.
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
    QCOMPARE(other.requestCount(), 0);
    if (bounded->outcome() == Outcome::Success)
        QCOMPARE(bounded->body(), QByteArray("arrived"));
    if (bounded->outcome() == Outcome::RedirectRefused)
        QVERIFY2(bounded->errorText().startsWith(QLatin1String("redirect to ")),
                 qPrintable(bounded->errorText()));
}

void TstBoundedRequest::userInfoNeverLogged()
{
    // A failing answer is needed here, as it produces an error text that can be searched.
    server.setResponse("/missing", TestHttpResponse::text("gone", 404));
    QUrl url = server.url("/missing");
    url.setUserInfo(QStringLiteral("user:secret"));
    MessageCapture capture;
    const auto request = run(get(url));
    QCOMPARE(request->outcome(), Outcome::HttpError);
    QVERIFY(!request->errorText().contains(QLatin1String("secret")));
    // Fails if only the password was removed and the user name was left in the address.
    QVERIFY(!request->errorText().contains(QLatin1String("user@")));
    // Something must have been logged, otherwise the loop below would pass without checking a
    // line.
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
    qputenv("http_proxy", proxy.url("/").toString().toLatin1());
    // Uses its own manager, made while the variable is set, instead of the one from init().
    XNetworkAccessManager viaProxy(nullptr);
    // Names under .invalid never resolve, so the request can only arrive if the proxy is used.
    const auto request = run(BoundedRequest::get(
        &viaProxy, QNetworkRequest(QUrl("http://schedule.invalid/x")), {5000, 1024}, nullptr));
    // Unset before the checks, because a failed check returns at once and would leave the proxy in
    // place for later tests.
    qunsetenv("http_proxy");
    QCOMPARE(proxy.requestCount(), 1);
    QCOMPARE(proxy.lastRequest().target, QByteArray("http://schedule.invalid/x"));
}

void TstBoundedRequest::retryAfter_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header"); // empty: none sent
    QTest::addColumn<qint64>("lowest");
    QTest::addColumn<qint64>("highest");

    QTest::newRow("503, seconds") << 503 << QByteArray("120") << qint64(120000) << qint64(120000);
    QTest::newRow("429, seconds") << 429 << QByteArray("7") << qint64(7000) << qint64(7000);
    QTest::newRow("seconds capped at an hour")
        << 503 << QByteArray("7200") << qint64(3600000) << qint64(3600000);
    // HTTP dates count whole seconds, and the date is computed before the request is sent, so the
    // wait comes out somewhat below 90 seconds.
    QTest::newRow("an HTTP date") << 503 << TestHttpResponse::httpDateIn(90) << qint64(85000)
                                  << qint64(90000);
    QTest::newRow("a date capped at an hour")
        << 429 << TestHttpResponse::httpDateIn(3 * 3600) << qint64(3600000) << qint64(3600000);
    // A time already past means no wait, which is 0. The rows below expect -1, which stands for no
    // usable statement from the server.
    QTest::newRow("a date already past")
        << 503 << TestHttpResponse::httpDateIn(-60) << qint64(0) << qint64(0);
    QTest::newRow("no header") << 503 << QByteArray() << qint64(-1) << qint64(-1);
    QTest::newRow("unreadable") << 503 << QByteArray("soon") << qint64(-1) << qint64(-1);
    QTest::newRow("negative") << 503 << QByteArray("-5") << qint64(-1) << qint64(-1);
    // The header counts only with 503 and 429; with 500 or 200 a readable value is ignored.
    QTest::newRow("another error status") << 500 << QByteArray("120") << qint64(-1) << qint64(-1);
    QTest::newRow("success") << 200 << QByteArray("120") << qint64(-1) << qint64(-1);
}

// A server that is overloaded or down for maintenance says when to come back; every client
// waits at least that long, but never more than an hour.
void TstBoundedRequest::retryAfter()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(qint64, lowest);
    QFETCH(qint64, highest);

    TestHttpResponse answer = TestHttpResponse::text("busy", status);
    // An empty cell means that the header is left out, not that it is sent with an empty value.
    if (!header.isEmpty())
        answer.headers.append({"Retry-After", header});
    server.setResponse("/busy", answer);
    const auto request = run(get(server.url("/busy")));
    QCOMPARE(request->httpStatus(), status);
    const qint64 wait = request->retryAfterMs();
    QVERIFY2(wait >= lowest && wait <= highest, qPrintable(QString::number(wait)));
}

QTEST_GUILESS_MAIN(TstBoundedRequest)
#include "tst_boundedrequest.moc"
