import QtQuick 2.15
import QtTest 1.15
import Halvora 1.0

// The main page does what the registration page asks of it: back leaves the page for the view
// below, close puts a fresh initial view in its place; either way the terminal stops waiting for
// a transponder.
TestCase {
    id: testCase

    name: "MainPage"
    width: 1200
    height: 800
    when: windowShown
    visible: true

    Component {
        id: mainComponent

        Loader {
            source: "qrc:/qml/views/Main.qml"
        }
    }

    function initTestCase() {
        // A port of this machine where nothing listens: the schedule's download fails at once.
        testSettings.setEventDataUrlTemplate("'http://127.0.0.1:1/'yyyy-MM-dd");
    }

    function test_leaving_registration_data() {
        return [
            { tag: "back", button: "backButton", initialKept: true },
            { tag: "close", button: "closeButton", initialKept: false },
        ];
    }

    function test_leaving_registration(data) {
        var holder = createTemporaryObject(mainComponent, testCase,
                                           { "width": testCase.width, "height": testCase.height });
        tryCompare(holder, "status", Loader.Ready);
        var main = holder.item;
        main.width = testCase.width;
        main.height = testCase.height;
        var stack = findChild(main, "stackView");
        verify(stack);
        tryCompare(stack, "depth", 1);
        var initial = stack.currentItem;
        verify(initial);

        stack.push("qrc:/qml/views/TransponderRegistration.qml");
        tryCompare(stack, "busy", false);
        var page = stack.currentItem;
        compare(page.objectName, "transponderRegistration");
        verify(HVAPI.scanTransponder);
        var button = findChild(page, data.button);
        verify(button, "no " + data.button);
        mouseClick(button);

        tryCompare(stack, "depth", 1);
        tryCompare(stack, "busy", false);
        compare(stack.currentItem === initial, data.initialKept);
        verify(stack.currentItem);
        verify(!HVAPI.scanTransponder);
    }
}
