import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import common 1.0

// The service panel for the technician at the device (Ctrl+Alt+Shift+D): the same figures as
// `halvora --status`, refreshed every second by the window while it is open. It goes with the
// next idle reset, so it never stays on the screen of an unattended terminal.
Popup {
    id: panel

    // Rows of {label, value, ok}, set by the window.
    property var rows: []
    // The text size of the terminal's views, set by the window.
    property int fontBaseSize: 12

    objectName: "healthPanel"
    x: Math.round((parent ? parent.width - width : 0) / 2)
    y: Math.round((parent ? parent.height - height : 0) / 2)
    width: parent ? Math.round(parent.width * 0.8) : 0
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: "Maven Pro"
    font.pointSize: fontBaseSize

    background: Rectangle {
        color: Style.cEdBg
        border.color: Style.cHighlight1
        border.width: 2
        radius: 6
    }

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            Layout.fillWidth: true
            text: qsTr("Terminal health")
            color: Style.cHighlight1
            font.pointSize: panel.font.pointSize * 1.6
            font.bold: true
        }

        GridLayout {
            objectName: "healthRows"

            Layout.fillWidth: true
            columns: 2
            columnSpacing: 24
            rowSpacing: 4

            Repeater {
                model: panel.rows.length * 2

                Label {
                    readonly property var row: panel.rows[Math.floor(index / 2)]
                    readonly property bool isValue: index % 2 === 1

                    Layout.fillWidth: isValue
                    Layout.alignment: Qt.AlignTop
                    // Error texts come from servers (a reason phrase, a certificate name):
                    // markup in them is shown as it is, never rendered or loaded.
                    textFormat: Text.PlainText
                    text: isValue ? row.value : row.label
                    color: isValue && !row.ok ? "#ff8a80" : Style.cText
                    font.bold: !isValue
                    wrapMode: isValue ? Text.Wrap : Text.NoWrap
                }
            }
        }
    }
}
