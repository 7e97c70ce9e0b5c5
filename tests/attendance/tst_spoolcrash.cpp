/*
 * Starts its own executable as a child that spools scans in an endless loop, kills it with SIGKILL
 * after a random delay, and compares the spool directory with what the child had announced. main
 * picks the role from the first argument, so parent and child share one binary. The two meet only
 * through environment variables, the output pipe and a temporary directory that is new for each
 * round. The child prints a file name only after the request object exists, so each printed line
 * is a promise the parent can check.
 */
#include "app/hvapi.h"
#include "attendance/attendancerequest.h"
#include "attendancerig.h"
#include "base/config.h"
#include "scan/attendanceworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstdio>
#include <signal.h>

// Scans spooled by a terminal that is killed at random moments: the queue only ever sees
// complete requests, and every scan whose spool write had returned is there.
class TestSpoolCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLosesNothing();
};

namespace {

const char *ChildFlag = "--spool-in-a-loop";

// The child: a worker without reader whose scans go to a closed port, so every file stays.
int spoolInALoop(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WorkerRig::prepareSettings();
    Config::instance()->setAttendanceLogUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    auto *worker = new AttendanceWorker(HVAPI::instance()->board(), nullptr);
    worker->init();
    // Numbering starts at 1 because completeRequest uses 0 for a file it cannot accept.
    for (quint64 tid = 1;; ++tid) {
        auto *request = new AttendanceRequest(worker->context(), tid, nullptr);
        std::printf("%s %llu\n", qPrintable(QFileInfo(request->spoolFile()).fileName()),
                    static_cast<unsigned long long>(tid));
        // Output to a pipe is held back in a buffer; without the flush SIGKILL would throw away
        // lines for scans that are already spooled.
        std::fflush(stdout);
        // No event loop runs here, so this call is what lets pending events be handled between two
        // scans.
        QCoreApplication::processEvents();
    }
}

// The transponder of a complete spool file, or 0.
quint64 completeRequest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    // A file cut off anywhere lacks this ending and is turned down before any XML is parsed.
    if (!bytes.endsWith("</attendance>\n"))
        return 0;
    QXmlStreamReader reader(bytes);
    quint64 tid = 0;
    int fields = 0;
    if (reader.readNextStartElement() && reader.name() == QLatin1String("attendance")) {
        while (reader.readNextStartElement()) {
            ++fields;
            if (reader.name() == QLatin1String("transponderId"))
                tid = reader.readElementText().toULongLong();
            else
                reader.skipCurrentElement();
        }
    }
    // All three fields must be there: a file with only two of them gives 0 even if its transponder
    // was readable.
    return reader.hasError() || fields != 3 ? 0 : tid;
}

} // namespace

void TestSpoolCrash::killedWriterLosesNothing()
{
    const int kills = 40;
    int spooled = 0;
    for (int round = 0; round < kills; ++round) {
        // Declared before the process, so that on an early return the child is ended before its
        // files are removed.
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HV_ATTENDANCE_SPOOL_DIR", dir.filePath("spool"));
        env.insert("HV_ATTENDANCE_NAME_CACHE_FILE", dir.filePath("names.xml"));
        env.insert("HV_READER_PORT", dir.filePath("no-reader"));
        env.insert("QT_LOGGING_RULES", "*=false");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {ChildFlag});
        QVERIFY(child.waitForReadyRead(10000));
        // Waits 5 to 119 ms, counted from the first output, so at least one scan has been
        // announced by then.
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 120)));
        // A child that has already ended has no process id, and kill(0) would end this whole
        // process group.
        const pid_t pid = pid_t(child.processId());
        QVERIFY2(pid > 0, "the child ended before it was killed");
        ::kill(pid, SIGKILL);
        QVERIFY(child.waitForFinished(5000));

        // Splitting at line ends leaves an empty last piece, which has one part instead of two and
        // is passed over.
        QHash<QString, quint64> announced;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                announced.insert(QString::fromLatin1(parts.at(0)), parts.at(1).toULongLong());
        }
        const QDir spool(dir.filePath("spool"));
        const QStringList listed = spool.entryList(QDir::Files, QDir::Name);
        for (const QString &name : listed)
            QVERIFY2(completeRequest(spool.filePath(name)) != 0, qPrintable(name));
        for (auto it = announced.constBegin(); it != announced.constEnd(); ++it)
            QCOMPARE(completeRequest(spool.filePath(it.key())), it.value());
        // The kill can fall between the spool write and the printed line, so there may be more
        // files than announcements but never fewer.
        QVERIFY(listed.size() >= announced.size());
        spooled += announced.size();
    }
    // With 40 rounds this asks for at least 41 announced scans, so the children must have got past
    // their first scan at least once.
    QVERIFY2(spooled > kills, qPrintable(QString::number(spooled)));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], ChildFlag) == 0)
        return spoolInALoop(argc, argv);
    QCoreApplication app(argc, argv);
    TestSpoolCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_spoolcrash.moc"
