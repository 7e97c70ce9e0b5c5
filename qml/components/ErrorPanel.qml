import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A request of the registration page failed; what else the page shows stays.
Column {
    property real pageWidth
    property real pagePointSize

    width: 0.25 * pageWidth

    Label {
        width: parent.width
        text: qsTranslate("TransponderRegistration", "Error")
        font.pointSize: 2 * pagePointSize
        color: Material.accentColor
        wrapMode: Text.Wrap
    }

    Label {
        width: parent.width
        text: qsTranslate("TransponderRegistration", "The request failed.")
        wrapMode: Text.Wrap
    }
}
