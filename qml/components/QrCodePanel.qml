import QtQuick 2.15
import QtQuick.Controls 2.15

// The QR code that leads to the portal's registration on the person's own device, and the way
// to the login form where the terminal offers it.
Column {
    id: panel

    // The code's image as the portal names it; empty: none.
    property string address
    property bool keyboardOffered: false
    property real pageWidth
    property real fontPixelSize

    signal keyboardChosen()
    // The window's provider refused the code or could not load it.
    signal failed()

    width: 0.33 * pageWidth
    spacing: fontPixelSize

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 0.2 * panel.pageWidth
        height: width
        color: "white"

        // Loaded by the window's provider, which takes it only from where the portal is.
        Image {
            objectName: "qrCode"
            anchors.fill: parent
            source: panel.address === "" ? "" : "image://portalqr/" + Qt.btoa(panel.address)
            // Fixed, not the item's size: that settles only after the first layout, and every
            // change of the source size downloads the image again.
            sourceSize: Qt.size(512, 512)
            // Each scan asks the portal afresh; a code kept from an earlier scan under the same
            // address may be stale.
            cache: false
            fillMode: Image.PreserveAspectFit
            // The modules of the code stay sharp.
            smooth: false

            onStatusChanged: {
                if (status === Image.Error)
                    panel.failed();
            }
        }
    }

    Label {
        width: parent.width
        text: qsTranslate("TransponderRegistration",
                          "Please scan the QR code and visit the contained web address.")
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Label {
        width: parent.width
        visible: panel.keyboardOffered
        text: qsTranslate("TransponderRegistration",
                          "Alternatively, you can push the button below to login using an on-screen keyboard.")
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Button {
        objectName: "keyboardButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: panel.keyboardOffered
        font.family: "Font Awesome"
        text: "\uf11c"

        onClicked: panel.keyboardChosen()
    }
}
