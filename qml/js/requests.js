.pragma library
.import Halvora 1.0 as HV

// The requests of the transponder registration page to Portix.

// A portal that never answers would otherwise keep the page busy until the idle reset.
var defaultTimeoutMs = 30000;

var requestSource = "import Halvora 1.0; HVPortalRequest { accessToken: HVAPI.accessToken }";

// busyIndicator is anything with a "running" property, switched on while the request is in
// flight; it also owns the request. The request object sends with the bearer token, bounds the
// answer in time and size, never follows a redirect with the registration and logs failures;
// the body of a request is never logged: the registration carries a password.
function request(url, method, body, onLoad, onError, busyIndicator, timeoutMs) {
    var portal = Qt.createQmlObject(requestSource, busyIndicator, "requests.js");
    // Set once the outcome has been handed on, or once the caller has gone away.
    var settled = false;

    function release() {
        settled = true;
        busyIndicator.running = false;
        portal.destroy();
    }

    portal.loaded.connect(function (record) {
        release();
        onLoad(record);
    });
    portal.failed.connect(function (record) {
        release();
        onError(record);
    });
    busyIndicator.running = true;
    var sent = body !== undefined && body !== null ? JSON.stringify(body) : "";
    portal.send(method, String(url), sent, timeoutMs > 0 ? timeoutMs : defaultTimeoutMs);

    return {
        // For a caller that goes away: nothing of it is touched any more.
        "cancel": function () {
            if (settled)
                return;
            portal.cancel();
            release();
        }
    };
}
