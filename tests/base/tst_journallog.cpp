/*
 * Checks JournalLog in two stages: first the text format() builds for a message type, then the
 * bytes that reach standard error after install() when real Qt logging calls are made. The second
 * stage goes through captureStderr(), which swaps the descriptor, the message handler and
 * JOURNAL_STREAM, runs the given body and then puts the descriptor and the handler back. Its
 * callers choose a stream identity that matches the file or not, and check both install()'s result
 * and what was written.
 */
#include "base/journallog.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The journal's priority prefix on every log line when standard error is the journal, and no
// change anywhere else. Standard error is pointed at a real file whose device and inode stand in
// for the journal's stream.
class TestJournalLog : public QObject
{
    Q_OBJECT

private slots:
    void prefixPerMessageType_data();
    void prefixPerMessageType();
    void linesOfOneMessageEachCarryThePrefix();
    void loggedLinesCarryTheirPriority_data();
    void loggedLinesCarryTheirPriority();
    void otherStreamsAreLeftAlone_data();
    void otherStreamsAreLeftAlone();

private:
    // Runs the body with standard error redirected into a file; returns what was written.
    template <typename F>
    QByteArray captureStderr(const QByteArray &journalStream, F body, bool *installed);
};

void TestJournalLog::prefixPerMessageType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("line");

    // The numbers are syslog levels, which do not line up with Qt's names: a Qt critical message
    // becomes 3, the level of errors, and a fatal one becomes 2, the critical level.
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("<7>Worker thread started.\n");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("<6>Worker thread started.\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("<4>Worker thread started.\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("<3>Worker thread started.\n");
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("<2>Worker thread started.\n");
}

void TestJournalLog::prefixPerMessageType()
{
    QFETCH(int, type);
    QFETCH(QByteArray, line);
    QCOMPARE(JournalLog::format(QtMsgType(type), QStringLiteral("Worker thread started.")), line);
}

void TestJournalLog::linesOfOneMessageEachCarryThePrefix()
{
    QCOMPARE(JournalLog::format(QtCriticalMsg, QStringLiteral("Failed to get configuration.\n"
                                                              "Host not found")),
             QByteArray("<3>Failed to get configuration.\n<3>Host not found\n"));
}

template <typename F>
QByteArray TestJournalLog::captureStderr(const QByteArray &journalStream, F body, bool *installed)
{
    QTemporaryFile file;
    // On this early return *installed keeps the caller's starting value. Both callers start with
    // the opposite of what they expect, so they fail here instead of passing by accident.
    if (!file.open())
        return "cannot open a temporary file";
    struct stat st;
    ::fstat(file.handle(), &st);
    // Device and inode in decimal with a colon between them: device 2049 and inode 131 give
    // "2049:131".
    const QByteArray own =
        QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    // Null selects the matching identity; an array that is empty but not null is set as it is.
    qputenv("JOURNAL_STREAM", journalStream.isNull() ? own : journalStream);

    // Anything buffered so far belongs to the old target and has to leave before the descriptor
    // changes.
    fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    // Null brings back Qt's default handler in place of the test library's, which would otherwise
    // take the messages before they reach standard error.
    QtMessageHandler before = qInstallMessageHandler(nullptr);
    *installed = JournalLog::install();
    body();
    // Flushed while the descriptor still points to the file; later the bytes would land on the
    // restored stream.
    fflush(stderr);
    qInstallMessageHandler(before);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qunsetenv("JOURNAL_STREAM");

    // Opened a second time by name to read from the start: the duplicated descriptor shares its
    // offset with file, and the writes have moved it to the end.
    QFile written(file.fileName());
    written.open(QIODevice::ReadOnly);
    return written.readAll();
}

void TestJournalLog::loggedLinesCarryTheirPriority_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("expected");

    // The table stops at critical because logging a fatal message ends the process.
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("<7>Reading event data...\n");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("<6>Reading event data...\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("<4>Reading event data...\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("<3>Reading event data...\n");
}

void TestJournalLog::loggedLinesCarryTheirPriority()
{
    QFETCH(int, type);
    QFETCH(QByteArray, expected);
    bool installed = false;
    const QByteArray out = captureStderr(
        QByteArray(),
        [type] {
            switch (QtMsgType(type)) {
            case QtDebugMsg:
                qDebug() << "Reading event data...";
                break;
            case QtInfoMsg:
                qInfo() << "Reading event data...";
                break;
            case QtWarningMsg:
                qWarning() << "Reading event data...";
                break;
            default:
                qCritical() << "Reading event data...";
                break;
            }
        },
        &installed);
    QVERIFY(installed);
    QCOMPARE(out, expected);
}

void TestJournalLog::otherStreamsAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("journalStream");

    QTest::newRow("not under systemd") << QByteArray("");
    QTest::newRow("inherited, another stream") << QByteArray("1:1");
    QTest::newRow("malformed") << QByteArray("journal");
}

void TestJournalLog::otherStreamsAreLeftAlone()
{
    QFETCH(QByteArray, journalStream);
    bool installed = true;
    const QByteArray out = captureStderr(
        journalStream, [] { qWarning() << "Failed to load translation"; }, &installed);
    QVERIFY(!installed);
    QVERIFY2(!out.contains("<4>"), out.constData());
    QVERIFY2(out.contains("Failed to load translation"), out.constData());
}

QTEST_GUILESS_MAIN(TestJournalLog)
#include "tst_journallog.moc"
