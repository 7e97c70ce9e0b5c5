import QtQuick 2.15
import common 1.0
import elements 1.0

// An event in full, with its description scrolling below the lines.
EventBlock {
    id: detail

    property bool showDate: true
    // Whether a tap on the scrollable description is reported; a swipe there always scrolls.
    property bool tappable: false

    signal tapped()

    enabled: !!event
    visible: !!event
    bgColor: "transparent"
    bgOpacity: 0.5
    timeText: {
        if (!event)
            return "";
        if (showDate)
            return event.startDateStr + ", " + event.startEndTimeStr;
        return event.startEndTimeStr;
    }
    titleStyle: Style.edTitle
    speakersStyle: Style.edSpeakers
    timeStyle: Style.edTime
    audiencesStyle: Style.edAudiences
    catalogueContext: "EventDetail"

    // Below the lines, inside the margins.
    extraContent: [
        // The implicit width of a wrapping text follows the width it was last laid out with,
        // so the natural width of the description is taken from an unwrapped twin.
        StyledText {
            id: naturalDescription

            visible: false
            xstyle: Style.edDescription
            text: description.text
        },

        Flickable {
            id: descriptionArea
            objectName: "descriptionArea"

            anchors.top: detail.lines.bottom
            anchors.topMargin: 20
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: description.width
            clip: true
            contentWidth: width
            contentHeight: description.height
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds

            // Inside the scrolled content, so that the area takes over a press that becomes a
            // vertical swipe, and anything around it one that becomes a horizontal one.
            MouseArea {
                width: descriptionArea.width
                height: Math.max(descriptionArea.height, description.height)
                enabled: detail.tappable

                onClicked: detail.tapped()
            }

            StyledText {
                id: description

                width: Math.min(naturalDescription.implicitWidth, 0.7 * detail.lines.width)
                xstyle: Style.edDescription
                wrapMode: Text.Wrap
                text: detail.event ? detail.event.description : ""
            }
        }
    ]
}
