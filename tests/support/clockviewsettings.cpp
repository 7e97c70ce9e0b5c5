/*
 * Clears the application's QSettings, writes a view number and a schedule URL template, and syncs
 * them to storage at once.
 */
#include "clockviewsettings.h"

#include <QSettings>

void storeClockViewSettings(const QUrl &scheduleServer)
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("defaultView"), 0);
    settings.setValue(QStringLiteral("eventDataUrlTemplate"),
                      QStringLiteral("'%1schedule/'yyyy-MM-dd").arg(scheduleServer.toString()));
    settings.sync();
}
