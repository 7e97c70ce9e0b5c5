import QtQuick 2.15

Text {
    id: styledText

    property var xstyle

    onXstyleChanged: {
        if (xstyle)
            xstyle.apply(styledText);
    }
}
