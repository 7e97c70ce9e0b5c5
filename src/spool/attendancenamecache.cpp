/*
 * Maps ids to names in memory and mirrors the map in an XML file. The constructor loads the file
 * and starts a repeating timer; the timer and the destructor both go through save(), which writes
 * only while dirty is set. Callers and readEntries() alike change the map through setName(), so
 * loaded entries pass the same checks as new ones. A failed load or save ends in a warning, and
 * the cache goes on with what it has in memory.
 */
#include "spool/attendancenamecache.h"

#include "base/boundedfile.h"
#include "base/config.h"
#include "base/durablefile.h"
#include "net/exception.h"

#include <QDebug>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <exception>

namespace {

const int SaveInterval = 3600000;
const int MinimumNameLength = 3;

} // namespace

AttendanceNameCache::AttendanceNameCache(QObject *parent) : QObject(parent)
{
    load();
    saveTimer = new QTimer(this);
    saveTimer->setTimerType(Qt::CoarseTimer);
    saveTimer->setInterval(SaveInterval);
    connect(saveTimer, &QTimer::timeout, this, &AttendanceNameCache::save);
    saveTimer->start();
}

AttendanceNameCache::~AttendanceNameCache()
{
    // Writes what changed since the last timer run. save() catches std::exception, so a failed
    // write does not leave the destructor.
    save();
}

QString AttendanceNameCache::name(quint64 id) const
{
    return names.value(id);
}

void AttendanceNameCache::setName(quint64 id, const QString &name)
{
    // An unknown id reads as an empty name, so clearing it changes nothing and leaves dirty alone.
    // Id 0 is also what toULongLong() gives for a missing or malformed id, so such an entry of the
    // file is dropped here.
    if (id == 0 || AttendanceNameCache::name(id) == name)
        return;
    if (name.size() >= MinimumNameLength)
        names.insert(id, name);
    else
        names.remove(id);
    dirty = true;
}

void AttendanceNameCache::load()
{
    try {
        const QString path = Config::instance()->attendanceNameCacheFile().absoluteFilePath();
        // A link, a FIFO or a file far too large at the name is refused like a missing file.
        const BoundedFile::Result file = BoundedFile::read(path, MaxFileSize);
        if (!file.ok())
            throw Exception(QStringLiteral("failed to open \"%1\": %2 %3")
                                .arg(path)
                                .arg(QFileDevice::OpenError)
                                .arg(file.error));
        QXmlStreamReader reader(file.content);
        if (reader.readNextStartElement() && reader.name() == QLatin1String("attendanceNameCache"))
            readEntries(reader);
        else
            reader.raiseError(QStringLiteral("Looks strange"));
        // readNextStartElement() returns false at a parse error just as at the end of the element,
        // so a file cut short shows only here, after the loop.
        if (reader.hasError())
            throw Exception(QStringLiteral("error reading XML: %1 %2")
                                .arg(reader.error())
                                .arg(reader.errorString()));
        // Reading went through setName(), which set dirty; without this line each start would
        // cause a needless write.
        dirty = false;
    } catch (const std::exception &e) {
        qWarning() << "Failed to load name cache:" << e.what();
    }
}

void AttendanceNameCache::readEntries(QXmlStreamReader &reader)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("entry")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const quint64 id = attributes.value(QLatin1String("id")).toULongLong(nullptr, 10);
            setName(id, attributes.value(QLatin1String("name")).toString());
        }
        // Moves to the end of the element, whatever its name. Without it the next
        // readNextStartElement() would meet the end of this entry, return false and end the loop
        // after one entry.
        reader.skipCurrentElement();
    }
}

QByteArray AttendanceNameCache::document() const
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("attendanceNameCache"));
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        writer.writeEmptyElement(QStringLiteral("entry"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(it.key()));
        writer.writeAttribute(QStringLiteral("name"), it.value());
    }
    writer.writeEndDocument();
    return bytes;
}

void AttendanceNameCache::save()
{
    if (!dirty)
        return;
    try {
        const QFileInfo info = Config::instance()->attendanceNameCacheFile();
        if (!QDir().mkpath(info.absolutePath()))
            throw Exception(
                QStringLiteral("failed to create directory \"%1\"").arg(info.absolutePath()));
        if (!DurableFile::write(info.absoluteFilePath(), document()))
            throw Exception(
                QStringLiteral("failed to create file \"%1\"").arg(info.absoluteFilePath()));
        // Reached only after a successful write; after a failure dirty stays set, so the next
        // timer run tries again.
        dirty = false;
    } catch (const std::exception &e) {
        qWarning() << "Failed to save name cache:" << e.what();
    }
}
