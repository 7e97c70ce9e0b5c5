import QtQuick 2.15
import QtTest 1.15
import components 1.0

// The list entry and the detail block share their event block: the lines sit inside the
// entry's margins, the description below the detail's lines, and what a user of the entry puts
// into it (the list's tap area) covers the whole entry, margins included.
TestCase {
    id: testCase

    name: "EventBlock"
    width: 800
    height: 600
    when: windowShown
    visible: true

    readonly property var event: ({
        "title": "Baustatik",
        "speakers": "Prof. Wolf",
        "startDateStr": "Montag, 13.2.23",
        "startEndTimeStr": "9:00 - 10:30 Uhr",
        "mAudiencesStr": "BI-1",
        "oAudiencesStr": "",
        "description": "Kurz."
    })

    Component {
        id: summaryComponent

        EventSummary {
            width: 800

            MouseArea {
                objectName: "tapArea"
                anchors.fill: parent
            }
        }
    }

    Component {
        id: detailComponent

        EventDetail {
            width: 800
            height: 600
        }
    }

    function areaOf(item, within) {
        var p = item.mapToItem(within, 0, 0);
        return Qt.rect(p.x, p.y, item.width, item.height);
    }

    function test_summary() {
        var summary = createTemporaryObject(summaryComponent, testCase, { "event": event });
        verify(summary);
        var lines = summary.lines;
        verify(lines.height > 0);
        compare(summary.height, lines.height + 26);
        compare(areaOf(lines, summary), Qt.rect(5, 13, summary.width - 10, lines.height));
        compare(areaOf(findChild(summary, "tapArea"), summary),
                Qt.rect(0, 0, summary.width, summary.height));
    }

    function test_detail() {
        var detail = createTemporaryObject(detailComponent, testCase,
                                           { "event": event, "contentMargin": 7 });
        verify(detail);
        var lines = detail.lines;
        compare(areaOf(lines, detail), Qt.rect(7, 3 + 7, detail.width - 14, lines.height));
        var description = areaOf(findChild(detail, "descriptionArea"), detail);
        compare(description.y, 3 + 7 + lines.height + 20);
        compare(description.y + description.height, detail.height - 3 - 7);
    }
}
