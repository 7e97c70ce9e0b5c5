import QtQuick 2.15
import "../common"
import "../elements"
import "../components"

Item {
    id: lectureRoom

    readonly property var room: root.config ? root.config.kalendoLocation : null
    readonly property var events: room ? room.events : []

    StyledText {
        id: roomName

        anchors.top: parent.top
        anchors.topMargin: 0.2 * height
        anchors.right: parent.right
        width: eventList.width
        horizontalAlignment: Text.AlignHCenter
        xstyle: Style.eoLocationName
        text: lectureRoom.room ? lectureRoom.room.name : ""
    }

    ListView {
        id: eventList

        anchors.top: roomName.bottom
        anchors.topMargin: 0.1 * roomName.height
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 0.33 * lectureRoom.width
        clip: true
        model: lectureRoom.events

        delegate: EventSummary {
            event: modelData
            bgColor: index % 2 === 0 ? Style.list.cEven : Style.list.cOdd

            MouseArea {
                anchors.fill: parent

                onClicked: {
                    pager.showIdx(index);
                    mouse.accepted = true;
                }
            }
        }

        section.property: "startDateStr"
        section.delegate: Item {
            width: eventList.width
            height: sectionText.height + 10

            StyledText {
                id: sectionText

                anchors.bottom: parent.bottom
                xstyle: Style.eoSection
                text: section
            }

            VScrollbar {
                visibleAreaY: eventList.visibleArea.yPosition
                visibleAreaRatio: eventList.visibleArea.heightRatio
                moving: eventList.moving
            }
        }
    }

    Item {
        id: leftColumn

        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: eventList.left

        StyledText {
            id: nowHeading

            anchors.top: parent.top
            anchors.left: currentBlock.left
            anchors.right: currentBlock.right
            anchors.margins: 10
            horizontalAlignment: Text.AlignHCenter
            xstyle: Style.edHeading
            text: qsTr("Now")
            opacity: pager.visible ? 0 : 1

            Behavior on opacity {
                NumberAnimation { duration: 200 }
            }
        }

        EventDetail {
            id: currentBlock

            anchors.top: nowHeading.bottom
            anchors.bottom: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 5
            anchors.topMargin: 5 + nowHeading.height / 2
            showDate: false
            event: lectureRoom.room ? lectureRoom.room.currentEvent : null
        }

        StyledText {
            anchors.fill: currentBlock
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            xstyle: Style.edNoEvent
            text: qsTr("Nothing is on right now.")
            visible: !currentBlock.visible
        }

        StyledText {
            id: nextHeading

            anchors.top: parent.verticalCenter
            anchors.left: nextBlock.left
            anchors.right: nextBlock.right
            anchors.margins: 10
            horizontalAlignment: Text.AlignHCenter
            xstyle: Style.edHeading
            text: qsTr("Next")
            opacity: pager.visible ? 0 : 1

            Behavior on opacity {
                NumberAnimation { duration: 200 }
            }
        }

        EventDetail {
            id: nextBlock

            anchors.top: nextHeading.bottom
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 5
            anchors.topMargin: 5 + nextHeading.height / 2
            showDate: true
            event: lectureRoom.room ? lectureRoom.room.nextEvent : null
        }

        StyledText {
            anchors.fill: nextBlock
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            xstyle: Style.edNoEvent
            text: qsTr("No upcoming events.")
            visible: !nextBlock.visible
        }
    }

    Item {
        id: pager
        objectName: "pager"

        function showIdx(idx) {
            pagerList.positionViewAtIndex(idx, ListView.SnapPosition);
            state = "shown";
        }

        anchors.centerIn: parent
        width: lectureRoom.width
        height: 0.9 * lectureRoom.height
        clip: true
        opacity: 0
        visible: opacity > 0
        enabled: visible
        transform: Scale {
            id: pagerScale

            origin.x: pager.width / 2
            origin.y: pager.height / 2
            xScale: 0
            yScale: 0
        }

        states: State {
            name: "shown"

            PropertyChanges {
                target: pager
                opacity: 1
            }

            PropertyChanges {
                target: pagerScale
                xScale: 1
                yScale: 1
            }
        }

        transitions: Transition {
            NumberAnimation {
                target: pagerScale
                properties: "xScale,yScale"
                duration: 150
            }

            NumberAnimation {
                target: pager
                property: "opacity"
                duration: 200
            }
        }

        ListView {
            id: pagerList
            objectName: "pagerList"

            anchors.fill: parent
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            boundsBehavior: Flickable.StopAtBounds
            model: lectureRoom.events

            delegate: Item {
                width: pager.width
                height: pager.height

                EventDetail {
                    id: pagerDetail

                    anchors.fill: parent
                    anchors.leftMargin: 0.05 * pager.width
                    anchors.rightMargin: 0.05 * pager.width
                    contentMargin: 0.05 * pagerDetail.height
                    showDate: true
                    bgColor: Style.cEdBg
                    bgOpacity: 0.985
                    event: modelData
                }
            }

            // A child of the list rather than of its content, so that the list still takes
            // over a press that turns into a swipe.
            MouseArea {
                parent: pagerList
                anchors.fill: parent
                anchors.margins: -0.5 * root.width
                z: 1

                onClicked: {
                    pager.state = "";
                    mouse.accepted = true;
                }
            }
        }
    }

    Rectangle {
        id: errorBox

        anchors.centerIn: parent
        width: errorText.width + 20
        height: errorText.height + 20
        color: "red"
        visible: root.eventData ? root.eventData.error : false
        enabled: visible

        // The natural width comes from an unwrapped twin, see EventDetail.
        StyledText {
            id: naturalErrorText

            visible: false
            xstyle: Style.errorText
            text: errorText.text
        }

        StyledText {
            id: errorText

            anchors.centerIn: parent
            width: Math.min(naturalErrorText.implicitWidth, 0.6 * lectureRoom.width)
            xstyle: Style.errorText
            wrapMode: Text.Wrap
            text: root.eventData ? root.eventData.errorMessage : ""
        }
    }
}
