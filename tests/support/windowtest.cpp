/*
 * Takes a test through the program's start-up and window with free functions that keep no state of
 * their own. startUp() runs once the test's settings are in place; a show function then loads the
 * views before showing the window, and blocks until the window system reports it exposed or
 * active.
 */
#include "windowtest.h"

#include "base/config.h"
#include "window/quickwindow.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

namespace WindowTest {

bool startUp(QTranslator &catalogue)
{
    Config::instance();
    Startup::setDefaultLocale();
    const bool loaded = Startup::loadCatalogue(catalogue);
    Startup::addFonts();
    Startup::registerTypes();
    return loaded;
}

bool showAt(QuickWindow &window, const QSize &size)
{
    window.resize(size);
    window.reload();
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

bool showAsProgram(QuickWindow &window)
{
    window.reload();
    window.showOrRestore();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.requestActivate();
    return QTest::qWaitForWindowActive(&window);
}

QObject *apiSeenByAnEngine(QString *error)
{
    Startup::registerTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15; import Halvora 1.0; QtObject { property var api: HVAPI }",
                      QUrl("qrc:/rebuild-test.qml"));
    const std::unique_ptr<QObject> view(component.create());
    if (!view) {
        *error = component.errorString();
        return nullptr;
    }
    // The pointer is read before the view, the component and the engine are destroyed, so it stays
    // good only for an object that none of them owns.
    return view->property("api").value<QObject *>();
}

} // namespace WindowTest
