#pragma once

#include "shell/startup.h"

#include <QGuiApplication>
#include <QSize>
#include <QtTest>

class QTranslator;
class QuickWindow;

// The program's start-up as a test of the real window goes through it, step by step in the
// program's order, so that a test can put its own settings where the program reads them:
//
//   main()            WindowTest::run<Test>(): the process prepared (input method, style,
//                     scaling), then the application object
//   initTestCase()    Startup::setApplicationIdentity(), the test's settings,
//                     WindowTest::startUp(), then a window shown with showAt() or showAsProgram()
//
// The settings go between identity and start-up because start-up creates the configuration,
// which reads them once.
namespace WindowTest {

// The configuration, the German locale and catalogue, the fonts and the views' types, in the
// program's order; false if the catalogue did not load.
bool startUp(QTranslator &catalogue);
// Loads the views into the window and shows it at the given size; false unless it gets exposed.
bool showAt(QuickWindow &window, const QSize &size);
// Loads the views and shows the window as start-up does (full screen or as the rebuild left
// it), then makes it the active window; false unless it gets exposed and active.
bool showAsProgram(QuickWindow &window);
// What a window's engine hands its views as HVAPI, read in an engine of its own that is gone
// again when this returns, as a rebuilt window's engine goes; null, with the reason in error,
// when the view could not be made.
QObject *apiSeenByAnEngine(QString *error);

// The main() of a window test. The application object outlives the closing of a window, as
// start-up's window loop does.
template <class Test> int run(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace WindowTest
