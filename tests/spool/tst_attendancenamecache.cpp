/*
 * Checks which names the attendance name cache accepts, how it reads its XML file and how it
 * writes it back. Constructing a cache loads the file named by an environment variable, and
 * destroying one saves it if it is dirty. The tests therefore set the file up first, begin
 * capturing messages before the cache is made, and use inner blocks to force the save at a known
 * point. Each test gets a new temporary directory, so no file passes from one to the next.
 */
#include "base/config.h"
#include "messagecapture.h"
#include "spool/attendancenamecache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The names greeting a person at the next scan, and their file.
class TestAttendanceNameCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void setNameRules();
    void unchangedCacheWritesNothing();
    void loading_data();
    void loading();
    void refusesWhatIsNoCacheFile_data();
    void refusesWhatIsNoCacheFile();
    void savesIntoNewDirectoryAndReadsBack();
    void saveFailureKeepsDirty();

private:
    // The directories sub/dir do not exist at first. Tests that need a file there go through
    // mkpath, and the save test leaves their creation to the cache.
    QString path() const { return dir->filePath(QStringLiteral("sub/dir/names.xml")); }
    void writeFile(const QByteArray &content);

    std::unique_ptr<QTemporaryDir> dir;
};

// Runs before each test function and data row. Assigning the new directory deletes the previous
// one with its files, and setting the variable again undoes the different path used by
// saveFailureKeepsDirty.
void TestAttendanceNameCache::init()
{
    dir = std::make_unique<QTemporaryDir>();
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(path()));
}

void TestAttendanceNameCache::writeFile(const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    // A failed QVERIFY returns from this helper only. The calling test is marked as failed but
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestAttendanceNameCache::setNameRules()
{
    MessageCapture log;
    AttendanceNameCache cache;
    // A missing file gives a warning and an empty cache that is not dirty, so a cache that learns
    // nothing will not create the file.
    QVERIFY(!cache.isDirty());
    QCOMPARE(log.countStartingWith(QtWarningMsg, "Failed to load name cache: failed to open \""),
             1);
    // Id 0 and an empty name for an unknown id are ignored and do not make the cache dirty.
    cache.setName(0, QStringLiteral("Nobody"));
    cache.setName(5, QString());
    QVERIFY(!cache.isDirty());
    cache.setName(5, QStringLiteral("Joe"));
    QCOMPARE(cache.name(5), QStringLiteral("Joe"));
    QVERIFY(cache.isDirty());
    // A name that is too short is not merely ignored but removes the one held: \"Joe\" with three
    // characters is kept, \"Jo\" with two leaves id 5 without a name and the size at 0.
    cache.setName(5, QStringLiteral("Jo"));
    QCOMPARE(cache.name(5), QString());
    QCOMPARE(cache.size(), 0);
}

void TestAttendanceNameCache::unchangedCacheWritesNothing()
{
    writeFile("<?xml version=\"1.0\"?><attendanceNameCache><entry id=\"9\" name=\"Jane Doe\"/>"
              "</attendanceNameCache>");
    {
        AttendanceNameCache cache;
        // Setting the name already held changes nothing. The file is then removed under the cache,
        // so that any write at the end of the block would show as a new file.
        cache.setName(9, QStringLiteral("Jane Doe"));
        QVERIFY(!cache.isDirty());
        QFile::remove(path());
    }
    QVERIFY(!QFile::exists(path()));
}

void TestAttendanceNameCache::loading_data()
{
    QTest::addColumn<QByteArray>("content");
    // Each expected name is written as \"id=name\". An empty warning means that nothing may be
    // logged.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<QString>("warning");

    QTest::newRow("id 0 is dropped")
        << QByteArray("<attendanceNameCache><entry id=\"17\" name=\"Jane Doe\"/>"
                      "<entry id=\"0\" name=\"Nobody\"/></attendanceNameCache>")
        << QStringList{"17=Jane Doe"} << false << QString();
    // Entries with a missing or unreadable id and elements of another name are passed over without
    // a warning, and children inside an entry do not disturb it.
    QTest::newRow("extra children and foreign elements are skipped")
        << QByteArray("<attendanceNameCache><entry id=\"1\" name=\"Ann Lee\"><x/><y>t</y></entry>"
                      "<other id=\"2\" name=\"Bob Ray\"/><entry name=\"No Id\"/>"
                      "<entry id=\"x3\" name=\"Bad Id\"/></attendanceNameCache>")
        << QStringList{"1=Ann Lee"} << false << QString();
    QTest::newRow("other root") << QByteArray("<names><entry id=\"1\" name=\"Ann Lee\"/></names>")
                                << QStringList() << false
                                << "Failed to load name cache: error reading XML: 2 Looks strange";
    // An empty file has no root element and is reported in the same way as a wrong one.
    QTest::newRow("empty file") << QByteArray() << QStringList() << false
                                << "Failed to load name cache: error reading XML: 2 Looks strange";
    // The first entry is complete and kept, while the second breaks off inside an attribute and is
    // lost. Being dirty, the cache will replace the damaged file at its next save.
    QTest::newRow("cut off keeps what was read, dirty")
        << QByteArray("<attendanceNameCache><entry id=\"1\" name=\"Ann Lee\"/><entry id=\"2\" na")
        << QStringList{"1=Ann Lee"} << true
        << "Failed to load name cache: error reading XML: 4 Premature end of document.";
}

void TestAttendanceNameCache::loading()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QFETCH(bool, dirty);
    QFETCH(QString, warning);

    writeFile(content);
    MessageCapture log;
    AttendanceNameCache cache;
    QCOMPARE(log.messages(QtWarningMsg), warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(cache.size(), names.size());
    for (const QString &entry : names) {
        // Splitting at every \"=\" means that a name in the rows must not contain one.
        const QStringList parts = entry.split('=');
        QCOMPARE(cache.name(parts.at(0).toULongLong()), parts.at(1));
    }
    QCOMPARE(cache.isDirty(), dirty);
}

void TestAttendanceNameCache::refusesWhatIsNoCacheFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a FIFO") << "fifo"
                            << "not a regular file";
    QTest::newRow("a link to a cache elsewhere") << "link"
                                                 << "a symbolic link";
    QTest::newRow("a link to /dev/zero") << "zero"
                                         << "a symbolic link";
    // The size is 1536 * 1024 * 1024 = 1610612736 bytes, against a limit of 16 * 1024 * 1024 =
    // 16777216.
    QTest::newRow("far too large") << "giant"
                                   << "1610612736 bytes, more than 16777216";
}

// Whatever else stands at the name is refused at once, like a missing file: the worker's start
// neither blocks on it nor reads it whole, nor takes names from a file it was led to.
void TestAttendanceNameCache::refusesWhatIsNoCacheFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QByteArray valid = "<attendanceNameCache><entry id=\"9\" name=\"Jane Doe\"/>"
                             "</attendanceNameCache>";
    QDir().mkpath(QFileInfo(path()).absolutePath());
    const QByteArray name = QFile::encodeName(path());
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here, so a plain open would hang the test.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("link")) {
        // The target is a valid cache with one name. A size of 0 below therefore proves that the
        // link was not followed, not that there was nothing to read.
        const QString elsewhere = dir->filePath(QStringLiteral("names.xml"));
        QFile file(elsewhere);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(valid);
        file.close();
        QVERIFY(QFile::link(elsewhere, path()));
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path()));
    } else {
        // The entry closes itself, so the first \"</\" belongs to the root element. The file
        // starts with a complete entry and is then extended, so reading even its beginning would
        // give a name.
        writeFile(valid.left(valid.indexOf("</")));
        QVERIFY(QFile::resize(path(), 1536LL * 1024 * 1024));
    }
    MessageCapture log;
    AttendanceNameCache cache;
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("Failed to load name cache: failed to open \"%1\": 5 %2")
                             .arg(path(), reason)});
    QCOMPARE(cache.size(), 0);
    // Staying clean matters here: a dirty cache would try to save over whatever stands at the name
    // when it is destroyed.
    QVERIFY(!cache.isDirty());
}

void TestAttendanceNameCache::savesIntoNewDirectoryAndReadsBack()
{
    // Holds the characters that XML must escape in an attribute and a letter outside ASCII, to
    // test escaping and UTF-8 together.
    const QString tricky = QStringLiteral("Anne & \"Bob\" <Müller>");
    {
        AttendanceNameCache cache;
        cache.setName(42, tricky);
        // The largest unsigned 64-bit value, 2^64 - 1, which a signed or narrower conversion on
        // the way out or back would change.
        cache.setName(18446744073709551615ull, QStringLiteral("Max Mustermann"));
    }
    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The comparison stops before the first id, so either entry may come first in the file.
    QVERIFY2(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendanceNameCache>"
                              "<entry id=\""),
             bytes.constData());
    QVERIFY(bytes.endsWith("</attendanceNameCache>\n"));
    QVERIFY(
        bytes.contains("<entry id=\"42\" name=\"Anne &amp; &quot;Bob&quot; &lt;Müller&gt;\"/>"));
    QCOMPARE(bytes.count('\n'), 1);
    // Hidden files are counted too, so a temporary file left behind by the save would be noticed.
    QVERIFY(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Hidden | QDir::Files).size() ==
            1);

    AttendanceNameCache again;
    QCOMPARE(again.name(42), tricky);
    QCOMPARE(again.name(18446744073709551615ull), QStringLiteral("Max Mustermann"));
    QVERIFY(!again.isDirty());
}

void TestAttendanceNameCache::saveFailureKeepsDirty()
{
    writeFile("x");
    // A regular file stands where the parent directory would have to be, so creating that
    // directory must fail, whatever rights the user has.
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(path() + "/inside-a-file.xml"));
    MessageCapture log;
    {
        AttendanceNameCache cache;
        cache.setName(1, QStringLiteral("Ann Lee"));
        // Called by name through the meta-object. The cache lives in this thread, so the call runs
        // directly and its result can be checked on the next line.
        QMetaObject::invokeMethod(&cache, "save");
        QVERIFY(cache.isDirty());
    }
    // One warning comes from the call to save and one from the destructor, which tries again
    // because the failure left the cache dirty.
    QCOMPARE(
        log.count(QtWarningMsg,
                  QStringLiteral("Failed to save name cache: failed to create directory \"%1\"")
                      .arg(path())),
        2);
}

QTEST_GUILESS_MAIN(TestAttendanceNameCache)

#include "tst_attendancenamecache.moc"
