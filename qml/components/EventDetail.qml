import QtQuick 2.15
import "../common"
import "../elements"

Item {
    id: detail

    property var event
    property bool showDate: true
    property alias bgColor: background.color
    property alias bgOpacity: background.opacity
    property int contentMargin: 5
    // Whether a tap on the scrollable description is reported; a swipe there always scrolls.
    property bool tappable: false

    signal tapped()

    enabled: !!event
    visible: !!event

    Rectangle {
        id: background

        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        color: "transparent"
        opacity: 0.5
    }

    Item {
        id: content

        anchors.fill: background
        anchors.margins: detail.contentMargin

        CenteredText {
            id: title

            anchors.top: parent.top
            xstyle: Style.edTitle
            text: detail.event ? detail.event.title : ""
        }

        CenteredText {
            id: speakers

            anchors.top: title.bottom
            xstyle: Style.edSpeakers
            text: detail.event ? detail.event.speakers : ""
        }

        CenteredText {
            id: time

            anchors.top: speakers.bottom
            anchors.topMargin: 10
            xstyle: Style.edTime
            text: {
                if (!detail.event)
                    return "";
                if (detail.showDate)
                    return detail.event.startDateStr + ", " + detail.event.startEndTimeStr;
                return detail.event.startEndTimeStr;
            }
        }

        AudienceList {
            id: audiences

            catalogueContext: "EventDetail"
            anchors.top: time.bottom
            xstyle: Style.edAudiences
            event: detail.event
        }

        // The implicit width of a wrapping text follows the width it was last laid out with,
        // so the natural width of the description is taken from an unwrapped twin.
        StyledText {
            id: naturalDescription

            visible: false
            xstyle: Style.edDescription
            text: description.text
        }

        Flickable {
            id: descriptionArea
            objectName: "descriptionArea"

            anchors.top: audiences.bottom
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

                width: Math.min(naturalDescription.implicitWidth, 0.7 * content.width)
                xstyle: Style.edDescription
                wrapMode: Text.Wrap
                text: detail.event ? detail.event.description : ""
            }
        }
    }
}
