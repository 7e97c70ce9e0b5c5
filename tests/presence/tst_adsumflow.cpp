/*
 * Runs the presence flow against a local server and compares the requests received, the states its
 * notification went through and the files left in the spool. startFlow() creates a flow in the
 * attendance worker's thread, while the notification and the checks live in the main thread. A new
 * notification leads to watch(), which records its states as lines of text; flow() compares them
 * with lines built by choice(), posting() and outcome(). init() gives a case a new spool and
 * worker. startConfigurationWorker() must run before the flow, as it replaces that worker with one
 * that has credentials. statusAnswer and logAnswer set the server's replies.
 */
#include "app/hvapi.h"
#include "app/worker.h"
#include "app/workercontroller.h"
#include "attendancerig.h"
#include "base/config.h"
#include "filesizelimit.h"
#include "health/healthpublisher.h"
#include "health/healthstate.h"
#include "messagecapture.h"
#include "net/kcclientcredentials.h"
#include "notifications/notification.h"
#include "notifications/notificationbutton.h"
#include "presence/adsumflow.h"
#include "presence/adsumlogentity.h"
#include "processmemory.h"
#include "scan/attendanceworker.h"
#include "shorttimeout.h"
#include "spool/attendancenamecache.h"
#include "spool/scancontext.h"
#include "testhttpserver.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>

// Makes the type usable in a QVariant, which addColumn() and QFETCH need for the status and
// logReply columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TestHttpResponse)

namespace {

const QString logPath = QStringLiteral("/rs/log/v2");
// spoolDocument() and the expected request lines in flow_data() spell this number out, so it
// cannot be changed here alone. The same holds for location 17, set in init().
const quint64 tid = 305419896;
// watch() recognises a countdown by this value, so it must stay different from notificationMs.
const int confirmMs = 3000;
const int notificationMs = 5000;

const QString querying = QStringLiteral("Querying status...");
const QString failedQuery = QStringLiteral(
    "Failed to query your presence status. Please select \"enter\" or \"leave\" below.\n\n");
const QString temporary =
    QStringLiteral("A temporary error occurred. However, the logging of your presence has been "
                   "successfully queued for later execution.\n\n");
const QString failed =
    QStringLiteral("Failed to log your presence. Please call on a staff member in charge and ask "
                   "for instructions.\n\n");

// The field "present" decides the preselected button: true offers Leave and posts type 2, false
// offers Arrive and posts type 1. Without the field neither is chosen, and type 0 is posted unless
// the person picks one.
const QByteArray janeAnswer = R"({"name":"Jane Doe","present":true,"message":"Since 08:00"})";
const QByteArray absentAnswer = R"({"name":"Jane Doe","present":false,"message":"Not here"})";
const QByteArray unknownAnswer = R"({"message":"Unknown transponder"})";

TestHttpResponse json(const QByteArray &body, int status = 200)
{
    return TestHttpResponse::json(body, status);
}

// A delay of -1 stands for a request that is accepted and gets no answer, so the client's own time
// limit has to end it.
TestHttpResponse never()
{
    TestHttpResponse response;
    response.delayMs = -1;
    return response;
}

// Valid JSON of a little more than 1 MiB, so nothing but its size can be the reason to refuse it.
TestHttpResponse oversized()
{
    return json("{\"message\":\"" + QByteArray(1024 * 1024 + 10, 'x') + "\"}");
}

// What the server saw, in one line: method, target, the headers that matter, the type sent.
QString describe(const TestHttpRequest &request)
{
    QString text = QString::fromLatin1(request.method + ' ' + request.target);
    if (request.method == "GET")
        text += " accept=" + request.header("Accept");
    if (request.method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The tid goes through QVariant to an unsigned 64-bit number, as toInt() yields 0 for a
        // value that does not fit an int.
        text += " " + request.header("Content-Type") +
                QStringLiteral(" type=%1 tid=%2 location=%3")
                    .arg(body.value("type").toInt())
                    .arg(body.value("tid").toVariant().toULongLong())
                    .arg(body.value("locationId").toInt());
    }
    // A missing header is written out as no-auth, so a request without a token differs visibly
    // from one with a wrong token.
    const QByteArray auth = request.header("Authorization");
    return text + (auth.isEmpty() ? QStringLiteral(" no-auth") : " " + auth);
}

// Gives the label and its flags in the fixed order h, f, d: the chosen button after confirming
// reads Leave(h,d), an idle one Arrive().
QString buttonState(NotificationButton *button)
{
    QStringList flags;
    if (button->highlighted())
        flags << "h";
    if (button->flashing())
        flags << "f";
    if (!button->enabled())
        flags << "d";
    return button->text() + "(" + flags.join(',') + ")";
}

const char *typeName(int type)
{
    // Indexed by the notification's type, so the order must follow the values of that enum. A
    // number outside the list gives a question mark instead of reading past its end.
    static const char *names[] = {"INFO", "CONFIRMATION", "WARNING", "ERR", "LOADING"};
    return type >= 0 && type < 5 ? names[type] : "?";
}

// One line per state of a notification as the panel would draw it.
QString stateOf(Notification *n)
{
    // Optional parts appear when they are set, in a fixed order that choice(), posting() and
    // outcome() repeat. A change here must be made there too, or no expected state matches. The
    // part end=confirm means that the end of the timeout does something other than close.
    QString text = QStringLiteral("%1 %2: %3").arg(typeName(n->type()), n->title(), n->message());
    if (n->timeout())
        text += QStringLiteral(" t=%1").arg(n->timeout());
    if (n->confirmable())
        text += " [confirm]";
    if (n->closable())
        text += " [close]";
    if (n->defaultAction() != Notification::CLOSE)
        text += " end=confirm";
    auto list = n->buttons();
    for (int i = 0; i < list.count(&list); ++i)
        text += " " + buttonState(list.at(&list, i));
    return text;
}

// The state in which the person can choose: the type is still LOADING, the countdown runs, and its
// end confirms.
QString choice(const QString &title, const QString &message, const QString &buttons)
{
    return QStringLiteral("LOADING %1: %2 t=%3 [confirm] end=confirm %4")
        .arg(title, message)
        .arg(confirmMs)
        .arg(buttons);
}

QString posting(const QString &title, const QString &message, const QString &buttons)
{
    // Between confirming and the answer there is no countdown, and the notification can be neither
    // confirmed nor closed.
    return QStringLiteral("LOADING %1: %2 %3").arg(title, message, buttons);
}

QString outcome(const char *type, const QString &title, const QString &message,
                const QString &buttons = QString())
{
    // The final state, which goes away after notificationMs or by hand. buttons is left out where
    // the flow ended before a choice was offered.
    QString text = QStringLiteral("%1 %2: %3 t=%4 [close]")
                       .arg(QLatin1String(type), title, message)
                       .arg(notificationMs);
    return buttons.isEmpty() ? text : text + " " + buttons;
}

} // namespace

// The presence flow end to end: a real local server as presence service and Keycloak, a real
// configuration worker for the token, the flow in an attendance worker thread of its own and
// its notification in the main thread, as in the program.
class TestAdsumFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void flow_data();
    void flow();
    void failedRewriteOnPress();
    void twoScansTwoFlows();
    void nameFromStatusTitlesTheNextScan();
    void manySpooledFilesNoneTimesOutWaiting();
    void queueRunSendsPresenceSpool();
    void unspooledRequestGoesLive_data();
    void unspooledRequestGoesLive();
    void spoolAtItsCapSendsLiveOnly();
    void threadStopsWhileSpooledFlowsWait_data();
    void threadStopsWhileSpooledFlowsWait();
    void interruptedWriteIsFinishedOnItsName_data();
    void interruptedWriteIsFinishedOnItsName();
    void continuousScanStaysContinuousOnAFullDisk();
    void refusesWhatIsNoSpoolFile();

private:
    void startConfigurationWorker(const QString &token);
    void startAttendanceWorker(KCClientCredentials *credentials);
    void stopAttendanceWorker();
    void startFlow(std::function<AdsumFlow *()> make);
    int aliveFlows();
    AttendanceNameCache *nameCache() const;
    void watch(Notification *notification);
    void record(Notification *notification);
    Notification *shown();
    QStringList spoolFiles() const;
    QString writeSpoolFile(int type);
    static QByteArray spoolDocument(int type);
    QStringList spoolEntries() const;
    QList<int> postedTypes() const;
    static QStringList presenceSpoolProblems();
    bool restartWorkerUntil(const std::function<bool()> &done);
    QStringList writeSpoolFiles(int count);
    QString errorOf(const QString &query) const;

    TestHttpServer server;
    QTemporaryDir attendanceSpool;
    QThread attendanceThread;
    // Not owned here: the object is deleted as attendanceThread finishes, so the pointer is good
    // until stopAttendanceWorker() and is cleared there.
    AttendanceWorker *worker = nullptr;
    std::unique_ptr<WorkerController> configuration;
    std::unique_ptr<QTemporaryDir> spool;
    // Context object for the connections made in watch(). Replacing it cuts them at once, so older
    // notifications no longer add to states.
    std::unique_ptr<QObject> watching;
    std::unique_ptr<MessageCapture> log;
    // Log requests time out after a second; the product's own length is kept to be checked.
    std::atomic<qint64> productLogTimeout{0};
    // The hook can run in the attendance thread while a test reads productLogTimeout in the main
    // thread, hence the atomic. What it returns, 1000 ms, is the limit that log requests really
    // get.
    ShortTimeout shortLog{Timeout::PresenceLog, [this](qint64 ms) {
                              productLogTimeout = ms;
                              return qint64(1000);
                          }};
    QStringList states;
    int countdownStarts = 0;
    // The server's handler reads this and logAnswer when a request comes in, so a case sets them
    // before it starts a flow.
    TestHttpResponse statusAnswer;
    TestHttpResponse logAnswer;
};

void TestAdsumFlow::initTestCase()
{
    QVERIFY(server.isListening());
    // Both paths lead into a temporary directory that lasts for the whole run. They are set before
    // init() makes the first worker.
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(attendanceSpool.path()));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE",
            QFile::encodeName(attendanceSpool.filePath("names.xml")));
    Config *config = Config::instance();
    config->setAdsumLogUrl(server.url(logPath));
    config->setAdsumGetStatusTimeout(1000);
    config->setAdsumConfirmTimeout(confirmMs);
    config->setAdsumNotificationTimeout(notificationMs);
    config->setPortixUrl(server.url("/portix/"));

    // One handler plays all the services. /token gives a token for 300 s without a refresh token,
    // the log path answers by method, and any other path is a 404. That includes /refused, which
    // startConfigurationWorker() uses for cases without a token.
    server.setHandler([this](const TestHttpRequest &request) {
        if (request.path() == "/token")
            return json(R"({"access_token":"access-1","expires_in":300})");
        if (request.path() == logPath)
            return request.method == "GET" ? statusAnswer : logAnswer;
        return json("{}", 404);
    });
    // shown() reads row 0, so this relies on new notifications being inserted at the top.
    connect(HVAPI::instance()->notifications(), &QAbstractItemModel::rowsInserted, this,
            [this] { watch(shown()); });
}

void TestAdsumFlow::cleanupTestCase()
{
    // A QThread destroyed while it is running ends the program, so the thread is stopped before
    // the members go.
    stopAttendanceWorker();
}

// The worker is given the configuration worker's client when it is made, so each case gets a
// worker of its own, with the client of its configuration worker or none.
void TestAdsumFlow::startAttendanceWorker(KCClientCredentials *credentials)
{
    // The thread must have ended before it is given another worker. On the first call there is
    // nothing to stop and this returns at once.
    stopAttendanceWorker();
    worker = new AttendanceWorker(HVAPI::instance()->board(), credentials);
    worker->moveToThread(&attendanceThread);
    // The worker is deleted in its own thread as that thread ends, so nothing it owns is torn down
    // from the main thread.
    connect(&attendanceThread, &QThread::finished, worker, &QObject::deleteLater);
    attendanceThread.start();
    // Blocking, so init() has finished before a test goes on. The call needs the thread's event
    // loop to be running and would deadlock if made from that thread itself.
    QMetaObject::invokeMethod(worker, "init", Qt::BlockingQueuedConnection);
}

void TestAdsumFlow::stopAttendanceWorker()
{
    attendanceThread.quit();
    attendanceThread.wait();
    worker = nullptr;
}

void TestAdsumFlow::init()
{
    spool.reset(new QTemporaryDir);
    // Set before startAttendanceWorker() below, so the case's worker starts on an empty spool of
    // its own.
    qputenv("HV_ADSUM_SPOOL_DIR", QFile::encodeName(spool->path()));
    // flow() and some other cases change location and mode; both are put back here.
    Config::instance()->setLocationId(17);
    Config::instance()->setAdsumMode(Config::AdsumEnabled);
    // A case that stopped half-way must not leave its cap to the next one, nor to the next run.
    QSettings().remove(QStringLiteral("spoolFileCap"));
    server.clearRequests();
    states.clear();
    countdownStarts = 0;
    watching.reset(new QObject);
    // This worker has no credentials. Cases with the token value "no worker" keep it; otherwise
    // startConfigurationWorker() replaces it.
    startAttendanceWorker(nullptr);
    // Each case starts with a transponder the terminal has never seen.
    QMetaObject::invokeMethod(
        worker, [this] { nameCache()->setName(tid, QString()); }, Qt::BlockingQueuedConnection);
}

AttendanceNameCache *TestAdsumFlow::nameCache() const
{
    // The cache belongs to the worker's context and is used in the worker's thread, so the tests
    // reach it through blocking calls into that thread.
    return worker->context()->nameCache();
}

void TestAdsumFlow::cleanup()
{
    // A flow works on the worker's context, so the flows have to end before the worker does. This
    // also catches a case that leaves a flow hanging.
    QTRY_COMPARE(aliveFlows(), 0);
    // Comes before the configuration worker is destroyed, since the attendance worker was given a
    // pointer to that worker's client.
    stopAttendanceWorker();
    configuration.reset();
    log.reset();
    // Cut before the notifications are removed below, so that their last changes are not recorded.
    watching.reset();
    NotificationsModel *model = HVAPI::instance()->notifications();
    while (model->length() > 0)
        shown()->remove();
}

void TestAdsumFlow::startConfigurationWorker(const QString &token)
{
    if (token == "no worker")
        return;
    {
        // The block ends the life of this object, whose destructor writes the values out before
        // kcSettings() is called.
        QSettings settings;
        // Any word but "token" leads to /refused, where the handler answers 404: the client then
        // exists but gets no token.
        settings.setValue("Keycloak/url",
                          server.url(token == "token" ? "/token" : "/refused").toString());
        settings.setValue("Keycloak/clientId", "terminal-7");
        settings.setValue("Keycloak/clientSecret", "secret");
    }
    configuration.reset(new WorkerController(new Worker(Config::instance()->kcSettings())));
    KCClientCredentials *credentials = configuration->worker()->credentials();
    startAttendanceWorker(credentials);
    // With "token" the case begins once a token is in hand. Otherwise it is enough that the
    // request has reached the server, as no token can come of it.
    if (token == "token") {
        QTRY_VERIFY(!credentials->accessToken().isEmpty());
        // With the token the configuration worker asks the portal once.
        QTRY_VERIFY(!server.requests(QStringLiteral("/halvoras/api/config/")).isEmpty());
    } else {
        QVERIFY(server.waitForRequests(1));
    }
    // Only the presence service's requests count from here on.
    server.clearRequests();
}

void TestAdsumFlow::startFlow(std::function<AdsumFlow *()> make)
{
    // Created in the worker's thread, the flow belongs to that thread. The blocking call returns
    // after the constructor, so a test can look for the new spool file straight away, as
    // twoScansTwoFlows() does.
    QMetaObject::invokeMethod(
        worker, [make] { make(); }, Qt::BlockingQueuedConnection);
}

int TestAdsumFlow::aliveFlows()
{
    int count = 0;
    // Counted in the worker's thread, because its children come and go there. The caller blocks
    // meanwhile, which makes it right to fill a local variable by reference. A flow counts until
    // it has been deleted.
    QMetaObject::invokeMethod(
        worker, [this, &count] { count = worker->findChildren<AdsumFlow *>().size(); },
        Qt::BlockingQueuedConnection);
    return count;
}

Notification *TestAdsumFlow::shown()
{
    // There may be no notification yet, so the polls in the tests check the pointer before they
    // use it.
    NotificationsModel *model = HVAPI::instance()->notifications();
    return model->data(model->index(0), Qt::UserRole).value<Notification *>();
}

void TestAdsumFlow::watch(Notification *n)
{
    QObject *context = watching.get();
    auto recordNow = [this, n] {
        record(n);
    };
    // One loop can connect these signals because they share a signature and so a pointer type.
    // timeoutChanged and buttonsChanged have more to do and get handlers of their own.
    for (auto signal : {&Notification::typeChanged, &Notification::titleChanged,
                        &Notification::messageChanged, &Notification::closableChanged,
                        &Notification::confirmableChanged, &Notification::defaultActionChanged})
        connect(n, signal, context, recordNow);
    connect(n, &Notification::timeoutChanged, context, [this, n] {
        // Counts each time the timeout is set to the length of the choice, which is how the tests
        // see that a press restarts the countdown. Two presses on Arrive give three starts: one
        // for the offer and one for each press.
        if (n->timeout() == uint(confirmMs))
            ++countdownStarts;
        record(n);
    });
    // The buttons can come later than the notification itself, so their signals are connected when
    // the list changes.
    connect(n, &Notification::buttonsChanged, context, [this, n, context, recordNow] {
        auto list = n->buttons();
        for (int i = 0; i < list.count(&list); ++i) {
            NotificationButton *b = list.at(&list, i);
            for (auto signal :
                 {&NotificationButton::highlightedChanged, &NotificationButton::flashingChanged,
                  &NotificationButton::enabledChanged})
                connect(b, signal, context, recordNow);
        }
        record(n);
    });
    // No signal reports the state a notification already has when it is inserted, so it is
    // recorded here.
    record(n);
}

void TestAdsumFlow::record(Notification *n)
{
    const QString state = stateOf(n);
    // Several signals can lead to the same text. Repeats are dropped, so neighbouring entries in
    // states differ.
    if (states.isEmpty() || states.last() != state)
        states << state;
}

QStringList TestAdsumFlow::spoolFiles() const
{
    // Hidden files are left out, so the temporary file of an interrupted write does not count
    // here; spoolEntries() lists those too.
    return QDir(spool->path()).entryList(QDir::Files);
}

QByteArray TestAdsumFlow::spoolDocument(int type)
{
    // A spooled request with the location and tid of the live cases. The "spooled, invalid file"
    // row passes type 7, which gives well-formed JSON that is refused for its content.
    return "{\n    \"locationId\": 17,\n    \"logDelay\": 4000,\n    \"tid\": 305419896,\n"
           "    \"time\": \"2026-02-13T22:52:39\",\n    \"transmissionDelay\": 0,\n"
           "    \"type\": " +
           QByteArray::number(type) + "\n}\n";
}

QString TestAdsumFlow::writeSpoolFile(int type)
{
    // The name is fixed, so a second call overwrites the first file. Cases that need several files
    // copy or rename it.
    const QString path = spool->filePath("le3cpuu00");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(spoolDocument(type));
    return path;
}

// Everything in the spool directory, hidden files, links and FIFOs included.
QStringList TestAdsumFlow::spoolEntries() const
{
    // entryList() sorts by name, which lets refusesWhatIsNoSpoolFile() compare with a plain list.
    // The System flag is needed for FIFOs and broken links.
    return QDir(spool->path())
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The type of every log request the service received, in the order received.
QList<int> TestAdsumFlow::postedTypes() const
{
    QList<int> types;
    for (const TestHttpRequest &request : server.requests()) {
        // -1 stands for a missing type, which would otherwise look like type 0, a request without
        // a choice.
        if (request.method == "POST")
            types << QJsonDocument::fromJson(request.body).object().value("type").toInt(-1);
    }
    return types;
}

QStringList TestAdsumFlow::presenceSpoolProblems()
{
    HealthPublisher publisher(HealthState::instance());
    return publisher.current().problems.filter(QStringLiteral("adsum spool"));
}

// A second attendance worker on the spools as they are now, as at the next start of the terminal:
// its start deals with what a kill left behind and its first queue run sends the spools. It is
// stopped once done() holds; false if that did not happen in time.
bool TestAdsumFlow::restartWorkerUntil(const std::function<bool()> &done)
{
    // A thread apart from attendanceThread, whose own worker stays alive beside the restarted one.
    QThread thread;
    auto *restarted =
        new AttendanceWorker(HVAPI::instance()->board(),
                             configuration ? configuration->worker()->credentials() : nullptr);
    restarted->moveToThread(&thread);
    connect(&thread, &QThread::finished, restarted, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(restarted, "init", Qt::BlockingQueuedConnection);
    const bool reached = QTest::qWaitFor(done, 10000);
    thread.quit();
    // thread.wait() stands first so that the thread is joined even if done() did not hold. With
    // the operands swapped, the local QThread could be destroyed while still running.
    return thread.wait(5000) && reached;
}

// count copies of one spooled request, named in the order of writing.
QStringList TestAdsumFlow::writeSpoolFiles(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Two digits follow the common stem: 24 files run from le3cpuu000 to le3cpuu023. Each is a
        // copy of the scratch file le3cpuu00, which is removed at the end so that exactly count
        // files remain.
        paths << spool->filePath(QStringLiteral("le3cpuu0%1").arg(i, 2, 10, QLatin1Char('0')));
        QFile::copy(writeSpoolFile(2), paths.last());
    }
    QFile::remove(spool->filePath("le3cpuu00"));
    return paths;
}

// The text Qt gives a reply from the server for an HTTP error status.
QString TestAdsumFlow::errorOf(const QString &query) const
{
    // 401 is Qt's number for QNetworkReply::InternalServerError, not an HTTP status; the server
    // answered with 500.
    return QStringLiteral("Network error: 401 Error transferring %1 - server replied: Internal "
                          "Server Error")
        .arg(server.url(logPath).toString() + query);
}

void TestAdsumFlow::flow_data()
{
    QTest::addColumn<TestHttpResponse>("status");
    // A Arrive, L Leave, 9 a foreign index, C confirm; all at once, as fast as a person can't
    QTest::addColumn<QString>("presses");
    QTest::addColumn<TestHttpResponse>("logReply");
    QTest::addColumn<QString>("mode");  // choice, continuous, spooled (a file of type 1)
    QTest::addColumn<QString>("token"); // token, no token, no worker
    QTest::addColumn<int>("location");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("expectedStates"); // in this order, others may come between
    // How often the countdown of the choice was started: once when it is offered and once more for
    // each button press before confirming, a press with a foreign index included.
    QTest::addColumn<int>("countdowns");
    QTest::addColumn<bool>("fileLeft");
    QTest::addColumn<QString>("critical");

    const QString get = "GET /rs/log/v2?transponder=305419896&location=17 accept=application/json";
    const QString post = "POST /rs/log/v2 application/json type=%1 tid=305419896 location=17";
    const QString bearer = " Bearer access-1";
    const QString none = " no-auth";
    const TestHttpResponse ok = json(R"({"message":"Leave at 10:00"})");
    const QString query = "?transponder=305419896&location=17";
    const QString error = "Error logging presence: %1 ; %2";
    // The button texts follow buttonState(): h is the chosen button, f flashes while nothing is
    // chosen, d is disabled after confirming. The highlighted button decides the posted type, 1
    // for Arrive and 2 for Leave.
    const QString leaveH = "Arrive() Leave(h)";
    const QString leaveHD = "Arrive(d) Leave(h,d)";
    const QString arriveH = "Arrive(h) Leave()";
    const QString arriveHD = "Arrive(h,d) Leave(d)";
    const QString flash = "Arrive(f) Leave(f)";
    const QString off = "Arrive(d) Leave(d)";
    const QString jane = "Jane Doe";
    const QString presence = "Presence";
    const QString loading = "LOADING Presence: " + querying;

    // There is no press at all: the countdown of 3 s runs out, and its end confirms the
    // preselected Leave.
    QTest::newRow("present, countdown ends")
        << json(janeAnswer) << "" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{loading, choice(jane, "Since 08:00", leaveH),
                       posting(jane, "Since 08:00", leaveHD),
                       outcome("CONFIRMATION", jane, "Leave at 10:00", leaveHD)}
        << 1 << false << "";
    QTest::newRow("absent, confirmed")
        << json(absentAnswer) << "C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(1) + bearer}
        << QStringList{loading, choice(jane, "Not here", arriveH),
                       outcome("CONFIRMATION", jane, "Leave at 10:00", arriveHD)}
        << 1 << false << "";
    // Neither the answer nor the person has chosen, so both buttons flash until the confirmation
    // and type 0 is posted.
    QTest::newRow("no presence in the answer")
        << json(unknownAnswer) << "C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(0) + bearer}
        << QStringList{loading, choice(presence, "Unknown transponder", flash),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", off)}
        << 1 << false << "";
    // 5 is QJsonParseError::IllegalValue. A failed query does not end the flow; the person still
    // gets the choice, without a name and without a preselected button.
    QTest::newRow("status not JSON")
        << TestHttpResponse::text("<html>") << "C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(0) + bearer}
        << QStringList{loading,
                       choice(presence, failedQuery + "Failed to parse response: 5 illegal value",
                              flash),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", off)}
        << 1 << false << "";
    QTest::newRow("status not an object")
        << json("[1, 2]") << "C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(0) + bearer}
        << QStringList{loading, choice(presence, failedQuery + "Response is not an object.", flash),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", off)}
        << 1 << false << "";
    // 13 is QJsonParseError::DocumentTooLarge: an answer beyond the size limit is reported in the
    // form of a parse error.
    QTest::newRow("status over 1 MiB")
        << oversized() << "C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(0) + bearer}
        << QStringList{loading,
                       choice(presence,
                              failedQuery + "Failed to parse response: 13 too large document",
                              flash),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", off)}
        << 1 << false << "";
    // The status request ends after the 1000 ms set in initTestCase(), and 5 is
    // QNetworkReply::OperationCanceledError. Pressing Leave replaces the flashing with a choice
    // and starts the countdown again, which then runs out.
    QTest::newRow("no status within the time-out")
        << never() << "L" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{loading,
                       choice(presence, failedQuery + "Network error: 5 Operation canceled", flash),
                       choice(presence, failedQuery + "Network error: 5 Operation canceled",
                              leaveH),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", leaveHD)}
        << 2 << false << "";
    QTest::newRow("status error 500")
        << json("{}", 500) << "C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(0) + bearer}
        << QStringList{loading, choice(presence, failedQuery + errorOf(query), flash),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", off)}
        << 1 << false << "";
    QTest::newRow("Arrive instead of Leave")
        << json(janeAnswer) << "AC" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(1) + bearer}
        << QStringList{choice(jane, "Since 08:00", leaveH), choice(jane, "Since 08:00", arriveH),
                       outcome("CONFIRMATION", jane, "Leave at 10:00", arriveHD)}
        << 2 << false << "";
    // A second press on the chosen button keeps the choice but starts the countdown a third time.
    QTest::newRow("Arrive twice") << json(janeAnswer) << "AAC" << ok << "choice"
                                  << "token" << 17
                                  << QStringList{get + bearer, post.arg(1) + bearer}
                                  << QStringList{choice(jane, "Since 08:00", arriveH),
                                                 outcome("CONFIRMATION", jane, "Leave at 10:00",
                                                         arriveHD)}
                                  << 3 << false << "";
    QTest::newRow("Leave after no answer, then countdown")
        << json(unknownAnswer) << "L" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{choice(presence, "Unknown transponder", flash),
                       choice(presence, "Unknown transponder", leaveH),
                       outcome("CONFIRMATION", presence, "Leave at 10:00", leaveHD)}
        << 2 << false << "";
    // An index without a button leaves the choice as it is, yet still restarts the countdown. The
    // warning it causes is checked at the end of flow().
    QTest::newRow("foreign button index")
        << json(janeAnswer) << "9C" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{choice(jane, "Since 08:00", leaveH),
                       outcome("CONFIRMATION", jane, "Leave at 10:00", leaveHD)}
        << 2 << false << "";
    // The first confirmation settles the matter: there is one POST and it is of type 2, although
    // the last press was Arrive.
    QTest::newRow("presses after confirming change nothing")
        << json(janeAnswer) << "CCA" << ok << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{choice(jane, "Since 08:00", leaveH),
                       outcome("CONFIRMATION", jane, "Leave at 10:00", leaveHD)}
        << 1 << false << "";
    // The service took the record with a success status, so the spool file goes even though the
    // answer holds nothing to show. Keeping the file would send the record a second time. The next
    // two rows follow the same rule.
    QTest::newRow("log answer without message")
        << json(janeAnswer) << "C" << json("{}") << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{outcome("CONFIRMATION", jane, "Error parsing response.", leaveHD)} << 1
        << false << "";
    QTest::newRow("log answer not JSON")
        << json(janeAnswer) << "C" << TestHttpResponse::text("OK") << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{outcome("CONFIRMATION", jane, "Error parsing response.", leaveHD)} << 1
        << false << "";
    QTest::newRow("log answer over 1 MiB")
        << json(janeAnswer) << "C" << oversized() << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{outcome("CONFIRMATION", jane, "Error parsing response.", leaveHD)} << 1
        << false << "";
    // A failed log request keeps its spool file. The person gets a warning instead of an error,
    // since a later queue run can still deliver the request.
    QTest::newRow("log error 500")
        << json(janeAnswer) << "C" << json(R"({"message":"down"})", 500) << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{choice(jane, "Since 08:00", leaveH),
                       outcome("WARNING", jane, temporary + errorOf(""), leaveHD)}
        << 1 << true << error.arg("false", errorOf(""));
    QTest::newRow("no log answer within the time limit")
        << json(janeAnswer) << "C" << never() << "choice"
        << "token" << 17 << QStringList{get + bearer, post.arg(2) + bearer}
        << QStringList{outcome("WARNING", jane, temporary + "Network error: 5 Operation canceled",
                               leaveHD)}
        << 1 << true << error.arg("false", "Network error: 5 Operation canceled");
    // The status query goes out even without a token, but the log request is not sent at all and
    // its file waits in the spool.
    QTest::newRow("no token") << json(janeAnswer) << "C" << ok << "choice"
                              << "no token" << 17 << QStringList{get + none}
                              << QStringList{choice(jane, "Since 08:00", leaveH),
                                             outcome("WARNING", jane,
                                                     temporary + "Authentication unavailable.",
                                                     leaveHD)}
                              << 1 << true << error.arg("false", "Authentication unavailable.");
    // Without a client the flow ends before its first request and before a choice, so the warning
    // has no buttons and its title no name.
    QTest::newRow("no configuration worker")
        << json(janeAnswer) << "" << ok << "choice"
        << "no worker" << 17 << QStringList{}
        << QStringList{loading,
                       outcome("WARNING", presence, temporary + "Worker thread not ready.")}
        << 0 << true << error.arg("false", "Worker thread not ready.");
    // Without a location there is nothing that could be sent later either, so no file is left and
    // the result is an error, not a warning.
    QTest::newRow("no location")
        << json(janeAnswer) << "" << ok << "choice"
        << "token" << 0 << QStringList{}
        << QStringList{outcome("ERR", "Error", failed + "Configuration error: no location.")} << 0
        << false << error.arg("false", "Configuration error: no location.");
    // Continuous mode skips the status query and the choice and goes straight to a POST of type 3.
    QTest::newRow("continuous") << json(janeAnswer) << "" << ok << "continuous"
                                << "token" << 17 << QStringList{post.arg(3) + bearer}
                                << QStringList{} << 0 << false << "";
    QTest::newRow("continuous, log error 500")
        << json(janeAnswer) << "" << json("{}", 500) << "continuous"
        << "token" << 17 << QStringList{post.arg(3) + bearer} << QStringList{} << 0 << true
        << error.arg("false", errorOf(""));
    QTest::newRow("continuous, no token")
        << json(janeAnswer) << "" << ok << "continuous"
        << "no token" << 17 << QStringList{} << QStringList{} << 0 << true
        << error.arg("false", "Authentication unavailable.");
    QTest::newRow("continuous, no location")
        << json(janeAnswer) << "" << ok << "continuous"
        << "token" << 0 << QStringList{} << QStringList{} << 0 << false
        << error.arg("false", "Configuration error: no location.");
    // A spooled request carries its choice in the file, so type 1 is posted as read, with no
    // status query. In the error lines of the following rows, true marks a request that came from
    // the spool.
    QTest::newRow("spooled") << json(janeAnswer) << "" << ok << "spooled"
                             << "token" << 17 << QStringList{post.arg(1) + bearer} << QStringList{}
                             << 0 << false << "";
    QTest::newRow("spooled, log error 500")
        << json(janeAnswer) << "" << json("{}", 500) << "spooled"
        << "token" << 17 << QStringList{post.arg(1) + bearer} << QStringList{} << 0 << true
        << error.arg("true", errorOf(""));
    QTest::newRow("spooled, no log answer")
        << json(janeAnswer) << "" << never() << "spooled"
        << "token" << 17 << QStringList{post.arg(1) + bearer} << QStringList{} << 0 << true
        << error.arg("true", "Network error: 5 Operation canceled");
    QTest::newRow("spooled, no token") << json(janeAnswer) << "" << ok << "spooled"
                                       << "no token" << 17 << QStringList{} << QStringList{} << 0
                                       << true << error.arg("true", "Authentication unavailable.");
    // A file that cannot be understood is not posted, now or later, but it is not deleted either.
    QTest::newRow("spooled, invalid file")
        << json(janeAnswer) << "" << ok << "spooled"
        << "token" << 17 << QStringList{} << QStringList{} << 0 << true
        << error.arg("true", "invalid adsum request data");
}

void TestAdsumFlow::flow()
{
    QFETCH(TestHttpResponse, status);
    QFETCH(QString, presses);
    QFETCH(TestHttpResponse, logReply);
    QFETCH(QString, mode);
    QFETCH(QString, token);
    QFETCH(int, location);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, expectedStates);
    QFETCH(int, countdowns);
    QFETCH(bool, fileLeft);
    QFETCH(QString, critical);

    statusAnswer = status;
    logAnswer = logReply;
    Config::instance()->setLocationId(location);
    Config::instance()->setAdsumMode(mode == "continuous" ? Config::AdsumContinuous
                                                          : Config::AdsumEnabled);
    startConfigurationWorker(token);
    // Capturing starts after the configuration worker has been set up, which keeps the messages of
    // that step out of the flow's log.
    log.reset(new MessageCapture);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // The counters run for the whole process and earlier rows have added to them, so the checks at
    // the end compare differences.
    const HealthSnapshot countsBefore = HealthState::instance()->snapshot();

    if (mode == "spooled") {
        const QString path =
            writeSpoolFile(QTest::currentDataTag() == QString("spooled, invalid file") ? 7 : 1);
        startFlow([this, path] { return new AdsumFlow(worker->context(), path); });
    } else {
        startFlow([this] { return new AdsumFlow(worker->context(), tid); });
    }

    // Rows without presses skip this, as some of them offer no choice to wait for.
    if (presses.contains('C') || presses.contains('A') || presses.contains('L') ||
        presses.contains('9')) {
        QTRY_VERIFY_WITH_TIMEOUT(shown() && shown()->confirmable(), 3000);
        // The changes that follow confirmable (buttons, their highlight) land before the presses.
        QTest::qWait(100);
        for (QChar press : presses) {
            if (press == 'C')
                shown()->confirm();
            else
                shown()->clickButton(press == 'A' ? 0 : press == 'L' ? 1 : 9);
        }
    }
    // At most 1 s for the status, 3 s of countdown and 1 s for the log request add up to 5 s, so 6
    // s leaves a margin.
    QTRY_COMPARE_WITH_TIMEOUT(aliveFlows(), 0, 6000);
    // No request follows the end of the flows, checked over a while.
    QTest::qWait(100);

    QStringList seen;
    for (const TestHttpRequest &request : server.requests())
        seen << describe(request);
    QCOMPARE(seen, requests);
    if (!seen.filter(QRegularExpression(QStringLiteral("^POST "))).isEmpty())
        QCOMPARE(productLogTimeout.load(), qint64(30000));

    // Looks for the expected states as a subsequence: next moves on at a match and stays put for
    // other states in between. It reaches the size of the list just when the expected states came
    // in order.
    int next = 0;
    for (const QString &state : qAsConst(states)) {
        if (next < expectedStates.size() && state == expectedStates.at(next))
            ++next;
    }
    if (next < expectedStates.size())
        qWarning().noquote() << "states seen:\n" + states.join('\n');
    QVERIFY2(next == expectedStates.size(),
             qPrintable("missing state: " + expectedStates.value(next)));
    // The search above would accept further states after the last expected one; this does not.
    if (!expectedStates.isEmpty())
        QCOMPARE(states.last(), expectedStates.last());
    QCOMPARE(countdownStarts, countdowns);
    QCOMPARE(!spoolFiles().isEmpty(), fileLeft);
    QCOMPARE(log->messages(QtCriticalMsg).filter("Error logging presence:"),
             critical.isEmpty() ? QStringList() : QStringList{critical});
    // What the operator's status shows: the moment Adsum last took a presence record.
    const bool accepted = !fileLeft && critical.isEmpty();
    // An acceptance from an earlier row lies before started, so the comparison tells whether this
    // very flow was accepted.
    QCOMPARE(HealthState::instance()->snapshot().lastPresenceAccepted >= started, accepted);
    // The metrics' counters: each flow ends with one outcome, and a scan with a location writes
    // one spool file. An unreadable spool file fails for good, yet stays for the operator.
    const HealthSnapshot counts = HealthState::instance()->snapshot();
    const bool kept = fileLeft && QTest::currentDataTag() != QString("spooled, invalid file");
    const QString outcome = accepted ? "accepted" : kept ? "temporary_error" : "final_error";
    for (const char *o : {"accepted", "temporary_error", "final_error"})
        QVERIFY2(counts.presenceOutcomes.value(o) - countsBefore.presenceOutcomes.value(o) ==
                     (o == outcome ? 1 : 0),
                 qPrintable(o));
    // The rewrite after a choice does not count as another file: rows with a press on Arrive or
    // Leave also expect 1.
    QCOMPARE(counts.spoolFilesWritten.value("adsum") -
                 countsBefore.spoolFilesWritten.value("adsum"),
             mode != "spooled" && location > 0 ? 1 : 0);
    if (presses.contains('9'))
        QCOMPARE(log->count(QtWarningMsg, "onButtonClicked(): unhandled case"), 1);
}

// The spool file cannot be rewritten when the person chooses: the choice ends with the
// failure on screen and the request is not sent; the countdown no longer confirms.
void TestAdsumFlow::failedRewriteOnPress()
{
    statusAnswer = json(janeAnswer);
    logAnswer = json(R"({"message":"Leave at 10:00"})");
    startConfigurationWorker("token");
    log.reset(new MessageCapture);
    startFlow([this] { return new AdsumFlow(worker->context(), tid); });
    QTRY_VERIFY(shown() && shown()->confirmable());
    // The changes that follow confirmable (buttons, their highlight) land before the press.
    QTest::qWait(100);
    {
        // 20 bytes are less than a request needs, so the rewrite on the press fails, while the
        // file from the scan was written before the limit. The wait for the flow's end stands
        // inside the block because the limit ends with it.
        FileSizeLimit limit(20);
        shown()->clickButton(0);
        QTRY_COMPARE(aliveFlows(), 0);
    }
    // No request follows the failed rewrite, checked over a while.
    QTest::qWait(100);
    // The one request is the status query.
    QCOMPARE(server.requests().size(), 1);
    Notification *n = shown();
    QCOMPARE(n->type(), int(Notification::ERR));
    QVERIFY2(n->message().startsWith(failed + "failed to write to file \"" + spool->path()),
             qPrintable(n->message()));
    // A timeout that still confirmed would act on a request the person has just been told had
    // failed.
    QCOMPARE(n->defaultAction(), Notification::CLOSE);
    QVERIFY(!n->confirmable());
    QCOMPARE(n->timeout(), uint(notificationMs));
    QCOMPARE(states.last(), outcome("ERR", "Jane Doe", n->message(), "Arrive(d) Leave(h,d)"));
    // No file stays behind either. The person was sent to the staff, so the request must not go
    // out later on its own.
    QCOMPARE(spoolFiles(), QStringList());
}

// Two scans in quick succession: two flows, two files, two notifications, and each posts its
// own choice.
void TestAdsumFlow::twoScansTwoFlows()
{
    statusAnswer = json(unknownAnswer);
    logAnswer = json(R"({"message":"ok"})");
    startConfigurationWorker("token");
    startFlow([this] { return new AdsumFlow(worker->context(), 1); });
    startFlow([this] { return new AdsumFlow(worker->context(), 2); });
    // Each flow has written its file by the time startFlow() returns, so no polling is needed
    // here.
    QCOMPARE(spoolFiles().size(), 2);
    NotificationsModel *model = HVAPI::instance()->notifications();
    QTRY_COMPARE(model->length(), 2);
    auto at = [model](int row) {
        return model->data(model->index(row), Qt::UserRole).value<Notification *>();
    };
    QTRY_VERIFY(at(0)->confirmable() && at(1)->confirmable());
    // The changes that follow confirmable (buttons, their highlight) land before the presses.
    QTest::qWait(100);
    // Row 0 is the later scan, tid 2, and gets Arrive, type 1. Row 1 is tid 1 and gets Leave, type
    // 2. That makes the pairs 2:1 and 1:2.
    at(0)->clickButton(0);
    at(1)->clickButton(1);
    // Both choices are taken before either is confirmed.
    QTest::qWait(200);
    at(0)->confirm();
    at(1)->confirm();
    QTRY_COMPARE(aliveFlows(), 0);
    QStringList posted;
    for (const TestHttpRequest &request : server.requests()) {
        if (request.method == "POST") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            posted << QStringLiteral("%1:%2")
                          .arg(body.value("tid").toInt())
                          .arg(body.value("type").toInt());
        }
    }
    // The two requests may arrive in either order, so the pairs are sorted before they are
    // compared.
    posted.sort();
    QCOMPARE(posted, (QStringList{"1:2", "2:1"}));
    QCOMPARE(spoolFiles(), QStringList());
}

// The name in a status answer is remembered for the transponder: its next scan greets the person
// by name before the service has answered.
void TestAdsumFlow::nameFromStatusTitlesTheNextScan()
{
    statusAnswer = json(janeAnswer);
    logAnswer = json(R"({"message":"ok"})");
    startConfigurationWorker("token");
    for (int scan = 0; scan < 2; ++scan) {
        // Only the new scan's notification counts.
        watching.reset(new QObject);
        NotificationsModel *model = HVAPI::instance()->notifications();
        while (model->length() > 0)
            shown()->remove();
        // With the older notifications removed and their states dropped, states.first() below is
        // the opening state of the new scan.
        states.clear();
        startFlow([this] { return new AdsumFlow(worker->context(), tid); });
        QTRY_VERIFY(shown() && shown()->confirmable());
        // A tap on the countdown must not stop it: the choice would then never end.
        QVERIFY(!shown()->timeoutCancelable());
        shown()->confirm();
        QTRY_COMPARE(aliveFlows(), 0);
        // The opening title is set before the status answer: the first scan has no name to show,
        // the second takes it from the cache.
        QCOMPARE(states.first(),
                 (scan == 0 ? "LOADING Presence: " : "LOADING Jane Doe: ") + querying);
    }
    QString cached;
    QMetaObject::invokeMethod(
        worker, [this, &cached] { cached = nameCache()->name(tid); }, Qt::BlockingQueuedConnection);
    QCOMPARE(cached, QStringLiteral("Jane Doe"));
}

// A queue run with more files than the manager has connections: requests that wait for a
// connection must not run out of time while they wait, so every file is delivered in one run.
void TestAdsumFlow::manySpooledFilesNoneTimesOutWaiting()
{
    logAnswer = json(R"({"message":"ok"})");
    // The numbers make waiting matter. With six connections to the host, 24 requests take four
    // rounds of 400 ms, so the last round starts after about 1200 ms. That is beyond the 1000 ms
    // limit for log requests, and a limit counted from the start of the run would cut it off.
    logAnswer.delayMs = 400;
    startConfigurationWorker("token");
    log.reset(new MessageCapture);
    writeSpoolFiles(24);
    // Returns when the run has been started; the flows go on after it and are waited for below.
    QMetaObject::invokeMethod(worker, "processQueue", Qt::BlockingQueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(aliveFlows(), 0, 20000);
    QCOMPARE(log->messages(QtCriticalMsg).filter("Error logging presence:"), QStringList());
    QCOMPARE(server.requests().size(), 24);
    QCOMPARE(spoolFiles(), QStringList());
}

// The worker's queue run sends every presence spool file, whatever the presence mode; hidden
// files (a rewrite cut short) are left alone.
void TestAdsumFlow::queueRunSendsPresenceSpool()
{
    Config::instance()->setAdsumMode(Config::AdsumDisabled);
    logAnswer = json(R"({"message":"ok"})");
    startConfigurationWorker("token");
    const QString first = writeSpoolFile(1);
    QVERIFY(QFile::rename(first, spool->filePath("le3cpuu01")));
    // A name in upper case is sent like any other, which makes two requests in all.
    QFile::copy(spool->filePath("le3cpuu01"), spool->filePath("LE3CPUU02"));
    // A leading dot marks the temporary file of a write. A queue run passes it by; dealing with it
    // is the job of a worker's start, as interruptedWriteIsFinishedOnItsName() shows.
    QFile::copy(spool->filePath("le3cpuu01"), spool->filePath(".le3cpuu03.Ab12Cd"));
    QMetaObject::invokeMethod(worker, "processQueue", Qt::BlockingQueuedConnection);
    QTRY_COMPARE(aliveFlows(), 0);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(QDir(spool->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{".le3cpuu03.Ab12Cd"});
}

void TestAdsumFlow::unspooledRequestGoesLive_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message"); // @: the spool directory

    QTest::newRow("the service takes it") << json(R"({"message":"Leave at 10:00"})")
                                          << int(Notification::CONFIRMATION) << "Leave at 10:00";
    // When both ways fail, the message gives the reason the file could not be created, not the
    // service's error.
    QTest::newRow("the service fails too")
        << json(R"({"message":"down"})", 500) << int(Notification::ERR)
        << failed + "failed to create file \"@/";
}

// The spool file cannot be written (a full disk): the choice and the request go on all the same;
// only if the service fails too is the request lost, and the person is told to ask staff.
void TestAdsumFlow::unspooledRequestGoesLive()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(int, type);
    QFETCH(QString, message);

    statusAnswer = json(janeAnswer);
    logAnswer = answer;
    startConfigurationWorker("token");
    {
        // startFlow() returns after the flow's constructor, so the limit covers the first write
        // and is lifted before the person chooses.
        FileSizeLimit limit(20);
        startFlow([this] { return new AdsumFlow(worker->context(), tid); });
    }
    QCOMPARE(spoolFiles(), QStringList());
    QTRY_VERIFY(shown() && shown()->confirmable());
    shown()->confirm();
    QTRY_COMPARE(aliveFlows(), 0);
    // The flow ends in its own thread, and its last state may reach the notification a little
    // later, so it is waited for.
    QTRY_VERIFY(shown()->closable());
    QCOMPARE(shown()->type(), type);
    QVERIFY2(shown()->message().startsWith(message.replace('@', spool->path())),
             qPrintable(shown()->message()));
    // The status query and the log request: the POST goes out although no file stands behind it.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(describe(server.requests().last()).left(4), QStringLiteral("POST"));
    QCOMPARE(spoolFiles(), QStringList());
}

// A spool that holds spoolFileCap files takes no new one: the request goes live, and the service's
// answer is shown.
void TestAdsumFlow::spoolAtItsCapSendsLiveOnly()
{
    log.reset(new MessageCapture);
    // The cap equals the number of files already there, so the scan finds the spool full.
    QSettings().setValue(QStringLiteral("spoolFileCap"), 1);
    const QStringList waiting{QFileInfo(writeSpoolFile(1)).fileName()};
    statusAnswer = json(janeAnswer);
    logAnswer = json(R"({"message":"Leave at 10:00"})");
    startConfigurationWorker("token");
    startFlow([this] { return new AdsumFlow(worker->context(), tid); });
    QCOMPARE(spoolFiles(), waiting);
    QTRY_VERIFY(shown() && shown()->confirmable());
    shown()->confirm();
    QTRY_COMPARE(aliveFlows(), 0);
    QTRY_VERIFY(shown()->closable());
    // Taken back before the last checks, so a failure there does not leave the cap in the
    // settings.
    QSettings().remove(QStringLiteral("spoolFileCap"));
    QCOMPARE(shown()->type(), int(Notification::CONFIRMATION));
    QCOMPARE(shown()->message(), QStringLiteral("Leave at 10:00"));
    QCOMPARE(log->countStartingWith(QtCriticalMsg, "Presence request not spooled, sent live only: "
                                                   "\"spool \\\""),
             1);
    // The live scan neither replaces nor removes the file that was already waiting.
    QCOMPARE(spoolFiles(), waiting);
}

// The attendance worker thread is stopped (quit key, rebuild, fatal path) while a queue run has
// six presence requests on the wire and four waiting: the worker ends without sending or
// scheduling anything more, and every file stays for the next start.
void TestAdsumFlow::threadStopsWhileSpooledFlowsWait()
{
    QFETCH(QString, token);
    logAnswer = never();
    startConfigurationWorker(token);
    writeSpoolFiles(10);
    // A thread of its own lets the worker be ended in the middle of a run while attendanceThread
    // stays as it is.
    QThread thread;
    auto *ending =
        new AttendanceWorker(HVAPI::instance()->board(),
                             configuration ? configuration->worker()->credentials() : nullptr);
    ending->moveToThread(&thread);
    connect(&thread, &QThread::finished, ending, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(ending, "init", Qt::BlockingQueuedConnection);
    // Without a token the flows have nothing on the wire, so there is no request to wait for.
    if (token == "token")
        QVERIFY(server.waitForRequests(6));
    QVERIFY(server.requests().size() <= 6);
    thread.quit();
    // A worker that blocks while it is ending is caught here after 5 s.
    QVERIFY(thread.wait(5000));
    QCOMPARE(spoolFiles().size(), 10);
}

void TestAdsumFlow::threadStopsWhileSpooledFlowsWait_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("token") << "token";
    // Any value but "token" and "no worker" would do here; it leads the client to /refused.
    QTest::newRow("no token") << "refused";
}

void TestAdsumFlow::interruptedWriteIsFinishedOnItsName_data()
{
    QTest::addColumn<int>("written");   // type in the file under its name; -1: no such file
    QTest::addColumn<int>("temporary"); // type in the complete temporary file; -1: cut off
    QTest::addColumn<QList<int>>("posted");

    // The posted type follows from the pair. A complete temporary file wins over the file under
    // its name, 2 over 0. A cut-off one is dropped, so the older 0 goes out, or nothing if there
    // is no older file.
    QTest::newRow("first write") << -1 << 3 << QList<int>{3};
    QTest::newRow("rewrite") << 0 << 2 << QList<int>{2};
    QTest::newRow("rewrite cut off before its sync") << 0 << -1 << QList<int>{0};
    QTest::newRow("first write cut off before its sync") << -1 << -1 << QList<int>{};
}

// A kill between a write's sync and its rename leaves the request's hidden temporary file,
// beside the older content of a rewrite or alone after a first write. At the next start the
// interrupted write is finished onto its name: one scan is one request.
void TestAdsumFlow::interruptedWriteIsFinishedOnItsName()
{
    QFETCH(int, written);
    QFETCH(int, temporary);
    QFETCH(QList<int>, posted);

    logAnswer = json(R"({"message":"ok"})");
    startConfigurationWorker("token");
    if (written >= 0)
        writeSpoolFile(written);
    // A cut-off file needs a document to be cut from, so -1 is raised to type 1. The first 60
    // bytes end inside the tid, after 305, and so are not complete JSON.
    const QByteArray interrupted = spoolDocument(qMax(temporary, 1));
    QVERIFY(Planted::file(spool->filePath(".le3cpuu00.Qw12Er"),
                          temporary >= 0 ? interrupted : interrupted.left(60)));
    // Each row ends with an empty spool, hidden files included: what was complete has been sent,
    // and what was cut off has been removed.
    QVERIFY(restartWorkerUntil([this] { return spoolEntries().isEmpty(); }));
    QCOMPARE(postedTypes(), posted);
}

// The spool fills up right after the first write of a continuous scan: the request it keeps is
// a continuous one, and goes out as such once the disk has room again. The health status names
// the failed write until a write into the spool succeeds again.
void TestAdsumFlow::continuousScanStaysContinuousOnAFullDisk()
{
    SmallFileSystem disk(spool->path());
    if (!disk.mounted())
        QSKIP("mounting a small file system needs the superuser");
    Config::instance()->setAdsumMode(Config::AdsumContinuous);
    logAnswer = json(R"({"message":"ok"})");
    startConfigurationWorker("token");
    // Room for one page: the scan's first write, not a second one.
    disk.fill(4096);
    startFlow([this] { return new AdsumFlow(worker->context(), tid); });
    QTRY_COMPARE(aliveFlows(), 0);
    // Nothing has been sent, but the file from the first write is still there for a later run, so
    // the scan is not lost.
    QCOMPARE(postedTypes(), QList<int>());
    QCOMPARE(spoolFiles().size(), 1);
    const QStringList failedWrite = presenceSpoolProblems();
    QCOMPARE(failedWrite.size(), 1);
    // The file name in the message begins with a dot, as the write that failed was to a hidden
    // temporary file.
    QVERIFY2(failedWrite.first().startsWith("adsum spool: a request could not be written, scans "
                                            "are sent live only: cannot write " +
                                            spool->path() + "/.") &&
                 failedWrite.first().endsWith(": No space left on device"),
             qPrintable(failedWrite.first()));

    disk.empty();
    QMetaObject::invokeMethod(worker, "processQueue", Qt::BlockingQueuedConnection);
    QTRY_COMPARE(spoolFiles(), QStringList());
    QTRY_COMPARE(aliveFlows(), 0);
    // The type shows that the first write already held CONTINUOUS; a second write was not needed
    // to make it so.
    QCOMPARE(postedTypes(), QList<int>{AdsumLogEntity::CONTINUOUS});
    // Sending a spooled request writes nothing: the failed write is still the last one.
    QCOMPARE(presenceSpoolProblems(), failedWrite);

    // A new scan writes into the spool again, and that success clears the problem.
    startFlow([this] { return new AdsumFlow(worker->context(), tid); });
    QTRY_COMPARE(aliveFlows(), 0);
    QCOMPARE(postedTypes(), (QList<int>{AdsumLogEntity::CONTINUOUS, AdsumLogEntity::CONTINUOUS}));
    QCOMPARE(presenceSpoolProblems(), QStringList());
}

// Whatever else stands in the presence spool is refused without being read whole: links (to a
// device, to a request elsewhere), a FIFO, files far too large, hidden or not. The worker neither
// blocks nor fills its memory, and the request beside them goes out.
void TestAdsumFlow::refusesWhatIsNoSpoolFile()
{
    logAnswer = json(R"({"message":"ok"})");
    startConfigurationWorker("token");
    log.reset(new MessageCapture);
    QTemporaryDir elsewhere;
    const QString foreign = elsewhere.filePath("request");
    QVERIFY(Planted::file(foreign, spoolDocument(2)));
    // 1.5 GiB, six times the growth allowed at the end, so a file read whole would show.
    const qint64 giant = 1536LL * 1024 * 1024;
    // Reading from this device never comes to an end.
    QVERIFY(QFile::link("/dev/zero", spool->filePath("le3cpuu00")));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    QCOMPARE(::mkfifo(QFile::encodeName(spool->filePath("le3cpuu01")).constData(), 0600), 0);
    // The target is a valid request, so a worker that followed the link would post a type 2.
    QVERIFY(QFile::link(foreign, spool->filePath("le3cpuu02")));
    // Hidden and far too large. It is gone after the start, so it is missing from the list below,
    // and its type 3 is not posted.
    QVERIFY(Planted::file(spool->filePath(".le3cpuu03.Ab12Cd"), spoolDocument(3), giant));
    QVERIFY(Planted::file(spool->filePath("le3cpuu04"), spoolDocument(0), giant));
    QVERIFY(Planted::file(spool->filePath("le3cpuu05"), spoolDocument(1)));
    // Taken after the files are planted, so writing them does not count as growth.
    const qint64 peakBefore = ProcessMemory::peakKiB();

    // The refused entries stay in place, in the name order that spoolEntries() returns. The valid
    // request le3cpuu05 is gone because it has been sent.
    const QStringList refusedOnly{"le3cpuu00", "le3cpuu01", "le3cpuu02", "le3cpuu04"};
    QVERIFY(restartWorkerUntil([this, &refusedOnly] { return spoolEntries() == refusedOnly; }));
    QCOMPARE(spoolEntries(), refusedOnly);
    QCOMPARE(postedTypes(), QList<int>{AdsumLogEntity::IN});
    // 5 is QFileDevice::OpenError: the link is already refused at opening, before anything is read
    // through it.
    const QString refused = "Error logging presence: true ; Failed to open \"%1\" for reading: 5 ";
    QCOMPARE(
        log->count(QtCriticalMsg, refused.arg(spool->filePath("le3cpuu02")) + "a symbolic link"),
        1);
    // 13 is QJsonParseError::DocumentTooLarge, the same code that flow_data() expects for an
    // answer from the service that is too large.
    QCOMPARE(log->countStartingWith(QtCriticalMsg,
                                    "Error logging presence: true ; Failed to parse JSON from \"" +
                                        spool->filePath("le3cpuu04") + "\": 13 "),
             1);
    // A peak value also holds short spikes that are over by now, which the current memory use
    // would not show.
    const qint64 grownKiB = ProcessMemory::peakKiB() - peakBefore;
    QVERIFY2(grownKiB < 256 * 1024, qPrintable(QString::number(grownKiB)));
}

// A QCoreApplication is enough: it runs the event loop, and the notifications are read from their
// model without a window.
QTEST_GUILESS_MAIN(TestAdsumFlow)
#include "tst_adsumflow.moc"
