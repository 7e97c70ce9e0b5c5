import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.VirtualKeyboard 2.15
import QtQuick.VirtualKeyboard.Settings 2.15
import Halvora 1.0
import common 1.0
import components 1.0

Page {
    id: root

    property HVConfig config: HVAPI.config
    property HVEventData eventData: HVAPI.eventData

    // Views leave a page through here, so that a registration page waiting for a transponder
    // stops waiting as soon as it is gone.
    function pop() {
        HVAPI.scanTransponder = false;
        stackView.pop();
    }

    function reset() {
        HVAPI.scanTransponder = false;
        drawer.close();
        stackView.clear();
        stackView.push(Qt.createComponent(config.initialItem));
    }

    width: HVAPI.debug ? 1920 : Screen.width
    height: HVAPI.debug ? 1200 : Screen.height
    font.family: "Maven Pro"
    font.pointSize: config.fontBaseSize

    // The keyboard's layout follows the language on screen, whose locale start-up sets.
    Component.onCompleted: VirtualKeyboardSettings.locale = Qt.locale().name

    Connections {
        target: HVAPI

        function onReset() {
            root.reset();
        }
    }

    // A page on top of the stack asks to be left, or to have everything reset.
    Connections {
        target: stackView.currentItem
        ignoreUnknownSignals: true

        function onBackRequested() {
            root.pop();
        }

        function onCloseRequested() {
            root.reset();
        }
    }

    StackView {
        id: stackView

        objectName: "stackView"

        x: 0
        y: 0
        width: parent.width
        height: keyboard.item ? keyboard.item.y : root.height
        initialItem: config.initialItem

        onCurrentItemChanged: {
            if (currentItem)
                currentItem.forceActiveFocus();
        }
    }

    ToolButton {
        id: menuButton

        objectName: "menuButton"

        x: 0
        y: 0
        // A view that lays something over the whole page (the event pager) takes every click
        // on it, including those on this corner.
        visible: stackView.depth === 1 && !(stackView.currentItem && stackView.currentItem.coversPage)
        // A whole font, so that the point size inherited from the page does not compete with
        // the pixel size.
        font: Qt.font({
            "family": "Font Awesome",
            "pixelSize": 2 * Style.pixelSizeOf(Qt.application.font)
        })
        text: "\uf0c9"

        onClicked: drawer.open()
    }

    MainDrawer {
        id: drawer

        objectName: "drawer"

        width: 0.33 * root.width
        height: root.height
        stackView: stackView
        registrationOffered: root.config.tpRegModeQR || root.config.tpRegModeVK
    }

    Notifications {
        id: notifications

        objectName: "notifications"

        width: 0.5 * root.width
        height: root.height
        edge: Qt.RightEdge
        interactive: false
        // Only the notifications themselves decide when the panel goes: a tap beside it must
        // not close it, or the binding would be broken and the next notification stay unseen.
        closePolicy: Popup.NoAutoClose
        model: HVAPI.notifications
        visible: HVAPI.notifications.length > 0
    }

    // The on-screen keyboard is the heaviest part of the page to build. It is made right after
    // the first frame, in the background, long before anyone can reach a text field.
    Loader {
        id: keyboard

        z: 10000
        active: false
        asynchronous: true

        sourceComponent: Component {
            InputPanel {
                id: inputPanel

                objectName: "inputPanel"

                x: 0
                y: root.height
                width: root.width

                states: State {
                    name: "visible"
                    when: inputPanel.active

                    PropertyChanges {
                        target: inputPanel
                        y: root.height - inputPanel.height
                    }
                }

                transitions: Transition {
                    from: ""
                    to: "visible"
                    reversible: true

                    NumberAnimation {
                        properties: "y"
                        duration: 250
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
    }

    // Not at night: building it would draw frames on the dark screen.
    Connections {
        target: root.Window.window
        enabled: !keyboard.active && !HVAPI.night

        function onFrameSwapped() {
            keyboard.active = true;
        }
    }
}
