#pragma once

#include <QObject>

class EventAudience;

// An audience as attached to one event: mandatory or optional for it. The audience itself is
// resolved by the owning event once the snapshot has been read. Main thread only.
class EventEAudience : public QObject
{
    Q_OBJECT

public:
    EventEAudience(qlonglong id, bool mandatory, QObject *parent);

    qlonglong id() const { return _id; }
    bool mandatory() const { return _mandatory; }
    EventAudience *audience() const { return _audience; }
    void setAudience(EventAudience *audience) { _audience = audience; }

private:
    qlonglong _id;
    bool _mandatory;
    EventAudience *_audience = nullptr;
};
