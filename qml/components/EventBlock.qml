import QtQuick 2.15
import elements 1.0

// An event on its background: title, speakers, time and audiences stacked from the top, each
// line taking no space when it has no text. The list entry and the detail block differ only in
// their styles, their time line and what they put below the lines.
Item {
    id: block

    property var event
    property string timeText
    property var titleStyle
    property var speakersStyle
    property var timeStyle
    property var audiencesStyle
    // The catalogue context of the audience lines, that of the view showing the block.
    property string catalogueContext
    property alias bgColor: background.color
    property alias bgOpacity: background.opacity
    property real contentMargin: 5
    property real contentVerticalMargin: contentMargin
    // The stacked lines, for what the block's user puts below them.
    readonly property alias lines: stack
    // Further content of the area inside the margins; children of the block itself cover it
    // whole.
    property alias extraContent: content.data

    Rectangle {
        id: background

        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: 3
    }

    Item {
        id: content

        anchors.fill: background
        anchors.margins: block.contentMargin
        anchors.topMargin: block.contentVerticalMargin
        anchors.bottomMargin: block.contentVerticalMargin

        Item {
            id: stack

            width: parent.width
            height: audiences.y + audiences.height

            CenteredText {
                id: title

                anchors.top: parent.top
                xstyle: block.titleStyle
                text: block.event ? block.event.title : ""
            }

            CenteredText {
                id: speakers

                anchors.top: title.bottom
                xstyle: block.speakersStyle
                text: block.event ? block.event.speakers : ""
            }

            CenteredText {
                id: time

                anchors.top: speakers.bottom
                anchors.topMargin: 10
                xstyle: block.timeStyle
                text: block.timeText
            }

            AudienceList {
                id: audiences

                catalogueContext: block.catalogueContext
                anchors.top: time.bottom
                xstyle: block.audiencesStyle
                event: block.event
            }
        }
    }
}
