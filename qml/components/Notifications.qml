import QtQuick 2.15
import QtQuick.Controls 2.15
import common 1.0

SideDrawer {
    id: drawer

    // The notifications to show, as the API object's model lists them.
    property alias model: list.model

    ScrollView {
        anchors.fill: parent
        anchors.margins: 6
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            id: list

            width: parent.width
            spacing: 6

            delegate: Notification {
                width: parent ? list.width : 0
                notification: model.data
                bgColor: index % 2 === 0 ? Style.list.cEven : Style.list.cOdd
                transformOrigin: Item.Top
            }

            add: Transition {
                NumberAnimation {
                    properties: "opacity,scale"
                    from: 0
                    to: 1
                    duration: Style.notifications.td
                }
            }

            remove: Transition {
                NumberAnimation {
                    properties: "opacity,scale"
                    to: 0
                    duration: Style.notifications.td
                }
            }

            displaced: Transition {
                NumberAnimation {
                    properties: "x,y"
                    duration: Style.notifications.td
                    alwaysRunToEnd: true
                }

                NumberAnimation {
                    properties: "opacity,scale"
                    to: 1
                    duration: Style.notifications.td
                }
            }
        }
    }
}
