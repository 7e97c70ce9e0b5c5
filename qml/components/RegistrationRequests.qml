import QtQuick 2.15
import "../js/requests.js" as Requests

// The requests of the registration page to the portal: the status of a transponder, and its
// registration to the account a person logs in with.
QtObject {
    id: requests

    // The portal's registration endpoint, ending in a slash.
    property string url: ""
    // Milliseconds a request may take before it is given up.
    property int timeout: Requests.defaultTimeoutMs
    // Switched on and off by the request function while a request is in flight.
    property bool running: false

    // Requests still running. A page that goes away cancels them, so that no late answer
    // touches what is left of it.
    property var pending: []

    function send(address, method, body, onLoad, onError) {
        var request;
        function settle(handler) {
            return function (record) {
                pending = pending.filter(function (r) {
                    return r !== request;
                });
                handler(record);
            };
        }
        request = Requests.request(address, method, body, settle(onLoad), settle(onError),
                                   requests, timeout);
        pending = pending.concat([request]);
    }

    function fetchStatus(tid, onLoad, onError) {
        send(url + tid + "/", "GET", null, onLoad, onError);
    }

    function register(username, password, tid, onLoad, onError) {
        send(url, "POST", { "username": username, "password": password, "tid": tid }, onLoad,
             onError);
    }

    function cancelAll() {
        pending.forEach(function (r) {
            r.cancel();
        });
        pending = [];
    }
}
