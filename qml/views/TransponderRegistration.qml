import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Halvora 1.0
import common 1.0
import components 1.0
import elements 1.0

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

    // The way out of the page (the back button), and the way back to the initial page (the
    // close button); the main page does both.
    signal backRequested()
    signal closeRequested()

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
                         HVSecrets.loggable(HVAPI.config.portixUrl));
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

                onClicked: page.backRequested()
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

            sourceComponent: AssignedPanel {
                owner: registration.textOf(registration.transponderStatus.owner)
                pageWidth: page.width
                pagePointSize: page.font.pointSize
            }
        }

        Loader {
            objectName: "qrPanel"
            active: registration.showsQrCode
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            // A refused or failed code counts as a failed request.
            sourceComponent: QrCodePanel {
                address: registration.textOf(registration.transponderStatus.qrCode)
                keyboardOffered: registration.loginOffered
                pageWidth: page.width
                fontPixelSize: page.fontPixelSize

                onKeyboardChosen: page.useKeyboard = true
                onFailed: registration.qrCodeFailed()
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

            sourceComponent: LoginPanel {
                rejected: registration.loginRejected
                rejection: registration.textOf(registration.registrationReponse.message)
                busy: registration.busy
                qrOffered: registration.qrMode
                headingPointSize: 2 * HVAPI.config.fontBaseSize
                pageWidth: page.width
                fontPixelSize: page.fontPixelSize

                onSubmitted: page.postRegistration()
                onQrChosen: page.useKeyboard = false
            }
        }

        Loader {
            objectName: "resultPanel"
            active: registration.showsResult
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: ResultPanel {
                holder: registration.registrationReponse.name
                message: registration.textOf(registration.registrationReponse.message)
                pageWidth: page.width
                pagePointSize: page.font.pointSize
            }
        }

        Loader {
            objectName: "errorPanel"
            active: registration.showsError
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: ErrorPanel {
                pageWidth: page.width
                pagePointSize: page.font.pointSize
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

        onClicked: page.closeRequested()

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
