import QtQuick 2.15

Text {
    id: styledText

    property var xstyle

    // Room names, schedule texts, error messages and notifications come from outside services.
    // Qt's automatic format would take markup in them for rich text, which loads the images it
    // names from anywhere and lets a service restyle the screen.
    textFormat: Text.PlainText

    onXstyleChanged: {
        if (xstyle)
            xstyle.apply(styledText);
    }
}
