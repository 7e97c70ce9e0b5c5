#pragma once

#include <QObject>
#include <QString>

// One group of people of a schedule snapshot. Main thread only.
class EventAudience : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong id READ id CONSTANT)
    Q_PROPERTY(int displayOrder READ displayOrder CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    EventAudience(qlonglong id, int displayOrder, const QString &name, QObject *parent);

    qlonglong id() const { return _id; }
    int displayOrder() const { return _displayOrder; }
    QString name() const { return _name; }

    // The order of the snapshot's audience list.
    static bool lessThan(const EventAudience *a, const EventAudience *b);

private:
    qlonglong _id;
    int _displayOrder;
    QString _name;
};
