import QtQuick 2.15
import Halvora 1.0
import "../common"
import "../elements"

// One small line at the bottom of a view while scans wait in the spool for the services to take
// them, so that a person whose scan was kept for later sees that the terminal knows.
StyledText {
    readonly property var backlog: HVAPI.spoolBacklog

    objectName: "offlineLine"

    anchors.left: parent.left
    anchors.bottom: parent.bottom
    anchors.margins: 8
    xstyle: Style.eoAudiences
    visible: backlog.overdue && backlog.waiting > 0
    text: qsTr("%n scan(s) will be sent later", "", backlog.waiting)
}
