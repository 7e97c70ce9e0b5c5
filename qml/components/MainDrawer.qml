import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

SideDrawer {
    id: drawer

    property StackView stackView
    // Whether the terminal offers transponder registration at all.
    property bool registrationOffered: false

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
                visible: drawer.registrationOffered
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
