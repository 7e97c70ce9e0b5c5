import QtQuick 2.15

StyledText {
    // Bound to the text rather than to the visibility, so a hidden ancestor does not
    // collapse the item and make the surrounding layout jump when it is shown again.
    readonly property bool hasText: text !== ""

    width: parent ? parent.width : 0
    visible: hasText
    height: hasText ? implicitHeight : 0
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
}
