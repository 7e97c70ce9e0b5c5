import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// The registration page's answer for a transponder that already has its holder.
Column {
    property string owner
    property real pageWidth
    property real pagePointSize

    width: 0.33 * pageWidth

    Label {
        objectName: "owner"
        width: parent.width
        text: owner
        textFormat: Text.PlainText
        font.pointSize: 2 * pagePointSize
        color: Material.accentColor
        wrapMode: Text.Wrap
    }

    Label {
        width: parent.width
        text: qsTranslate("TransponderRegistration", "This transponder has already been assigned.")
        wrapMode: Text.Wrap
    }
}
