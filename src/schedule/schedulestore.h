#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QUrl>

// The last good schedule of each room, kept on disk so that a terminal that restarts without
// network still shows its day. Per room there is one day: the document as the server sent it
// and a small description beside it (address, validators, when the server last delivered or
// confirmed it), both written through DurableFile. Keeping a new day removes the room's
// other days. A kept document is never larger than the download cap.
//
// Stateless and safe to call from any thread: every call works on the files alone, and the
// writes replace files whole.
class ScheduleStore
{
public:
    struct Kept
    {
        QUrl url;
        QByteArray etag;
        QByteArray lastModified;
        QDateTime fetchedAt;
        QByteArray document;

        bool isEmpty() const { return document.isEmpty(); }
    };

    static QString directory();

    // Replaces the room's kept schedule with this day's; false (and logged) if it could not.
    static bool keep(qlonglong room, const QDate &day, const Kept &kept);
    // The server has confirmed the kept document at this time.
    static bool renew(qlonglong room, const QDate &day, const QDateTime &fetchedAt);
    // The kept schedule of the room and day, or an empty one. Files that cannot be what was
    // kept (a description that does not parse, a document of another size, one beyond the cap)
    // are deleted.
    static Kept load(qlonglong room, const QDate &day);
    static void discard(qlonglong room, const QDate &day);

private:
    static QString basePath(qlonglong room, const QDate &day);
    // Fills all but the document; the document's size, or -1 for a description that cannot be
    // one.
    static qint64 readDescription(const QString &base, Kept *kept);
    static bool writeDescription(const QString &path, const Kept &kept, qint64 size);
    static void removeOtherDays(qlonglong room, const QDate &day);
};
