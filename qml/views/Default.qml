import QtQuick 2.15
import Halvora 1.0
import common 1.0
import components 1.0
import elements 1.0

Item {
    id: view

    property string locationName: HVAPI.config.locationName

    Item {
        id: frame

        objectName: "clockFrame"

        anchors.centerIn: parent
        transform: Translate {
            x: HVAPI.pixelShift.x
            y: HVAPI.pixelShift.y
        }
        width: 0.75 * view.width
        height: 0.66 * view.height

        Image {
            id: logo

            anchors.top: parent.top
            anchors.right: parent.right
            width: 0.66 * frame.height
            height: width
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
            source: "qrc:/logos/kv-green.svg"
        }

        StyledText {
            objectName: "roomName"

            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: frame.width
            horizontalAlignment: Text.AlignRight
            // A long name first gets smaller, then loses its end, but stays inside the frame.
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: Math.max(1, Math.round(0.5 * font.pointSize))
            elide: Text.ElideRight
            color: "white"
            text: view.locationName
            xstyle: Style.dvLocationName
        }

        Column {
            anchors.left: parent.left
            anchors.verticalCenter: logo.verticalCenter
            spacing: 16

            StyledText {
                id: time

                objectName: "time"
                xstyle: Style.dvTime
            }

            StyledText {
                id: date

                objectName: "date"
                anchors.horizontalCenter: time.horizontalCenter
                xstyle: Style.dvDate
            }
        }
    }

    OfflineLine {
        backlog: HVAPI.spoolBacklog
    }

    Timer {
        interval: 500
        repeat: true
        running: !HVAPI.night
        triggeredOnStart: true

        onTriggered: {
            var now = new Date();
            var locale = Qt.locale();
            time.text = now.toLocaleTimeString(locale, "H:mm");
            //: The date under the clock, as a date format of Qt (day and month names follow the language).
            date.text = now.toLocaleDateString(locale, qsTr("dddd, d MMMM yyyy"));
        }
    }
}
