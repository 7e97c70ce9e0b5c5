#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;

using TestHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct TestHttpRequest
{
    QByteArray method;
    QByteArray target; // path and query exactly as sent, e.g. "/a/b?x=1"
    TestHttpHeaders headers;
    QByteArray body;
    int connection = 0; // 1-based number of the connection it came on

    QString path() const;
    QUrlQuery query() const;
    // Case-insensitive; the first value of the header, or an empty array.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// What the server answers. The server adds Content-Length (the full body's length, also
// for a cut-off answer) and Connection unless the headers name them.
struct TestHttpResponse
{
    int status = 200;
    TestHttpHeaders headers;
    QByteArray body;
    int delayMs = 0;     // wait before answering; negative: never answer
    bool cutOff = false; // send the headers and half of the body, then drop the connection
    bool close = false;  // close the connection after this answer

    static TestHttpResponse text(const QByteArray &body, int status = 200);
    static TestHttpResponse json(const QByteArray &body, int status = 200);
    // An HTTP date (as in Retry-After or Last-Modified) the given seconds from now.
    static QByteArray httpDateIn(int seconds);
};

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests. It lives in the
// thread that created it and needs that thread's event loop running (QTRY_*, QSignalSpy::wait,
// waitForRequests). Bodies must come with Content-Length (no chunked uploads), which is what
// QNetworkAccessManager sends.
//
// Answers, in order of precedence: the handler, if set; the next queued answer for the path
// (enqueue); the fixed answer for the path (setResponse); otherwise 404 with an empty body.
// Paths are matched without the query.
class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;

    void setResponse(const QString &path, const TestHttpResponse &response);
    void enqueue(const QString &path, const TestHttpResponse &response);
    void setHandler(Handler handler);
    // Keep connections open between requests (default) or close after every answer.
    void setKeepAlive(bool keepAlive);

    QList<TestHttpRequest> requests() const;
    QList<TestHttpRequest> requests(const QString &path) const;
    int requestCount() const;
    TestHttpRequest lastRequest() const;
    void clearRequests();
    int connectionCount() const;
    // Runs the event loop until at least count requests were received; false on time-out.
    bool waitForRequests(int count, int timeoutMs = 5000);
    // Drops every open connection at once, answered or not.
    void closeConnections();

signals:
    void requestReceived(const TestHttpRequest &request);

private:
    struct Connection
    {
        int number = 0;
        QByteArray buffer;
        bool busy = false; // an answer is pending; later requests wait in the buffer
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    bool takeRequest(Connection &connection, TestHttpRequest &request);
    TestHttpResponse responseFor(const TestHttpRequest &request);
    void answer(QPointer<QTcpSocket> socket, const TestHttpRequest &request,
                const TestHttpResponse &response);

    QTcpServer _server;
    QHash<QTcpSocket *, Connection> _connections;
    QHash<QString, TestHttpResponse> _fixed;
    QHash<QString, QList<TestHttpResponse>> _queued;
    Handler _handler;
    QList<TestHttpRequest> _requests;
    bool _keepAlive = true;
    int _connectionCount = 0;
};
