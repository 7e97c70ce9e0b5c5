import QtQuick 2.15
import elements 1.0

// For whom an event is mandatory and for whom it is optional, one line each. The margins follow
// the texts, so that a missing line leaves no gap and an event without audiences takes no space.
// The texts are translated in the catalogue context of the block that shows them.
Item {
    id: audiences

    property var event
    property var xstyle
    property string catalogueContext

    width: parent ? parent.width : 0
    height: optionalAudiences.y + optionalAudiences.height

    CenteredText {
        id: mandatoryAudiences

        objectName: "mandatoryAudiences"
        anchors.top: parent.top
        anchors.topMargin: hasText ? 10 : 0
        xstyle: audiences.xstyle
        text: audiences.event && audiences.event.mAudiencesStr !== ""
              ? qsTranslate(audiences.catalogueContext, "Mandatory for: %1").arg(audiences.event.mAudiencesStr) : ""
    }

    CenteredText {
        id: optionalAudiences

        objectName: "optionalAudiences"
        anchors.top: mandatoryAudiences.bottom
        anchors.topMargin: hasText && !mandatoryAudiences.hasText ? 10 : 0
        xstyle: audiences.xstyle
        text: audiences.event && audiences.event.oAudiencesStr !== ""
              ? qsTranslate(audiences.catalogueContext, "Optional for: %1").arg(audiences.event.oAudiencesStr) : ""
    }
}
