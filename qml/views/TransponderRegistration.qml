import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Halvora 1.0
import "../common"
import "../elements"
import "../js/requests.js" as Requests

Page {
    id: page

    objectName: "transponderRegistration"

    property string tid: ""
    property var transponderStatus: ({})
    property var registrationReponse: ({})
    property var requestError: null
    property int animationDuration: 500
    // Milliseconds a request may take before it is given up.
    property int requestTimeout: Requests.defaultTimeoutMs
    // The login form is wanted in its own mode and, with both modes off, as the only way left.
    readonly property bool loginWanted: HVAPI.config.tpRegModeVK || !HVAPI.config.tpRegModeQR
    // A password must never travel in clear text, so the login form needs TLS or this machine.
    readonly property bool loginOffered: loginWanted
                                         && Requests.protectsSecrets(HVAPI.config.portixUrl)
    property bool useKeyboard: (loginOffered
                                && HVAPI.config.preferredTpRegMode === HVConfig.TpRegVK)
                               || !HVAPI.config.tpRegModeQR

    readonly property bool busy: requestState.running
    readonly property bool owned: transponderStatus.owned === true
    readonly property bool free: transponderStatus.owned === false
    readonly property bool answered: registrationReponse.error !== undefined
    readonly property bool loginRejected: registrationReponse.error === "login"
    readonly property color iconColor: {
        if (owned || registrationReponse.error === null)
            return "#aaffaa";
        if (answered)
            return "#ffaaaa";
        return "#aaaaff";
    }
    readonly property real fontPixelSize: Style.pixelSizeOf(font)
    readonly property string registrationUrl: HVAPI.config.portixUrl
                                              + "/iddb/api/transponder-registration/"

    // Requests still running. A page that goes away cancels them, so that no late answer
    // touches what is left of it.
    property var pendingRequests: []

    // Answers that are no JSON object count as empty, so that no panel reads members of null.
    function asObject(data) {
        return data !== null && typeof data === "object" && !Array.isArray(data) ? data : {};
    }

    // Texts from outside are shown as they are, never as markup.
    function textOf(value) {
        return typeof value === "string" ? value : "";
    }

    function send(url, method, body, onLoad, onError) {
        var pending;
        function settle(handler) {
            return function (record) {
                pendingRequests = pendingRequests.filter(function (r) {
                    return r !== pending;
                });
                handler(record);
            };
        }
        pending = Requests.request(url, method, body, settle(onLoad), settle(onError),
                                   requestState, requestTimeout);
        pendingRequests = pendingRequests.concat([pending]);
    }

    function fetchTransponderStatus() {
        send(registrationUrl + tid + "/", "GET", null, function (record) {
            transponderStatus = asObject(record.data);
        }, function (record) {
            requestError = record;
        });
    }

    function postRegistration() {
        var body = {
            "username": loginPanel.item.username,
            "password": loginPanel.item.password,
            "tid": tid
        };
        requestError = null;
        send(registrationUrl, "POST", body, function (record) {
            loginPanel.forgetCredentials();
            registrationReponse = asObject(record.data);
            loginPanel.focusUsername();
        }, function (record) {
            loginPanel.forgetCredentials();
            requestError = record;
            loginPanel.focusUsername();
        });
    }

    font.pointSize: 1.5 * HVAPI.config.fontBaseSize

    Component.onCompleted: {
        if (loginWanted && !loginOffered)
            console.warn("Login form not offered: a password must not travel in clear text to",
                         Requests.loggable(HVAPI.config.portixUrl));
        HVAPI.scanTransponder = true;
    }

    // Every way out (back, close, idle reset, reload) ends here.
    Component.onDestruction: {
        HVAPI.scanTransponder = false;
        loginPanel.forgetCredentials();
        pendingRequests.forEach(function (r) {
            r.cancel();
        });
        pendingRequests = [];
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

        Item {
            id: icon

            objectName: "transponderIcon"

            readonly property bool pulsing: page.tid === ""
            readonly property color color: page.iconColor
            readonly property size pixels: Qt.size(width, height)

            width: 0.2 * page.width
            height: width
            anchors.verticalCenter: parent.verticalCenter

            // Coloured by the window's image provider rather than by a shader effect, which
            // the software scene graph of terminals without OpenGL does not draw.
            Image {
                objectName: "iconColoured"
                anchors.fill: parent
                sourceSize: icon.pixels
                asynchronous: true
                source: "image://tinted/" + String(icon.color).slice(1) + "/fa/signal-stream.svg"
            }

            Image {
                id: pulse

                objectName: "iconPulse"
                anchors.fill: parent
                source: "qrc:/fa/signal-stream.svg"
                sourceSize: icon.pixels
                asynchronous: true
                visible: icon.pulsing
            }

            // The pulse fades a white copy in and out above the coloured icon, which blends the
            // two colours without drawing either again. It is stepped 25 times a second rather than on every display refresh:
            // that is smooth to the eye for a one-second pulse, and every step redraws the
            // whole window, which without a graphics processor costs a core's worth at 60 Hz.
            Timer {
                interval: 40
                repeat: true
                running: icon.pulsing
                triggeredOnStart: true

                onTriggered: pulse.opacity = icon.pulseOpacity(Date.now() % 1000 / 1000)
            }

            // From white to the waiting colour and back within one second (t from 0 to 1),
            // each way eased in and out.
            function pulseOpacity(t) {
                var x = t < 0.5 ? 2 * t : 2 * t - 1;
                var eased = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
                return t < 0.5 ? 1 - eased : eased;
            }
        }

        Loader {
            objectName: "assignedPanel"
            active: page.owned
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: Column {
                width: 0.33 * page.width

                Label {
                    objectName: "owner"
                    width: parent.width
                    text: page.textOf(page.transponderStatus.owner)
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
            active: !page.useKeyboard && page.free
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
                            page.textOf(page.transponderStatus.qrCode)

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
                                page.requestError = { "status": 0, "statusText": "",
                                                      "data": null };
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
                    visible: page.loginOffered
                    text: qsTr("Alternatively, you can push the button below to login using an on-screen keyboard.")
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Button {
                    objectName: "keyboardButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.loginOffered
                    font.family: "Font Awesome"
                    text: "\uf11c"

                    onClicked: page.useKeyboard = true
                }
            }
        }

        Loader {
            id: loginPanel

            objectName: "loginPanel"
            // Read from the answer itself: through two derived properties, which change one
            // after the other, the form would be torn down and built again for every answer.
            active: page.loginOffered && page.useKeyboard && page.free
                    && (page.registrationReponse.error === undefined
                        || page.registrationReponse.error === "login")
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
                        text: page.loginRejected
                              ? page.textOf(page.registrationReponse.message)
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
                                 && !page.busy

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
                    visible: HVAPI.config.tpRegModeQR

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
            active: page.registrationReponse.error !== undefined
                    && page.registrationReponse.error !== "login"
            visible: active
            anchors.verticalCenter: parent.verticalCenter

            sourceComponent: Column {
                width: 0.25 * page.width

                Label {
                    objectName: "name"
                    width: parent.width
                    visible: typeof page.registrationReponse.name === "string"
                    text: page.textOf(page.registrationReponse.name)
                    textFormat: Text.PlainText
                    font.pointSize: 2 * page.font.pointSize
                    color: Material.accentColor
                    wrapMode: Text.Wrap
                }

                Label {
                    objectName: "message"
                    width: parent.width
                    text: page.textOf(page.registrationReponse.message)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
        }

        Loader {
            objectName: "errorPanel"
            active: page.requestError !== null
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
            active: requestState.running

            sourceComponent: BusyIndicator {
                objectName: "busyIndicator"
                running: true
            }
        }
    }

    // What the request function switches on and off while a request is in flight.
    QtObject {
        id: requestState

        property bool running: false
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
