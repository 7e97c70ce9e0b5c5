/*
 * Keeps a room's schedule as two files with a common base name: the document, and a JSON
 * description that records the document's size. keep() writes both and then clears the room's
 * other days, renew() rewrites the description alone, and load() returns a document only if its
 * length equals the recorded size, deleting the pair otherwise. That size is what ties the two
 * files together.
 */
#include "schedule/schedulestore.h"

#include "base/durablefile.h"
#include "schedule/eventdata.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

const QString DocumentSuffix = QStringLiteral(".xml");
const QString DescriptionSuffix = QStringLiteral(".json");
// A description is a few hundred bytes; anything much larger is not one.
const qint64 MaxDescriptionSize = 64 * 1024;

// The size is checked before reading, so a file over the cap is not loaded into memory. A file
// that cannot be opened also gives an empty result; tooLarge tells the two apart.
QByteArray readBounded(const QString &path, qint64 cap, bool *tooLarge)
{
    QFile file(path);
    *tooLarge = false;
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    if (file.size() > cap) {
        *tooLarge = true;
        return QByteArray();
    }
    return file.readAll();
}

} // namespace

QString ScheduleStore::directory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/schedule");
}

QString ScheduleStore::basePath(qlonglong room, const QDate &day)
{
    return directory() + QStringLiteral("/room%1-%2").arg(room).arg(day.toString(Qt::ISODate));
}

bool ScheduleStore::keep(qlonglong room, const QDate &day, const Kept &kept)
{
    // load() refuses documents beyond the same cap, so writing one would be useless.
    if (kept.document.size() > EventData::MaxDocumentSize || !QDir().mkpath(directory()))
        return false;
    const QString base = basePath(room, day);
    QString error;
    // The document first: a description never names a document that is not there yet.
    if (!DurableFile::write(base + DocumentSuffix, kept.document, &error) ||
        !writeDescription(base + DescriptionSuffix, kept, kept.document.size())) {
        qWarning().noquote() << "Cannot keep the schedule:" << error;
        return false;
    }
    // Reached only when both writes succeeded, so a failed attempt leaves the other days on disk.
    removeOtherDays(room, day);
    return true;
}

bool ScheduleStore::renew(qlonglong room, const QDate &day, const QDateTime &fetchedAt)
{
    const QString base = basePath(room, day);
    Kept kept;
    const qint64 size = readDescription(base, &kept);
    // The document is compared by size alone, without reading it. A missing file has size 0, which
    // cannot match, as an accepted size is positive.
    if (size < 0 || QFileInfo(base + DocumentSuffix).size() != size)
        return false;
    kept.fetchedAt = fetchedAt;
    return writeDescription(base + DescriptionSuffix, kept, size);
}

qint64 ScheduleStore::readDescription(const QString &base, Kept *kept)
{
    bool tooLarge = false;
    const QJsonObject description =
        QJsonDocument::fromJson(
            readBounded(base + DescriptionSuffix, MaxDescriptionSize, &tooLarge))
            .object();
    // A missing or unparsable description gives an empty object: the texts come out empty and the
    // size -1, and the check at the end refuses them.
    kept->url = QUrl(description.value(QStringLiteral("url")).toString());
    kept->etag = description.value(QStringLiteral("etag")).toString().toLatin1();
    kept->lastModified = description.value(QStringLiteral("lastModified")).toString().toLatin1();
    kept->fetchedAt =
        QDateTime::fromString(description.value(QStringLiteral("fetchedAt")).toString(),
                              Qt::ISODateWithMs)
            .toLocalTime();
    const qint64 size = qint64(description.value(QStringLiteral("size")).toDouble(-1));
    if (tooLarge || !kept->url.isValid() || !kept->fetchedAt.isValid() || size <= 0 ||
        size > EventData::MaxDocumentSize)
        return -1;
    return size;
}

bool ScheduleStore::writeDescription(const QString &path, const Kept &kept, qint64 size)
{
    // The time is stored in UTC and turned into local time on reading, so a change of time zone
    // does not shift the moment.
    const QJsonObject description{
        {QStringLiteral("url"), kept.url.toString()},
        {QStringLiteral("etag"), QString::fromLatin1(kept.etag)},
        {QStringLiteral("lastModified"), QString::fromLatin1(kept.lastModified)},
        {QStringLiteral("fetchedAt"), kept.fetchedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("size"), double(size)}};
    QString error;
    if (DurableFile::write(path, QJsonDocument(description).toJson(QJsonDocument::Compact), &error))
        return true;
    qWarning().noquote() << "Cannot keep the schedule:" << error;
    return false;
}

ScheduleStore::Kept ScheduleStore::load(qlonglong room, const QDate &day)
{
    const QString base = basePath(room, day);
    // Nothing kept is an ordinary case and returns without the warning below.
    if (!QFileInfo::exists(base + DocumentSuffix) && !QFileInfo::exists(base + DescriptionSuffix))
        return Kept();
    Kept kept;
    const qint64 size = readDescription(base, &kept);
    bool tooLarge = false;
    if (size > 0)
        kept.document = readBounded(base + DocumentSuffix, EventData::MaxDocumentSize, &tooLarge);
    // A refused description leaves size at -1 and the document empty; 0 differs from -1, so it
    // takes the same path as a truncated document.
    if (kept.document.size() != size) {
        qWarning().noquote() << "Kept schedule" << base + DocumentSuffix
                             << "does not match its description; deleted";
        discard(room, day);
        return Kept();
    }
    return kept;
}

void ScheduleStore::discard(qlonglong room, const QDate &day)
{
    const QString base = basePath(room, day);
    QFile::remove(base + DocumentSuffix);
    QFile::remove(base + DescriptionSuffix);
}

void ScheduleStore::removeOtherDays(qlonglong room, const QDate &day)
{
    // The hyphen closes the number: clearing room 1 matches "room1-" but not "room12-".
    const QString prefix = QStringLiteral("room%1-").arg(room);
    const QString kept = QFileInfo(basePath(room, day)).fileName();
    QDir dir(directory());
    for (const QString &name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files)) {
        // Cutting the name at its last dot lets one comparison spare both files of the kept day.
        const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
        if (base != kept)
            dir.remove(name);
    }
}
