#pragma once

class QTranslator;

// The steps of the program's start-up, kept apart from main() so that each can be run alone.
// All of them run in the main thread.
namespace Startup {

// Input method, Quick Controls style and high-DPI scaling; before the application object exists.
void prepareProcess();
void setApplicationIdentity();
void setDefaultLocale();
bool loadQtCatalogue(QTranslator &translator);
bool loadCatalogue(QTranslator &translator);
void addFonts();
void registerTypes();
int runWindowLoop();

} // namespace Startup
