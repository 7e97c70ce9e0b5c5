import QtQuick 2.15

// The transponder on the registration page, in the colour of the page's state; it pulses while
// the page waits for a transponder.
Item {
    id: icon

    property bool pulsing: false
    property color color: "white"
    readonly property size pixels: Qt.size(width, height)

    // From white to the waiting colour and back within one second (t from 0 to 1), each way
    // eased in and out.
    function pulseOpacity(t) {
        var x = t < 0.5 ? 2 * t : 2 * t - 1;
        var eased = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
        return t < 0.5 ? 1 - eased : eased;
    }

    // Coloured by the window's image provider rather than by a shader effect, which the
    // software scene graph of terminals without OpenGL does not draw.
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

    // The pulse fades a white copy in and out above the coloured icon, which blends the two
    // colours without drawing either again. It is stepped 25 times a second rather than on every
    // display refresh: that is smooth to the eye for a one-second pulse, and every step redraws
    // the whole window, which without a graphics processor costs a core's worth at 60 Hz.
    Timer {
        interval: 40
        repeat: true
        running: icon.pulsing
        triggeredOnStart: true

        onTriggered: pulse.opacity = icon.pulseOpacity(Date.now() % 1000 / 1000)
    }
}
