/*
 * Runs a node provider and an nginx as child processes, lets the terminal's own classes talk to
 * them, and judges each exchange from both sides: by HealthState, Config and EventData in this
 * process, and by the lines that nginx adds to access.log. initTestCase builds the setup in order
 * of need: certificates, provider, documents, nginx, settings. The test functions share the
 * servers, the settings and one worker, and Qt Test runs them in the order of their declaration.
 * So the wrong secret comes first, while no token has been obtained yet, and the worker started
 * with the right secret serves the two functions after it.
 */
#include "app/hvapi.h"
#include "app/worker.h"
#include "app/workercontroller.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "health/healthverdict.h"
#include "messagecapture.h"
#include "net/kcclientcredentials.h"
#include "net/kctoken.h"
#include "schedule/eventdata.h"
#include "schedule/scheduledownload.h"
#include "shell/startup.h"
#include "shorttimeout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// The terminal's token, configuration and schedule clients against servers nobody here wrote: a
// certified OpenID provider (client-credentials grant) and nginx with TLS from a certificate
// authority of the test's own, which only this process trusts.
namespace {

const QString ClientId = QStringLiteral("halvora-interop");
const QString ClientSecret = QStringLiteral("interop-secret-7f3a");
// Handed to the provider as the lifetime of its tokens; renewalBeforeExpiry derives from it how
// far a token has to age.
const int TokenTtlSecs = 60;
const QString LocationName = QStringLiteral("Interop-Raum 4");
// The throttled schedule takes about ThrottledBytes / ThrottleRate seconds.
const int ThrottledBytes = 160 * 1024;
const int ThrottleRate = 40 * 1024;
const int ServerStartMs = 30000;
const int RequestMs = 30000;

// Listening on port 0 lets the system pick a port. The probe closes when the function returns,
// which releases the port for the server that is to use it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Tries a bare TCP connection without a TLS handshake, so it also works for the ports whose
// certificates the terminal is meant to reject.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// Creates the missing parent directories first, so callers can name deep paths such as
// www/halvoras/api/config/index.json. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that is missing or cannot be opened reads as empty. accessLog relies on this: without a
// log file it returns an empty list.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A schedule of count events in one room, at least minBytes long.
QByteArray scheduleDocument(int count, int minBytes = 0)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedule>\n<locations>"
                     "<location id=\"4\" displayOrder=\"1\"><shortName>R4</shortName>"
                     "<name>Raum 4</name></location></locations>\n<events>\n";
    // Spreads minBytes over the events, less 200 characters for the markup around each
    // description: 163840 / 12 - 200 gives 13453 characters. The inner qMax avoids a division by
    // zero when count is 0, the outer one a negative length when no size is asked for. Events
    // start at 08:00 and move on by an hour, so twelve of them take the hours 08 to 19.
    const QByteArray description(qMax(0, minBytes / qMax(count, 1) - 200), 'x');
    for (int i = 0; i < count; ++i)
        xml += QStringLiteral("<event id=\"%1\"><start>2027-03-01T%2:00:00</start>"
                              "<end>2027-03-01T%2:45:00</end><locationId>4</locationId>"
                              "<title>Vorlesung %1</title><description>%3</description></event>\n")
                   .arg(i + 1)
                   .arg(8 + i % 12, 2, 10, QLatin1Char('0'))
                   .arg(QString::fromLatin1(description))
                   .toUtf8();
    return xml + "</events>\n</schedule>\n";
}

// The user and group this process runs as, by name, for nginx's workers.
QString userName()
{
    // An id without an entry in the user database, as can happen in a container, gives its number
    // as text instead of a name.
    const passwd *user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

QString groupName()
{
    const group *group = ::getgrgid(::getegid());
    return group ? QString::fromLocal8Bit(group->gr_name) : QString::number(::getegid());
}

// A server process of the test, ended when the object goes.
class Server
{
public:
    // Stopping here, while output still exists, matters because output is declared after process
    // and is destroyed before it.
    ~Server() { stop(); }

    QProcess process;
    // What the process has written to its standard output since the last start; startProvider
    // reads the ready line from it.
    QByteArray output;

    // Returns once the process exists, not once it serves; the callers wait for readiness
    // themselves. The output is cleared so that a restart cannot take the ready line of the
    // previous run for its own. The channels stay separate to keep error messages out of that
    // line.
    bool start(const QString &program, const QStringList &arguments, const QString &dir)
    {
        output.clear();
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(program, arguments);
        return process.waitForStarted(ServerStartMs);
    }

    // Can be called on a server that is not running, and leaves the object ready for another
    // start. The signals are disconnected before the early return, so that start does not add a
    // second handler even when the process ended by itself. The process is first asked to end and
    // is killed if it is still there after ten seconds.
    void stop()
    {
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Reading standard error empties its buffer, so a second call returns only what has been
    // written since, after the same output.
    QString failure() { return QString::fromLocal8Bit(output + process.readAllStandardError()); }
};

} // namespace

class TstInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wrongSecretIsExplained();
    void tokenAndBearerOnConfiguration();
    void renewalBeforeExpiry();
    void providerRestart();
    void schedule_data();
    void schedule();
    void refused_data();
    void refused();

private:
    bool startProvider(quint16 port);
    bool startNginx();
    // Has to come before the Worker is created, since that is given the Keycloak settings in its
    // constructor.
    void useSecret(const QString &secret);
    void setScheduleUrl(const QString &url);
    std::unique_ptr<EventData> fetchSchedule(const QString &url);
    QStringList accessLog() const;
    bool fetchConfiguration();
    QString token() const;

    // The servers' files are kept outside the clone, in a directory of the user running the test,
    // whose path nginx's configuration can name as it is.
    QTemporaryDir _runDir;
    QString _run;
    QString _pki;
    // Remains 0 until the provider has reported its port.
    quint16 _providerPort = 0;
    // The four nginx ports belong to one process. The terminal is expected to accept the
    // certificate on this one and to reject those on the other three, each for a reason of its
    // own.
    quint16 _port = 0;
    quint16 _wrongHostPort = 0;
    quint16 _expiredPort = 0;
    quint16 _strangerPort = 0;
    // The servers are declared after _runDir and so are destroyed before it: both have ended by
    // the time their directory is removed.
    Server _provider;
    Server _nginx;
    std::unique_ptr<MessageCapture> _log;
    // Empty until a test function creates it. wrongSecretIsExplained drops its own worker again;
    // the one from tokenAndBearerOnConfiguration stays until cleanupTestCase.
    std::unique_ptr<WorkerController> _worker;
};

// Port 0 leaves the choice to the provider, which reports the port it got; a restart passes the
// earlier port instead.
bool TstInterop::startProvider(quint16 port)
{
    const QString dir = QStringLiteral(HV_PROVIDER_DIR);
    if (!_provider.start(QStringLiteral("node"),
                         {dir + QStringLiteral("/provider.mjs"), QString::number(port), ClientId,
                          ClientSecret, QString::number(TokenTtlSecs)},
                         dir))
        return false;
    // Waiting for the line break keeps a half-received line from being parsed. qWaitFor runs the
    // event loop, which delivers the output to the handler set in Server::start.
    if (!QTest::qWaitFor([&] { return _provider.output.contains('\n'); }, ServerStartMs))
        return false;
    // "listening 41234" gives port 41234. Another first word, a missing second one or one that is
    // no port number gives 0, which counts as a failed start.
    const QList<QByteArray> words = _provider.output.trimmed().split(' ');
    _providerPort = words.value(0) == "listening" ? words.value(1).toUShort() : 0;
    return _providerPort != 0;
}

// Needs _providerPort, so the provider has to be running first.
bool TstInterop::startNginx()
{
    _port = freePort();
    _wrongHostPort = freePort();
    _expiredPort = freePort();
    _strangerPort = freePort();
    QString conf = QString::fromUtf8(readFile(QStringLiteral(HV_INTEROP_SOURCE_DIR "/nginx.conf")));
    // The closing and opening @ belong to each placeholder, so replacing @PORT@ leaves
    // @WRONG_HOST_PORT@ and the others as they are.
    conf.replace(QStringLiteral("@DIR@"), _run)
        .replace(QStringLiteral("@PKI@"), _pki)
        .replace(QStringLiteral("@PORT@"), QString::number(_port))
        .replace(QStringLiteral("@WRONG_HOST_PORT@"), QString::number(_wrongHostPort))
        .replace(QStringLiteral("@EXPIRED_PORT@"), QString::number(_expiredPort))
        .replace(QStringLiteral("@STRANGER_PORT@"), QString::number(_strangerPort))
        .replace(QStringLiteral("@PROVIDER_PORT@"), QString::number(_providerPort))
        .replace(QStringLiteral("@RATE@"), QString::number(ThrottleRate))
        .replace(QStringLiteral("@USER@"), userName())
        .replace(QStringLiteral("@GROUP@"), groupName());
    if (!writeFile(_run + QStringLiteral("/nginx.conf"), conf.toUtf8()))
        return false;
    for (const char *tmp : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        QDir().mkpath(_run + QStringLiteral("/tmp/") + QLatin1String(tmp));
    // With -e, nginx also writes the errors it meets before it has read its configuration into the
    // file that initTestCase shows when the start fails.
    const QStringList arguments{QStringLiteral("-p"), _run,
                                QStringLiteral("-c"), _run + QStringLiteral("/nginx.conf"),
                                QStringLiteral("-e"), _run + QStringLiteral("/error.log")};
    if (!_nginx.start(QStringLiteral("nginx"), arguments, _run))
        return false;
    // The wait also ends when nginx exits, so a broken configuration fails at once instead of
    // after 30 seconds; the last check tells the two endings apart. nginx has to stay in the
    // foreground, because a process that detached itself would count as ended here.
    return QTest::qWaitFor(
               [&] {
                   return _nginx.process.state() != QProcess::Running ||
                          (accepts(_port) && accepts(_wrongHostPort) && accepts(_expiredPort) &&
                           accepts(_strangerPort));
               },
               ServerStartMs) &&
           _nginx.process.state() == QProcess::Running;
}

void TstInterop::initTestCase()
{
    QVERIFY2(_runDir.isValid(), qPrintable(_runDir.errorString()));
    _run = _runDir.path();
    _pki = _run + QStringLiteral("/pki");

    QProcess pki;
    pki.start(QStringLiteral(HV_INTEROP_SOURCE_DIR "/make-pki"), {_pki});
    QVERIFY(pki.waitForFinished(60000));
    QVERIFY2(pki.exitCode() == 0, pki.readAllStandardError().constData());

    // Only this process trusts the test's authority; the system's store is not consulted.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // This replaces the list of authorities instead of adding to it, and as the default
    // configuration it has to be set before the terminal's classes open their connections.
    ssl.setCaCertificates(QSslCertificate::fromPath(_pki + QStringLiteral("/ca.crt")));
    // fromPath returns an empty list for a missing or unreadable file, so the count shows that the
    // authority was really loaded.
    QCOMPARE(ssl.caCertificates().size(), 1);
    QSslConfiguration::setDefaultConfiguration(ssl);

    QVERIFY2(startProvider(0), qPrintable(_provider.failure()));
    // Stored as index.json because the terminal asks for the directory, /halvoras/api/config/.
    QVERIFY(writeFile(_run + QStringLiteral("/www/halvoras/api/config/index.json"),
                      QStringLiteral(R"({"locationName":"%1"})").arg(LocationName).toUtf8()));
    const QByteArray day = scheduleDocument(12);
    for (const char *dir : {"schedule", "gzip", "chunked"})
        QVERIFY(writeFile(_run + QStringLiteral("/www/%1/day.xml").arg(QLatin1String(dir)), day));
    QVERIFY(writeFile(_run + QStringLiteral("/www/throttled/day.xml"),
                      scheduleDocument(12, ThrottledBytes)));
    // Comes after the provider, whose port goes into nginx's configuration, and after the
    // certificates and documents.
    QVERIFY2(startNginx(), qPrintable(readFile(_run + QStringLiteral("/error.log"))));

    QSettings settings;
    // Values left over from an earlier run must not influence this one.
    settings.clear();
    settings.setValue(QStringLiteral("Keycloak/url"),
                      QStringLiteral("http://127.0.0.1:%1/token").arg(_providerPort));
    settings.setValue(QStringLiteral("Keycloak/clientId"), ClientId);
    // The name localhost matters: it is what the certificate is checked against, and access.log
    // lines start with it.
    settings.setValue(QStringLiteral("portixUrl"),
                      QStringLiteral("https://localhost:%1").arg(_port));
    settings.sync();
    _log.reset(new MessageCapture);
}

void TstInterop::cleanupTestCase()
{
    // The worker goes first, so that it sends no more requests while the servers are being
    // stopped.
    _worker.reset();
    _log.reset();
    _nginx.stop();
    _provider.stop();
}

void TstInterop::useSecret(const QString &secret)
{
    QSettings settings;
    settings.setValue(QStringLiteral("Keycloak/clientSecret"), secret);
    settings.sync();
}

QString TstInterop::token() const
{
    return _worker ? _worker->worker()->credentials()->accessToken() : QString();
}

QStringList TstInterop::accessLog() const
{
    // Skipping empty parts drops the piece after the final line break. Otherwise last() would
    // return an empty string and the line counts would be one too high.
    return QString::fromUtf8(readFile(_run + QStringLiteral("/access.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Asks the running worker for the configuration once more; true once it was read.
bool TstInterop::fetchConfiguration()
{
    // The time of the last good read is taken before the request, so an earlier success cannot
    // pass for this one. The method is named by a string, so renaming it in Worker shows up only
    // at run time.
    const QDateTime before = HealthState::instance()->snapshot().configurationLastGood;
    QMetaObject::invokeMethod(_worker->worker(), "getConfiguration", Qt::QueuedConnection);
    return QTest::qWaitFor(
        [&] { return HealthState::instance()->snapshot().configurationLastGood > before; },
        RequestMs);
}

void TstInterop::wrongSecretIsExplained()
{
    useSecret(QStringLiteral("not-the-secret"));
    _worker.reset(new WorkerController(new Worker(Config::instance()->kcSettings())));
    QTRY_VERIFY_WITH_TIMEOUT(!HealthState::instance()->snapshot().tokenLastError.isEmpty(),
                             RequestMs);
    const QString oauth =
        QStringLiteral("OAuth error \"invalid_client\": client authentication failed");
    QStringList lines;
    for (const QString &line : _log->messages(QtCriticalMsg)) {
        if (line.startsWith(QStringLiteral("KC: failed to process reply:")) && line.contains(oauth))
            lines << line;
    }
    // The failure has to be logged once, not repeated for the same attempt.
    QCOMPARE(lines.size(), 1);

    HealthSnapshot health = HealthState::instance()->snapshot();
    QVERIFY2(health.tokenLastError.endsWith(oauth), qPrintable(health.tokenLastError));
    // HealthState is shared by the whole process, so this holds only as long as no earlier test
    // function has obtained a token.
    QVERIFY(!health.tokenValidUntil.isValid());
    // The verdict takes the time as an argument, so the end of the startup grace is reached by
    // calculation instead of waiting.
    const QDateTime pastGrace = health.startedAt.addSecs(HealthVerdict::StartupGraceSecs + 1);
    const QStringList problems = HealthVerdict::texts(HealthVerdict::problems(health, pastGrace));
    QVERIFY2(problems.contains(QStringLiteral("no access token: ") + health.tokenLastError),
             qPrintable(problems.join('\n')));
    // Ends this worker before the next one is created; a reset with a new object would construct
    // the new worker first.
    _worker.reset();
}

void TstInterop::tokenAndBearerOnConfiguration()
{
    useSecret(ClientSecret);
    _worker.reset(new WorkerController(new Worker(Config::instance()->kcSettings())));
    QTRY_VERIFY_WITH_TIMEOUT(!token().isEmpty(), RequestMs);
    QTRY_COMPARE_WITH_TIMEOUT(Config::instance()->locationName(), LocationName, RequestMs);
    QVERIFY(HealthState::instance()->snapshot().tokenLastError.isEmpty());
    // A number after the status is the compression ratio; an answer sent uncompressed has a dash
    // there.
    const QRegularExpression gzipped(
        QStringLiteral("^localhost GET /halvoras/api/config/ 200 [0-9.]+ "));
    QVERIFY2(!accessLog().filter(gzipped).isEmpty(), qPrintable(accessLog().join('\n')));
    // Counts over the whole log, including the time of the worker with the wrong secret: no
    // request for the configuration may have gone out with a missing or refused token.
    QCOMPARE(accessLog().filter(QStringLiteral(" /halvoras/api/config/ 401 ")).size(), 0);
}

void TstInterop::renewalBeforeExpiry()
{
    QVERIFY(_worker);
    const QString first = token();
    QVERIFY(!first.isEmpty());
    // Just past half the lifetime, seen from the terminal's clock: the next tick renews.
    ageTokens((TokenTtlSecs / 2 + 1) * 1000);
    QVERIFY(!token().isEmpty());
    _worker->worker()->credentials()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!token().isEmpty() && token() != first, RequestMs);
    QVERIFY(fetchConfiguration());
    QVERIFY(
        accessLog().last().startsWith(QStringLiteral("localhost GET /halvoras/api/config/ 200")));
}

void TstInterop::providerRestart()
{
    QVERIFY(_worker);
    const QString before = token();
    _provider.stop();
    // The same port again, because both nginx's configuration and the Keycloak/url setting contain
    // it.
    QVERIFY2(startProvider(_providerPort), qPrintable(_provider.failure()));
    // The 401 answers so far, so that the wait below looks for exactly one more: the old token is
    // refused, a new one is fetched, and the request is then answered with 200.
    const int refused = accessLog().filter(QStringLiteral(" /halvoras/api/config/ 401 ")).size();
    QMetaObject::invokeMethod(_worker->worker(), "getConfiguration", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(
        accessLog().filter(QStringLiteral(" /halvoras/api/config/ 401 ")).size(), refused + 1,
        RequestMs);
    QTRY_VERIFY_WITH_TIMEOUT(!token().isEmpty() && token() != before, RequestMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        accessLog().last().startsWith(QStringLiteral("localhost GET /halvoras/api/config/ 200")),
        RequestMs);
}

void TstInterop::schedule_data()
{
    QTest::addColumn<QString>("path");
    // After the status come the compression ratio and the transfer encoding, with a dash for none.
    // The gzip row stops before the ratio, which is checked in schedule(). The redirect rows name
    // the target, as the answer is logged under that path.
    QTest::addColumn<QString>("logged");  // start of the nginx log line of the answer
    QTest::addColumn<bool>("redirected"); // reached through a redirect

    QTest::newRow("plain") << "/schedule/day.xml"
                           << "localhost GET /schedule/day.xml 200 - -" << false;
    QTest::newRow("gzip") << "/gzip/day.xml"
                          << "localhost GET /gzip/day.xml 200 " << false;
    QTest::newRow("chunked") << "/chunked/day.xml"
                             << "localhost GET /chunked/day.xml 200 - chunked" << false;
    QTest::newRow("throttled") << "/throttled/day.xml"
                               << "localhost GET /throttled/day.xml 200 - -" << false;
    QTest::newRow("301 to the same host") << "/moved/301"
                                          << "localhost GET /schedule/day.xml 200" << true;
    QTest::newRow("302 to the same host") << "/moved/302"
                                          << "localhost GET /schedule/day.xml 200" << true;
}

// Downloads the schedule from url; null when the download has not ended within two minutes.
std::unique_ptr<EventData> TstInterop::fetchSchedule(const QString &url)
{
    Config::instance()->setEventDataUrlTemplate(QStringLiteral("'%1'").arg(url));
    std::unique_ptr<EventData> data(new EventData(nullptr));
    ScheduleDownload::start(data.get());
    // Counts only signals emitted after start() has returned, so the end of the download has to be
    // reported from the event loop.
    QSignalSpy finished(data.get(), &EventData::readEventDataFinished);
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 2 * 60000))
        data.reset();
    return data;
}

void TstInterop::schedule()
{
    QFETCH(QString, path);
    QFETCH(QString, logged);
    QFETCH(bool, redirected);

    // Lines up to here belong to earlier requests; several rows fetch the same path, so only the
    // new lines may count.
    const int before = accessLog().size();
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<EventData> data =
        fetchSchedule(QStringLiteral("https://localhost:%1%2").arg(_port).arg(path));
    QVERIFY(data);
    const qint64 took = clock.elapsed();
    QVERIFY2(!data->error(), qPrintable(data->errorMessage()));
    QCOMPARE(data->eventList().size(), 12);
    const QStringList lines = accessLog().mid(before);
    QVERIFY2(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(logged))).isEmpty(),
             qPrintable(lines.join('\n')));
    // The redirect itself must be in the log too, or the row would also pass if the document had
    // been fetched directly.
    if (redirected)
        QVERIFY2(!lines
                      .filter(QRegularExpression("^localhost GET " +
                                                 QRegularExpression::escape(path) + " 30[12] "))
                      .isEmpty(),
                 qPrintable(lines.join('\n')));
    if (path.startsWith(QStringLiteral("/gzip/")))
        QVERIFY2(!lines.last().contains(QStringLiteral(" 200 - ")), qPrintable(lines.last()));
    // 163840 / 40960 is 4 seconds, and half of that, 2000 ms, is required. The margin allows for a
    // start faster than the set rate, while an unthrottled answer would still be noticed.
    if (path.startsWith(QStringLiteral("/throttled/")))
        QVERIFY2(took >= 1000 * (ThrottledBytes / ThrottleRate) / 2,
                 qPrintable(QString::number(took)));
}

void TstInterop::refused_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    // Only the beginning of the message; refused() expects an empty line and the technical reason
    // after it.
    QTest::addColumn<QString>("plain"); // the reason on screen; empty: not a certificate matter

    QTest::newRow("wrong host name")
        << "wrong host"
        << "/schedule/day.xml"
        << "The server's certificate is made out to another host name.";
    QTest::newRow("expired") << "expired"
                             << "/schedule/day.xml"
                             << "The server's certificate has expired.";
    QTest::newRow("unknown authority")
        << "stranger"
        << "/schedule/day.xml"
        << "The server's certificate is not from a trusted authority.";
    QTest::newRow("redirect to another host, 301") << "good"
                                                   << "/moved/301-other-host" << QString();
    QTest::newRow("redirect to another host, 302") << "good"
                                                   << "/moved/302-other-host" << QString();
}

void TstInterop::refused()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(QString, plain);

    // The names stand in for ports in the rows, because _data functions describe the case while
    // the ports are chosen at run time.
    const QHash<QString, quint16> ports{{QStringLiteral("good"), _port},
                                        {QStringLiteral("wrong host"), _wrongHostPort},
                                        {QStringLiteral("expired"), _expiredPort},
                                        {QStringLiteral("stranger"), _strangerPort}};
    const QString url = QStringLiteral("https://localhost:%1%2").arg(ports.value(server)).arg(path);
    const int before = accessLog().size();
    std::unique_ptr<EventData> data = fetchSchedule(url);
    QVERIFY(data);
    QVERIFY(data->error());
    QCOMPARE(data->eventList().size(), 0);
    if (!plain.isEmpty()) {
        QVERIFY2(data->errorMessage().startsWith(plain +
                                                 QStringLiteral("\n\nfailed to fetch eventdata: ")),
                 qPrintable(data->errorMessage()));
    }
    // The document must not have been requested at all. The filter leaves out the host name, so a
    // redirect followed to this nginx under another name would be found as well.
    QCOMPARE(accessLog().mid(before).filter(QStringLiteral("GET /schedule/day.xml")).size(), 0);
}

// Written out instead of using a QTEST macro because the application's identity has to be set
// before initTestCase opens QSettings. The test object is created after app and so is destroyed
// before it, while its processes can still rely on the application.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Config::instance();
    HVAPI::instance();
    TstInterop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_interop.moc"
