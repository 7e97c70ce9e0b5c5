/*
 * Runs AdsumLogEntity against real files, in a fresh temporary directory for each test function
 * and data row, which init() announces through HV_ADSUM_SPOOL_DIR. One constructor takes a
 * transponder number and writes a new file; the other takes a path and loads what is there. The
 * expected text comes from document(), so most checks compare whole files byte for byte, and inode
 * numbers tell a replaced file from an untouched one. Failures are provoked by bad content, a file
 * size limit, an unopenable directory, a directory in place of the file and SIGKILL.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "directorysyncfault.h"
#include "filesizelimit.h"
#include "messagecapture.h"
#include "notifications/notification.h"
#include "presence/adsumlogentity.h"
#include "spool/attendanceerrorexception.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives a marker instead of an empty array, so a missing file never
// compares equal to an empty one, which is itself a case in rejectsSpooledFile().
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failing QVERIFY returns from this helper only; the calling test is marked as failed but runs
// on. The QFile destructor flushes and closes the file, so the content is on disk before an entity
// reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Tells a replaced file from one left alone: a new file renamed over the old one has another
// inode, even if the bytes are equal. The struct starts zeroed, so a missing file yields 0.
ino_t inodeOf(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// Keys are in alphabetical order with four spaces of indent, exactly as QJsonDocument::Indented
// writes them. The location matches the one set in init(). Rows that damage a document search for
// this exact spelling, so a change of layout here must be carried over to their replace() calls.
QByteArray document(const QByteArray &time, int type, qint64 tid, int logDelay = 0)
{
    return "{\n    \"locationId\": 17,\n    \"logDelay\": " + QByteArray::number(logDelay) +
           ",\n    \"tid\": " + QByteArray::number(tid) + ",\n    \"time\": \"" + time +
           "\",\n    \"transmissionDelay\": 0,\n    \"type\": " + QByteArray::number(type) +
           "\n}\n";
}

} // namespace

// A presence request and its spool file: the document, the checks on loading, the rewrites.
class TestAdsumLogEntity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newRequestWritesItsDocument();
    void sameMillisecondTakesTheNextName();
    void noLocationWritesNothing();
    void loadsSpooledRequest_data();
    void loadsSpooledRequest();
    void rejectsSpooledFile_data();
    void rejectsSpooledFile();
    void loggedType_data();
    void loggedType();
    void setTypeRewritesOnlyOnChange();
    void delays();
    void failedWrites();
    void failedDirectorySyncLeavesNoFile();
    void removeFile();
    void failedRemovalStopsTheThread();
    void killedDuringTypeChangesLeavesCompleteFile();

private:
    // The helpers stay out of the private slots section, because QtTest would run a slot without
    // arguments as a test.
    QString spoolFile(const QByteArray &content);
    QStringList visibleFiles() const;

    // Replacing the pointer in init() deletes the previous directory with all its files, so
    // nothing a test leaves behind reaches the next one.
    std::unique_ptr<QTemporaryDir> spool;
};

void TestAdsumLogEntity::initTestCase()
{
    // Later tests use the board and the notifications of this instance without a check of their
    // own. A failure here makes QtTest skip them all.
    QVERIFY(HVAPI::instance());
}

void TestAdsumLogEntity::init()
{
    // QtTest calls this before each data row too, not just before each test function.
    spool.reset(new QTemporaryDir);
    qputenv("HV_ADSUM_SPOOL_DIR", QFile::encodeName(spool->path()));
    // Must agree with the 17 that document() writes, or every comparison of a new request fails.
    Config::instance()->setLocationId(17);
    // The cap that delays() relies on when it expects 9000 to become 6000.
    Config::instance()->setAdsumConfirmTimeout(6000);
}

void TestAdsumLogEntity::cleanup()
{
    qunsetenv("HV_ADSUM_SPOOL_DIR");
}

QString TestAdsumLogEntity::spoolFile(const QByteArray &content)
{
    // The name is fixed, so a second call within one test overwrites the first file.
    const QString path = spool->filePath(QStringLiteral("le3cpuu00"));
    writeFile(path, content);
    return path;
}

QStringList TestAdsumLogEntity::visibleFiles() const
{
    // Without QDir::Hidden, names that start with a dot are left out. Tests that must also find
    // leftover hidden files list the directory themselves.
    return QDir(spool->path()).entryList(QDir::Files, QDir::Name);
}

void TestAdsumLogEntity::newRequestWritesItsDocument()
{
    // The two clock readings bracket the constructor, so both the stamp in the name and the time
    // in the document can be checked without knowing the exact moment.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    AdsumLogEntity entity(305419896, nullptr);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(visibleFiles().size(), 1);
    const QString name = visibleFiles().first();
    QCOMPARE(entity.filePath(), spool->filePath(name));
    // Base-36 milliseconds of the moment of writing, then the counter from 0.
    QVERIFY2(name.endsWith('0'), qPrintable(name));
    bool ok = false;
    // Dropping the counter digit leaves the stamp. A name such as le3cpuu00 becomes le3cpuu0,
    // which reads in base 36 as 1676325159000.
    const qint64 stamp = name.chopped(1).toLongLong(&ok, 36);
    QVERIFY(ok && stamp >= before && stamp <= after);

    const QByteArray content = contentOf(entity.filePath());
    // Only the length and the format of this value are used. Its digits may differ from those in
    // the file if a second has just ended.
    const QByteArray time = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1();
    // Ensures that the text has neither milliseconds nor a zone suffix, so that its 19 characters
    // are the right length to cut from the file.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                .match(QString::fromLatin1(time))
                .hasMatch());
    // The key with its colon, space and opening quote is 9 characters long, so the cut starts at
    // the first digit of the year.
    const QByteArray fileTime = content.mid(content.indexOf("\"time\": \"") + 9, time.size());
    QCOMPARE(content, document(fileTime, 0, 305419896));
    // The time of the scan, taken while the entity was made, in whole seconds.
    const qint64 written = QDateTime::fromString(fileTime, Qt::ISODate).toMSecsSinceEpoch();
    // Whole seconds drop up to 999 ms: a scan at 12:00:05.900 reads back as 12:00:05.000, which
    // may lie before the first clock reading. Hence the margin of 1000.
    QVERIFY2(written > before - 1000 && written <= after, fileTime.constData());
    QCOMPARE(entity.document().toJson(QJsonDocument::Indented), content);
    QCOMPARE(entity.type(), AdsumLogEntity::AUTO);
    QCOMPARE(entity.locationId(), 17);
}

void TestAdsumLogEntity::sameMillisecondTakesTheNextName()
{
    // Whether both constructors fall within one millisecond is up to chance, so the pair is made
    // again until their stamps agree.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        AdsumLogEntity first(1, nullptr);
        AdsumLogEntity second(2, nullptr);
        const QString a = QFileInfo(first.filePath()).fileName();
        const QString b = QFileInfo(second.filePath()).fileName();
        if (a.chopped(1) == b.chopped(1)) {
            QVERIFY(a.endsWith('0'));
            QVERIFY(b.endsWith('1'));
            return;
        }
        // Both files go before the next try, so attempts do not pile up in the spool.
        first.removeFile(HVAPI::instance()->board());
        second.removeFile(HVAPI::instance()->board());
    }
    // Never hitting the same millisecond proves nothing about the counter, so the test is skipped
    // rather than failed.
    QSKIP("no two requests within one millisecond on this machine");
}

void TestAdsumLogEntity::noLocationWritesNothing()
{
    // Zero and a negative number both count as no location.
    for (int location : {0, -3}) {
        Config::instance()->setLocationId(location);
        try {
            AdsumLogEntity entity(305419896, nullptr);
            QFAIL("created without location");
        } catch (const AttendanceErrorException &e) {
            QCOMPARE(e.message(), QStringLiteral("Configuration error: no location."));
            QCOMPARE(e.level(), 3);
        }
        // The exception alone is not enough: the check for the location has to come before
        // anything is written.
        QCOMPARE(visibleFiles(), QStringList());
    }
}

void TestAdsumLogEntity::loadsSpooledRequest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("type");
    // Unsigned 64 bits, because the large rows would turn negative in a signed 32-bit integer:
    // 4294967295 would become -1 and 2147483648 would become -2147483648.
    QTest::addColumn<quint64>("tid");

    QTest::newRow("written by the terminal")
        << document("2026-02-13T22:52:39", 2, 305419896, 4100) << 2 << quint64(305419896);
    QTest::newRow("transponder above 2147483647")
        << document("2026-02-13T22:52:39", 1, 4294967295LL) << 1 << quint64(4294967295LL);
    QTest::newRow("just above 2147483647")
        << document("2026-02-13T22:52:39", 3, 2147483648LL) << 3 << quint64(2147483648LL);
    // Here the file and the expected document differ in layout. The entity must give the sorted,
    // indented form while the file keeps its compact one.
    QTest::newRow("compact, other order")
        << QByteArray(R"({"type":0,"tid":7,"time":"2026-02-13T22:52:39","locationId":17,)"
                      R"("logDelay":4100,"transmissionDelay":0})")
        << 0 << quint64(7);
}

// What is read back is sent unchanged: the same bytes the terminal wrote.
void TestAdsumLogEntity::loadsSpooledRequest()
{
    QFETCH(QByteArray, content);
    QFETCH(int, type);
    QFETCH(quint64, tid);

    const QString path = spoolFile(content);
    AdsumLogEntity entity(path, nullptr);
    QCOMPARE(int(entity.type()), type);
    QCOMPARE(entity.tid(), tid);
    QCOMPARE(entity.locationId(), 17);
    // The bool acts as 0 or 1: rows whose content holds 4100 expect that log delay, the others
    // expect 0.
    QCOMPARE(entity.document().toJson(QJsonDocument::Indented),
             document("2026-02-13T22:52:39", type, qint64(tid), 4100 * (content.contains("4100"))));
    // Loading alone must not rewrite the file, not even to tidy its layout.
    QCOMPARE(contentOf(path), content);
}

void TestAdsumLogEntity::rejectsSpooledFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // %1: the path

    const QString invalid = QStringLiteral("invalid adsum request data");
    const QByteArray t = "2026-02-13T22:52:39";
    QTest::newRow("type 4") << document(t, 4, 5) << invalid;
    QTest::newRow("type -1") << document(t, -1, 5) << invalid;
    // If replace() finds no match, the document stays valid, the load succeeds and the row fails
    // at "loaded".
    QTest::newRow("type a fraction")
        << QByteArray(document(t, 1, 5)).replace("\"type\": 1", "\"type\": 1.5") << invalid;
    QTest::newRow("type a string")
        << QByteArray(document(t, 1, 5)).replace("\"type\": 1", "\"type\": \"1\"") << invalid;
    // The type is the last key, so the comma before it goes too; the other rows drop the comma
    // after the key. The text stays valid JSON, and the refusal comes from the missing value, not
    // from the parser.
    QTest::newRow("type missing") << QByteArray(document(t, 1, 5)).replace(",\n    \"type\": 1", "")
                                  << invalid;
    QTest::newRow("location 0")
        << QByteArray(document(t, 1, 5)).replace("\"locationId\": 17", "\"locationId\": 0")
        << invalid;
    QTest::newRow("location missing")
        << QByteArray(document(t, 1, 5)).replace("\"locationId\": 17,", "") << invalid;
    QTest::newRow("tid 0") << document(t, 1, 0) << invalid;
    QTest::newRow("tid negative") << document(t, 1, -5) << invalid;
    QTest::newRow("tid missing") << QByteArray(document(t, 1, 5)).replace("\"tid\": 5,", "")
                                 << invalid;
    QTest::newRow("time not ISO 8601") << document("13.02.2026 22:52", 1, 5) << invalid;
    QTest::newRow("time missing")
        << QByteArray(document(t, 1, 5)).replace("\"time\": \"2026-02-13T22:52:39\",", "")
        << invalid;
    // The number after the colon is the QJsonParseError code, followed by its text.
    QTest::newRow("empty file") << QByteArray()
                                << QStringLiteral(
                                       "Failed to parse JSON from \"%1\": 5 illegal value");
    // The first 40 bytes end right after the logDelay key and its colon, before the value.
    QTest::newRow("cut off") << document(t, 1, 5).left(40)
                             << QStringLiteral(
                                    "Failed to parse JSON from \"%1\": 1 unterminated object");
    QTest::newRow("array") << QByteArray("[1, 2]")
                           << QStringLiteral("JSON from \"%1\" is not an object.");
    // The object is well formed, so the parser has no syntax to complain about; the error expected
    // is the one for size, not the one for missing fields.
    QTest::newRow("far too large")
        << QByteArray("{\"pad\": \"" + QByteArray(70000, 'x') + "\"}")
        << QStringLiteral("Failed to parse JSON from \"%1\": 13 too large document");
}

// A rejected file stays where it is: the next queue run tries it again.
void TestAdsumLogEntity::rejectsSpooledFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    const QString path = spoolFile(content);
    try {
        AdsumLogEntity entity(path, nullptr);
        QFAIL("loaded");
    } catch (const AttendanceErrorException &e) {
        // The rows with a fixed message have no %1; for them arg() changes nothing and Qt only
        // prints a warning.
        QCOMPARE(e.message(), error.arg(path));
    }
    QCOMPARE(contentOf(path), content);
}

void TestAdsumLogEntity::loggedType_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logged");

    const QByteArray t = "2026-02-13T22:52:39";
    QTest::newRow("OUT") << document(t, 2, 5) << "OUT";
    QTest::newRow("out of range") << document(t, 4, 5) << "4";
    QTest::newRow("negative") << document(t, -1, 5) << "-1";
    // An absent type and one that is not a number are logged with the same word.
    QTest::newRow("missing") << QByteArray(document(t, 1, 5)).replace(",\n    \"type\": 1", "")
                             << "missing";
    QTest::newRow("a string")
        << QByteArray(document(t, 1, 5)).replace("\"type\": 1", "\"type\": \"1\"") << "missing";
}

// The load's debug line names the type it read without turning a value out of range into one.
void TestAdsumLogEntity::loggedType()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logged);

    // Has to exist before the entity, since the line is written during construction.
    MessageCapture log;
    try {
        // Most rows are refused with an exception, which is swallowed: the debug line must have
        // been written before the refusal.
        AdsumLogEntity entity(spoolFile(content), nullptr);
    } catch (const AttendanceErrorException &) {
    }
    const QStringList lines = log.messages(QtDebugMsg).filter(QRegularExpression("^Adsum request"));
    QCOMPARE(lines.size(), 1);
    // The start of the date is part of the match, so that the type must stand alone: for type 4
    // the line begins with "Adsum request 4 QDateTime".
    QVERIFY2(lines.first().startsWith("Adsum request " + logged + " QDateTime"),
             qPrintable(lines.first()));
}

void TestAdsumLogEntity::setTypeRewritesOnlyOnChange()
{
    AdsumLogEntity entity(305419896, nullptr);
    const QString path = entity.filePath();
    const ino_t written = inodeOf(path);
    const QByteArray before = contentOf(path);

    // A new request is already AUTO, so this is no change and must not touch the disk.
    entity.setType(AdsumLogEntity::AUTO);
    QCOMPARE(inodeOf(path), written);
    QCOMPARE(contentOf(path), before);

    entity.setType(AdsumLogEntity::OUT);
    // The rewrite puts a new file under the old name instead of writing into the existing one,
    // which is what lets a reader or a crash see only a complete document.
    QVERIFY(inodeOf(path) != written);
    QCOMPARE(contentOf(path), QByteArray(before).replace("\"type\": 0", "\"type\": 2"));
    const ino_t rewritten = inodeOf(path);
    entity.setType(AdsumLogEntity::OUT);
    QCOMPARE(inodeOf(path), rewritten);
    QCOMPARE(visibleFiles().size(), 1);
    // A second entity reads the file, which proves that the change reached the disk and not only
    // memory.
    QCOMPARE(AdsumLogEntity(path, nullptr).type(), AdsumLogEntity::OUT);
}

void TestAdsumLogEntity::delays()
{
    // A spooled request written 9 s after the scan whose choice took 9 s: the stored choice time
    // is capped at the confirm countdown, the rest counts as transmission delay.
    const QDateTime scan = QDateTime::currentDateTime().addSecs(-20);
    const QByteArray time = scan.toString(Qt::ISODate).toLatin1();
    const QString path = spoolFile(document(time, 1, 5, 9000));
    AdsumLogEntity spooled(path, nullptr);
    spooled.updateTransmissionDelay();
    const QJsonObject sent = spooled.document().object();
    QCOMPARE(sent.value("logDelay").toInt(), 6000);
    const qint64 sinceScan =
        QDateTime::fromString(time, Qt::ISODate).msecsTo(QDateTime::currentDateTime());
    // About 20000 ms have passed since the scan, of which 6000 count as log delay, so roughly
    // 14000 remain. The tolerance covers the time between the entity's clock reading and this one.
    QVERIFY(qAbs(sent.value("transmissionDelay").toInt() - (sinceScan - 6000)) < 500);
    // Both corrections are made in memory only; the file keeps its 9000 and 0.
    QCOMPARE(contentOf(path), document(time, 1, 5, 9000));

    AdsumLogEntity fresh(7, nullptr);
    // Time passes after the scan, so that the log delay grows.
    QTest::qWait(300);
    fresh.updateLogDelay();
    // Read through a second entity, because updateLogDelay() must also store the new value in the
    // file.
    const int logDelay =
        AdsumLogEntity(fresh.filePath(), nullptr).document().object().value("logDelay").toInt();
    QVERIFY2(logDelay >= 300 && logDelay < 2000, qPrintable(QString::number(logDelay)));
    fresh.updateTransmissionDelay();
    // The wait is already counted as log delay, so almost nothing is left for transmission.
    // Without that subtraction the 300 ms would be counted twice.
    QVERIFY(fresh.document().object().value("transmissionDelay").toInt() < 100);
}

// A write that fails leaves what was there before: no file for a new request, the previous
// complete document for a rewrite.
void TestAdsumLogEntity::failedWrites()
{
    // Made before the limit applies, so that its first write succeeds and only the rewrite below
    // fails.
    AdsumLogEntity entity(305419896, nullptr);
    const QByteArray before = contentOf(entity.filePath());
    {
        FileSizeLimit limit(20);
        // A new request whose file cannot be written lives on without one, to be sent live.
        AdsumLogEntity unspooled(1, nullptr);
        const QString error = unspooled.spoolError();
        QVERIFY2(error.startsWith("failed to create file \"" + spool->path() + "/"),
                 qPrintable(error));
        QVERIFY2(error.contains("\": 5 cannot write"), qPrintable(error));
        // An empty path marks a request without a file; the reason is kept in spoolError() instead
        // of being thrown.
        QCOMPARE(unspooled.filePath(), QString());
        // Without a file there is nothing to rewrite, so the type changes in memory and no
        // exception follows, even under the limit.
        unspooled.setType(AdsumLogEntity::OUT);
        QCOMPARE(unspooled.document().object().value("type").toInt(), 2);
        // A request that does have a file reports a failed rewrite by throwing, unlike the
        // constructor above.
        try {
            entity.setType(AdsumLogEntity::IN);
            QFAIL("rewritten");
        } catch (const AttendanceErrorException &e) {
            QVERIFY2(
                e.message().startsWith("failed to write to file \"" + entity.filePath() + "\": 2 "),
                qPrintable(e.message()));
        }
    }
    QCOMPARE(visibleFiles(), QStringList{QFileInfo(entity.filePath()).fileName()});
    // Counts hidden files as well, so a temporary file left by either failed write would show up
    // here.
    QCOMPARE(QDir(spool->path()).entryList(QDir::Hidden | QDir::Files).size(), 1);
    QCOMPARE(contentOf(entity.filePath()), before);
}

// The new file is in place but its directory cannot be synced: the request failed, so the file
// goes too; left there, a later queue run would send a request the person was told had failed.
void TestAdsumLogEntity::failedDirectorySyncLeavesNoFile()
{
    // Declared outside the lambda because the entity is gone once it returns. A failed QCOMPARE
    // inside leaves only the lambda.
    QString error;
    QVERIFY(withoutDirectoryOpen([&error] {
        AdsumLogEntity entity(305419896, nullptr);
        error = entity.spoolError();
        QCOMPARE(entity.filePath(), QString());
    }));
    QVERIFY2(error.startsWith("failed to create file \"" + spool->path() + "/"), qPrintable(error));
    QVERIFY2(error.contains("cannot sync directory"), qPrintable(error));
    QCOMPARE(QDir(spool->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestAdsumLogEntity::removeFile()
{
    AdsumLogEntity entity(305419896, nullptr);
    entity.removeFile(HVAPI::instance()->board());
    QCOMPARE(visibleFiles(), QStringList());
    // Removing a file that is already gone is no error; it must not end in the fatal path that
    // failedRemovalStopsTheThread() covers.
    entity.removeFile(HVAPI::instance()->board());
    QCOMPARE(visibleFiles(), QStringList());
}

// The file cannot be deleted (here a directory has taken its place): logging ends with the
// thread the request lives in, and the person sees why.
void TestAdsumLogEntity::failedRemovalStopsTheThread()
{
    MessageCapture log;
    QThread thread;
    QObject context;
    // Moved before the start, so the call queued below runs in the worker thread, where the entity
    // needs to be created to have this object as its parent.
    context.moveToThread(&thread);
    thread.start();
    QString path;
    // The blocking connection holds this thread until the lambda has ended, which makes the
    // captured references valid and path readable afterwards.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            auto *entity = new AdsumLogEntity(305419896, &context);
            path = entity->filePath();
            // The directory gets a subdirectory, so neither a file removal nor the removal of an
            // empty directory can succeed on this path.
            QFile::remove(path);
            QDir().mkpath(path + "/occupied");
            entity->removeFile(HVAPI::instance()->board());
        },
        Qt::BlockingQueuedConnection);
    // Nothing here calls quit(), so the thread ends only if removeFile() stops it; otherwise the
    // wait gives up after 5 seconds.
    QVERIFY(thread.wait(5000));

    const QString message =
        "Failed to remove a log request from the queue. Logging has been stopped.\n\n" + path +
        " 9 ";
    QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
    QVERIFY2(log.messages(QtCriticalMsg).first().startsWith(message),
             qPrintable(log.messages(QtCriticalMsg).first()));
    NotificationsModel *model = HVAPI::instance()->notifications();
    // Polled with the event loop running, because the notification was raised from another thread
    // and may arrive later than the thread ends.
    QTRY_COMPARE(model->length(), 1);
    auto *shown = model->data(model->index(0), Qt::UserRole).value<Notification *>();
    QVERIFY(shown);
    QCOMPARE(shown->type(), int(Notification::ERR));
    QCOMPARE(shown->title(), QStringLiteral("FATAL ERROR"));
    QVERIFY(shown->message().startsWith(message));
    QCOMPARE(shown->timeout(), 0u);
    QVERIFY(!shown->closable());
    QVERIFY(QFileInfo(path).isDir());
    context.moveToThread(QThread::currentThread());
}

// A child changes the type as fast as it can and is killed at random moments; the spool file
// is always there and always a complete request of one of the two types.
void TestAdsumLogEntity::killedDuringTypeChangesLeavesCompleteFile()
{
    // Each child gets its own copy of this object through fork(). The parent's copy stays at AUTO,
    // so every round starts from the same state in memory while the file keeps what the last child
    // wrote.
    AdsumLogEntity entity(305419896, nullptr);
    const QString path = entity.filePath();
    // Each round lets the child run for 1000 to 20999 microseconds, so the kills land at different
    // points of a rewrite.
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Alternating matters: setType() skips an unchanged type, so repeating one value would
            // write once and then leave nothing to interrupt. The loop has no exit; only the
            // signal ends the child.
            for (int i = 0;; ++i)
                entity.setType(i % 2 ? AdsumLogEntity::IN : AdsumLogEntity::OUT);
        }
        ::usleep(1000 + QRandomGenerator::global()->bounded(20000));
        ::kill(child, SIGKILL);
        // The child is waited for before the file is examined, so it can no longer write during
        // the checks and leaves no zombie.
        int status = 0;
        ::waitpid(child, &status, 0);

        // A hidden file left by the killed child is not listed and is tolerated; what counts is
        // that the spool file is the only visible one.
        QCOMPARE(visibleFiles(), QStringList{QFileInfo(path).fileName()});
        try {
            AdsumLogEntity loaded(path, nullptr);
            // AUTO passes as well, since a child killed before its first change leaves the
            // original document in place.
            QVERIFY(loaded.type() != AdsumLogEntity::CONTINUOUS);
            QCOMPARE(loaded.tid(), quint64(305419896));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QString("round %1: %2").arg(round).arg(e.what())));
        }
    }
}

// Provides a main() with a QCoreApplication, enough for the event loop that qWait() and
// QTRY_COMPARE need, without a display. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestAdsumLogEntity)
#include "tst_adsumlogentity.moc"
