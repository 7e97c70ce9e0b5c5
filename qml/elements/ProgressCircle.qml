import QtQuick 2.15
import QtQuick.Shapes 1.15

// Drawn as shape geometry rather than on a canvas: the countdown changes the value every
// few milliseconds, and a canvas repaint per change costs far more under software GL than
// updating two arc sweeps.
Item {
    id: circle

    property int margin: Math.max(0.05 * Math.min(width, height), 3)
    property real minValue: 0
    property real maxValue: 100
    property real currentValue: 0
    property real startAngle: -0.5 * Math.PI
    property real angleDelta: 2 * Math.PI
    property bool anticlockwise: false
    property real lineWidth: 2
    property color progressColor: "white"
    property color remainingColor: "gray"
    property alias antialiasing: arcs.antialiasing

    readonly property real fraction: {
        if (currentValue <= minValue)
            return 0;
        if (currentValue >= maxValue)
            return 1;
        var range = Math.abs(maxValue - minValue);
        return (currentValue - minValue) / (range === 0 ? 1 : range);
    }
    // Length of the whole arc in pixels, for callers that pace their updates by what can be seen.
    readonly property real arcLength: Math.abs(angleDelta) * Math.max(geometry.radius, 0)
    readonly property alias remainingPath: remainingPath
    readonly property alias progressPath: progressPath

    implicitWidth: 100
    implicitHeight: 100
    width: implicitWidth
    height: implicitHeight

    QtObject {
        id: geometry

        readonly property real radius: (Math.min(circle.width, circle.height) - circle.lineWidth) / 2
                                       - circle.margin
        readonly property real startDegrees: circle.startAngle * 180 / Math.PI
        readonly property real sweepDegrees: (circle.anticlockwise ? -1 : 1)
                                             * Math.abs(circle.angleDelta) * 180 / Math.PI
    }

    Item {
        id: arcs

        anchors.fill: parent
        antialiasing: true
        // Shape geometry has no edge smoothing of its own on the OpenGL scene graph; a small
        // multisampled layer smooths the ring for the price of one tiny offscreen pass. The
        // software scene graph draws smooth edges itself and cannot draw into such a layer.
        layer.enabled: antialiasing && GraphicsInfo.api === GraphicsInfo.OpenGL
        layer.samples: 4
        layer.smooth: true

        // Each arc is hidden through its own item: a path whose stroke turns transparent is
        // dropped from the scene graph and is not drawn again when its colour comes back.
        Shape {
            anchors.fill: parent
            antialiasing: arcs.antialiasing
            visible: circle.fraction < 1

            ShapePath {
                id: remainingPath

                strokeColor: circle.remainingColor
                strokeWidth: circle.lineWidth
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap

                PathAngleArc {
                    centerX: circle.width / 2
                    centerY: circle.height / 2
                    radiusX: geometry.radius
                    radiusY: geometry.radius
                    startAngle: geometry.startDegrees
                    sweepAngle: geometry.sweepDegrees
                }
            }
        }

        Shape {
            anchors.fill: parent
            antialiasing: arcs.antialiasing
            visible: circle.fraction > 0

            ShapePath {
                id: progressPath

                strokeColor: circle.progressColor
                strokeWidth: circle.lineWidth
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap

                PathAngleArc {
                    centerX: circle.width / 2
                    centerY: circle.height / 2
                    radiusX: geometry.radius
                    radiusY: geometry.radius
                    startAngle: geometry.startDegrees
                    sweepAngle: circle.fraction * geometry.sweepDegrees
                }
            }
        }
    }
}
