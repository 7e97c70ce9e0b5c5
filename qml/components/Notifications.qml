import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import Halvora 1.0
import "../common"

Drawer {
    id: drawer

    // Popups take their font from the window, not from the page that declares them.
    font.family: "Maven Pro"

    // The theme's panel casts its shadow through a shader, which the software scene graph does
    // not run, so the whole panel would vanish there; on OpenGL the shadow is a screen-sized
    // layer drawn again with every frame. The dim alone sets the panel off the page.
    background: Rectangle {
        color: drawer.Material.dialogColor
    }

    // The dark theme's dim is a light veil that washes the dark page out; this one darkens it.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)

        Behavior on opacity {
            NumberAnimation { duration: 150 }
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 6
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            id: list

            width: parent.width
            model: HVAPI.notifications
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
