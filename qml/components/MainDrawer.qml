import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Halvora 1.0

Drawer {
    id: drawer

    property StackView stackView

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

    Page {
        anchors.fill: parent

        Column {
            x: 10
            width: drawer.width - 20
            spacing: 5

            Button {
                objectName: "registerButton"
                width: parent.width
                text: qsTr("Register transponder")
                font.pointSize: 2 * Qt.application.font.pointSize
                visible: HVAPI.config.tpRegModeQR || HVAPI.config.tpRegModeVK
                // A second page on top of the registration page could never be left again.
                enabled: drawer.stackView && drawer.stackView.depth === 1

                onClicked: {
                    drawer.stackView.push("../views/TransponderRegistration.qml");
                    drawer.close();
                }
            }
        }

        footer: RowLayout {
            Label {
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 10
                Layout.bottomMargin: 5
                text: "v" + Qt.application.version
            }
        }
    }
}
