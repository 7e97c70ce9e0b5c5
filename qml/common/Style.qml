pragma Singleton
import QtQuick 2.15
import QtQuick.Window 2.15
import Halvora 1.0
import "Style.js" as S

QtObject {
    id: style

    readonly property QtObject list: QtObject {
        readonly property color cOdd: "#5e5e5e"
        readonly property color cEven: "#727272"
    }

    readonly property color cText: "white"
    readonly property color cHighlight1: "#93b1bb"
    readonly property color cEdBg: "#222"

    readonly property var fLH2: new S.FontStyle(2.4, S.FontStyle.RelSize, Font.Bold)
    readonly property var fLH3: new S.FontStyle(1.8, S.FontStyle.RelSize, Font.Normal)
    readonly property var fLDefault: new S.FontStyle(1.2, S.FontStyle.RelSize)
    readonly property var fH1: new S.FontStyle(1.6, S.FontStyle.RelSize, Font.Bold)
    readonly property var fH2: new S.FontStyle(1.34, S.FontStyle.RelSize, Font.Bold)
    readonly property var fH3: new S.FontStyle(1.167, S.FontStyle.RelSize, Font.Normal)
    readonly property var fDefault: new S.FontStyle(1, S.FontStyle.RelSize)

    readonly property var errorText: new S.TextStyle(cText, new S.FontStyle(2, S.FontStyle.RelSize))
    readonly property var dvLocationName: new S.TextStyle(
        cText, new S.FontStyle(5, S.FontStyle.RelSize, Font.Black, { family: "Maven Pro" }))
    readonly property var dvTime: new S.TextStyle(
        cText, new S.FontStyle(14, S.FontStyle.RelSize, Font.Bold, { family: "MavenPro" }))
    readonly property var dvDate: new S.TextStyle(
        cText, new S.FontStyle(2.5, S.FontStyle.RelSize, Font.Normal, { family: "MavenPro" }))
    readonly property var eoLocationName: new S.TextStyle(
        cText, new S.FontStyle(2.4, S.FontStyle.RelSize, Font.Bold, { family: "Bandolino" }))
    readonly property var eoSection: new S.TextStyle(cText, fH2)
    readonly property var eoTitle: new S.TextStyle(cHighlight1, fH2)
    readonly property var eoSpeakers: new S.TextStyle(cHighlight1, fH3)
    readonly property var eoTime: new S.TextStyle(cText, fH2)
    readonly property var eoAudiences: new S.TextStyle(cText, fDefault)
    readonly property var edTitle: new S.TextStyle(cHighlight1, fLH2)
    readonly property var edSpeakers: new S.TextStyle(cHighlight1, fLH3)
    readonly property var edTime: new S.TextStyle(cText, fLH2)
    readonly property var edAudiences: new S.TextStyle(cText, fLDefault)
    readonly property var edDescription: new S.TextStyle(cText, fLDefault)
    readonly property var edHeading: new S.TextStyle(
        cText, new S.FontStyle(2.5, S.FontStyle.RelSize, Font.DemiBold, { underline: true }))
    readonly property var edNoEvent: new S.TextStyle(
        cText, new S.FontStyle(2.5, S.FontStyle.RelSize, Font.Normal))

    // The pixel size a font is drawn with: fonts given in points report none of their own.
    function pixelSizeOf(font) {
        if (font.pixelSize > 0)
            return font.pixelSize;
        return Math.round(font.pointSize * Screen.logicalPixelDensity * 25.4 / 72);
    }

    readonly property QtObject notifications: QtObject {
        readonly property int td: 250
    }

    readonly property QtObject notification: QtObject {
        readonly property var title: new S.TextStyle(style.cHighlight1, style.fH1)
        readonly property var message: new S.TextStyle(style.cText, style.fDefault)

        function icon(type) {
            switch (type) {
            case HVNotification.CONFIRMATION:
                return "confirmation";
            case HVNotification.WARNING:
                return "warning";
            case HVNotification.ERR:
                return "error";
            case HVNotification.LOADING:
                return "loading";
            default:
                return "info";
            }
        }
    }
}
