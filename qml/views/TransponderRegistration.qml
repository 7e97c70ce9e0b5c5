import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Halvora 1.0
import "../common"
import "../components"
import "../elements"
import "../js/requests.js" as Requests

Page {
    id: page

    objectName: "transponderRegistration"

    // The page's state, kept by the registration object: the scanned transponder, the portal's
    // answers, the last failed request and whether the login form is the way offered.
    property alias tid: registration.tid
    property alias transponderStatus: registration.transponderStatus
    property alias registrationReponse: registration.registrationReponse
    property alias requestError: registration.requestError
    property alias useKeyboard: registration.useKeyboard
    // Milliseconds a request may take before it is given up.
    property alias requestTimeout: registration.requestTimeout
    readonly property bool loginOffered: registration.loginOffered
    readonly property bool busy: registration.busy
    property int animationDuration: 500
    readonly property real fontPixelSize: Style.pixelSizeOf(font)

    font.pointSize: 1.5 * HVAPI.config.fontBaseSize

    // Asks the portal about the transponder tid names.
    function fetchTransponderStatus() {
        registration.fetchTransponderStatus();
    }

    // Registers tid to the account typed into the login form; without the form there is no
    // account to send.
    function postRegistration() {
        if (loginPanel.item)
            registration.postRegistration(loginPanel.item.username, loginPanel.item.password);
    }

    Component.onCompleted: {
        if (registration.loginWanted && !registration.loginOffered)
            console.warn("Login form not offered: a password must not travel in clear text to",
                         Requests.loggable(HVAPI.config.portixUrl));
        HVAPI.scanTransponder = true;
    }

    // Every way out (back, close, idle reset, reload) ends here.
    Component.onDestruction: {
        HVAPI.scanTransponder = false;
        loginPanel.forgetCredentials();
        registration.cancelRequests();
    }

    RegistrationState {
        id: registration

        qrMode: HVAPI.config.tpRegModeQR
        keyboardMode: HVAPI.config.tpRegModeVK
        keyboardPreferred: HVAPI.config.preferredTpRegMode === HVConfig.TpRegVK
        portixUrl: HVAPI.config.portixUrl

        onCredentialsSpent: loginPanel.forgetCredentials()
        onAnswerShown: loginPanel.focusUsername()
    }

    Connections {
        target: HVAPI

        function onTransponderScanned(scanned) {
            page.tid = scanned;
            page.fetchTransponderStatus();
        }
    }

    header: ToolBar {
        Material.foreground: Material.White
        font.pointSize: 1.5 * page.font.pointSize

        RowLayout {
            anchors.fill: parent

            ToolButton {
                objectName: "backButton"
                font.family: "Font Awesome"
                text: "\uf137"

                onClicked: root.pop()
            }

            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                text: qsTr("Register transponder")
                elide: Label.ElideRight
                verticalAlignment: Qt.AlignVCenter
            }
        }
    }

    Row {
        id: panels

        objectName: "panels"
        x: (page.width - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2 * page.fontPixelSize

        Behavior on x {
            NumberAnimation {
                duration: page.animationDuration
            }
        }

        add: Transition {
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: page.animationDuration
            }
        }

        TransponderIcon {
            objectName: "transponderIcon"
            width: 0.2 * page.width
            height: width
            anchors.verticalCenter: parent.verticalCenter
            pulsing: page.tid === ""
            color: registration.iconColor
        }

        Loader {
            objectName: "assignedPanel"
            active: registration.showsAssigned
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: Column {
                width: 0.33 * page.width

                Label {
                    objectName: "owner"
                    width: parent.width
                    text: registration.textOf(registration.transponderStatus.owner)
                    textFormat: Text.PlainText
                    font.pointSize: 2 * page.font.pointSize
                    color: Material.accentColor
                    wrapMode: Text.Wrap
                }

                Label {
                    width: parent.width
                    text: qsTr("This transponder has already been assigned.")
                    wrapMode: Text.Wrap
                }
            }
        }

        Loader {
            objectName: "qrPanel"
            active: registration.showsQrCode
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: Column {
                width: 0.33 * page.width
                spacing: page.fontPixelSize

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 0.2 * page.width
                    height: width
                    color: "white"

                    // Loaded by the window's provider, which takes it only from where the
                    // portal is; a refused or failed code counts as a failed request.
                    Image {
                        objectName: "qrCode"
                        anchors.fill: parent
                        readonly property string address:
                            registration.textOf(registration.transponderStatus.qrCode)

                        source: address === "" ? "" : "image://portalqr/" + Qt.btoa(address)
                        // Fixed, not the item's size: that settles only after the first layout,
                        // and every change of the source size downloads the image again.
                        sourceSize: Qt.size(512, 512)
                        // Each scan asks the portal afresh; a code kept from an earlier scan under the
                        // same address may be stale.
                        cache: false
                        fillMode: Image.PreserveAspectFit
                        // The modules of the code stay sharp.
                        smooth: false

                        onStatusChanged: {
                            if (status === Image.Error)
                                registration.qrCodeFailed();
                        }
                    }
                }

                Label {
                    width: parent.width
                    text: qsTr("Please scan the QR code and visit the contained web address.")
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Label {
                    width: parent.width
                    visible: registration.loginOffered
                    text: qsTr("Alternatively, you can push the button below to login using an on-screen keyboard.")
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Button {
                    objectName: "keyboardButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: registration.loginOffered
                    font.family: "Font Awesome"
                    text: "\uf11c"

                    onClicked: page.useKeyboard = true
                }
            }
        }

        Loader {
            id: loginPanel

            objectName: "loginPanel"
            active: registration.showsLogin
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            function forgetCredentials() {
                if (item)
                    item.forgetCredentials();
            }

            // The form takes the focus whenever it is shown, which brings up the keyboard.
            function focusUsername() {
                if (item)
                    item.focusUsername();
            }

            onLoaded: focusUsername()

            sourceComponent: Row {
                readonly property alias username: usernameField.text
                readonly property alias password: passwordField.text

                function focusUsername() {
                    usernameField.forceActiveFocus();
                }

                function forgetCredentials() {
                    usernameField.clear();
                    passwordField.clear();
                }

                spacing: 2 * page.fontPixelSize

                Column {
                    width: 0.3 * page.width
                    spacing: 0.5 * page.fontPixelSize

                    Label {
                        text: qsTr("Login")
                        font.pointSize: 2 * HVAPI.config.fontBaseSize
                    }

                    TextField {
                        id: usernameField

                        objectName: "usernameField"
                        width: parent.width
                        placeholderText: qsTr("Username")
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase
                                          | Qt.ImhNoPredictiveText

                        onAccepted: passwordField.forceActiveFocus()
                    }

                    TextField {
                        id: passwordField

                        objectName: "passwordField"
                        width: parent.width
                        placeholderText: qsTr("Password")
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase
                                          | Qt.ImhNoPredictiveText

                        onAccepted: registerButton.clicked()
                    }

                    Label {
                        objectName: "loginHint"
                        width: parent.width
                        text: registration.loginRejected
                              ? registration.textOf(registration.registrationReponse.message)
                              : qsTr("Please login with your Accountia account.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }

                    Button {
                        id: registerButton

                        objectName: "sendButton"
                        text: qsTr("Register")
                        highlighted: true
                        enabled: usernameField.text !== "" && passwordField.text !== ""
                                 && !registration.busy

                        onClicked: {
                            if (enabled)
                                page.postRegistration();
                        }
                    }
                }

                Column {
                    width: 0.2 * page.width
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: page.fontPixelSize
                    visible: registration.qrMode

                    Label {
                        width: parent.width
                        text: qsTr("Alternatively, you can push the button below to scan a QR code and login online.")
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    Button {
                        objectName: "qrButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        font.family: "Font Awesome"
                        text: "\uf029"

                        onClicked: page.useKeyboard = false
                    }
                }
            }
        }

        Loader {
            objectName: "resultPanel"
            active: registration.showsResult
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: Column {
                width: 0.25 * page.width

                Label {
                    objectName: "name"
                    width: parent.width
                    visible: typeof registration.registrationReponse.name === "string"
                    text: registration.textOf(registration.registrationReponse.name)
                    textFormat: Text.PlainText
                    font.pointSize: 2 * page.font.pointSize
                    color: Material.accentColor
                    wrapMode: Text.Wrap
                }

                Label {
                    objectName: "message"
                    width: parent.width
                    text: registration.textOf(registration.registrationReponse.message)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
        }

        Loader {
            objectName: "errorPanel"
            active: registration.showsError
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: Column {
                width: 0.25 * page.width

                Label {
                    width: parent.width
                    text: qsTr("Error")
                    font.pointSize: 2 * page.font.pointSize
                    color: Material.accentColor
                    wrapMode: Text.Wrap
                }

                Label {
                    width: parent.width
                    text: qsTr("The request failed.")
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    Column {
        anchors.top: panels.bottom
        anchors.topMargin: 0.5 * page.fontPixelSize
        anchors.horizontalCenter: parent.horizontalCenter

        Label {
            objectName: "scanHint"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.tid === ""
            text: qsTr("Please scan your transponder.")
        }

        // Built only while a request runs, so that opening the page does not wait for it.
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: registration.busy

            sourceComponent: BusyIndicator {
                objectName: "busyIndicator"
                running: true
            }
        }
    }

    Button {
        id: closeButton

        objectName: "closeButton"

        property int secondsLeft: 0

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: page.fontPixelSize

        contentItem: Row {
            spacing: page.fontPixelSize

            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Close")
            }

            // Built after the first frame of the page, which thus does not wait for the
            // circle's shape and layer.
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                width: page.fontPixelSize
                height: width
                asynchronous: true

                sourceComponent: ProgressCircle {
                    objectName: "countdown"
                    margin: 0
                    maxValue: HVAPI.config.inactivityTimeout
                    currentValue: closeButton.secondsLeft
                }
            }
        }

        onClicked: root.reset()

        // The circle shows how long the page has before the idle reset takes it away.
        Timer {
            interval: 100
            repeat: true
            running: true
            triggeredOnStart: true

            onTriggered: closeButton.secondsLeft = Math.round(HVAPI.inactivityTimerRemaining()
                                                              / 1000)
        }
    }
}
