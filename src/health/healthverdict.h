#pragma once

#include "health/healthsnapshot.h"

#include <QDateTime>
#include <QStringList>

// Decides whether the figures describe a healthy terminal, and if not, says why in one short
// line per problem. Pure functions of the figures and the moment of judging.
class HealthVerdict
{
public:
    // A terminal that has just started is given this long before missing first results count.
    static constexpr qint64 StartupGraceSecs = 120;
    // Three polls of the remote configuration in a row.
    static constexpr qint64 ConfigurationStaleSecs = 900;
    // The queue sends spooled requests again every few minutes at the longest; a file this old
    // means the service keeps refusing or cannot be reached.
    static constexpr qint64 SpoolStaleSecs = 3600;
    // The document is refreshed at least every minute while the user interface runs.
    static constexpr qint64 DocumentStaleSecs = 180;

    // One problem of one part of the terminal: "process", "reader", "schedule", "token",
    // "configuration", "credentials" or "spool <name>".
    struct Problem
    {
        QString area;
        QString text;
    };
    using Problems = QList<Problem>;

    static Problems problems(const HealthSnapshot &s, const QDateTime &now);
    // Also judges the document as a sign of life: its age and whether its process still exists.
    static Problems problemsOfRunning(const HealthSnapshot &s, const QDateTime &now);

    static QStringList texts(const Problems &problems);
    static bool concerns(const Problems &problems, const QString &area);

    static QString duration(qint64 secs);
};
