/*
 * Checks what the network access manager adds to Qt's own: a configured User-Agent on requests,
 * one critical line for a failed reply, and warnings that list SSL errors. Not-found errors of one
 * configured host are kept out of the log. Most requests go to a local HTTP server; a hand-made
 * failed reply and a self-signed TLS server supply errors it cannot. The user agent in Config and
 * the silenced host in QSettings outlive a test, so init() clears both. Expected log lines are
 * formatted through QDebug, as the real ones are.
 */
#include "base/config.h"
#include "messagecapture.h"
#include "net/xnetworkaccessmanager.h"
#include "testhttpserver.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A reply that has already failed, for host and error combinations no local server can produce.
class FailedReply : public QNetworkReply
{
public:
    // The setters are protected in QNetworkReply, so the state is set from inside the class.
    // setError() stores the error without emitting a signal, which leaves the test to emit
    // errorOccurred itself.
    FailedReply(const QUrl &url, NetworkError error)
    {
        open(ReadOnly);
        setUrl(url);
        setError(error, QStringLiteral("failed on purpose"));
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Completes TLS handshakes with a self-signed certificate for a name that is not 127.0.0.1.
class SelfSignedTlsServer : public QTcpServer
{
public:
    // Certificate and key have to be filled in before the server listens, because each new
    // connection copies them into its socket.
    QSslCertificate certificate;
    QSslKey key;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        // The handshake uses the certificate and key set above, so this call comes last.
        socket->startServerEncryption();
    }
};

const QString silencedHostKey = QStringLiteral("silencedErrorHost");

void storeSilencedHost(const QString &host)
{
    QSettings settings;
    // An empty host removes the key, so the setting is truly absent and not merely stored as an
    // empty text.
    if (host.isEmpty())
        settings.remove(silencedHostKey);
    else
        settings.setValue(silencedHostKey, host);
    settings.sync();
}

QNetworkReply *finished(QNetworkReply *reply)
{
    QSignalSpy spy(reply, &QNetworkReply::finished);
    // A reply that has already finished does not emit the signal again, and waiting for it would
    // cost the full 10 s. After a time-out the reply is returned unfinished, so callers have to
    // check its state. They also own it and must delete it.
    if (!reply->isFinished())
        spy.wait(10000);
    return reply;
}

} // namespace

class TstXNetworkAccessManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void userAgent_data();
    void userAgent();
    void silencedHost_data();
    void silencedHost();
    void errorsOfRealReplies_data();
    void errorsOfRealReplies();
    void unknownContext();
    void sslErrors();

private:
    TestHttpServer server;
};

void TstXNetworkAccessManager::initTestCase()
{
    // These names select the settings file, so they must be set before storeSilencedHost() or
    // Config opens it.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    QVERIFY(server.isListening());
    server.setResponse(QStringLiteral("/ok"), TestHttpResponse::text("fine"));
}

void TstXNetworkAccessManager::init()
{
    // Both values are shared by the whole process and would otherwise carry over from one data row
    // to the next.
    Config::instance()->setUserAgent(QString());
    storeSilencedHost(QString());
    server.clearRequests();
}

void TstXNetworkAccessManager::userAgent_data()
{
    QTest::addColumn<QString>("atConstruction");
    QTest::addColumn<QString>("changedTo"); // null: no change announced
    QTest::addColumn<QByteArray>("callers");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("none configured keeps the caller's")
        << QString() << QString() << QByteArray("Caller/1") << QByteArray("Caller/1");
    QTest::newRow("configured before construction applies at once")
        << QStringLiteral("Halvora/2") << QString() << QByteArray("Caller/1")
        << QByteArray("Halvora/2");
    QTest::newRow("announced value replaces the caller's")
        << QString() << QStringLiteral("Halvora/3") << QByteArray("Caller/1")
        << QByteArray("Halvora/3");
    QTest::newRow("announced value without caller header")
        << QString() << QStringLiteral("Halvora/3") << QByteArray() << QByteArray("Halvora/3");
    // The literal "" is empty but not null, so this row does announce a change, whereas QString()
    // would skip it. The empty value lifts the earlier Halvora/2.
    QTest::newRow("announced empty value gives the caller's back")
        << QStringLiteral("Halvora/2") << QStringLiteral("") << QByteArray("Caller/1")
        << QByteArray("Caller/1");
    // A value with a line break is dropped whole, not cut at the break: the caller's header goes
    // out and not "Halvora/2".
    QTest::newRow("configured with a line break is not sent")
        << QStringLiteral("Halvora/2\r\nX-Injected: yes") << QString() << QByteArray("Caller/1")
        << QByteArray("Caller/1");
    // With the configured value refused and no header from the caller, Qt's default Mozilla/5.0 is
    // what remains.
    QTest::newRow("announced with a line feed is not sent")
        << QString() << QStringLiteral("Halvora/3\nX-Injected: yes") << QByteArray()
        << QByteArray("Mozilla/5.0");
    // A tab is legal inside a header value, so the check must not refuse control characters in
    // general.
    QTest::newRow("announced with a tab is sent")
        << QString() << QStringLiteral("Halvora/3\t(kiosk)") << QByteArray()
        << QByteArray("Halvora/3\t(kiosk)");
}

void TstXNetworkAccessManager::userAgent()
{
    QFETCH(QString, atConstruction);
    QFETCH(QString, changedTo);
    QFETCH(QByteArray, callers);
    QFETCH(QByteArray, expected);

    Config::instance()->setUserAgent(atConstruction);
    // Built between the two settings, so the first value has to be picked up at construction and
    // the second through the change signal. Moving this line would make the two cases one.
    XNetworkAccessManager manager(nullptr);
    if (!changedTo.isNull())
        Config::instance()->setUserAgent(changedTo);
    QNetworkRequest request(server.url(QStringLiteral("/ok")));
    if (!callers.isEmpty())
        request.setRawHeader("User-Agent", callers);
    QScopedPointer<QNetworkReply> reply(finished(manager.get(request)));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.lastRequest().header("User-Agent"), expected);
    QVERIFY(!server.lastRequest().hasHeader("X-Injected"));
}

void TstXNetworkAccessManager::silencedHost_data()
{
    QTest::addColumn<QString>("silenced");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("logged");

    const QUrl kalendo(QStringLiteral("http://kalendo.example/rs/x"));
    // An error is left out of the log only if the host equals the configured one and the error is
    // host or content not found. The rows change one condition at a time.
    QTest::newRow("host not found, configured host")
        << "kalendo.example" << kalendo << int(QNetworkReply::HostNotFoundError) << false;
    QTest::newRow("content not found, configured host")
        << "kalendo.example" << kalendo << int(QNetworkReply::ContentNotFoundError) << false;
    QTest::newRow("host not found, other host")
        << "kalendo.example" << QUrl(QStringLiteral("http://adsum.example/x"))
        << int(QNetworkReply::HostNotFoundError) << true;
    QTest::newRow("sub-domain is another host")
        << "kalendo.example" << QUrl(QStringLiteral("http://www.kalendo.example/x"))
        << int(QNetworkReply::ContentNotFoundError) << true;
    QTest::newRow("time-out, configured host")
        << "kalendo.example" << kalendo << int(QNetworkReply::TimeoutError) << true;
    QTest::newRow("authentication, configured host")
        << "kalendo.example" << kalendo << int(QNetworkReply::AuthenticationRequiredError) << true;
    // QUrl turns the host into lower case while the setting keeps its capitals, so the two differ
    // even though they were written alike.
    QTest::newRow("capitals never match the lower-case host")
        << "Kalendo.Example" << QUrl(QStringLiteral("http://Kalendo.Example/x"))
        << int(QNetworkReply::HostNotFoundError) << true;
    QTest::newRow("nothing configured")
        << QString() << kalendo << int(QNetworkReply::HostNotFoundError) << true;
}

void TstXNetworkAccessManager::silencedHost()
{
    QFETCH(QString, silenced);
    QFETCH(QUrl, url);
    QFETCH(int, error);
    QFETCH(bool, logged);

    storeSilencedHost(silenced);
    // Reads the value back right after it was stored, which shows that Config sees the new setting
    // without being reloaded.
    QCOMPARE(Config::instance()->silencedErrorHost(), silenced);
    XNetworkAccessManager manager(nullptr);
    // D does the logging and is a QObject child of the manager. It is fetched here so that a reply
    // the manager did not create can be connected to it.
    auto *d = manager.findChild<XNetworkAccessManager::D *>();
    QVERIFY(d);
    const auto code = QNetworkReply::NetworkError(error);
    FailedReply reply(url, code);
    // A real connection is needed: the slot takes no reply as argument, and called directly it
    // logs an unknown context, as unknownContext() shows.
    connect(&reply, &QNetworkReply::errorOccurred, d, &XNetworkAccessManager::D::errorOccured);

    // The capture starts after the set-up, so it holds nothing but what the signal below causes.
    MessageCapture log;
    emit reply.errorOccurred(code);
    QStringList expected;
    if (logged) {
        QString line;
        // Building the line with QDebug gives the same quoting and the same spelling of error code
        // and address as in the log. QDebug leaves a blank at the end, hence the trimming.
        QDebug(&line) << "Network error" << code << QStringLiteral("failed on purpose") << "for"
                      << reply.url();
        expected << line.trimmed();
    }
    QCOMPARE(log.messages(QtCriticalMsg), expected);
}

void TstXNetworkAccessManager::errorsOfRealReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cutOff");
    QTest::addColumn<QString>("silenced");
    QTest::addColumn<QString>("logged"); // enumerator of the one line expected, empty for none

    QTest::newRow("404 logged") << 404 << false << QString() << "ContentNotFoundError";
    QTest::newRow("404 of the configured host") << 404 << false << "127.0.0.1" << QString();
    // Silencing covers not-found errors only, so a refused login is logged for the configured host
    // too.
    QTest::newRow("401 of the configured host") << 401 << false << "127.0.0.1"
                                                << "AuthenticationRequiredError";
    QTest::newRow("500 logged") << 500 << false << QString() << "InternalServerError";
    // The status is 200, but the connection ends before the announced body is complete. That
    // counts as a network error and is logged although the host is silenced.
    QTest::newRow("body cut off") << 200 << true << "127.0.0.1"
                                  << "RemoteHostClosedError";
    QTest::newRow("success") << 200 << false << QString() << QString();
}

void TstXNetworkAccessManager::errorsOfRealReplies()
{
    QFETCH(int, status);
    QFETCH(bool, cutOff);
    QFETCH(QString, silenced);
    QFETCH(QString, logged);

    storeSilencedHost(silenced);
    TestHttpResponse response = TestHttpResponse::text("a body of some length", status);
    response.cutOff = cutOff;
    server.setResponse(QStringLiteral("/answer"), response);
    XNetworkAccessManager manager(nullptr);
    const QUrl url = server.url(QStringLiteral("/answer"));

    MessageCapture log;
    QScopedPointer<QNetworkReply> reply(finished(manager.get(QNetworkRequest(url))));
    // Lets pending events run before the log is read, so a late or doubled line would still be
    // counted.
    QCoreApplication::processEvents();
    const QStringList lines = log.messages(QtCriticalMsg);
    if (logged.isEmpty()) {
        QCOMPARE(lines, QStringList());
        return;
    }
    QCOMPARE(lines.size(), 1);
    // Start and end of the line are checked separately, because the quoted text between them is
    // Qt's own wording of the error.
    const QString prefix = QStringLiteral("Network error QNetworkReply::%1 \"").arg(logged);
    QVERIFY2(lines.first().startsWith(prefix), qPrintable(lines.first()));
    QString urlText;
    QDebug(&urlText) << url;
    QVERIFY2(lines.first().endsWith(QStringLiteral("\" for ") + urlText.trimmed()),
             qPrintable(lines.first()));
}

void TstXNetworkAccessManager::unknownContext()
{
    XNetworkAccessManager manager(nullptr);
    auto *d = manager.findChild<XNetworkAccessManager::D *>();
    QVERIFY(d);
    MessageCapture log;
    // Called without a signal, the slot has no reply to take text and address from. It still has
    // to log the error code and must not crash.
    d->errorOccured(QNetworkReply::TimeoutError);
    QCOMPARE(
        log.messages(QtCriticalMsg),
        QStringList{QStringLiteral("Network error (unknown context) QNetworkReply::TimeoutError")});
}

void TstXNetworkAccessManager::sslErrors()
{
    // Without a TLS backend or the openssl program the test is skipped, since neither says
    // anything about the manager.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "1", "-subj", "/CN=halvora.test", "-keyout",
                   dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    // waitForFinished() also returns false if the program could not be started, so a missing
    // openssl ends here too.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        QSKIP("openssl could not make a test certificate");
    SelfSignedTlsServer tls;
    QFile certFile(dir.filePath("cert.pem"));
    QFile keyFile(dir.filePath("key.pem"));
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    tls.certificate = QSslCertificate(&certFile);
    // QSslKey has to be told the algorithm, and Ec matches the key made above. A mismatch would
    // give a null key, which the next check catches.
    tls.key = QSslKey(&keyFile, QSsl::Ec);
    QVERIFY(!tls.certificate.isNull() && !tls.key.isNull());
    QVERIFY(tls.listen(QHostAddress::LocalHost, 0));

    // The spy stores signal arguments as QVariant, which needs both types registered before the
    // signal is emitted.
    qRegisterMetaType<QNetworkReply *>();
    qRegisterMetaType<QList<QSslError>>();
    XNetworkAccessManager manager(nullptr);
    QSignalSpy reported(&manager, &QNetworkAccessManager::sslErrors);
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/").arg(tls.serverPort()));
    MessageCapture log;
    QScopedPointer<QNetworkReply> reply(finished(manager.get(QNetworkRequest(url))));
    // The manager reports the SSL errors but does not ignore them, so the connection must still
    // fail.
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(reported.count(), 1);
    // The signal carries the reply first and the list of errors second. The list is taken from the
    // spy because its content depends on the TLS backend.
    const auto errors = reported.first().at(1).value<QList<QSslError>>();
    QVERIFY(!errors.isEmpty());

    QString urlText;
    QDebug(&urlText) << url;
    // The warnings are one heading with the address and then one line per error, in the order of
    // the list. Two errors thus give three lines.
    QStringList expected{QStringLiteral("SSL errors for ") + urlText.trimmed()};
    for (const QSslError &error : errors) {
        QString line;
        QDebug(&line) << error.error() << error.errorString();
        expected << line.trimmed();
    }
    QCOMPARE(log.messages(QtWarningMsg), expected);
    const QStringList critical = log.messages(QtCriticalMsg);
    QCOMPARE(critical.size(), 1);
    QVERIFY(critical.first().startsWith(
        QStringLiteral("Network error QNetworkReply::SslHandshakeFailedError")));
    const QStringList all = log.all();
    // Qt reports the SSL errors before it fails the reply, so the reasons stand in the log ahead
    // of the network error they lead to.
    QVERIFY(all.indexOf(expected.first()) < all.indexOf(critical.first()));
}

// This main function creates a QCoreApplication, so the tests run without a display. The moc
// output is included because the test class is defined in a source file.
QTEST_GUILESS_MAIN(TstXNetworkAccessManager)
#include "tst_xnetworkaccessmanager.moc"
