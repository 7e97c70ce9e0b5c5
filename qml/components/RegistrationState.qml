import QtQuick 2.15
import Halvora 1.0

// What the registration page knows and which of its panels it shows: the scanned transponder,
// the portal's answers and the way of logging in. The page lays these out; the settings are
// handed down by it.
QtObject {
    id: registration

    // Settings: the two registration modes, whether the keyboard is the preferred one, and the
    // portal.
    property bool qrMode: false
    property bool keyboardMode: false
    property bool keyboardPreferred: false
    property string portixUrl: ""
    property alias requestTimeout: requests.timeout

    property string tid: ""
    property var transponderStatus: ({})
    property var registrationReponse: ({})
    property var requestError: null

    // The login form is wanted in its own mode and, with both modes off, as the only way left.
    readonly property bool loginWanted: keyboardMode || !qrMode
    // A password must never travel in clear text, so the login form needs TLS or this machine.
    readonly property bool loginOffered: loginWanted && HVSecrets.protectsSecrets(portixUrl)
    property bool useKeyboard: (loginOffered && keyboardPreferred) || !qrMode

    readonly property bool busy: requests.running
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

    readonly property bool showsAssigned: owned
    readonly property bool showsQrCode: !useKeyboard && free
    // Read from the answer itself: through two derived properties, which change one after the
    // other, the form would be torn down and built again for every answer.
    readonly property bool showsLogin: loginOffered && useKeyboard && free
                                       && (registrationReponse.error === undefined
                                           || registrationReponse.error === "login")
    readonly property bool showsResult: registrationReponse.error !== undefined
                                        && registrationReponse.error !== "login"
    readonly property bool showsError: requestError !== null

    readonly property RegistrationRequests requests: RegistrationRequests {
        id: requests

        url: registration.portixUrl + "/iddb/api/transponder-registration/"
    }

    // An answer to the registration has come: the form forgets what was typed before the answer
    // is shown, and takes the focus again once it is.
    signal credentialsSpent()
    signal answerShown()

    // Answers that are no JSON object count as empty, so that no panel reads members of null.
    function asObject(data) {
        return data !== null && typeof data === "object" && !Array.isArray(data) ? data : {};
    }

    // Texts from outside are shown as they are, never as markup.
    function textOf(value) {
        return typeof value === "string" ? value : "";
    }

    // The status of the transponder tid names.
    function fetchTransponderStatus() {
        requests.fetchStatus(tid, function (record) {
            transponderStatus = asObject(record.data);
        }, function (record) {
            requestError = record;
        });
    }

    function postRegistration(username, password) {
        requestError = null;
        requests.register(username, password, tid, function (record) {
            credentialsSpent();
            registrationReponse = asObject(record.data);
            answerShown();
        }, function (record) {
            credentialsSpent();
            requestError = record;
            answerShown();
        });
    }

    // A QR code that the portal refuses or fails to deliver counts as a failed request.
    function qrCodeFailed() {
        requestError = { "status": 0, "statusText": "", "data": null };
    }

    function cancelRequests() {
        requests.cancelAll();
    }
}
