/*
 * Sends real requests to local servers that answer badly on purpose, then checks what the caller
 * was told, what was logged and what the servers saw. Portal requests go through run(), which
 * turns the first loaded or failed signal into an Outcome. QR codes go through the image provider,
 * with their address encoded in the image id. FloodServer writes raw HTTP to its socket, for
 * answers that are too long or too slow. A second server called elsewhere notices whether a
 * redirect was followed.
 */
#include "base/config.h"
#include "messagecapture.h"
#include "registration/hvportalrequest.h"
#include "registration/portalqrimageprovider.h"
#include "testhttpserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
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
    // The head has to end with its blank line, as the body follows directly. With trickleMs at 0
    // the body is sent at full speed.
    explicit FloodServer(QByteArray head, int trickleMs = 0) : head(std::move(head))
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this, trickleMs] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, trickleMs] {
                // Answers once the end of the request headers is seen; the property keeps further
                // data on the same connection from starting a second answer.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("sent").toBool())
                    return;
                socket->setProperty("sent", true);
                socket->write(this->head);
                if (trickleMs > 0) {
                    // Being a child of the socket, the timer stops and goes away with it. Trickled
                    // bytes are not added to sent.
                    auto *timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    timer->start(trickleMs);
                    return;
                }
                // The first chunk starts the cycle, and later ones follow as the peer drains the
                // socket. Refilling only below one chunk of 64 KiB keeps less than 128 KiB
                // buffered, so sent stays close to what was really taken.
                feed(socket);
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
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

    // Body bytes handed to the socket, without the head. Some of them may still be in buffers when
    // the peer hangs up.
    qint64 sent = 0;

private:
    void feed(QTcpSocket *socket) { sent += socket->write(chunk); }

    QTcpServer server;
    QByteArray head;
    const QByteArray chunk = QByteArray(64 * 1024, 'A');
};

QByteArray png(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Builds a PNG chunk: big-endian length, type, data, CRC-32. The length counts the data alone
// while the CRC covers type and data, so an empty IEND has length 0 but takes 12 bytes.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray crcInput = type + data;
    quint32 crc = 0xffffffffu;
    for (const char byte : crcInput) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would spoil the upper bits.
        crc ^= quint8(byte);
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += crcInput;
    QByteArray tail(4, '\0');
    qToBigEndian(crc, tail.data());
    return chunk + tail;
}

// A PNG that names 40000×40000 pixels in its header and carries only a few bytes of them:
// decoding it would first take the memory for all of them.
QByteArray hugePngHeader()
{
    // Width takes bytes 0 to 3 and height 4 to 7. Bytes 10 to 12 stay zero, which means standard
    // compression and filtering and no interlacing. At four bytes a pixel the image would need 6.4
    // GB.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(40000), header.data());
    qToBigEndian(quint32(40000), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // qCompress puts a four-byte length before the zlib stream, which PNG does not have, so it is
    // cut off. The checksums are right, leaving the size as the reason to refuse.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(QByteArray(4096, '\0')).mid(4)) + pngChunk("IEND", {});
}

// If neither signal came in time, loaded is false and the record is empty, so a test that also
// checks the record can tell this from a reported failure.
struct Outcome
{
    bool loaded = false;
    QJsonObject record;
};

// The spies are attached before sending, so a signal emitted inside send() is caught as well.
// timeoutMs goes to the request, while waitMs limits how long the test waits.
Outcome run(HVPortalRequest &request, const QString &method, const QUrl &url, int timeoutMs = 0,
            int waitMs = 10000)
{
    QSignalSpy loaded(&request, &HVPortalRequest::loaded);
    QSignalSpy failed(&request, &HVPortalRequest::failed);
    request.send(method, url,
                 method == QLatin1String("POST") ? QStringLiteral("{\"tid\":\"1\"}") : QString(),
                 timeoutMs);
    QElapsedTimer clock;
    clock.start();
    // Only failed ends a wait early; loaded is noticed at the end of a slice, at most about 100 ms
    // late.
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

// After a 302 clients commonly go on with a GET, while a 307 repeats the POST with its body, so
// both kinds are tried.
void TestPortalRequest::registrationNotRedirected_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("302") << 302;
    QTest::newRow("307") << 307;
}

// The user name and password never travel on to where a redirect points.
void TestPortalRequest::registrationNotRedirected()
{
    QFETCH(int, status);
    TestHttpServer portal;
    TestHttpServer elsewhere;
    // The target would answer with a success, so a followed redirect would show up as loaded.
    elsewhere.setResponse(QStringLiteral("/steal"), TestHttpResponse::json("{\"error\":null}"));
    TestHttpResponse redirect = TestHttpResponse::text("", status);
    redirect.headers.append(TestHttpHeaders::value_type(
        "Location", elsewhere.url(QStringLiteral("/steal")).toEncoded()));
    portal.setResponse(QStringLiteral("/iddb/api/transponder-registration/"), redirect);

    HVPortalRequest request;
    const Outcome outcome = run(request, QStringLiteral("POST"),
                                portal.url(QStringLiteral("/iddb/api/transponder-registration/")));
    QVERIFY(!outcome.loaded);
    QCOMPARE(outcome.record.value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(portal.requestCount(), 1);
    QCOMPARE(portal.lastRequest().header("Authorization"), QByteArray("Bearer"));
    // Waits the full 500 ms when all is well, to catch a request that arrives late.
    QVERIFY(!elsewhere.waitForRequests(1, 500));
}

// The first row can be refused by its announced length, the second takes the error path, and the
// third gives no length, so its size shows only by counting.
void TestPortalRequest::oversizedAnswer_data()
{
    QTest::addColumn<QByteArray>("head");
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
    // An eighth of the announced 256 MiB, which leaves room for bytes buffered on the way when the
    // request was ended.
    QVERIFY2(server.sent < 32 * BoundedRequest::MiB, qPrintable(QString::number(server.sent)));
    // A missing key would be undefined rather than null in Qt, so data has to be present and
    // explicitly null.
    QVERIFY(outcome.record.value(QStringLiteral("data")).isNull());
    const QStringList lines = log.all();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("Request error GET"));
    }));
    for (const QString &line : lines)
        QVERIFY2(line.size() < 2 * BoundedRequest::MaxExcerptBytes, qPrintable(line.left(200)));
}

// A portal trickling a byte a second is never silent long enough for a transfer time-out; the
// 30 s deadline of the whole request ends it.
void TestPortalRequest::trickleEndedByDeadline()
{
    // At one byte a second the announced length would take more than eleven days.
    FloodServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", 1000);
    MessageCapture log;
    HVPortalRequest request;
    QElapsedTimer clock;
    clock.start();
    // The wait has to exceed the 30 s deadline; with the default of 10 s, run() would give up
    // first and return an empty record.
    const Outcome outcome = run(request, QStringLiteral("GET"), server.url(), 0, 60000);
    const qint64 took = clock.elapsed();
    QVERIFY(!outcome.loaded);
    // An earlier end would have another cause than the deadline, and the upper bound stays below
    // the 60 s at which run() itself gives up.
    QVERIFY2(took >= 29000 && took < 50000, qPrintable(QString::number(took)));
    // The headers had arrived before the deadline, so the status is still reported.
    QCOMPARE(outcome.record.value(QStringLiteral("status")).toInt(), 200);
    const QStringList lines = log.all();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("Request timed out: GET"));
    }));
}

// The first row is the only one accepted. The others depart from it in the address or the body, so
// a failing row points to one rule.
void TestPortalRequest::qrCode_data()
{
    QTest::addColumn<QString>("portal");
    // %1: the loopback server; %2: a real PNG file.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");

    const QByteArray code = png(QImage(29, 29, QImage::Format_Mono));
    // One repeated value compresses to a small file, so this row is about the dimensions and not
    // the byte count.
    QImage large(4096, 4096, QImage::Format_Mono);
    large.fill(1);
    const QString https = QStringLiteral("https://portix.example.org");
    QTest::newRow("from this machine") << https << "%1qr.png" << code << true;
    QTest::newRow("another host") << https << "https://elsewhere.example.org/qr.png" << code
                                  << false;
    QTest::newRow("portal host in clear text")
        << https << "http://portix.example.org/qr.png" << code << false;
    QTest::newRow("local file") << https << "file://%2" << code << false;
    QTest::newRow("no address") << https << "" << code << false;
    QTest::newRow("40000 square header") << https << "%1qr.png" << hugePngHeader() << false;
    QTest::newRow("4096 square") << https << "%1qr.png" << png(large) << false;
    // The zeros come after a complete PNG, so the image itself is valid and only the length of the
    // answer exceeds the limit.
    QTest::newRow("over 1 MiB") << https << "%1qr.png"
                                << code + QByteArray(BoundedRequest::MiB, '\0') << false;
    QTest::newRow("redirect elsewhere") << https << "%1moved.png" << code << false;
}

void TestPortalRequest::qrCode()
{
    QFETCH(QString, portal);
    QFETCH(QString, address);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);

    TestHttpServer server;
    TestHttpServer elsewhere;
    TestHttpResponse image;
    image.body = body;
    image.headers.append(TestHttpHeaders::value_type("Content-Type", "image/png"));
    server.setResponse(QStringLiteral("/qr.png"), image);
    // Serves the same image, so following the redirect would succeed and be noticed.
    elsewhere.setResponse(QStringLiteral("/qr.png"), image);
    TestHttpResponse moved = TestHttpResponse::text("", 302);
    moved.headers.append(TestHttpHeaders::value_type(
        "Location", elsewhere.url(QStringLiteral("/qr.png")).toEncoded()));
    server.setResponse(QStringLiteral("/moved.png"), moved);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("qr.png")));
    // The local file holds the row's real image, so a refusal cannot come from a missing file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(body) == body.size());
    file.close();
    Config::instance()->setPortixUrl(QUrl(portal));

    const QString url = QString(address)
                            .replace(QLatin1String("%1"), server.url().toString())
                            .replace(QLatin1String("%2"), file.fileName());
    PortalQrImageProvider provider;
    MessageCapture log;
    // The id carries the address in base64, which keeps its slashes and colons out of the id. The
    // caller owns the response.
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(QString::fromLatin1(url.toUtf8().toBase64()), QSize()));
    // Attached after the request was made, so the response has to finish later from the event
    // loop; a signal emitted inside the call would be missed.
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(response->errorString().isEmpty(), accepted);
    // The factory belongs to the caller and may be null, which the next check allows for in
    // refused rows.
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    QCOMPARE(texture && !texture->image().isNull(), accepted);
    // A refusal has to leave exactly one warning in the log, neither silence nor repeats.
    if (accepted)
        QCOMPARE(texture->image().size(), QSize(29, 29));
    else
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);
    QCOMPARE(elsewhere.requestCount(), 0);
    // Refused for its address: no request was tried at all.
    if (!address.contains(QLatin1String("%1")) && !accepted)
        QCOMPARE(response->errorString(), QStringLiteral("QR code not loaded from ") + url);
}

QTEST_MAIN(TestPortalRequest)
#include "tst_portalrequest.moc"
