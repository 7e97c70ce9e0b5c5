/*
 * A small HTTP/1.1 server on the loopback address that records requests and gives prepared
 * answers. Bytes from a socket collect in its connection's buffer; processBuffer() takes one
 * complete request out, records and announces it, asks responseFor() for the answer and has
 * answer() write it, at once or after a delay. The busy flag of a connection holds back its next
 * request until then. It all runs on the event loop of the server's thread, so a test must keep
 * that loop running while it waits.
 */
#include "testhttpserver.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QByteArray headerEnd("\r\n\r\n");

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Statuses not listed still get a phrase, for example "HTTP/1.1 418 Status".
    default:
        return "Status";
    }
}

bool hasHeaderIn(const TestHttpHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QString TestHttpRequest::path() const
{
    const int q = target.indexOf('?');
    // The query is cut off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives "/a?b".
    return QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
}

QUrlQuery TestHttpRequest::query() const
{
    const int q = target.indexOf('?');
    return QUrlQuery(q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1)));
}

QByteArray TestHttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    // An absent header and an empty one look the same here; hasHeader() tells them apart.
    return QByteArray();
}

bool TestHttpRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

namespace {

TestHttpResponse responseWith(const QByteArray &body, int status, const QByteArray &contentType)
{
    TestHttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(TestHttpHeaders::value_type("Content-Type", contentType));
    return r;
}

} // namespace

TestHttpResponse TestHttpResponse::text(const QByteArray &body, int status)
{
    return responseWith(body, status, "text/plain; charset=utf-8");
}

TestHttpResponse TestHttpResponse::json(const QByteArray &body, int status)
{
    return responseWith(body, status, "application/json");
}

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    // Port 0 asks for any free port. A failure to listen shows only in isListening().
    _server.listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer()
{
    closeConnections();
}

bool TestHttpServer::isListening() const
{
    return _server.isListening();
}

quint16 TestHttpServer::port() const
{
    return _server.serverPort();
}

QUrl TestHttpServer::url(const QString &path) const
{
    QUrl u(QStringLiteral("http://127.0.0.1:%1").arg(port()));
    const int q = path.indexOf(QLatin1Char('?'));
    // Path and query are set apart because setPath() would encode the question mark as part of the
    // path.
    u.setPath(q < 0 ? path : path.left(q));
    if (q >= 0)
        u.setQuery(path.mid(q + 1));
    return u;
}

void TestHttpServer::setResponse(const QString &path, const TestHttpResponse &response)
{
    // Answers are looked up by the decoded path without its query; a second call for the same path
    // replaces the first.
    _fixed.insert(path, response);
}

void TestHttpServer::enqueue(const QString &path, const TestHttpResponse &response)
{
    _queued[path].append(response);
}

void TestHttpServer::setHandler(Handler handler)
{
    _handler = std::move(handler);
}

void TestHttpServer::setKeepAlive(bool keepAlive)
{
    _keepAlive = keepAlive;
}

QList<TestHttpRequest> TestHttpServer::requests() const
{
    return _requests;
}

QList<TestHttpRequest> TestHttpServer::requests(const QString &path) const
{
    QList<TestHttpRequest> result;
    for (const auto &r : _requests) {
        if (r.path() == path)
            result.append(r);
    }
    return result;
}

int TestHttpServer::requestCount() const
{
    return _requests.size();
}

TestHttpRequest TestHttpServer::lastRequest() const
{
    return _requests.isEmpty() ? TestHttpRequest() : _requests.last();
}

void TestHttpServer::clearRequests()
{
    _requests.clear();
}

int TestHttpServer::connectionCount() const
{
    return _connectionCount;
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Runs the event loop in slices of 10 ms, since sleeping would keep the server from reading.
    // The count includes requests recorded before the call, unless clearRequests() dropped them.
    while (_requests.size() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return _requests.size() >= count;
}

void TestHttpServer::closeConnections()
{
    const auto sockets = _connections.keys();
    // Emptied before the sockets are aborted, as abort() can emit disconnected() at once and that
    // handler changes the same container. The loop works on a copy of the keys.
    _connections.clear();
    for (QTcpSocket *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

void TestHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so all are taken. Numbers start at 1
    // and are not reused, which lets a test see whether two requests shared a connection.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        Connection c;
        c.number = ++_connectionCount;
        _connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = _connections.find(socket);
    if (it == _connections.end())
        return;
    it->buffer.append(socket->readAll());
    processBuffer(socket);
}

void TestHttpServer::processBuffer(QTcpSocket *socket)
{
    auto it = _connections.find(socket);
    if (it == _connections.end() || it->busy)
        return;
    TestHttpRequest request;
    if (!takeRequest(*it, request))
        return;
    // Set before the signal and the handler run: if either spins the event loop, newly arrived
    // bytes wait in the buffer instead of starting a second answer. The iterator is not used after
    // this, as those calls may change the connections.
    it->busy = true;
    _requests.append(request);
    emit requestReceived(request);
    const TestHttpResponse response = responseFor(request);
    // A negative delay means no answer ever. The request is recorded, and the connection stays
    // open and busy until one side closes it.
    if (response.delayMs < 0)
        return;
    // The socket may be deleted during the delay; the guarded pointer then turns null and answer()
    // gives up.
    QPointer<QTcpSocket> guarded(socket);
    if (response.delayMs == 0) {
        answer(guarded, request, response);
        return;
    }
    QTimer::singleShot(response.delayMs, this,
                       [this, guarded, request, response] { answer(guarded, request, response); });
}

bool TestHttpServer::takeRequest(Connection &connection, TestHttpRequest &request)
{
    const int end = connection.buffer.indexOf(headerEnd);
    // Returning false leaves the buffer as it is, so the head is parsed afresh when more bytes
    // arrive.
    if (end < 0)
        return false;
    const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.connection = connection.number;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append(TestHttpHeaders::value_type(line.left(colon).trimmed(),
                                                               line.mid(colon + 1).trimmed()));
    }
    // Without a Content-Length the length is 0 and the request has no body. With the head's end at
    // 60 and a length of 5, the body starts at 64 and 69 bytes must have arrived.
    const int length = request.header("Content-Length").toInt();
    const int bodyStart = end + headerEnd.size();
    if (connection.buffer.size() < bodyStart + length)
        return false;
    request.body = connection.buffer.mid(bodyStart, length);
    // Only this request is removed; bytes of a following one stay for the next round.
    connection.buffer.remove(0, bodyStart + length);
    return true;
}

TestHttpResponse TestHttpServer::responseFor(const TestHttpRequest &request)
{
    // A handler overrides everything else. Otherwise queued answers go out once each in order,
    // then the fixed answer for the path, then 404.
    if (_handler)
        return _handler(request);
    const QString path = request.path();
    auto queued = _queued.find(path);
    if (queued != _queued.end() && !queued->isEmpty())
        return queued->takeFirst();
    auto fixed = _fixed.constFind(path);
    if (fixed != _fixed.constEnd())
        return *fixed;
    TestHttpResponse notFound;
    notFound.status = 404;
    return notFound;
}

void TestHttpServer::answer(QPointer<QTcpSocket> socket, const TestHttpRequest &request,
                            const TestHttpResponse &response)
{
    if (!socket || !_connections.contains(socket))
        return;
    // A cut-off answer must close the connection, or the client would go on waiting for the other
    // half.
    const bool close = response.close || response.cutOff || !_keepAlive ||
                       request.header("Connection").toLower() == "close";
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    // The full size is announced even for a cut-off body: of 10 bytes 5 are sent, so the client
    // sees the transfer break off.
    if (!hasHeaderIn(response.headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!hasHeaderIn(response.headers, "Connection"))
        out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    out += response.cutOff ? response.body.left(response.body.size() / 2) : response.body;
    socket->write(out);
    if (close) {
        // Once removed, the connection's further input is ignored. disconnectFromHost() still
        // sends what was written, and the disconnected() handler then deletes the socket.
        _connections.remove(socket);
        socket->disconnectFromHost();
        return;
    }
    _connections[socket].busy = false;
    // A request that arrived during the answer is already in the buffer and may bring no new
    // readyRead(), so it is looked for here.
    processBuffer(socket);
}

QByteArray TestHttpResponse::httpDateIn(int seconds)
{
    // HTTP dates need English day and month names, hence the C locale, and UTC to fit the literal
    // GMT. Negative seconds give a time in the past.
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc().addSecs(seconds),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}
