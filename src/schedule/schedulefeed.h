#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class EventData;
class EventLocation;

// The one owner of the schedule on screen: the current snapshot and the one still downloading,
// the refresh that makes a new snapshot (one download in flight: a refresh ends the one still
// running, so that no older schedule can arrive after a newer one and hanging downloads cannot
// pile up), the server's 304 that confirms the current one, the copy kept on disk (read when
// the day's first download fails, kept after every good read, renewed by a 304, discarded when
// it cannot be read), the health reports of each download, and the terminal's room in the
// current snapshot.
//
// The first snapshot is current from its start, still empty, and stays current even when its
// download fails (the views show its error); a later one replaces the current one only when it
// was read without error.
//
// Thread safety: the feed lives in the main thread and is used there only; the snapshots it
// owns are read in the pool (see EventData) and reach it through queued signals.
class ScheduleFeed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(EventLocation *kalendoLocation READ kalendoLocation NOTIFY locationChanged)

public:
    explicit ScheduleFeed(QObject *parent = nullptr);

    // The snapshot on screen; null until the first refresh.
    EventData *eventData() const { return _current; }
    // The room of the setting kalendoLocationId in the snapshot on screen, or null.
    EventLocation *kalendoLocation() const;
    // True while a schedule download from url is still running.
    bool downloading(const QUrl &url) const;

public slots:
    void refresh();

signals:
    void eventDataChanged(EventData *v);
    void locationChanged(EventLocation *v);

private slots:
    void newEventDataFinishedReading(EventData *d);
    void followConfiguration();
    void announceRoom(int id);

private:
    void track(EventData *data);
    void reportHealth(const EventData *d);
    void readKeptSchedule(const EventData *failed);
    void confirm(const QDateTime &at);
    EventLocation *roomOf(int id) const;

    EventData *_current = nullptr;
    // The one snapshot still downloading or being read; it may also be the current one, when
    // it is the first.
    QPointer<EventData> _pending;
    // The room id of the last announcement; none before the first.
    std::optional<int> _announcedRoomId;
};
