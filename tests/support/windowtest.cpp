/*
 * Bundles the start-up steps and the showing of a window, and waits for the window system before
 * reporting success.
 */
#include "windowtest.h"

#include "base/config.h"
#include "window/quickwindow.h"

namespace WindowTest {

bool startUp(QTranslator &catalogue)
{
    Config::instance();
    Startup::setDefaultLocale();
    // A failed load is reported at the end, so the fonts and types are set up even then.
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

} // namespace WindowTest
