#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QTimer;
class QXmlStreamReader;

// The display names of transponder holders as the services reported them, so that the first
// notification of a scan can greet the person before any service has answered. Kept in an XML
// file that is replaced atomically (a crash leaves the old or the new file, never a cut one),
// written hourly and at destruction, each time only if something changed.
//
// Thread safety: lives in the attendance worker thread, a child of the worker, and is used only
// there (by the worker, its attendance requests and presence flows).
class AttendanceNameCache : public QObject
{
    Q_OBJECT

public:
    // An entry takes some fifty bytes and the name; the transponders of an institution fill a
    // few MiB at most. A larger file is not read, and the cache starts empty.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    explicit AttendanceNameCache(QObject *parent = nullptr);
    ~AttendanceNameCache() override;

    QString name(quint64 id) const;
    // Stores the name, or removes the entry when the name has fewer than 3 characters.
    void setName(quint64 id, const QString &name);

    bool isDirty() const { return dirty; }
    int size() const { return names.size(); }

private slots:
    void save();

private:
    void load();
    void readEntries(QXmlStreamReader &reader);
    QByteArray document() const;

    QHash<quint64, QString> names;
    bool dirty = false;
    QTimer *saveTimer;
};
