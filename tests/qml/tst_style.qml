import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import Halvora 1.0
import common 1.0
import elements 1.0
import "qrc:/qml/common/Style.js" as S

TestCase {
    id: testCase

    name: "Style"

    Component {
        id: styledTextComponent

        StyledText {
            text: "Halvora"
        }
    }

    Component {
        id: plainTextComponent

        Text {
            text: "Halvora"
            font.weight: Font.Light
        }
    }

    function cleanup() {
        testSettings.setFontBaseSize(12);
    }

    function test_icon_data() {
        return [
            { tag: "INFO", type: HVNotification.INFO, icon: "info" },
            { tag: "CONFIRMATION", type: HVNotification.CONFIRMATION, icon: "confirmation" },
            { tag: "WARNING", type: HVNotification.WARNING, icon: "warning" },
            { tag: "ERR", type: HVNotification.ERR, icon: "error" },
            { tag: "LOADING", type: HVNotification.LOADING, icon: "loading" },
            { tag: "TYPE_COUNT", type: HVNotification.TYPE_COUNT, icon: "info" },
            { tag: "negative", type: -1, icon: "info" },
            { tag: "far out of range", type: 1000, icon: "info" },
            { tag: "undefined", type: undefined, icon: "info" },
        ];
    }

    function test_icon(data) {
        compare(Style.notification.icon(data.type), data.icon);
    }

    // Point sizes at the default base size of 12 points; a family or underline of undefined
    // means the style leaves it alone.
    function test_text_style_data() {
        var white = "white", blue = "#93b1bb";
        return [
            { tag: "errorText", style: Style.errorText, color: white, size: 24, weight: Font.Normal },
            { tag: "dvLocationName", style: Style.dvLocationName, color: white, size: 60,
              weight: Font.Black, family: "Maven Pro" },
            { tag: "dvTime", style: Style.dvTime, color: white, size: 168, weight: Font.Bold,
              family: "MavenPro" },
            { tag: "dvDate", style: Style.dvDate, color: white, size: 30, weight: Font.Normal,
              family: "MavenPro" },
            { tag: "eoLocationName", style: Style.eoLocationName, color: white, size: 28.8,
              weight: Font.Bold, family: "Bandolino" },
            { tag: "eoSection", style: Style.eoSection, color: white, size: 16.08, weight: Font.Bold },
            { tag: "eoTitle", style: Style.eoTitle, color: blue, size: 16.08, weight: Font.Bold },
            { tag: "eoSpeakers", style: Style.eoSpeakers, color: blue, size: 14.004, weight: Font.Normal },
            { tag: "eoTime", style: Style.eoTime, color: white, size: 16.08, weight: Font.Bold },
            { tag: "eoAudiences", style: Style.eoAudiences, color: white, size: 12, weight: Font.Normal },
            { tag: "edTitle", style: Style.edTitle, color: blue, size: 28.8, weight: Font.Bold },
            { tag: "edSpeakers", style: Style.edSpeakers, color: blue, size: 21.6, weight: Font.Normal },
            { tag: "edTime", style: Style.edTime, color: white, size: 28.8, weight: Font.Bold },
            { tag: "edAudiences", style: Style.edAudiences, color: white, size: 14.4, weight: Font.Normal },
            { tag: "edDescription", style: Style.edDescription, color: white, size: 14.4,
              weight: Font.Normal },
            { tag: "edHeading", style: Style.edHeading, color: white, size: 30, weight: Font.DemiBold,
              underline: true },
            { tag: "edNoEvent", style: Style.edNoEvent, color: white, size: 30, weight: Font.Normal },
            { tag: "notification.title", style: Style.notification.title, color: blue, size: 19.2,
              weight: Font.Bold },
            { tag: "notification.message", style: Style.notification.message, color: white, size: 12,
              weight: Font.Normal },
        ];
    }

    function test_text_style(data) {
        var text = createTemporaryObject(styledTextComponent, testCase, { xstyle: data.style });
        verify(text);
        verify(Qt.colorEqual(text.color, data.color), "colour " + text.color);
        fuzzyCompare(text.font.pointSize, data.size, 0.001);
        compare(text.font.weight, data.weight);
        if (data.family !== undefined)
            compare(text.font.family, data.family);
        if (data.underline !== undefined)
            compare(text.font.underline, data.underline);
    }

    // The size kinds, applied straight to a font; the base size is the one in force when the
    // style is applied.
    function test_font_style_apply_data() {
        var untouched = Qt.application.font.pointSize;
        return [
            { tag: "relative at base 12", base: 12, style: new S.FontStyle(2, S.FontStyle.RelSize),
              pointSize: 24 },
            { tag: "relative at base 14", base: 14, style: new S.FontStyle(2, S.FontStyle.RelSize),
              pointSize: 28 },
            { tag: "points ignore the base", base: 14, style: new S.FontStyle(20, S.FontStyle.PtSize),
              pointSize: 20 },
            { tag: "pixels", base: 12, style: new S.FontStyle(20, S.FontStyle.PxSize), pixelSize: 20 },
            { tag: "no size", base: 14, style: new S.FontStyle(3, S.FontStyle.NoSize),
              pointSize: untouched },
            { tag: "unknown size kind", base: 14, style: new S.FontStyle(3, 7), pointSize: untouched },
            { tag: "weight set", base: 12, style: new S.FontStyle(1, S.FontStyle.RelSize, Font.Black),
              pointSize: 12, weight: Font.Black },
            { tag: "no weight keeps the item's", base: 12,
              style: new S.FontStyle(1, S.FontStyle.RelSize, 0), pointSize: 12, weight: Font.Light },
            { tag: "further properties", base: 12,
              style: new S.FontStyle(1, S.FontStyle.RelSize, undefined,
                                     { family: "Maven Pro", underline: true, italic: true }),
              pointSize: 12, weight: Font.Light, family: "Maven Pro", underline: true, italic: true },
        ];
    }

    function test_font_style_apply(data) {
        testSettings.setFontBaseSize(data.base);
        var text = createTemporaryObject(plainTextComponent, testCase);
        data.style.apply(text.font);
        if (data.pointSize !== undefined)
            fuzzyCompare(text.font.pointSize, data.pointSize, 0.001);
        if (data.pixelSize !== undefined)
            compare(text.font.pixelSize, data.pixelSize);
        compare(text.font.weight, data.weight !== undefined ? data.weight : Font.Light);
        if (data.family !== undefined)
            compare(text.font.family, data.family);
        compare(text.font.underline, data.underline === true);
        compare(text.font.italic, data.italic === true);
    }

    function test_text_style_without_colour_keeps_the_item_colour() {
        var text = createTemporaryObject(plainTextComponent, testCase, { color: "red" });
        new S.TextStyle(undefined, Style.fH1).apply(text);
        verify(Qt.colorEqual(text.color, "red"));
        fuzzyCompare(text.font.pointSize, 19.2, 0.001);
    }

    function test_styled_text_takes_a_new_style() {
        var text = createTemporaryObject(styledTextComponent, testCase, { xstyle: Style.eoAudiences });
        text.xstyle = Style.edTitle;
        verify(Qt.colorEqual(text.color, Style.cHighlight1));
        fuzzyCompare(text.font.pointSize, 28.8, 0.001);
        text.xstyle = undefined;
        fuzzyCompare(text.font.pointSize, 28.8, 0.001);
    }

    // The base size reaches texts only when their style is applied again, which happens when
    // the views are rebuilt after a configuration change.
    function test_base_size_reaches_texts_styled_afterwards() {
        var before = createTemporaryObject(styledTextComponent, testCase, { xstyle: Style.errorText });
        testSettings.setFontBaseSize(16);
        var after = createTemporaryObject(styledTextComponent, testCase, { xstyle: Style.errorText });
        fuzzyCompare(before.font.pointSize, 24, 0.001);
        fuzzyCompare(after.font.pointSize, 32, 0.001);
    }

    // The size every view lays its spacing and icons out by: a font given in points is laid
    // out within a pixel of the size it is drawn with at this screen's density.
    function test_pixel_size_data() {
        return [
            { tag: "12 points", font: Qt.font({ "pointSize": 12 }), points: 12 },
            { tag: "18 points", font: Qt.font({ "pointSize": 18 }), points: 18 },
            { tag: "36 points", font: Qt.font({ "pointSize": 36 }), points: 36 },
            { tag: "fractional points", font: Qt.font({ "pointSize": 13.5 }), points: 13.5 },
            { tag: "20 pixels", font: Qt.font({ "pixelSize": 20 }), pixels: 20 },
            { tag: "7 pixels", font: Qt.font({ "pixelSize": 7 }), pixels: 7 },
        ];
    }

    function test_pixel_size(data) {
        var pixels = Style.pixelSizeOf(data.font);
        if (data.pixels !== undefined)
            compare(pixels, data.pixels);
        else
            fuzzyCompare(pixels, data.points * Screen.logicalPixelDensity * 25.4 / 72, 1);
    }
}
