/*
 * Creates the shared object on the first call, from whichever thread, and moves it to the
 * application's thread.
 */
#include "scan/scanevents.h"

#include <QCoreApplication>
#include <QThread>

ScanEvents *ScanEvents::instance()
{
    static ScanEvents *const events = [] {
        auto *created = new ScanEvents;
        // The application object must exist by the first call.
        created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return events;
}
