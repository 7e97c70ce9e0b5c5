import QtQuick 2.15
import "../common"
import "../elements"

Item {
    id: summary

    property var event
    property alias bgColor: background.color

    width: ListView.view ? ListView.view.width : 0
    height: content.height + 26

    Rectangle {
        id: background

        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: 3
    }

    Item {
        id: content

        anchors.centerIn: parent
        width: summary.width - 10
        height: audiences.y + audiences.height

        CenteredText {
            id: title

            anchors.top: parent.top
            xstyle: Style.eoTitle
            text: summary.event ? summary.event.title : ""
        }

        CenteredText {
            id: speakers

            anchors.top: title.bottom
            xstyle: Style.eoSpeakers
            text: summary.event ? summary.event.speakers : ""
        }

        CenteredText {
            id: time

            anchors.top: speakers.bottom
            anchors.topMargin: 10
            xstyle: Style.eoTime
            text: summary.event ? summary.event.startEndTimeStr : ""
        }

        AudienceList {
            id: audiences

            catalogueContext: "EventSummary"
            anchors.top: time.bottom
            xstyle: Style.eoAudiences
            event: summary.event
        }
    }
}
