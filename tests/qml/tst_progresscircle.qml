import QtQuick 2.15
import QtTest 1.15
import elements 1.0

TestCase {
    id: testCase

    name: "ProgressCircle"
    width: 200
    height: 200
    when: windowShown
    // A test case is hidden by default; the checks below need its items drawn and visible.
    visible: true

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    Component {
        id: circleComponent

        ProgressCircle {
            lineWidth: 8
        }
    }

    // Samples the middle of the ring at the given clock angle (degrees clockwise from three
    // o'clock) and names what is drawn there.
    function colourAt(image, circle, degrees) {
        var radius = (Math.min(circle.width, circle.height) - circle.lineWidth) / 2 - circle.margin;
        var radians = degrees * Math.PI / 180;
        var x = Math.round(circle.width / 2 + radius * Math.cos(radians));
        var y = Math.round(circle.height / 2 + radius * Math.sin(radians));
        var r = image.red(x, y), g = image.green(x, y), b = image.blue(x, y);
        if (r > 230 && g > 230 && b > 230)
            return "white";
        if (Math.abs(r - 128) < 30 && Math.abs(g - 128) < 30 && Math.abs(b - 128) < 30)
            return "grey";
        if (r < 20 && g < 20 && b < 20)
            return "none";
        return "rgb(" + r + "," + g + "," + b + ")";
    }

    function test_drawing_data() {
        var everywhere = [-90, -45, 0, 45, 90, 135, 180, -135];
        return [
            { tag: "below minimum", minValue: 0, maxValue: 100, value: -5, anticlockwise: false,
              fraction: 0, white: [], grey: everywhere },
            { tag: "at minimum", minValue: 0, maxValue: 100, value: 0, anticlockwise: false,
              fraction: 0, white: [], grey: everywhere },
            { tag: "half", minValue: 0, maxValue: 100, value: 50, anticlockwise: false,
              fraction: 0.5, white: [-45, 0, 45], grey: [135, 180, -135] },
            { tag: "half anticlockwise", minValue: 0, maxValue: 100, value: 50, anticlockwise: true,
              fraction: 0.5, white: [135, 180, -135], grey: [-45, 0, 45] },
            { tag: "quarter of a countdown", minValue: 0, maxValue: 6000, value: 1500,
              anticlockwise: false, fraction: 0.25, white: [-45], grey: [45, 90, 135, 180, -135] },
            { tag: "offset range", minValue: 200, maxValue: 300, value: 275, anticlockwise: false,
              fraction: 0.75, white: [-45, 45, 135], grey: [-135] },
            { tag: "at maximum", minValue: 0, maxValue: 100, value: 100, anticlockwise: false,
              fraction: 1, white: everywhere, grey: [] },
            { tag: "above maximum", minValue: 0, maxValue: 100, value: 250, anticlockwise: false,
              fraction: 1, white: everywhere, grey: [] },
            { tag: "empty range", minValue: 5, maxValue: 5, value: 5, anticlockwise: false,
              fraction: 0, white: [], grey: everywhere },
        ];
    }

    function test_drawing(data) {
        var circle = createTemporaryObject(circleComponent, testCase, {
            minValue: data.minValue,
            maxValue: data.maxValue,
            currentValue: data.value,
            anticlockwise: data.anticlockwise
        });
        verify(circle);
        compare(circle.fraction, data.fraction);

        var full = data.anticlockwise ? -360 : 360;
        var remainingArc = circle.remainingPath.pathElements[0];
        var progressArc = circle.progressPath.pathElements[0];
        fuzzyCompare(remainingArc.startAngle, -90, 1e-9);
        fuzzyCompare(progressArc.startAngle, -90, 1e-9);
        fuzzyCompare(remainingArc.sweepAngle, full, 1e-9);
        fuzzyCompare(progressArc.sweepAngle, data.fraction * full, 1e-9);

        var image = grabImage(circle);
        for (var i = 0; i < data.white.length; ++i)
            compare(colourAt(image, circle, data.white[i]), "white", "at " + data.white[i] + "°");
        for (i = 0; i < data.grey.length; ++i)
            compare(colourAt(image, circle, data.grey[i]), "grey", "at " + data.grey[i] + "°");
        compare(image.red(50, 50), 0, "the inside stays empty");
    }

    // A countdown changes the value many times a second; each change must move the arc.
    function test_value_change_moves_the_arc() {
        var circle = createTemporaryObject(circleComponent, testCase, { maxValue: 6000 });
        circle.currentValue = 6000;
        compare(colourAt(grabImage(circle), circle, 180), "white");
        circle.currentValue = 1500;
        var image = grabImage(circle);
        compare(colourAt(image, circle, -45), "white");
        compare(colourAt(image, circle, 180), "grey");
    }

    function test_margin_data() {
        return [
            { tag: "default size", width: 100, height: 100, margin: 5 },
            { tag: "small circle keeps three pixels", width: 40, height: 40, margin: 3 },
            { tag: "wide item uses the shorter side", width: 200, height: 120, margin: 6 },
        ];
    }

    function test_margin(data) {
        var circle = createTemporaryObject(circleComponent, testCase,
                                           { width: data.width, height: data.height });
        compare(circle.margin, data.margin);
    }

    function test_defaults() {
        var circle = createTemporaryObject(Qt.createComponent("qrc:/qml/elements/ProgressCircle.qml"),
                                           testCase);
        verify(circle);
        compare(circle.width, 100);
        compare(circle.height, 100);
        compare(circle.minValue, 0);
        compare(circle.maxValue, 100);
        compare(circle.currentValue, 0);
        fuzzyCompare(circle.startAngle, -Math.PI / 2, 1e-12);
        fuzzyCompare(circle.angleDelta, 2 * Math.PI, 1e-12);
        compare(circle.anticlockwise, false);
        compare(circle.lineWidth, 2);
        verify(Qt.colorEqual(circle.progressColor, "white"));
        verify(Qt.colorEqual(circle.remainingColor, "gray"));
        compare(circle.antialiasing, true);
        circle.antialiasing = false;
        compare(circle.antialiasing, false);
    }
}
