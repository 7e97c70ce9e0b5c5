import QtQuick 2.15
import common 1.0

// One entry of the lecture room's event list.
EventBlock {
    id: summary

    width: ListView.view ? ListView.view.width : 0
    // The lines keep 13 pixels above and below them, 3 of them outside the background.
    height: lines.height + 26
    contentVerticalMargin: 10
    timeText: event ? event.startEndTimeStr : ""
    titleStyle: Style.eoTitle
    speakersStyle: Style.eoSpeakers
    timeStyle: Style.eoTime
    audiencesStyle: Style.eoAudiences
    catalogueContext: "EventSummary"
}
