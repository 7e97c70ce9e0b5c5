import QtQuick 2.15
import common 1.0
import elements 1.0

// One small line at the bottom of a view while scans wait in the spool for the services to take
// them, so that a person whose scan was kept for later sees that the terminal knows.
StyledText {
    // The spool's backlog as the API object reports it: how many scans wait, and whether
    // they have waited long enough to tell.
    property var backlog: null

    objectName: "offlineLine"

    anchors.left: parent.left
    anchors.bottom: parent.bottom
    anchors.margins: 8
    xstyle: Style.eoAudiences
    visible: !!backlog && backlog.overdue && backlog.waiting > 0
    text: qsTr("%n scan(s) will be sent later", "", backlog ? backlog.waiting : 0)
}
