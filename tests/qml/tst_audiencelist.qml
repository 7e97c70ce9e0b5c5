import QtQuick 2.15
import QtTest 1.15
import components 1.0

// The audience lines of the list entry and of the detail block: each line is there only when
// the event has that audience, in German, with one gap above the first line shown and none at
// all when the event has no audiences.
TestCase {
    id: testCase

    name: "AudienceList"
    width: 800
    height: 600
    when: windowShown
    visible: true

    Component {
        id: summaryComponent

        EventSummary {
            width: 800
        }
    }

    Component {
        id: detailComponent

        EventDetail {
            width: 800
            height: 600
        }
    }

    function eventWith(mandatory, optional) {
        return {
            "title": "Baustatik",
            "speakers": "Prof. Wolf",
            "startDateStr": "Montag, 13.2.23",
            "startEndTimeStr": "9:00 - 10:30 Uhr",
            "mAudiencesStr": mandatory,
            "oAudiencesStr": optional,
            "description": ""
        };
    }

    function test_lines_data() {
        var rows = [];
        [["summary", summaryComponent], ["detail", detailComponent]].forEach(function (c) {
            rows.push({ tag: c[0] + ", both", component: c[1], mandatory: "BI-1", optional: "MB-3",
                        lines: ["Pflicht für BI-1", "Offen für MB-3"] });
            rows.push({ tag: c[0] + ", mandatory only", component: c[1], mandatory: "BI-1, BI-2",
                        optional: "", lines: ["Pflicht für BI-1, BI-2"] });
            rows.push({ tag: c[0] + ", optional only", component: c[1], mandatory: "",
                        optional: "MB-3", lines: ["Offen für MB-3"] });
            rows.push({ tag: c[0] + ", none", component: c[1], mandatory: "", optional: "",
                        lines: [] });
        });
        return rows;
    }

    function test_lines(data) {
        var block = createTemporaryObject(data.component, testCase,
                                          { "event": eventWith(data.mandatory, data.optional) });
        verify(block);
        var mandatory = findChild(block, "mandatoryAudiences");
        var optional = findChild(block, "optionalAudiences");
        verify(mandatory && optional);
        var shown = [mandatory, optional].filter(function (line) {
            return line.visible;
        });
        compare(shown.map(function (line) {
            return line.text;
        }), data.lines);

        var list = mandatory.parent;
        if (shown.length === 0) {
            compare(list.height, 0);
            return;
        }
        compare(shown[0].y, 10, "gap above the first line");
        var last = shown[shown.length - 1];
        if (shown.length === 2)
            compare(last.y, shown[0].y + shown[0].height, "gap between the lines");
        verify(last.height > 0);
        compare(list.height, last.y + last.height);
    }
}
