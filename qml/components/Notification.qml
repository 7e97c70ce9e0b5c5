import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import Halvora 1.0
import common 1.0
import elements 1.0

Item {
    id: delegate

    property var notification
    property alias bgColor: background.color
    property int buttonSize: 75
    property int extraHeight: 0

    height: layout.implicitHeight + extraHeight

    Rectangle {
        id: background

        anchors.fill: layout
    }

    ColumnLayout {
        id: layout

        width: parent.width

        RowLayout {
            Layout.fillWidth: true

            Image {
                id: typeIcon

                objectName: "typeIcon"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 2 * delegate.buttonSize
                Layout.preferredHeight: 2 * delegate.buttonSize
                sourceSize: Qt.size(2 * delegate.buttonSize, 2 * delegate.buttonSize)
                source: "qrc:/icons/" + Style.notification.icon(delegate.notification.type) + ".svg"

                NumberAnimation on rotation {
                    running: delegate.notification.type === HVNotification.LOADING
                    from: 0
                    to: 360
                    duration: 2500
                    loops: Animation.Infinite

                    onRunningChanged: {
                        if (!running)
                            typeIcon.rotation = 0;
                    }
                }
            }

            // A plain column: wrapped texts inside a nested layout make the layouts fight
            // over the entry's height.
            Column {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 16
                spacing: 6

                StyledText {
                    width: parent.width
                    text: delegate.notification.title
                    font.family: "Maven Pro"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    xstyle: Style.notification.title
                }

                StyledText {
                    width: parent.width
                    text: delegate.notification.message
                    font.family: "Maven Pro"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    xstyle: Style.notification.message
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop

                Image {
                    Layout.preferredWidth: delegate.buttonSize
                    Layout.preferredHeight: delegate.buttonSize
                    sourceSize: Qt.size(delegate.buttonSize, delegate.buttonSize)
                    source: "qrc:/icons/close.svg"
                    visible: delegate.notification.closable

                    MouseArea {
                        anchors.fill: parent
                        enabled: delegate.notification.closable

                        onClicked: delegate.notification.remove()
                    }
                }

                // The dark theme's own green and red are pale shades that a white icon does not
                // stand out from; these deep shades give the icon more than 3:1. The buttons go
                // without the theme's shadow: it is drawn by a shader, which the software scene
                // graph does not run, and the button would vanish with it.
                Button {
                    objectName: "confirmButton"
                    Layout.preferredWidth: delegate.buttonSize
                    Layout.preferredHeight: delegate.buttonSize
                    visible: delegate.notification.confirmable
                    icon.source: "qrc:/fa/check.svg"
                    icon.width: 0.8 * delegate.buttonSize
                    icon.height: 0.8 * delegate.buttonSize
                    icon.color: "white"
                    Material.background: Material.color(Material.Green, Material.Shade800)
                    background.layer.enabled: false

                    onPressed: delegate.notification.confirm()
                }

                ProgressCircle {
                    id: countdown

                    objectName: "countdown"
                    Layout.preferredWidth: delegate.buttonSize
                    Layout.preferredHeight: delegate.buttonSize
                    visible: delegate.notification.timeout > 0
                    minValue: 0
                    maxValue: delegate.notification.timeout
                    // Both rows' greys are mid-tones: only black gives the run-down part of the
                    // ring 3:1 against either of them, as white does for the part still to run.
                    remainingColor: "black"

                    // The ring is redrawn when its end has moved by about one pixel, not on every
                    // frame: a finer step cannot be seen, and every redraw repaints the whole
                    // window, which costs a lot without a graphics processor. The value is read
                    // from the notification's own timer, so the ring never drifts from it.
                    Timer {
                        interval: Math.max(16, Math.min(1000, delegate.notification.timeout
                                                        / Math.max(countdown.arcLength, 1)))
                        running: countdown.visible
                        repeat: true
                        triggeredOnStart: true

                        onTriggered: countdown.currentValue
                                     = Math.max(delegate.notification.remainingTime(), 0)
                    }

                    MouseArea {
                        anchors.fill: parent
                        enabled: countdown.visible

                        onClicked: {
                            if (!delegate.notification.timeoutCancelable)
                                return;
                            delegate.notification.timeout = 0;
                            delegate.notification.closable = true;
                        }
                    }
                }

                Button {
                    objectName: "cancelButton"
                    Layout.preferredWidth: delegate.buttonSize
                    Layout.preferredHeight: delegate.buttonSize
                    visible: delegate.notification.cancelable
                    icon.source: "qrc:/fa/times.svg"
                    icon.width: 0.8 * delegate.buttonSize
                    icon.height: delegate.buttonSize
                    icon.color: "white"
                    Material.background: Material.color(Material.Red, Material.Shade700)
                    background.layer.enabled: false

                    onPressed: delegate.notification.cancel()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8

            Repeater {
                id: buttons

                model: delegate.notification.buttons

                Item {
                    Layout.fillWidth: true
                    implicitHeight: button.implicitHeight

                    // A pulsing accent-coloured glow. The software scene graph does not run
                    // the shader of the glow effect, so there a rim of plain rounded rectangles
                    // of the same reach stands in for it.
                    Item {
                        id: glow

                        property real pulse: 0
                        readonly property bool shaders: GraphicsInfo.api !== GraphicsInfo.Software

                        objectName: "glow"
                        anchors.fill: button

                        RectangularGlow {
                            anchors.fill: parent
                            visible: glow.shaders
                            glowRadius: 15
                            spread: 0.2
                            color: Material.accentColor
                            opacity: glow.pulse
                        }

                        Item {
                            anchors.fill: parent
                            visible: !glow.shaders
                            opacity: glow.pulse

                            Repeater {
                                model: 5

                                Rectangle {
                                    anchors.fill: parent
                                    anchors.margins: -3 * (index + 1)
                                    radius: 3 * (index + 1)
                                    color: Material.accentColor
                                    opacity: 0.3
                                }
                            }
                        }

                        SequentialAnimation on pulse {
                            running: modelData.flashing
                            loops: Animation.Infinite
                            alwaysRunToEnd: true

                            NumberAnimation {
                                from: 0
                                to: 1
                                duration: 500
                                easing.type: Easing.OutQuad
                            }

                            NumberAnimation {
                                from: 1
                                to: 0
                                duration: 500
                                easing.type: Easing.InQuad
                            }
                        }
                    }

                    Button {
                        id: button

                        objectName: "notificationButton"
                        background.layer.enabled: false
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.text
                        font.pointSize: 3 * Qt.application.font.pointSize
                        icon.source: modelData.icon
                        icon.width: Style.pixelSizeOf(font)
                        icon.height: Style.pixelSizeOf(font)
                        highlighted: modelData.highlighted
                        // A highlighted button keeps its enabled look even while it takes no
                        // presses.
                        enabled: modelData.enabled || modelData.highlighted

                        onPressed: {
                            if (modelData.enabled)
                                delegate.notification.clickButton(index);
                        }
                    }
                }
            }
        }
    }

    Timer {
        interval: Style.notifications.td + 20
        running: true

        onTriggered: delegate.extraHeight += 1
    }
}
