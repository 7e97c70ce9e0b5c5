import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// The portal's answer to a registration: the holder's name where it gives one, and its message.
Column {
    // The holder's name as the portal sends it: shown only when it is a text.
    property var holder
    readonly property bool holderNamed: typeof holder === "string"
    property string message
    property real pageWidth
    property real pagePointSize

    width: 0.25 * pageWidth

    Label {
        objectName: "name"
        width: parent.width
        visible: holderNamed
        text: holderNamed ? holder : ""
        textFormat: Text.PlainText
        font.pointSize: 2 * pagePointSize
        color: Material.accentColor
        wrapMode: Text.Wrap
    }

    Label {
        objectName: "message"
        width: parent.width
        text: message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
}
