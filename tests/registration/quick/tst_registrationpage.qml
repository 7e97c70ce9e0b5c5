import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import Halvora 1.0

// The registration page against a local portal: what it shows, which controls it offers and
// what it sends, for the registration modes and the portal's answers. The main page is stood in
// for by this item, whose pop() and reset() the page calls.
Item {
    id: root

    property int pops: 0
    property int resets: 0

    function pop() {
        pops += 1;
    }

    function reset() {
        resets += 1;
    }

    width: 1600
    height: 1000

    TestCase {
        id: testCase

        readonly property string tid: "1A2B3C4D"
        readonly property string statusPath: "/iddb/api/transponder-registration/1A2B3C4D/"
        readonly property string registrationPath: "/iddb/api/transponder-registration/"
        readonly property string qrPath: "/qr/1A2B3C4D.png"
        readonly property string password: "Geheim-Passwort-42"
        readonly property var panelNames: ["assignedPanel", "qrPanel", "loginPanel",
                                           "resultPanel", "errorPanel"]
        readonly property string blue: "#aaaaff"
        readonly property string green: "#aaffaa"
        readonly property string red: "#ffaaaa"
        readonly property string free: '{"owned": false, "qrCode": "QR"}'
        readonly property string registered: '{"error": null, "name": "Dana <b>Demo</b>",'
                                              + ' "message": "Zugeordnet."}'

        property var page: null

        name: "TransponderRegistration"
        when: windowShown

        Component {
            id: pageComponent

            // This file's root stands in for the main page, which leaves the page and resets.
            Loader {
                id: pageHolder

                source: "qrc:/qml/views/TransponderRegistration.qml"

                Connections {
                    target: pageHolder.item

                    function onBackRequested() {
                        root.pop();
                    }

                    function onCloseRequested() {
                        root.reset();
                    }
                }
            }
        }

        function initTestCase() {
            // Larger than the page shows it, which the page asks for.
            portal.servePicture(qrPath, 1024);
        }

        function cleanupTestCase() {
            log.stop();
        }

        function init() {
            settings.setPortixUrl(portal.url());
            settings.setModes(true, true, HVConfig.TpRegVK);
            settings.setAccessToken("token-42");
            settings.stopInactivityTimer();
            portal.clear();
            log.clear();
            root.pops = 0;
            root.resets = 0;
        }

        function cleanup() {
            page = null;
            var leaked = log.all().filter(function (line) {
                return line.indexOf(password) >= 0;
            });
            compare(leaked, [], "the password is in the log");
        }

        function openPage(timeout) {
            var holder = createTemporaryObject(pageComponent, root,
                                               { "width": root.width, "height": root.height });
            verify(holder);
            tryCompare(holder, "status", Loader.Ready);
            page = holder.item;
            page.requestTimeout = timeout || 30000;
            return holder;
        }

        // destroy() only asks for the deletion; a wait delivers it once no other event is
        // pending, which on a loaded machine with a busy indicator running may take seconds.
        // A wait of no time delivers it after one round of events.
        function destroyNow(holder) {
            holder.destroy();
            wait(0);
            verify(!HVAPI.scanTransponder, "the page is still there");
        }

        function named(name) {
            var item = findChild(page, name);
            verify(item, "no item named " + name);
            return item;
        }

        function shows(name) {
            var item = findChild(page, name);
            for (var i = item; i && i !== page; i = i.parent) {
                if (!i.visible)
                    return false;
            }
            return !!item;
        }

        function shownPanels() {
            return panelNames.filter(function (name) {
                return shows(name);
            });
        }

        function received(path) {
            return portal.requests().filter(function (r) {
                return r.path === path;
            });
        }

        function answerStatus(answer) {
            portal.answer(statusPath, answer[0], answer[1].replace("QR", portal.url() + qrPath),
                          answer[2]);
        }

        function scan() {
            HVAPI.onTransponderScanned(tid);
        }

        // The JSON object of a body, or {} for one that is none, as the page keeps it.
        function parsedObject(body) {
            try {
                var parsed = JSON.parse(body);
                return parsed !== null && typeof parsed === "object" ? parsed : {};
            } catch (e) {
                return {};
            }
        }

        // The page's state once an answer [status, body, delay] to the request whose answer
        // property keeps has come: the parsed body, or the failure record and nothing kept.
        function compareState(property, answer, body) {
            var timedOut = answer[2] < 0;
            if (!timedOut && answer[0] < 400) {
                compare(page[property], parsedObject(body));
                compare(page.requestError, null);
                return;
            }
            compare(page[property], {});
            verify(page.requestError !== null, "no failure record");
            compare(page.requestError.status, timedOut ? 0 : answer[0]);
            compare(page.requestError.data, timedOut ? null : parsedObject(body));
        }

        function checkHeaders(request, method, path, token) {
            compare(request.method, method);
            compare(request.path, path);
            compare(request.headers["accept"], "application/json");
            // The server trims header values.
            compare(request.headers["authorization"], ("Bearer " + token).trim());
            compare(request.headers["accept-language"], "de-DE");
        }

        // The overlay draws the colour; the centre of the icon is a filled disc. The page is
        // grabbed whole, since a grab takes an item's position as one in the window.
        function compareIconPixel(colour) {
            var icon = named("transponderIcon");
            var coloured = named("iconColoured");
            tryVerify(function () {
                return coloured.status === Image.Ready
                       && String(coloured.source).indexOf(colour.slice(1)) >= 0;
            }, 2000, "the icon is not drawn in " + colour);
            var image = grabImage(page);
            image.save("%1/registrationpage-%2.png".arg(artefacts).arg(colour.slice(1)));
            var centre = icon.mapToItem(page, icon.width / 2, icon.height / 2);
            var shown = image.pixel(centre.x, centre.y);
            var expected = Qt.lighter(colour, 1);
            verify(Math.abs(shown.r - expected.r) < 0.02 && Math.abs(shown.g - expected.g) < 0.02
                   && Math.abs(shown.b - expected.b) < 0.02,
                   "icon drawn in " + shown + " instead of " + colour);
        }

        function typeInto(name, text) {
            mouseClick(named(name));
            tryVerify(function () {
                return named(name).activeFocus;
            });
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i));
            compare(named(name).text, text);
        }

        function checkWaiting() {
            verify(named("transponderIcon").pulsing);
            verify(shows("iconPulse"));
            verify(shows("scanHint"));
            compare(shownPanels(), []);
            verify(HVAPI.scanTransponder);
            var opacity = named("iconPulse").opacity;
            tryVerify(function () {
                return Math.abs(named("iconPulse").opacity - opacity) > 0.2;
            }, 2000, "the icon does not pulse");
        }

        function test_flow_data() {
            return [
                { tag: "both modes, QR first, switched both ways", qr: true, vk: true,
                  preferred: HVConfig.TpRegQR, status: [200, free, 0],
                  panels: ["qrPanel"], icon: blue, keyboardButton: true,
                  switches: [["keyboardButton", "loginPanel"], ["qrButton", "qrPanel"],
                             ["keyboardButton", "loginPanel"]],
                  registration: [200, registered, 300], enter: false,
                  finalPanels: ["resultPanel"], finalIcon: green, name: "Dana <b>Demo</b>",
                  message: "Zugeordnet." },
                { tag: "no QR mode: login whatever the preference", qr: false, vk: true,
                  preferred: HVConfig.TpRegQR, status: [200, free, 0],
                  panels: ["loginPanel"], icon: blue, qrButton: false, switches: [],
                  registration: [200, '{"error": "login", "message": "Falsches <i>Passwort</i>."}',
                                 300], enter: true,
                  finalPanels: ["loginPanel"], finalIcon: red,
                  hint: "Falsches <i>Passwort</i>." },
                { tag: "both modes off: login, the only way left", qr: false, vk: false,
                  preferred: HVConfig.TpRegQR, status: [200, free, 0],
                  panels: ["loginPanel"], icon: blue, qrButton: false, switches: [] },
                { tag: "no keyboard mode: QR only", qr: true, vk: false,
                  preferred: HVConfig.TpRegVK, status: [200, free, 0],
                  panels: ["qrPanel"], icon: blue, keyboardButton: false, switches: [] },
                { tag: "preference 2: QR first", qr: true, vk: true, preferred: 2,
                  status: [200, free, 0], panels: ["qrPanel"], icon: blue, keyboardButton: true,
                  switches: [["keyboardButton", "loginPanel"]] },
                { tag: "assigned", qr: true, vk: true, preferred: HVConfig.TpRegVK,
                  status: [200, '{"owned": true, "owner": "Jane <b>Doe</b>"}', 0],
                  panels: ["assignedPanel"], icon: green, owner: "Jane <b>Doe</b>", switches: [] },
                { tag: "refused", qr: true, vk: true, preferred: HVConfig.TpRegVK,
                  status: [200, free, 0], panels: ["loginPanel"], icon: blue, qrButton: true,
                  switches: [],
                  registration: [200, '{"error": "owned", "message": "Schon vergeben."}', 300],
                  enter: true, finalPanels: ["resultPanel"], finalIcon: red, name: "",
                  message: "Schon vergeben." },
                { tag: "registration fails", qr: true, vk: true, preferred: HVConfig.TpRegVK,
                  status: [200, free, 0], panels: ["loginPanel"], icon: blue, switches: [],
                  registration: [500, '{"detail": "down"}', 300], enter: false,
                  finalPanels: ["loginPanel", "errorPanel"], finalIcon: blue,
                  logged: "Request error" },
                { tag: "registration never answers", qr: true, vk: true,
                  preferred: HVConfig.TpRegVK, timeout: 1500, status: [200, free, 0],
                  panels: ["loginPanel"], icon: blue, switches: [],
                  registration: [200, registered, -1], enter: false,
                  finalPanels: ["loginPanel", "errorPanel"], finalIcon: blue,
                  logged: "Request timed out:" },
                { tag: "status fails", qr: true, vk: true, preferred: HVConfig.TpRegVK,
                  status: [500, '{"detail": "down"}', 0], panels: ["errorPanel"], icon: blue,
                  switches: [], logged: "Request error" },
                { tag: "status never answers", qr: true, vk: true, preferred: HVConfig.TpRegVK,
                  timeout: 1500, status: [200, free, -1], panels: ["errorPanel"], icon: blue,
                  switches: [], logged: "Request timed out:" },
                { tag: "status is no JSON", qr: true, vk: true, preferred: HVConfig.TpRegVK,
                  status: [200, "hello", 0], panels: [], icon: blue, switches: [],
                  logged: "Failed to parse reponse: hello" },
                { tag: "no token", qr: true, vk: true, preferred: HVConfig.TpRegVK, token: "",
                  status: [401, '{"detail": "unauthorized"}', 0], panels: ["errorPanel"],
                  icon: blue, switches: [] },
            ];
        }

        function test_flow(data) {
            var token = data.token === undefined ? "token-42" : data.token;
            settings.setModes(data.qr, data.vk, data.preferred);
            settings.setAccessToken(token);
            openPage(data.timeout);
            checkWaiting();
            compare(JSON.stringify(portal.requests()), "[]");
            compare(page.tid, "");
            compare(page.transponderStatus, {});
            compare(page.registrationReponse, {});
            compare(page.requestError, null);

            answerStatus(data.status);
            scan();
            verify(!HVAPI.scanTransponder);
            compare(page.tid, tid);
            tryCompare(page, "busy", false, 5000);
            verify(!shows("scanHint"));
            verify(!named("transponderIcon").pulsing);
            var sent = received(statusPath);
            compare(sent.length, 1);
            checkHeaders(sent[0], "GET", statusPath, token);
            compare(sent[0].headers["content-type"], undefined);
            compare(sent[0].body, "");

            compare(shownPanels(), data.panels);
            compareState("transponderStatus", data.status,
                         data.status[1].replace("QR", portal.url() + qrPath));
            if (shows("qrPanel") || shows("loginPanel"))
                compare(page.useKeyboard, shows("loginPanel"));
            compare(String(named("transponderIcon").color), data.icon);
            compareIconPixel(data.icon);
            if (data.keyboardButton !== undefined)
                compare(shows("keyboardButton"), data.keyboardButton);
            if (data.qrButton !== undefined)
                compare(shows("qrButton"), data.qrButton);
            if (data.owner !== undefined) {
                compare(named("owner").text, data.owner);
                compare(named("owner").textFormat, Text.PlainText);
            }
            if (shows("qrPanel")) {
                compare(String(named("qrCode").source),
                        "image://portalqr/" + Qt.btoa(portal.url() + qrPath));
                tryCompare(named("qrCode"), "status", Image.Ready, 5000);
                compare(named("qrCode").implicitWidth, 512);
                // Downloaded once: the panel settling into its size does not load it again.
                compare(received(qrPath).length, 1);
            }
            for (var i = 0; i < data.switches.length; ++i) {
                var expected = data.switches[i][1];
                mouseClick(named(data.switches[i][0]));
                tryVerify(function () {
                    return shownPanels().join(",") === expected;
                }, 2000, "after " + data.switches[i][0]);
                compare(page.useKeyboard, expected === "loginPanel");
            }
            if (data.registration)
                register(data, token);
            if (data.logged)
                verify(log.all().some(function (line) {
                    return line.indexOf(data.logged) === 0;
                }), data.logged + " not logged");
        }

        function register(data, token) {
            var button = named("sendButton");
            tryVerify(function () {
                return named("usernameField").activeFocus;
            }, 2000, "the user-name field has no focus");
            verify(!button.enabled);
            typeInto("usernameField", "demo");
            verify(!button.enabled);
            typeInto("passwordField", password);
            verify(button.enabled);
            compare(named("passwordField").echoMode, TextInput.Password);

            portal.answer(registrationPath, data.registration[0], data.registration[1],
                          data.registration[2]);
            if (data.enter)
                keyClick(Qt.Key_Return);
            else
                mouseClick(button);
            tryVerify(function () {
                return received(registrationPath).length === 1;
            });
            verify(page.busy);
            verify(shows("busyIndicator"));
            verify(!named("sendButton").enabled);
            mouseClick(named("sendButton"));

            tryCompare(page, "busy", false, 5000);
            var sent = received(registrationPath);
            compare(sent.length, 1, "a disabled button sent again");
            checkHeaders(sent[0], "POST", registrationPath, token);
            compare(sent[0].headers["content-type"], "application/json; charset=UTF-8");
            compare(JSON.parse(sent[0].body),
                    { "username": "demo", "password": password, "tid": tid });

            compare(shownPanels(), data.finalPanels);
            compareState("registrationReponse", data.registration, data.registration[1]);
            compare(String(named("transponderIcon").color), data.finalIcon);
            compareIconPixel(data.finalIcon);
            if (shows("loginPanel")) {
                compare(named("usernameField").text, "");
                compare(named("passwordField").text, "");
                verify(!named("sendButton").enabled);
                compare(named("loginHint").text,
                        data.hint || "Please login with your Accountia account.");
                compare(named("loginHint").textFormat, Text.PlainText);
            }
            if (data.name !== undefined) {
                compare(shows("name"), data.name !== "");
                compare(named("name").text, data.name);
                compare(named("name").textFormat, Text.PlainText);
                compare(named("message").text, data.message);
                compare(named("message").textFormat, Text.PlainText);
            }
        }

        // The page as the views and scripts around it see it: its state in properties, and its
        // two requests as functions, which take the transponder and the login from the page.
        function test_interface() {
            settings.setModes(true, true, HVConfig.TpRegQR);
            openPage();
            compare(page.animationDuration, 500);
            compare(page.useKeyboard, false);
            page.tid = tid;
            answerStatus([200, free, 0]);
            page.fetchTransponderStatus();
            tryCompare(page, "busy", false, 5000);
            compare(received(statusPath).length, 1);
            compare(page.transponderStatus, { "owned": false, "qrCode": portal.url() + qrPath });
            compare(shownPanels(), ["qrPanel"]);

            page.useKeyboard = true;
            compare(shownPanels(), ["loginPanel"]);
            typeInto("usernameField", "demo");
            typeInto("passwordField", password);
            portal.answer(registrationPath, 200, registered, 0);
            page.postRegistration();
            tryCompare(page, "busy", false, 5000);
            var sent = received(registrationPath);
            compare(sent.length, 1);
            compare(JSON.parse(sent[0].body),
                    { "username": "demo", "password": password, "tid": tid });
            compare(page.registrationReponse, JSON.parse(registered));
            compare(shownPanels(), ["resultPanel"]);
            page.postRegistration();
            compare(page.busy, false, "sent without a login form");

            portal.answer(statusPath, 503, '{"detail": "busy"}', 0);
            page.fetchTransponderStatus();
            tryCompare(page, "busy", false, 5000);
            compare(received(statusPath).length, 2);
            compare(page.requestError.status, 503);
            compare(page.requestError.data, { "detail": "busy" });
            compare(shownPanels(), ["resultPanel", "errorPanel"]);
        }

        function test_refused_qr_code_data() {
            return [
                { tag: "local file", address: "file:///etc/hostname" },
                { tag: "another host", address: "https://elsewhere.example.org/qr.png" },
                { tag: "icon holding a large picture", served: "icon" },
                { tag: "SVG drawing a FIFO", served: "svgFifo" },
            ];
        }

        // A QR code from where the portal is not, or one that is no PNG, shows as a failed
        // request beside the panel.
        function test_refused_qr_code(data) {
            settings.setModes(true, true, HVConfig.TpRegQR);
            openPage();
            var address = data.address;
            if (data.served) {
                address = portal.url() + "/qr/hostile-" + data.served;
                portal.serveHostile("/qr/hostile-" + data.served, data.served);
            }
            answerStatus([200, JSON.stringify({ "owned": false, "qrCode": address }), 0]);
            scan();
            tryVerify(function () {
                return shownPanels().join(",") === "qrPanel,errorPanel";
            }, 5000, "no error panel for the refused code");
            compare(named("qrCode").status, Image.Error);
            compare(received(statusPath).length, 1);
            verify(!portal.fifoOpened(), "a FIFO of this machine was opened");
        }

        function test_password_goes_with_the_page() {
            var holder = openPage();
            answerStatus([200, free, 0]);
            scan();
            tryVerify(function () {
                return shows("usernameField");
            });
            typeInto("usernameField", "demo");
            typeInto("passwordField", password);
            var field = named("passwordField");
            var lastText = field.text;
            field.textChanged.connect(function () {
                lastText = field.text;
            });
            holder.destroy();
            tryVerify(function () {
                return lastText === "";
            }, 1000, "the password outlived the page");
            verify(!HVAPI.scanTransponder);
        }

        // The idle reset may take the page away while a request runs: its late answer must
        // find nothing to touch.
        function test_answer_after_the_page_is_gone_data() {
            return [
                { tag: "status", path: statusPath, register: false },
                { tag: "registration", path: registrationPath, register: true },
            ];
        }

        // The answer (1 s) and the time limit (1.5 s) both fall after the page is gone.
        function test_answer_after_the_page_is_gone(data) {
            var holder = openPage(1500);
            answerStatus([200, free, data.register ? 0 : 1000]);
            scan();
            if (data.register) {
                tryVerify(function () {
                    return shows("usernameField");
                });
                typeInto("usernameField", "demo");
                typeInto("passwordField", password);
                portal.answer(registrationPath, 200, registered, 1000);
                mouseClick(named("sendButton"));
            }
            tryVerify(function () {
                return received(data.path).length === 1;
            });
            log.clear();
            destroyNow(holder);
            wait(2500);
            compare(log.all(), []);
        }

        function test_leaving_data() {
            return [
                { tag: "back", button: "backButton", pops: 1, resets: 0 },
                { tag: "close", button: "closeButton", pops: 0, resets: 1 },
                { tag: "reload", button: "", pops: 0, resets: 0 },
            ];
        }

        // The main page clears the diversion on back and close; a page taken away otherwise
        // (a reload of the views) clears it itself.
        function test_leaving(data) {
            var holder = openPage();
            verify(HVAPI.scanTransponder);
            if (data.button)
                mouseClick(named(data.button));
            compare(root.pops, data.pops);
            compare(root.resets, data.resets);
            holder.destroy();
            tryCompare(HVAPI, "scanTransponder", false);
        }

        function test_countdown() {
            settings.setInactivityTimeout(40);
            openPage();
            tryVerify(function () {
                return findChild(page, "countdown");
            });
            var circle = named("countdown");
            compare(circle.maxValue, 40);
            compare(circle.fraction, 0, "a stopped idle timer shows progress");
            settings.startInactivityTimer(40000);
            tryVerify(function () {
                return circle.currentValue === 40 || circle.currentValue === 39;
            }, 1000);
            settings.startInactivityTimer(20000);
            tryVerify(function () {
                return circle.currentValue === 20 || circle.currentValue === 19;
            }, 1000);
            settings.stopInactivityTimer();
            tryCompare(circle, "fraction", 0, 1000);
            settings.setInactivityTimeout(60);
        }

        function test_clear_text_portal_data() {
            return [
                { tag: "QR and keyboard", qr: true, vk: true, panels: ["qrPanel"] },
                { tag: "keyboard only", qr: false, vk: true, panels: [] },
                { tag: "both modes off", qr: false, vk: false, panels: [] },
                { tag: "another scheme to this machine", url: "ftp://127.0.0.1", qr: true,
                  vk: true, panels: ["qrPanel"] },
            ];
        }

        // A portal reached in clear text never gets the login form; the QR way stays.
        function test_clear_text_portal(data) {
            settings.setPortixUrl(data.url || "http://portix.example.org");
            settings.setModes(data.qr, data.vk, HVConfig.TpRegVK);
            openPage();
            verify(!page.loginOffered);
            var warnings = log.all().filter(function (line) {
                return line.indexOf("Login form not offered") === 0;
            });
            compare(warnings.length, 1);
            page.tid = tid;
            page.transponderStatus = { "owned": false, "qrCode": "" };
            compare(shownPanels(), data.panels);
            compare(shows("keyboardButton"), false);
            compare(portal.requests().length, 0);
        }

        function test_safe_portal_data() {
            return [
                { tag: "https", url: "https://portix.example.org", safe: true },
                { tag: "https upper case", url: "HTTPS://Portix.Example.org/base", safe: true },
                { tag: "loopback", url: "http://127.0.0.1:8080", safe: true },
                { tag: "loopback range", url: "http://127.4.5.6", safe: true },
                { tag: "localhost", url: "http://LocalHost:80", safe: true },
                { tag: "IPv6 loopback", url: "http://[::1]:9000/", safe: true },
                { tag: "user before loopback", url: "http://me@127.0.0.1/", safe: true },
                { tag: "plain http", url: "http://portix.example.org", safe: false },
                { tag: "loopback-like name", url: "http://127.0.0.1.example.org", safe: false },
                { tag: "localhost-like name", url: "http://localhost.example.org", safe: false },
                { tag: "loopback as user", url: "http://127.0.0.1@portix.example.org", safe: false },
                { tag: "private network", url: "http://10.0.0.1", safe: false },
                { tag: "empty", url: "", safe: false },
                { tag: "other scheme to loopback", url: "ftp://127.0.0.1/", safe: false },
                { tag: "other scheme to localhost", url: "ws://localhost:8080/", safe: false },
            ];
        }

        function test_safe_portal(data) {
            compare(HVSecrets.protectsSecrets(data.url), data.safe);
        }

        function test_loggable_url() {
            compare(HVSecrets.loggable("http://user:pw@portix.example.org/iddb/"),
                    "http://portix.example.org/iddb/");
            compare(HVSecrets.loggable("https://portix.example.org/a@b"),
                    "https://portix.example.org/a@b");
        }
    }
}
