#include "base/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

Q_DECLARE_METATYPE(DurableFile::Step)

class TestDurableFile : public QObject
{
    Q_OBJECT

private slots:
    void writesAndReplaces_data();
    void writesAndReplaces();
    void failureLeavesTargetAndNoTemporaryFile_data();
    void failureLeavesTargetAndNoTemporaryFile();
    void killedWriterLeavesOldOrNewContent();
};

void TestDurableFile::writesAndReplaces_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("mode");

    QTest::newRow("new file") << QByteArray() << QByteArray("<a/>\n") << 0600;
    QTest::newRow("replaced") << QByteArray("old content") << QByteArray("new") << 0600;
    QTest::newRow("emptied") << QByteArray("old content") << QByteArray("") << 0600;
    QTest::newRow("readable by others") << QByteArray() << QByteArray("{}") << 0644;
    QTest::newRow("large") << QByteArray("x") << QByteArray(3 * 1024 * 1024, 'y') << 0600;
}

void TestDurableFile::writesAndReplaces()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, mode);

    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    if (!before.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }

    QString error;
    QVERIFY2(DurableFile::write(path, after, &error, static_cast<mode_t>(mode)), qPrintable(error));
    QCOMPARE(contentOf(path), after);
    QCOMPARE(modeOf(path), static_cast<mode_t>(mode));
    QCOMPARE(entriesOf(dir.path()), QStringList{"target"});
}

void TestDurableFile::failureLeavesTargetAndNoTemporaryFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("errorPart");
    QTest::addColumn<DurableFile::Step>("step");

    QTest::newRow("missing directory") << "missing/target"
                                       << "temporary file" << DurableFile::Step::CreateTemporary;
    QTest::newRow("target is a directory") << "occupied"
                                           << "rename" << DurableFile::Step::Rename;
}

void TestDurableFile::failureLeavesTargetAndNoTemporaryFile()
{
    QFETCH(QString, target);
    QFETCH(QString, errorPart);
    QFETCH(DurableFile::Step, step);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("occupied/inside"));
    const QStringList entries = entriesOf(dir.path());

    QString error;
    DurableFile::Step failedStep = DurableFile::Step::SyncDirectory;
    QVERIFY(!DurableFile::write(dir.filePath(target), "data", &error, 0600, &failedStep));
    QVERIFY2(error.contains(errorPart), qPrintable(error));
    QCOMPARE(failedStep, step);
    QCOMPARE(entriesOf(dir.path()), entries);
    QCOMPARE(entriesOf(dir.filePath("occupied")), QStringList{"inside"});
}

// A child rewrites the file with two alternating contents as fast as it can and is killed at
// random moments; whatever moment the kill hits, the file holds one of the two complete
// contents. Left-over temporary files are hidden, so directory listings of visible files never
// see them.
void TestDurableFile::killedWriterLeavesOldOrNewContent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    const QByteArray first(256 * 1024, 'a');
    const QByteArray second(200 * 1024, 'b');
    QVERIFY(DurableFile::write(path, first));

    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                DurableFile::write(path, i % 2 ? first : second);
        }
        ::usleep(1000 + QRandomGenerator::global()->bounded(20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const QByteArray now = contentOf(path);
        QVERIFY2(now == first || now == second,
                 qPrintable(QString("round %1: %2 bytes").arg(round).arg(now.size())));
        const QStringList visible = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(visible, QStringList{"target"});
    }
}

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durablefile.moc"
