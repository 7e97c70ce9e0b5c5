.pragma library
.import Halvora 1.0 as HV

// The requests of the transponder registration page to Portix.

// A portal that never answers would otherwise keep the page busy until the idle reset.
var defaultTimeoutMs = 30000;

var timerSource = "import QtQuick 2.15; Timer { repeat: false }";

// busyIndicator is anything with a "running" property, switched on while the request is in
// flight; it also owns the request's timer. The body of a request is never logged: the
// registration carries a password.
function request(url, method, body, onLoad, onError, busyIndicator, timeoutMs) {
    var xhr = new XMLHttpRequest();
    // Set once the outcome has been handed on, or once the caller has gone away.
    var settled = false;
    var timedOut = false;
    var timer = Qt.createQmlObject(timerSource, busyIndicator, "requests.js");

    function release() {
        settled = true;
        busyIndicator.running = false;
        timer.stop();
        timer.destroy();
    }

    function finish() {
        release();
        var data = null;
        try {
            data = JSON.parse(xhr.responseText);
        } catch (e) {
            console.warn("Failed to parse reponse: " + xhr.responseText);
        }
        var record = { "status": xhr.status, "statusText": xhr.statusText, "data": data };
        if (record.status >= 200 && record.status <= 399) {
            onLoad(record);
            return;
        }
        if (timedOut)
            console.error("Request timed out:", method, loggable(url));
        else
            console.error("Request error", method, loggable(url), record.status, xhr.responseText);
        onError(record);
    }

    xhr.onreadystatechange = function () {
        if (xhr.readyState === XMLHttpRequest.DONE && !settled)
            finish();
    };
    xhr.open(method, url);
    xhr.setRequestHeader("Accept", "application/json");
    xhr.setRequestHeader("Authorization", "Bearer " + HV.HVAPI.accessToken);
    xhr.setRequestHeader("Accept-Language", languageTag());
    if (body !== undefined && body !== null)
        xhr.setRequestHeader("Content-Type", "application/json; charset=UTF-8");

    timer.interval = timeoutMs > 0 ? timeoutMs : defaultTimeoutMs;
    timer.triggered.connect(function () {
        timedOut = true;
        // Aborting reports the request as done without a status, which ends up in onError.
        xhr.abort();
    });
    busyIndicator.running = true;
    timer.start();
    if (body !== undefined && body !== null)
        xhr.send(JSON.stringify(body));
    else
        xhr.send();

    return {
        // For a caller that goes away: nothing of it is touched any more.
        "cancel": function () {
            if (settled)
                return;
            release();
            xhr.abort();
        }
    };
}

// A URL as the log may show it: without user name and password.
function loggable(url) {
    return String(url).replace(/^([a-zA-Z][a-zA-Z0-9+.-]*:\/\/)[^\/?#@]*@/, "$1");
}

// The locale as a language tag ("de-DE"), which is what the header expects.
function languageTag() {
    return Qt.locale().name.replace("_", "-");
}

// Whether a password may be sent to the portal at url: only over TLS, or to this machine.
function protectsSecrets(url) {
    var match = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\/(?:[^\/?#@]*@)?(\[[^\]]*\]|[^\/?#:]*)/.exec(String(url));
    if (!match)
        return false;
    var scheme = match[1].toLowerCase();
    var host = match[2].toLowerCase();
    if (scheme === "https")
        return true;
    return host === "localhost" || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
}
