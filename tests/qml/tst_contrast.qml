import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import Halvora 1.0
import common 1.0
import components 1.0

// What a person has to see on a notification stands out from what lies behind it by at least
// 3:1 (the contrast asked of controls), on either row colour; the panel's dim darkens the page.
TestCase {
    id: testCase

    name: "Contrast"
    width: 960
    height: 600
    when: windowShown
    visible: true

    // The dark theme's page colour.
    readonly property color pageColour: "#303030"

    Rectangle {
        anchors.fill: parent
        color: testCase.pageColour
    }

    // The notification lives and dies with its delegate, so no binding outlives it.
    Component {
        id: delegateComponent

        Item {
            property alias delegate: delegate
            property alias timeout: notification.timeout
            property alias rowColour: delegate.bgColor
            property alias flashing: notificationButton.flashing

            HVNotification {
                id: notification

                title: "Anwesenheit"
                message: "Bitte bestätigen"
                confirmable: true
                cancelable: true
                closable: false
                buttons: [
                    HVNotificationButton {
                        id: notificationButton

                        icon: "qrc:/fa/sign-in.svg"
                        text: "Kommen"
                    }
                ]
            }

            Notification {
                id: delegate

                width: 800
                notification: notification
            }
        }
    }

    Component {
        id: menuComponent

        MainDrawer {
            width: 0.33 * testCase.width
            height: testCase.height
        }
    }

    Component {
        id: panelComponent

        Notifications {
            width: 0.5 * testCase.width
            height: testCase.height
            edge: Qt.RightEdge
            interactive: false
            closePolicy: Popup.NoAutoClose
        }
    }

    function channel(value) {
        var c = value / 255;
        return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    }

    function luminanceAt(image, x, y) {
        return 0.2126 * channel(image.red(x, y)) + 0.7152 * channel(image.green(x, y))
                + 0.0722 * channel(image.blue(x, y));
    }

    function ratio(a, b) {
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    }

    function findNamed(item, name) {
        if (item.objectName === name)
            return item;
        for (var i = 0; i < item.children.length; ++i) {
            var found = findNamed(item.children[i], name);
            if (found)
                return found;
        }
        return null;
    }

    function makeDelegate(rowColour, timeout, flashing) {
        var holder = createTemporaryObject(delegateComponent, testCase,
                                           { timeout: timeout, rowColour: rowColour,
                                             flashing: !!flashing });
        verify(holder);
        var delegate = holder.delegate;
        waitForRendering(delegate);
        return delegate;
    }

    function test_controls_data() {
        return [
            { tag: "confirm, even row", control: "confirmButton", row: Style.list.cEven },
            { tag: "confirm, odd row", control: "confirmButton", row: Style.list.cOdd },
            { tag: "cancel, even row", control: "cancelButton", row: Style.list.cEven },
            { tag: "cancel, odd row", control: "cancelButton", row: Style.list.cOdd },
            { tag: "button of the notification", control: "notificationButton",
              row: Style.list.cEven },
        ];
    }

    // The icon's brightest pixel against the button's own colour, taken beside the icon.
    function test_controls(data) {
        var delegate = makeDelegate(data.row, 0);
        var button = findNamed(delegate, data.control);
        verify(button && button.visible);
        var image = grabImage(delegate);
        var area = button.mapToItem(delegate, 0, 0);
        var fillX = Math.round(area.x + button.width / 2);
        var fillY = Math.round(area.y + button.height - 10);
        // The button's own colour is drawn, on either scene graph.
        var drawn = Qt.rgba(image.red(fillX, fillY) / 255, image.green(fillX, fillY) / 255,
                            image.blue(fillX, fillY) / 255, 1);
        var own = button.background.color, row = Qt.darker(data.row, 1.0);
        var expected = Qt.rgba(own.a * own.r + (1 - own.a) * row.r, own.a * own.g + (1 - own.a) * row.g,
                               own.a * own.b + (1 - own.a) * row.b, 1);
        verify(Math.abs(drawn.r - expected.r) < 0.05 && Math.abs(drawn.g - expected.g) < 0.05
               && Math.abs(drawn.b - expected.b) < 0.05,
               "button drawn as " + drawn + ", not " + expected);
        var fill = luminanceAt(image, fillX, fillY);
        var strongest = 1;
        for (var y = 10; y < button.height - 10; y += 2) {
            for (var x = 10; x < button.width - 10; x += 2)
                strongest = Math.max(strongest, ratio(fill, luminanceAt(image, area.x + x, area.y + y)));
        }
        verify(strongest >= 3, "icon against its button: " + strongest.toFixed(2));
    }

    function test_remaining_time_ring_data() {
        return [
            { tag: "even row", row: Style.list.cEven },
            { tag: "odd row", row: Style.list.cOdd },
        ];
    }

    // Both parts of the ring against the row behind it, once the countdown has run a while:
    // from twelve o'clock clockwise the part still to run, then the part already run down.
    // The points looked at lie at 45 and 270 degrees; the ring stays between 72 and 252 degrees
    // for seconds, which a loaded machine needs to grab it.
    function test_remaining_time_ring(data) {
        var delegate = makeDelegate(data.row, 8000);
        var circle = findNamed(delegate, "countdown");
        verify(circle && circle.visible);
        tryVerify(function() { return circle.fraction < 0.7; }, 8000);
        var image = grabImage(delegate);
        verify(circle.fraction > 0.2, "the ring ran down too far before the grab: " + circle.fraction);
        var centre = circle.mapToItem(delegate, circle.width / 2, circle.height / 2);
        var radius = (Math.min(circle.width, circle.height) - circle.lineWidth) / 2 - circle.margin;
        var behind = luminanceAt(image, Math.round(centre.x), Math.round(centre.y));
        var toRun = luminanceAt(image, Math.round(centre.x + radius * Math.cos(-Math.PI / 4)),
                                Math.round(centre.y + radius * Math.sin(-Math.PI / 4)));
        var runDown = luminanceAt(image, Math.round(centre.x - radius), Math.round(centre.y));
        verify(ratio(toRun, behind) >= 3, "part still to run: " + ratio(toRun, behind).toFixed(2));
        verify(ratio(runDown, behind) >= 3, "part run down: " + ratio(runDown, behind).toFixed(2));
    }

    // At the height of its pulse, a flashing button has a rim in the accent colour around it.
    function test_flashing_button_glows() {
        var delegate = makeDelegate(Style.list.cEven, 0, true);
        var button = findNamed(delegate, "notificationButton");
        var glow = findNamed(delegate, "glow");
        verify(button && glow);
        tryVerify(function() { return glow.pulse > 0.9; }, 3000);
        var image = grabImage(delegate);
        var left = button.mapToItem(delegate, -6, button.height / 2);
        var x = Math.round(left.x), y = Math.round(left.y);
        var r = image.red(x, y), b = image.blue(x, y);
        verify(b > r + 20, "beside the button: " + r + "," + image.green(x, y) + "," + b);
    }

    function test_panel_dim_darkens_data() {
        return [
            { tag: "notifications panel", component: panelComponent, page: { x: 100, y: 300 },
              drawsBackground: true },
            // The menu's own page covers its background.
            { tag: "menu drawer", component: menuComponent, page: { x: 800, y: 300 },
              drawsBackground: false },
        ];
    }

    function test_panel_dim_darkens(data) {
        var before = luminanceAt(grabImage(testCase), data.page.x, data.page.y);
        var panel = createTemporaryObject(data.component, testCase);
        verify(panel);
        panel.open();
        tryCompare(panel, "position", 1.0);
        // The dim fades in.
        var image, dimmed;
        tryVerify(function () {
            image = grabImage(testCase);
            dimmed = luminanceAt(image, data.page.x, data.page.y);
            return dimmed < before;
        }, 5000, "the page behind the panel is not dimmed");
        if (!data.drawsBackground)
            return;
        // The panel itself is drawn, on either scene graph.
        var own = panel.background.color;
        var middle = panel.edge === Qt.RightEdge ? testCase.width - panel.width / 2 : panel.width / 2;
        var x = Math.round(middle), y = 300;
        verify(Math.abs(image.red(x, y) / 255 - own.r) < 0.05
               && Math.abs(image.green(x, y) / 255 - own.g) < 0.05
               && Math.abs(image.blue(x, y) / 255 - own.b) < 0.05,
               "panel drawn as " + image.red(x, y) + "," + image.green(x, y) + "," + image.blue(x, y));
    }
}
