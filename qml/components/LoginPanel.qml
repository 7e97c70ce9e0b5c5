import QtQuick 2.15
import QtQuick.Controls 2.15

// The login form of the registration page: the account to bind the transponder to, typed on the
// on-screen keyboard, and the way to the QR code where the terminal offers it.
Row {
    id: panel

    readonly property alias username: usernameField.text
    readonly property alias password: passwordField.text
    // The portal refused the login; its message replaces the hint.
    property bool rejected: false
    property string rejection
    // A request is running, so the form cannot be sent.
    property bool busy: false
    property bool qrOffered: false
    property real headingPointSize
    property real pageWidth
    property real fontPixelSize

    signal submitted()
    signal qrChosen()

    function focusUsername() {
        usernameField.forceActiveFocus();
    }

    function forgetCredentials() {
        usernameField.clear();
        passwordField.clear();
    }

    spacing: 2 * fontPixelSize

    Column {
        width: 0.3 * panel.pageWidth
        spacing: 0.5 * panel.fontPixelSize

        Label {
            text: qsTranslate("TransponderRegistration", "Login")
            font.pointSize: panel.headingPointSize
        }

        TextField {
            id: usernameField

            objectName: "usernameField"
            width: parent.width
            placeholderText: qsTranslate("TransponderRegistration", "Username")
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText

            onAccepted: passwordField.forceActiveFocus()
        }

        TextField {
            id: passwordField

            objectName: "passwordField"
            width: parent.width
            placeholderText: qsTranslate("TransponderRegistration", "Password")
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText

            onAccepted: registerButton.clicked()
        }

        Label {
            objectName: "loginHint"
            width: parent.width
            text: panel.rejected ? panel.rejection
                                 : qsTranslate("TransponderRegistration",
                                               "Please login with your Accountia account.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Button {
            id: registerButton

            objectName: "sendButton"
            text: qsTranslate("TransponderRegistration", "Register")
            highlighted: true
            enabled: usernameField.text !== "" && passwordField.text !== "" && !panel.busy

            onClicked: {
                if (enabled)
                    panel.submitted();
            }
        }
    }

    Column {
        width: 0.2 * panel.pageWidth
        anchors.verticalCenter: parent.verticalCenter
        spacing: panel.fontPixelSize
        visible: panel.qrOffered

        Label {
            width: parent.width
            text: qsTranslate("TransponderRegistration",
                              "Alternatively, you can push the button below to scan a QR code and login online.")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Button {
            objectName: "qrButton"
            anchors.horizontalCenter: parent.horizontalCenter
            font.family: "Font Awesome"
            text: "\uf029"

            onClicked: panel.qrChosen()
        }
    }
}
