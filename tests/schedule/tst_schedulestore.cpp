#include "processmemory.h"
#include "schedule/scheduledownload.h"
#include "schedule/schedulestore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedPointer>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QUrl RoomOne(QStringLiteral("http://127.0.0.1:1/day?room=1"));
const QUrl RoomTwelve(QStringLiteral("http://127.0.0.1:1/day?room=12"));

ScheduleStore::Kept kept(const QUrl &url, const QByteArray &document)
{
    ScheduleStore::Kept k;
    k.url = url;
    k.etag = "\"e\"";
    k.fetchedAt = QDateTime::currentDateTime();
    k.document = document;
    return k;
}

// Every entry of the directory but the hidden ones, FIFOs and links included.
QStringList entries()
{
    return QDir(ScheduleStore::directory()).entryList(QDir::Files | QDir::System, QDir::Name);
}

QString pathOf(const QString &suffix)
{
    const QStringList names = entries().filter(suffix);
    return names.size() == 1 ? ScheduleStore::directory() + QLatin1Char('/') + names.first()
                             : QString();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// A copy as earlier versions kept it: named after the room, the address written in full.
bool writeEarlierCopy(qlonglong room, const QDate &day, const QUrl &url, const QByteArray &document)
{
    const QString base = ScheduleStore::directory() +
                         QStringLiteral("/room%1-%2").arg(room).arg(day.toString(Qt::ISODate));
    const QJsonObject description{
        {QStringLiteral("url"), url.toString()},
        {QStringLiteral("etag"), QStringLiteral("\"earlier\"")},
        {QStringLiteral("lastModified"), QString()},
        {QStringLiteral("fetchedAt"),
         QDateTime(day, QTime(7, 42), Qt::UTC).toString(Qt::ISODateWithMs)},
        {QStringLiteral("size"), double(document.size())}};
    return QDir().mkpath(ScheduleStore::directory()) &&
           writeFile(base + QStringLiteral(".xml"), document) &&
           writeFile(base + QStringLiteral(".json"), QJsonDocument(description).toJson());
}

} // namespace

// The files behind the kept schedule: one copy per address and day, bounded like a download,
// never anything but regular files, taken over from earlier versions.
class TstScheduleStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void oneCopyPerAddressAndDay();
    void documentBeyondTheCapIsNotKept();
    void userInformationReachesNoFile();
    void copyOfAnEarlierVersion_data();
    void copyOfAnEarlierVersion();
    void refusedWithoutReading_data();
    void refusedWithoutReading();

private:
    QString fifo;
    QScopedPointer<QThread> loader;
    ScheduleStore::Kept loaded;
};

void TstScheduleStore::init()
{
    QVERIFY(QDir(ScheduleStore::directory()).removeRecursively());
}

// A load stuck on a FIFO is let go by a writer that opens and closes it.
void TstScheduleStore::cleanup()
{
    if (loader && !loader->isFinished() && !fifo.isEmpty()) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    if (loader)
        loader->wait();
    loader.reset();
    fifo.clear();
}

void TstScheduleStore::oneCopyPerAddressAndDay()
{
    const QDate monday(2027, 3, 29);
    const QDate tuesday = monday.addDays(1);
    QVERIFY(ScheduleStore::keep(monday, kept(RoomOne, "<schedule>1 monday</schedule>")));
    QVERIFY(ScheduleStore::keep(monday, kept(RoomTwelve, "<schedule>12 monday</schedule>")));
    QCOMPARE(ScheduleStore::load(RoomOne, monday).document,
             QByteArray("<schedule>1 monday</schedule>"));
    QCOMPARE(ScheduleStore::load(RoomTwelve, monday).document,
             QByteArray("<schedule>12 monday</schedule>"));
    QVERIFY(ScheduleStore::load(RoomOne, tuesday).isEmpty());

    // A new day leaves nothing of the other days, whatever their address.
    QVERIFY(ScheduleStore::keep(tuesday, kept(RoomOne, "<schedule>1 tuesday</schedule>")));
    QVERIFY(ScheduleStore::load(RoomOne, monday).isEmpty());
    QVERIFY(ScheduleStore::load(RoomTwelve, monday).isEmpty());
    const ScheduleStore::Kept tuesdayOne = ScheduleStore::load(RoomOne, tuesday);
    QCOMPARE(tuesdayOne.document, QByteArray("<schedule>1 tuesday</schedule>"));
    QCOMPARE(tuesdayOne.etag, QByteArray("\"e\""));
    QCOMPARE(tuesdayOne.url, RoomOne);
    // Two files per kept copy, nothing half written left behind.
    QCOMPARE(QDir(ScheduleStore::directory())
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
             2);
}

void TstScheduleStore::documentBeyondTheCapIsNotKept()
{
    const QDate day(2027, 10, 31);
    QVERIFY(ScheduleStore::keep(day, kept(RoomOne, "<schedule/>")));
    QVERIFY(!ScheduleStore::keep(
        day, kept(RoomOne, QByteArray(ScheduleDownload::MaxDocumentSize + 1, ' '))));
    QCOMPARE(ScheduleStore::load(RoomOne, day).document, QByteArray("<schedule/>"));
}

// The copy belongs to the address; the credentials of the moment are handed back to the one
// who asks with them, never written.
void TstScheduleStore::userInformationReachesNoFile()
{
    const QDate day(2027, 3, 29);
    const QUrl withUser(QStringLiteral("http://halvora:s3cr3t@127.0.0.1:1/day"));
    QVERIFY(ScheduleStore::keep(day, kept(withUser, "<schedule/>")));
    for (const QString &name : entries()) {
        QVERIFY2(!name.contains(QLatin1String("halvora")) &&
                     !name.contains(QLatin1String("s3cr3t")),
                 qPrintable(name));
        const QByteArray content = contentOf(ScheduleStore::directory() + QLatin1Char('/') + name);
        QVERIFY2(!content.contains("halvora") && !content.contains("s3cr3t"), content.constData());
    }
    QCOMPARE(ScheduleStore::load(withUser, day).url, withUser);
    const QUrl otherUser(QStringLiteral("http://terminal:other@127.0.0.1:1/day"));
    QCOMPARE(ScheduleStore::load(otherUser, day).document, QByteArray("<schedule/>"));
    QCOMPARE(ScheduleStore::load(otherUser, day).url, otherUser);
}

void TstScheduleStore::copyOfAnEarlierVersion_data()
{
    QTest::addColumn<QUrl>("keptFrom");
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<bool>("taken");

    const QUrl withUser(QStringLiteral("http://halvora:s3cr3t@127.0.0.1:1/day?room=1"));
    QTest::newRow("the day of the address") << RoomOne << 0 << true;
    QTest::newRow("the day of the address, with user information") << withUser << 0 << true;
    QTest::newRow("another address") << RoomTwelve << 0 << false;
    QTest::newRow("another day") << RoomOne << 1 << false;
}

// Earlier versions named the copy after the room, which the portal may name only after the
// first download (room 0 until then).
void TstScheduleStore::copyOfAnEarlierVersion()
{
    QFETCH(QUrl, keptFrom);
    QFETCH(int, daysAgo);
    QFETCH(bool, taken);
    const QDate day(2027, 3, 29);
    QVERIFY(writeEarlierCopy(0, day.addDays(-daysAgo), keptFrom, "<schedule>earlier</schedule>"));

    const ScheduleStore::Kept found = ScheduleStore::load(RoomOne, day);
    QCOMPARE(found.document, taken ? QByteArray("<schedule>earlier</schedule>") : QByteArray());
    if (taken) {
        QCOMPARE(found.etag, QByteArray("\"earlier\""));
        QCOMPARE(found.fetchedAt, QDateTime(day, QTime(7, 42), Qt::UTC).toLocalTime());
        QCOMPARE(found.url, RoomOne);
        QVERIFY(entries().filter(QStringLiteral("room")).isEmpty());
        QVERIFY(!contentOf(pathOf(QStringLiteral(".json"))).contains("s3cr3t"));
        // Now under its address: the server's confirmation reaches it.
        const QDateTime confirmed(day, QTime(9, 0));
        QVERIFY(ScheduleStore::renew(RoomOne, day, confirmed));
        QCOMPARE(ScheduleStore::load(RoomOne, day).fetchedAt, confirmed);
    }

    QVERIFY(ScheduleStore::keep(day, kept(RoomTwelve, "<schedule>new</schedule>")));
    QVERIFY(entries().filter(QStringLiteral("room")).isEmpty());
    QCOMPARE(ScheduleStore::load(RoomOne, day).isEmpty(), !taken);
}

void TstScheduleStore::refusedWithoutReading_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("isFifo");

    QTest::newRow("document is a link to /dev/zero") << ".xml" << false;
    QTest::newRow("document is a FIFO") << ".xml" << true;
    QTest::newRow("description is a link to /dev/zero") << ".json" << false;
    QTest::newRow("description is a FIFO") << ".json" << true;
}

// Whatever stands in the copy's place is refused at once and removed: a link to an endless
// device never fills the memory, and a FIFO without a writer never holds up the thread.
void TstScheduleStore::refusedWithoutReading()
{
    QFETCH(QString, suffix);
    QFETCH(bool, isFifo);
    const QDate day(2027, 3, 29);
    QVERIFY(ScheduleStore::keep(day, kept(RoomOne, "<schedule/>")));
    const QString path = pathOf(suffix);
    QVERIFY(QFile::remove(path));
    if (isFifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        fifo = path;
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    }

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Kept schedule .* refused and deleted: "
                                                          ".*cannot be read: "));
    const qint64 peakBefore = ProcessMemory::peakKiB();
    QVERIFY(peakBefore > 0);
    loaded = kept(RoomOne, "not loaded");
    loader.reset(QThread::create([this, day] { loaded = ScheduleStore::load(RoomOne, day); }));
    loader->start();
    QTRY_VERIFY(loader->isFinished());
    QVERIFY(loaded.isEmpty());
    QCOMPARE(entries(), QStringList());
    QVERIFY2(ProcessMemory::peakKiB() - peakBefore < 16 * 1024,
             qPrintable(QString::number(ProcessMemory::peakKiB() - peakBefore)));
}

QTEST_GUILESS_MAIN(TstScheduleStore)
#include "tst_schedulestore.moc"
