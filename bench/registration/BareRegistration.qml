// The registration page as it was before it did anything: the baseline for opening a page.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

Page {
    header: ToolBar {
        Material.foreground: Material.White

        RowLayout {
            anchors.fill: parent

            ToolButton {
                font.family: "Font Awesome"
                text: "\uf137"

                onClicked: root.pop()
            }

            Label {
                Layout.fillWidth: true
                text: qsTr("Register transponder")
                elide: Label.ElideRight
                horizontalAlignment: Qt.AlignHCenter
                verticalAlignment: Qt.AlignVCenter
            }
        }
    }
}
