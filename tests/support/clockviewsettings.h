#pragma once

#include <QUrl>

// Replaces the test's settings with those of a terminal on its clock view whose schedule
// downloads go to the given local server, never to the real service.
void storeClockViewSettings(const QUrl &scheduleServer);
