#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QUrl>

// The last good schedule of each address and day, kept on disk so that a terminal that
// restarts without network still shows its day. The document holds every room, so the copy
// belongs to the address it came from, whatever room the terminal shows: a room named by the
// portal only after the first download, or moved during the day, finds the same copy. Per
// address and day there is one copy: the document as the server sent it and a small
// description beside it (address, validators, when the server last delivered or confirmed it),
// both written through DurableFile and read through BoundedFile. Keeping a day removes the
// copies of every other day. A kept document is never larger than the download cap.
//
// The files are named after a hash of the address without its user information, which never
// reaches a file, and the day. Copies written by earlier versions were named after the room;
// the one of the asked day and address is taken over under the new name when it is looked
// for, and keeping a day removes the rest.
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

    // Keeps the day's schedule of kept.url, replacing an earlier copy of the same address and
    // day; false (and logged) if it could not.
    static bool keep(const QDate &day, const Kept &kept);
    // The server has confirmed the kept document at this time.
    static bool renew(const QUrl &url, const QDate &day, const QDateTime &fetchedAt);
    // The kept schedule of the address and day, with url as its address, or an empty one.
    // Files that cannot be what was kept (a description that does not parse or names another
    // address, a document of another size or beyond the cap, anything but a regular file) are
    // deleted.
    static Kept load(const QUrl &url, const QDate &day);
    static void discard(const QUrl &url, const QDate &day);

private:
    static QString basePath(const QUrl &url, const QDate &day);
    // Fills all but the document and the address; the document's size, or -1 (and why in
    // *refusal) for a description that cannot be one of this address.
    static qint64 readDescription(const QString &base, const QUrl &url, Kept *kept,
                                  QString *refusal);
    static bool writeDescription(const QString &path, const Kept &kept, qint64 size);
    static bool adoptEarlierCopy(const QUrl &url, const QDate &day);
    static void removeOtherDays(const QDate &day);
};
