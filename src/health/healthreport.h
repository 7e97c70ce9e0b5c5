#pragma once

#include "health/healthsnapshot.h"
#include "health/healthverdict.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

// The figures in words for a person: over ssh (`halvora --status`) and on the service panel,
// which show the same lines. English, like the log: it is read by operators and technicians.
class HealthReport
{
public:
    struct Row
    {
        QString label;
        QString value;
        bool ok;
    };

    static QList<Row> rows(const HealthSnapshot &s, const HealthVerdict::Problems &problems,
                           const QDateTime &now);
    static QString text(const HealthSnapshot &s, const HealthVerdict::Problems &problems,
                        const QDateTime &now);
    // The rows as a list of maps with "label", "value" and "ok", for the service panel.
    static QVariantList rowsForView(const HealthSnapshot &s,
                                    const HealthVerdict::Problems &problems, const QDateTime &now);

    // A moment as local time with its offset, followed by how long ago or ahead it is.
    static QString moment(const QDateTime &t, const QDateTime &now);
};
