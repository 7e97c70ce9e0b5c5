import QtQuick 2.15
import QtTest 1.15
import elements 1.0

TestCase {
    name: "CenteredText"
    width: 400
    height: 400
    when: windowShown
    // A test case is hidden by default; the checks below need its items drawn and visible.
    visible: true

    Column {
        id: column

        width: 300

        CenteredText {
            id: centered
        }

        Rectangle {
            id: below

            width: 10
            height: 10
        }
    }

    function test_height_follows_text_data() {
        return [
            { tag: "empty", text: "", shown: false },
            { tag: "one line", text: "Jetzt", shown: true },
            { tag: "wrapped", text: "Im Augenblick keine Veranstaltung. ".repeat(8), shown: true },
            { tag: "emptied again", text: "", shown: false },
        ];
    }

    function test_height_follows_text(data) {
        centered.text = data.text;
        compare(centered.visible, data.shown);
        compare(centered.width, column.width);
        if (data.shown) {
            verify(centered.height > 0);
            compare(centered.height, centered.implicitHeight);
        } else {
            compare(centered.height, 0);
        }
        column.forceLayout();
        compare(below.y, centered.height, "the next item starts right below");
    }

    function test_long_text_wraps() {
        centered.text = "Im Augenblick keine Veranstaltung. ".repeat(8);
        verify(centered.lineCount > 1);
        verify(centered.contentWidth <= column.width);
    }
}
