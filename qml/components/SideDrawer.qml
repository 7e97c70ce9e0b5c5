import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// The frame of the panels that slide in over the page: the menu and the notifications.
Drawer {
    id: drawer

    // Popups take their font from the window, not from the page that declares them.
    font.family: "Maven Pro"

    // The theme's panel casts its shadow through a shader, which the software scene graph does
    // not run, so the whole panel would vanish there; on OpenGL the shadow is a screen-sized
    // layer drawn again with every frame. The dim alone sets the panel off the page.
    background: Rectangle {
        color: drawer.Material.dialogColor
    }

    // The dark theme's dim is a light veil that washes the dark page out; this one darkens it.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)

        Behavior on opacity {
            NumberAnimation { duration: 150 }
        }
    }
}
