import QtQuick 2.15

Item {
    id: scrollbar

    property alias bgColor: background.color
    property alias barColor: bar.color
    property real visibleAreaY
    property real visibleAreaRatio
    property bool moving

    anchors.right: parent ? parent.right : undefined
    width: 10
    height: parent ? parent.height : 0
    opacity: moving ? 0.5 : 0

    Behavior on opacity {
        NumberAnimation { duration: 200 }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: "gray"
    }

    Rectangle {
        id: bar
        width: scrollbar.width
        y: scrollbar.visibleAreaY * scrollbar.height
        height: scrollbar.height * scrollbar.visibleAreaRatio
        radius: width / 2
        color: "black"
    }
}
