import QtQuick 2.15
import common 1.0
import elements 1.0

// A heading over one event of the lecture room (the one on now, the next one), or over a text
// saying that there is none. The heading fades out while something is laid over the slot.
Item {
    id: slot

    property string heading
    property string emptyText
    property var event
    property bool showDate: true
    property bool covered: false

    StyledText {
        id: headingText

        anchors.top: parent.top
        anchors.left: detail.left
        anchors.right: detail.right
        anchors.margins: 10
        horizontalAlignment: Text.AlignHCenter
        xstyle: Style.edHeading
        text: slot.heading
        opacity: slot.covered ? 0 : 1

        Behavior on opacity {
            NumberAnimation { duration: 200 }
        }
    }

    EventDetail {
        id: detail

        anchors.top: headingText.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 5
        anchors.topMargin: 5 + headingText.height / 2
        showDate: slot.showDate
        event: slot.event
    }

    StyledText {
        anchors.fill: detail
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        xstyle: Style.edNoEvent
        text: slot.emptyText
        visible: !detail.visible
    }
}
