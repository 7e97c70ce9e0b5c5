#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>

class EventData;
class EventEAudience;
class EventLocation;

// One event of a schedule snapshot. Its location and the audiences attached to it are resolved
// once the document has been read. Made in the thread that reads the document, used in the
// main thread only once the snapshot has taken it over (see EventData).
class Event : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong id READ id CONSTANT)
    Q_PROPERTY(QDateTime start READ start CONSTANT)
    Q_PROPERTY(QDateTime end READ end CONSTANT)
    Q_PROPERTY(QString startDateStr READ startDateStr CONSTANT)
    Q_PROPERTY(QString startEndTimeStr READ startEndTimeStr CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString shortTitle READ shortTitle CONSTANT)
    Q_PROPERTY(QString subTitle READ subTitle CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString speakers READ speakers CONSTANT)
    Q_PROPERTY(EventLocation *location READ location NOTIFY locationChanged)
    Q_PROPERTY(QQmlListProperty<EventEAudience> audiences READ audiences NOTIFY audiencesChanged)
    Q_PROPERTY(QString mAudiencesStr READ mAudiencesStr NOTIFY audiencesChanged)
    Q_PROPERTY(QString oAudiencesStr READ oAudiencesStr NOTIFY audiencesChanged)

public:
    Event(qlonglong id, const QDateTime &start, const QDateTime &end, const QString &title,
          const QString &shortTitle, const QString &subTitle, const QString &description,
          const QStringList &speakers, qlonglong locationId,
          const QList<EventEAudience *> &audiences, QObject *parent);

    qlonglong id() const { return _id; }
    QDateTime start() const { return _start; }
    QDateTime end() const { return _end; }
    QString startDateStr() const;
    QString startEndTimeStr() const;
    QString title() const { return _title; }
    QString shortTitle() const { return _shortTitle; }
    QString subTitle() const { return _subTitle; }
    QString description() const { return _description; }
    QString speakers() const;
    QStringList speakerList() const { return _speakers; }
    qlonglong locationId() const { return _locationId; }
    EventLocation *location() const { return _location; }
    QQmlListProperty<EventEAudience> audiences();
    const QList<EventEAudience *> &audienceList() const { return _audiences; }
    QString mAudiencesStr() const;
    QString oAudiencesStr() const;

    // The order of a location's event list.
    static bool lessThan(const Event *a, const Event *b);

signals:
    void locationChanged();
    void audiencesChanged();

private:
    friend class EventData;
    // Returns the ids of the attached audiences that match no audience of the snapshot.
    QList<qlonglong> updateRefs(EventData &data);

    QString audiencesStr(bool mandatory) const;

    qlonglong _id;
    QDateTime _start;
    QDateTime _end;
    QString _title;
    QString _shortTitle;
    QString _subTitle;
    QString _description;
    QStringList _speakers;
    qlonglong _locationId;
    EventLocation *_location = nullptr;
    QList<EventEAudience *> _audiences;
};
