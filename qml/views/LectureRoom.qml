import QtQuick 2.15
import Halvora 1.0
import common 1.0
import elements 1.0
import components 1.0

Item {
    id: lectureRoom

    // While the pager is open it owns the whole page: the main page hides what it lays over it.
    readonly property bool coversPage: pager.state === "shown"
    readonly property var room: HVAPI.schedule ? HVAPI.schedule.kalendoLocation : null
    readonly property var events: room ? room.events : []
    // The schedule shown, for its age and its error.
    property HVEventData eventData: HVAPI.eventData

    StyledText {
        id: roomName
        objectName: "roomName"

        anchors.top: parent.top
        anchors.topMargin: 0.2 * height
        anchors.right: parent.right
        width: eventList.width
        horizontalAlignment: Text.AlignHCenter
        // A long name first gets smaller, then loses its end, but never reaches into the
        // left column.
        fontSizeMode: Text.HorizontalFit
        minimumPointSize: Math.max(1, Math.round(0.6 * font.pointSize))
        elide: Text.ElideRight
        xstyle: Style.eoLocationName
        text: lectureRoom.room ? lectureRoom.room.name : ""
        transform: Translate {
            x: HVAPI.pixelShift.x
            y: HVAPI.pixelShift.y
        }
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

        EventSlot {
            anchors.top: parent.top
            anchors.bottom: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            heading: qsTr("Now")
            emptyText: qsTr("Nothing is on right now.")
            showDate: false
            covered: pager.visible
            event: lectureRoom.room ? lectureRoom.room.currentEvent : null
        }

        EventSlot {
            anchors.top: parent.verticalCenter
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            heading: qsTr("Next")
            emptyText: qsTr("No upcoming events.")
            showDate: true
            covered: pager.visible
            event: lectureRoom.room ? lectureRoom.room.nextEvent : null
        }
    }

    // Beside the pager, a click only closes it: it must not reach the list or the blocks below.
    MouseArea {
        objectName: "pagerDismissArea"

        anchors.fill: parent
        enabled: pager.visible

        onClicked: pager.state = ""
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

            // The taps are taken by the list's own children, which the list (for horizontal
            // swipes) and a long description (for vertical ones) take over as soon as a press
            // turns into a swipe.
            delegate: Item {
                width: pager.width
                height: pager.height

                MouseArea {
                    anchors.fill: parent

                    onClicked: pager.state = ""
                }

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
                    tappable: true

                    onTapped: pager.state = ""
                }
            }
        }
    }

    // A schedule that the server has not delivered or confirmed for two refresh intervals says
    // since when it is what the view shows.
    StyledText {
        id: scheduleAge

        objectName: "scheduleAge"

        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 5
        visible: lectureRoom.eventData ? lectureRoom.eventData.outdated : false
        xstyle: Style.eoAudiences
        text: visible ? qsTr("As of %1").arg(Qt.formatTime(lectureRoom.eventData.fetchedAt, "hh:mm")) : ""
    }

    // Above the age of the schedule when both show.
    OfflineLine {
        backlog: HVAPI.spoolBacklog
        anchors.bottom: scheduleAge.visible ? scheduleAge.top : parent.bottom
    }

    Rectangle {
        id: errorBox

        anchors.centerIn: parent
        width: errorText.width + 20
        height: errorText.height + 20
        color: "red"
        visible: lectureRoom.eventData ? lectureRoom.eventData.error : false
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
            text: lectureRoom.eventData ? lectureRoom.eventData.errorMessage : ""
        }
    }
}
