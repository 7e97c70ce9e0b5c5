#include "schedule/event.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"
#include "schedule/schedulereader.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Every input logs a few lines; printing them would slow the run down to a crawl.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Reads everything a view would read, so that the derived values are exercised too.
void touchSnapshot(EventData *data)
{
    for (EventLocation *location : data->locationList()) {
        location->currentEvent();
        location->nextEvent();
    }
    for (Event *event : data->eventList()) {
        event->startDateStr();
        event->startEndTimeStr();
        event->speakers();
        event->mAudiencesStr();
        event->oAudiencesStr();
    }
    data->errorMessage();
}

// A snapshot of document, read by the schedule reader and adopted as a download's would be.
EventData *readSnapshot(const QByteArray &document)
{
    auto *data = new EventData;
    data->adopt(ScheduleReader::read(document));
    return data;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(dropMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray document =
        QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    EventData *data = readSnapshot(document);
    touchSnapshot(data);
    delete data;
    return 0;
}
