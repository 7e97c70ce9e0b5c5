/*
 * Creates one kind of directory entry at a time and checks the status, content and error text that
 * BoundedFile::read gives for it. The kind column is a small notation that the test turns into a
 * file, a link, a device, a pipe, a directory or nothing at all. A last test uses a sparse file
 * far above the cap.
 */
#include "base/boundedfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Lets QTest carry the enum as a column type.
Q_DECLARE_METATYPE(BoundedFile::Status)

class TestBoundedFile : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyRegularFilesWithinTheCap_data();
    void readsOnlyRegularFilesWithinTheCap();
    void sparseGiantIsRefusedBeforeReading();

private:
    static void writeFile(const QString &path, const QByteArray &content);
};

void TestBoundedFile::writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed check leaves only this helper; the calling test is marked as failed but goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

void TestBoundedFile::readsOnlyRegularFilesWithinTheCap_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<BoundedFile::Status>("status");
    QTest::addColumn<QByteArray>("content");

    // Ten bytes, the same number as the cap the test passes to read. Eleven is the first size to
    // be refused.
    const QByteArray ten("0123456789");
    QTest::newRow("small file") << "file:01234" << BoundedFile::Status::Read << QByteArray("01234");
    QTest::newRow("exactly the cap") << "file:0123456789" << BoundedFile::Status::Read << ten;
    QTest::newRow("one byte past the cap")
        << "file:0123456789A" << BoundedFile::Status::TooLarge << QByteArray();
    // An empty file is a successful read, so callers have to look at the status and not at whether
    // the content is empty.
    QTest::newRow("empty file") << "file:" << BoundedFile::Status::Read << QByteArray();
    QTest::newRow("missing") << "missing" << BoundedFile::Status::Missing << QByteArray();
    // Refused although its target is a small regular file: what counts is the entry itself, not
    // what it points to.
    QTest::newRow("link to a small file")
        << "link:file" << BoundedFile::Status::NotRegular << QByteArray();
    QTest::newRow("link to /dev/zero")
        << "link:/dev/zero" << BoundedFile::Status::NotRegular << QByteArray();
    QTest::newRow("device") << "device" << BoundedFile::Status::NotRegular << QByteArray();
    // A plain blocking open of a pipe waits for a writer, so this row also shows that read returns
    // at all.
    QTest::newRow("fifo without a writer")
        << "fifo" << BoundedFile::Status::NotRegular << QByteArray();
    QTest::newRow("directory") << "directory" << BoundedFile::Status::NotRegular << QByteArray();
}

void TestBoundedFile::readsOnlyRegularFilesWithinTheCap()
{
    QFETCH(QString, kind);
    QFETCH(BoundedFile::Status, status);
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("entry"));
    if (kind.startsWith(QLatin1String("file:"))) {
        // "file:" and "link:" both have five characters, which mid(5) removes. "missing" matches
        // no branch, so nothing is created.
        writeFile(path, kind.mid(5).toLatin1());
    } else if (kind.startsWith(QLatin1String("link:"))) {
        QString target = kind.mid(5);
        // A relative target is created next to the link, so that the link does not dangle. An
        // absolute one exists already.
        if (!target.startsWith(QLatin1Char('/'))) {
            target = dir.filePath(target);
            writeFile(target, "0123");
        }
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("device")) {
        // Making a device node needs privileges, so the path moves to one that is there.
        path = QStringLiteral("/dev/null");
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("entry")));
    }

    const BoundedFile::Result result = BoundedFile::read(path, 10);
    QCOMPARE(result.status, status);
    QCOMPARE(result.content, content);
    // Success and error text exclude each other: ok() holds for Read alone, and an error text is
    // there in all other cases.
    QCOMPARE(result.ok(), status == BoundedFile::Status::Read);
    QCOMPARE(result.error.isEmpty(), result.ok());
}

void TestBoundedFile::sparseGiantIsRefusedBeforeReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral(".giant"));
    // The file has to exist first, since truncate only changes the length of an existing one.
    writeFile(path, QByteArray());
    // 1.5 GB that take no disk: reading it would take that much memory.
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 1536LL * 1024 * 1024), 0);

    // The cap is 64 KiB, so the length alone is enough to refuse the file.
    const BoundedFile::Result result = BoundedFile::read(path, 64 * 1024);
    QCOMPARE(result.status, BoundedFile::Status::TooLarge);
    QVERIFY(result.content.isEmpty());
}

QTEST_GUILESS_MAIN(TestBoundedFile)
#include "tst_boundedfile.moc"
