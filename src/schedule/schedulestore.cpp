#include "schedule/schedulestore.h"

#include "base/boundedfile.h"
#include "base/durablefile.h"
#include "schedule/scheduledownload.h"

#include <QCryptographicHash>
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
// Earlier versions named each copy after its room: "room3-2027-03-29".
const QString EarlierPrefix = QStringLiteral("room");
// A description is a few hundred bytes; anything much larger is not one.
const qint64 MaxDescriptionSize = 64 * 1024;

// The address a copy belongs to: user information is a credential, not part of where the
// schedule comes from, and never reaches a file.
QUrl addressOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo);
}

QString dayText(const QDate &day)
{
    return day.toString(Qt::ISODate);
}

// An entry of the directory, whatever it is; a link that leads nowhere is one too.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString ScheduleStore::directory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/schedule");
}

QString ScheduleStore::basePath(const QUrl &url, const QDate &day)
{
    const QByteArray hash =
        QCryptographicHash::hash(addressOf(url).toEncoded(), QCryptographicHash::Sha256);
    return directory() + QLatin1Char('/') + QString::fromLatin1(hash.toHex().left(32)) +
           QLatin1Char('-') + dayText(day);
}

bool ScheduleStore::keep(const QDate &day, const Kept &kept)
{
    if (kept.document.size() > ScheduleDownload::MaxDocumentSize || !QDir().mkpath(directory()))
        return false;
    const QString base = basePath(kept.url, day);
    QString error;
    // The document first: a description never names a document that is not there yet.
    if (!DurableFile::write(base + DocumentSuffix, kept.document, &error) ||
        !writeDescription(base + DescriptionSuffix, kept, kept.document.size())) {
        qWarning().noquote() << "Cannot keep the schedule:" << error;
        return false;
    }
    removeOtherDays(day);
    return true;
}

bool ScheduleStore::renew(const QUrl &url, const QDate &day, const QDateTime &fetchedAt)
{
    const QString base = basePath(url, day);
    Kept kept;
    QString refusal;
    const qint64 size = readDescription(base, url, &kept, &refusal);
    const QFileInfo document(base + DocumentSuffix);
    if (size < 0 || document.isSymLink() || !document.isFile() || document.size() != size)
        return false;
    kept.url = url;
    kept.fetchedAt = fetchedAt;
    return writeDescription(base + DescriptionSuffix, kept, size);
}

qint64 ScheduleStore::readDescription(const QString &base, const QUrl &url, Kept *kept,
                                      QString *refusal)
{
    const BoundedFile::Result file =
        BoundedFile::read(base + DescriptionSuffix, MaxDescriptionSize);
    if (!file.ok()) {
        *refusal = QStringLiteral("the description cannot be read: ") + file.error;
        return -1;
    }
    const QJsonObject description = QJsonDocument::fromJson(file.content).object();
    // Earlier versions wrote the address with its user information; it is compared without.
    const QUrl address(description.value(QStringLiteral("url")).toString());
    kept->etag = description.value(QStringLiteral("etag")).toString().toLatin1();
    kept->lastModified = description.value(QStringLiteral("lastModified")).toString().toLatin1();
    kept->fetchedAt =
        QDateTime::fromString(description.value(QStringLiteral("fetchedAt")).toString(),
                              Qt::ISODateWithMs)
            .toLocalTime();
    const qint64 size = qint64(description.value(QStringLiteral("size")).toDouble(-1));
    if (!address.isValid() || addressOf(address) != addressOf(url)) {
        *refusal = QStringLiteral("the description names another address");
        return -1;
    }
    if (!kept->fetchedAt.isValid() || size <= 0 || size > ScheduleDownload::MaxDocumentSize) {
        *refusal = QStringLiteral("the description does not parse");
        return -1;
    }
    return size;
}

bool ScheduleStore::writeDescription(const QString &path, const Kept &kept, qint64 size)
{
    const QJsonObject description{
        {QStringLiteral("url"), addressOf(kept.url).toString(QUrl::FullyEncoded)},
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

ScheduleStore::Kept ScheduleStore::load(const QUrl &url, const QDate &day)
{
    const QString base = basePath(url, day);
    if (!present(base + DocumentSuffix) && !present(base + DescriptionSuffix) &&
        !adoptEarlierCopy(url, day))
        return Kept();
    Kept kept;
    QString refusal;
    const qint64 size = readDescription(base, url, &kept, &refusal);
    if (size > 0) {
        const BoundedFile::Result document =
            BoundedFile::read(base + DocumentSuffix, ScheduleDownload::MaxDocumentSize);
        if (!document.ok())
            refusal = QStringLiteral("the document cannot be read: ") + document.error;
        else if (document.content.size() != size)
            refusal = QStringLiteral("the document does not match its description");
        else
            kept.document = document.content;
    }
    if (kept.document.isEmpty()) {
        qWarning().noquote() << "Kept schedule" << base << "refused and deleted:" << refusal;
        discard(url, day);
        return Kept();
    }
    kept.url = url;
    return kept;
}

void ScheduleStore::discard(const QUrl &url, const QDate &day)
{
    const QString base = basePath(url, day);
    QFile::remove(base + DocumentSuffix);
    QFile::remove(base + DescriptionSuffix);
}

// An upgraded terminal that cannot reach the server at its first start still has the day an
// earlier version kept for its room; it is renamed for its address, its description written
// anew without user information.
bool ScheduleStore::adoptEarlierCopy(const QUrl &url, const QDate &day)
{
    const QDir dir(directory());
    const QStringList descriptions = dir.entryList(
        {EarlierPrefix + QStringLiteral("*-") + dayText(day) + DescriptionSuffix}, QDir::Files);
    for (const QString &name : descriptions) {
        const QString earlier = dir.filePath(name.chopped(DescriptionSuffix.size()));
        Kept kept;
        QString refusal;
        const qint64 size = readDescription(earlier, url, &kept, &refusal);
        const QString base = basePath(url, day);
        // The document first: a description never names a document that is not there yet.
        if (size < 0 || !QFile::rename(earlier + DocumentSuffix, base + DocumentSuffix))
            continue;
        kept.url = url;
        writeDescription(base + DescriptionSuffix, kept, size);
        QFile::remove(earlier + DescriptionSuffix);
        qDebug().noquote() << "Kept schedule" << earlier << "of an earlier version is now" << base;
        return true;
    }
    return false;
}

// Copies of the earlier versions go too: they are of no use once a day has been kept anew.
void ScheduleStore::removeOtherDays(const QDate &day)
{
    const QString ofDay = QLatin1Char('-') + dayText(day);
    QDir dir(directory());
    const QStringList names =
        dir.entryList({QLatin1Char('*') + DocumentSuffix, QLatin1Char('*') + DescriptionSuffix},
                      QDir::Files | QDir::System);
    for (const QString &name : names) {
        const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
        if (base.startsWith(EarlierPrefix) || !base.endsWith(ofDay))
            dir.remove(name);
    }
}
