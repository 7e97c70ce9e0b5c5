/*
 * Sends portal requests and QR code loads to local servers that redirect, flood, trickle or serve
 * unsuitable pictures, and checks what is refused and how soon. For the requests, run sends one
 * and waits for loaded or failed, and the tests then judge its record, the log and the server's
 * own counts. For the QR code, each row of qrCode_data names an address, a body and the size
 * expected, and qrCode serves that body and compares the texture. FloodServer lives on the test's
 * thread, so its bytes move only while the event loop runs, as it does during run's wait.
 */
#include "base/config.h"
#include "fifotrap.h"
#include "hostileimages.h"
#include "messagecapture.h"
#include "registration/hvportalrequest.h"
#include "registration/portalqrimageprovider.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The registration page's requests and its QR code against servers on 127.0.0.1: what the
// request policy keeps from the portal's answers and from the QR code's address.
namespace {

// An answer that never ends, or only after far more than the cap: the headers, then body bytes
// as fast as the peer takes them, counted. A trickle sends one byte per interval instead.
class FloodServer : public QObject
{
public:
    explicit FloodServer(QByteArray head, int trickleMs = 0) : head(std::move(head))
    {
        // No port is named, so the system picks a free one, and url reads it back.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this, trickleMs] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, trickleMs] {
                // The property marks the socket as answered, so that later data on the same
                // connection does not start a second answer.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("sent").toBool())
                    return;
                socket->setProperty("sent", true);
                // Within the constructor plain head is the parameter, which has already been moved
                // from, so the member has to be named through this.
                socket->write(this->head);
                if (trickleMs > 0) {
                    // Owned by the socket, so the trickle stops when the connection's object goes.
                    auto *timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    timer->start(trickleMs);
                    return;
                }
                feed(socket);
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                    // Refills only when less than one chunk is waiting, so under 128 KiB is ever
                    // queued. That keeps sent close to what has really left for the peer; writing
                    // without this check would count bytes that merely sit in memory.
                    if (socket->bytesToWrite() < chunk.size())
                        feed(socket);
                });
            });
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    }

    // Body bytes handed to the socket by feed; the headers and trickled bytes are not counted.
    qint64 sent = 0;

private:
    void feed(QTcpSocket *socket) { sent += socket->write(chunk); }

    QTcpServer server;
    QByteArray head;
    const QByteArray chunk = QByteArray(64 * 1024, 'A');
};

// If neither signal came in time, loaded is false and the record is empty, so a test that expects
// a status sees 0 and fails.
struct Outcome
{
    bool loaded = false;
    QJsonObject record;
};

// timeoutMs is handed to the request, while waitMs only limits how long the test itself waits.
Outcome run(HVPortalRequest &request, const QString &method, const QUrl &url, int timeoutMs = 0,
            int waitMs = 10000)
{
    // Both spies exist before send, so that a signal sent from within that call is caught too.
    QSignalSpy loaded(&request, &HVPortalRequest::loaded);
    QSignalSpy failed(&request, &HVPortalRequest::failed);
    request.send(method, url,
                 method == QLatin1String("POST") ? QStringLiteral("{\"tid\":\"1\"}") : QString(),
                 timeoutMs);
    QElapsedTimer clock;
    clock.start();
    // The wait returns early for failed only; loaded is noticed at the next turn, at most about
    // 100 ms later.
    while (loaded.isEmpty() && failed.isEmpty() && clock.elapsed() < waitMs)
        failed.wait(100);
    Outcome outcome;
    outcome.loaded = !loaded.isEmpty();
    const QSignalSpy &spy = outcome.loaded ? loaded : failed;
    if (!spy.isEmpty())
        outcome.record = spy.first().first().toJsonObject();
    return outcome;
}

} // namespace

class TestPortalRequest : public QObject
{
    Q_OBJECT

private slots:
    void registrationNotRedirected_data();
    void registrationNotRedirected();
    void oversizedAnswer_data();
    void oversizedAnswer();
    void trickleEndedByDeadline();
    void qrCode_data();
    void qrCode();
};

void TestPortalRequest::registrationNotRedirected_data()
{
    QTest::addColumn<int>("status");
    // A client that follows a 302 usually turns the POST into a GET, while a 307 repeats the
    // method and the body, so the two could leak differently.
    QTest::newRow("302") << 302;
    QTest::newRow("307") << 307;
}

// The user name and password never travel on to where a redirect points.
void TestPortalRequest::registrationNotRedirected()
{
    QFETCH(int, status);
    TestHttpServer portal;
    TestHttpServer elsewhere;
    elsewhere.setResponse(QStringLiteral("/steal"), TestHttpResponse::json("{\"error\":null}"));
    TestHttpResponse redirect = TestHttpResponse::text("", status);
    redirect.headers.append(TestHttpHeaders::value_type(
        "Location", elsewhere.url(QStringLiteral("/steal")).toEncoded()));
    portal.setResponse(QStringLiteral("/iddb/api/transponder-registration/"), redirect);

    HVPortalRequest request;
    const Outcome outcome = run(request, QStringLiteral("POST"),
                                portal.url(QStringLiteral("/iddb/api/transponder-registration/")));
    // The redirect itself is the outcome: the request fails and reports the status of the first
    // answer.
    QVERIFY(!outcome.loaded);
    QCOMPARE(outcome.record.value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(portal.requestCount(), 1);
    // This test sets no access token, so the header holds the bare scheme.
    QCOMPARE(portal.lastRequest().header("Authorization"), QByteArray("Bearer"));
    // Gives a wrongly followed redirect half a second to arrive before concluding that there was
    // none.
    QVERIFY(!elsewhere.waitForRequests(1, 500));
}

void TestPortalRequest::oversizedAnswer_data()
{
    QTest::addColumn<QByteArray>("head");
    // The rows differ in what the client can know early: a length announced with success, the same
    // length on an error, and no length at all, where only counting the received bytes helps.
    const QByteArray length = QByteArray::number(256 * BoundedRequest::MiB);
    QTest::newRow("announced 256 MiB") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: "
                                                     "application/json\r\nContent-Length: " +
                                                     length + "\r\n\r\n");
    QTest::newRow("256 MiB error")
        << QByteArray("HTTP/1.1 500 Broken\r\nContent-Length: " + length + "\r\n\r\n");
    QTest::newRow("endless, no length")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
}

// An answer beyond the cap ends the request after little more than the cap, and the log keeps
// an excerpt of it only.
void TestPortalRequest::oversizedAnswer()
{
    QFETCH(QByteArray, head);
    FloodServer server(head);
    MessageCapture log;
    HVPortalRequest request;
    const Outcome outcome = run(request, QStringLiteral("GET"), server.url());
    QVERIFY(!outcome.loaded);
    QVERIFY(!request.running());
    // The bound is loose because the socket buffers on both sides take in more than the client
    // reads, yet it is still an eighth of the announced size.
    QVERIFY2(server.sent < 32 * BoundedRequest::MiB, qPrintable(QString::number(server.sent)));
    // isNull is false for a missing key, so the record must hold data with an explicit null.
    QVERIFY(outcome.record.value(QStringLiteral("data")).isNull());
    const QStringList lines = log.all();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("Request error GET"));
    }));
    // Twice the excerpt leaves room for the words around it.
    for (const QString &line : lines)
        QVERIFY2(line.size() < 2 * BoundedRequest::MaxExcerptBytes, qPrintable(line.left(200)));
}

// A portal trickling a byte a second is never silent long enough for a transfer time-out; the
// 30 s deadline of the whole request ends it.
void TestPortalRequest::trickleEndedByDeadline()
{
    // At one byte a second the announced million bytes would take more than eleven days.
    FloodServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", 1000);
    MessageCapture log;
    HVPortalRequest request;
    QElapsedTimer clock;
    clock.start();
    // The test waits up to 60 s, well past the deadline, so that it is the request that gives up
    // and not run.
    const Outcome outcome = run(request, QStringLiteral("GET"), server.url(), 0, 60000);
    const qint64 took = clock.elapsed();
    QVERIFY(!outcome.loaded);
    // The lower bound allows a second of timer slack. The upper one stays below run's own 60 s, so
    // a request that never ended could not pass.
    QVERIFY2(took >= 29000 && took < 50000, qPrintable(QString::number(took)));
    // The headers had arrived before the time ran out, so their status is kept.
    QCOMPARE(outcome.record.value(QStringLiteral("status")).toInt(), 200);
    const QStringList lines = log.all();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("Request timed out: GET"));
    }));
}

void TestPortalRequest::qrCode_data()
{
    using namespace HostileImages;
    QTest::addColumn<QString>("portal");
    // %1: the loopback server; %2: a real PNG file.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("body");
    // Not empty: the body is an SVG that draws what this names, %2 or %3 for a FIFO.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QSize>("requested");
    // Invalid: refused.
    QTest::addColumn<QSize>("shown");

    const QByteArray code = png(29, 29);
    // Twice as wide as high, so that a scaling which ignored the proportions would show in the
    // size.
    const QByteArray wide = png(300, 150);
    const QString https = QStringLiteral("https://portix.example.org");
    const QString local = QStringLiteral("%1qr.png");
    // A default QSize is invalid. In the requested column it means that no size was asked for, in
    // the shown column that the picture is refused.
    const QSize none;
    QTest::newRow("from this machine") << https << local << code << "" << none << QSize(29, 29);
    // The width is the tighter limit: 300 shrinks to 64, and 150 by the same factor to 32.
    QTest::newRow("asked for less: scaled to fit")
        << https << local << wide << "" << QSize(64, 64) << QSize(64, 32);
    // A height of 0 sets no limit, so it follows from the width: 150 × 100 / 300 is 50.
    QTest::newRow("asked for a width only")
        << https << local << wide << "" << QSize(100, 0) << QSize(100, 50);
    QTest::newRow("asked for more: as it is")
        << https << local << code << "" << QSize(512, 512) << QSize(29, 29);
    QTest::newRow("another host") << https << "https://elsewhere.example.org/qr.png" << code << ""
                                  << none << none;
    // The host is the portal's own, so only the scheme can be the reason for refusing it.
    QTest::newRow("portal host in clear text")
        << https << "http://portix.example.org/qr.png" << code << "" << none << none;
    QTest::newRow("local file") << https << "file://%2" << code << "" << none << none;
    QTest::newRow("no address") << https << "" << code << "" << none << none;
    QTest::newRow("40000 square header")
        << https << local << pngClaiming(40000) << "" << none << none;
    // Complete and valid, unlike the row before, but decoded it would take 64 MiB at four bytes a
    // pixel.
    QTest::newRow("4096 square") << https << local << png(4096, 4096) << "" << none << none;
    // The picture in front is the one accepted in the first row; the zeros behind it push the
    // answer over the limit.
    QTest::newRow("over 1 MiB") << https << local << code + QByteArray(BoundedRequest::MiB, '\0')
                                << "" << none << none;
    // The first address is on the accepted server, so the refusal has to come at the redirect.
    QTest::newRow("redirect elsewhere") << https << "%1moved.png" << code << "" << none << none;
    // Asking for 512 square leads a decoder past the 16 square the entry names, to the picture
    // inside, which takes 36 MB decoded.
    QTest::newRow("icon of 16 square holding 3000 square")
        << https << local << iconHolding(3000) << "" << QSize(512, 512) << none;
    QTest::newRow("cursor of 16 square holding 3000 square")
        << https << local << iconHolding(3000, true) << "" << QSize(512, 512) << none;
    QTest::newRow("SVG with an inline 3000 square")
        << https << local << svgWithInlinePng(3000) << "" << QSize(512, 512) << none;
    QTest::newRow("SVG drawing a local file")
        << https << local << QByteArray() << "%2" << QSize(512, 512) << none;
    QTest::newRow("SVG drawing a FIFO")
        << https << local << QByteArray() << "%3" << QSize(512, 512) << none;
    // The same 29 square that is accepted as a PNG, so here the format alone decides.
    QImage small(29, 29, QImage::Format_RGB32);
    small.fill(Qt::white);
    QTest::newRow("JPEG") << https << local << encoded(small, "JPEG") << "" << none << none;
    QTest::newRow("GIF") << https << local << gif() << "" << none << none;
    QTest::newRow("BMP") << https << local << encoded(small, "BMP") << "" << none << none;
}

void TestPortalRequest::qrCode()
{
    QFETCH(QString, portal);
    QFETCH(QString, address);
    QFETCH(QByteArray, body);
    QFETCH(QString, link);
    QFETCH(QSize, requested);
    QFETCH(QSize, shown);

    QTemporaryDir dir;
    // The file on disk holds an acceptable picture, so a provider that did read it would show it
    // and fail the row.
    const QByteArray code = HostileImages::png(29, 29);
    QFile file(dir.filePath(QStringLiteral("qr.png")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(code) == code.size());
    file.close();
    // Opening a FIFO that has no writer can block the reader, so the trap reports whether anyone
    // opened it.
    FifoTrap fifo(dir.filePath(QStringLiteral("qr.fifo")));
    QVERIFY(fifo.isValid());
    // The paths exist only now, so the SVG is built here and not in the table.
    if (!link.isEmpty())
        body = HostileImages::svgLinking(QString(link)
                                             .replace(QLatin1String("%2"), file.fileName())
                                             .replace(QLatin1String("%3"), fifo.path()));

    TestHttpServer server;
    TestHttpServer elsewhere;
    TestHttpResponse image;
    image.body = body;
    // The type says PNG for every body, so a refusal has to come from the contents and not from
    // this header.
    image.headers.append(TestHttpHeaders::value_type("Content-Type", "image/png"));
    server.setResponse(QStringLiteral("/qr.png"), image);
    // The second server offers the same picture, so a redirect that was followed would find an
    // answer there and be counted.
    elsewhere.setResponse(QStringLiteral("/qr.png"), image);
    TestHttpResponse moved = TestHttpResponse::text("", 302);
    moved.headers.append(TestHttpHeaders::value_type(
        "Location", elsewhere.url(QStringLiteral("/qr.png")).toEncoded()));
    server.setResponse(QStringLiteral("/moved.png"), moved);
    Config::instance()->setPortixUrl(QUrl(portal));

    // arg would fill the lowest marker present, and in an address with only %2 that would put the
    // server's URL where the file name belongs.
    const QString url = QString(address)
                            .replace(QLatin1String("%1"), server.url().toString())
                            .replace(QLatin1String("%2"), file.fileName());
    PortalQrImageProvider provider;
    // Starts after the servers are set up, so that the warnings counted below come from the load.
    MessageCapture log;
    // The provider takes the address in Base64, which keeps its slashes, colons and percent signs
    // out of the image id.
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(QString::fromLatin1(url.toUtf8().toBase64()), requested));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY2(!fifo.wasOpened(), "a FIFO of this machine was opened");
    const bool accepted = shown.isValid();
    // The error text and the texture must agree: a shown picture has no error, and a refused one
    // has an error and no image.
    QCOMPARE(response->errorString().isEmpty(), accepted);
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    // The factory may be null for a refused picture, so it is tested before its image is asked
    // for.
    QCOMPARE(texture && !texture->image().isNull(), accepted);
    // A refusal leaves exactly one warning in the log, neither silence nor a repeat.
    if (accepted)
        QCOMPARE(texture->image().size(), shown);
    else
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);
    // Holds for every row, not only for the redirect.
    QCOMPARE(elsewhere.requestCount(), 0);
    // Refused for its address: no request was tried at all.
    if (!address.contains(QLatin1String("%1")) && !accepted)
        QCOMPARE(response->errorString(), QStringLiteral("QR code not loaded from ") + url);
}

QTEST_MAIN(TestPortalRequest)
#include "tst_portalrequest.moc"
