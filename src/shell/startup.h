#pragma once

class QTranslator;

// The steps of the program's start-up, kept apart from main() so that each can be run alone.
// All of them run in the main thread.
namespace Startup {

// The version the application object carries and `halvora --version` prints: the project's
// version in CMakeLists.txt.
inline constexpr const char *ApplicationVersion = HV_VERSION;

// No core dumps, log priorities for the journal, input method, Quick Controls style and high-DPI
// scaling; before the application object exists.
void prepareProcess();
void setApplicationIdentity();
// The locale of the configured language: German/Germany, or English/United Kingdom (English
// names of days and months, and times on the 24-hour clock as in German).
void setDefaultLocale();
// Both load for the default locale and install what they loaded.
bool loadQtCatalogue(QTranslator &translator);
bool loadCatalogue(QTranslator &translator);
void addFonts();
void registerTypes();
int runWindowLoop();

// Everything after the application object exists, in the order that matters: identity before
// the settings, the settings before the language, the terminal's objects (the API object before
// any worker thread), the watchdog, the stop signals and the health status, both worker threads,
// then the window loop; after it, with both workers stopped, the last status document says that
// the terminal has stopped. Returns the exit
// code of the last event loop.
int run();

} // namespace Startup
