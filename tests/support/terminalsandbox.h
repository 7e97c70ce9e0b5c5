#pragma once

#include "virtualreader.h"

#include <QString>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVariantMap>

// What a test of the whole terminal in its real window gives the program before start-up, as an
// installation would: the program's identity and a settings store that holds only the test's
// values; both spool directories, the name cache and the reader's link in a temporary directory
// of its own, with the environment pointing the program there; a virtual reader on that link.
// In the test's initTestCase(), after WindowTest::run() made the application object:
//
//   prepare(settings)   identity, settings, environment, reader; then any Config setters
//   startUp()           WindowTest::startUp() with the sandbox's catalogue
//   WindowTest::showAt() or showAsProgram()
class TerminalSandbox
{
public:
    // The reader the program gets: the virtual reader on the pseudo-terminal, or none of its own
    // when the test's settings make the keyboard the reader.
    enum class Reader { Virtual, Keyboard };

    // Call before anything creates the configuration, which reads the settings once; false if
    // the temporary directory or the reader could not be made.
    bool prepare(const QVariantMap &settings, Reader reader = Reader::Virtual);
    // The configuration, the German locale and catalogue, the fonts and the views' types, in the
    // program's order; false if the catalogue did not load.
    bool startUp();
    // Empties the settings store of the application identity set and writes settings into it.
    static void writeSettings(const QVariantMap &settings);

    QString adsumSpoolDir() const;
    QString attendanceSpoolDir() const;

    VirtualReader reader;
    QTranslator catalogue;

private:
    void pointEnvironment(Reader reader) const;
    QString readerLink() const;

    QTemporaryDir dir;
};
