/*
 * Looks up texts in the compiled German and English catalogues and compares them with the wording
 * expected here. The German translator is installed in initTestCase() and stays so until
 * cleanupTestCase(), so translates() can ask both the translator itself and the application, which
 * falls back to the source text. englishPluralForms() puts a second translator on top for the
 * length of one row. The expected German texts come from a table that translates_data() turns into
 * one row per entry.
 */
#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <QTranslator>

// Checks the catalogue as it is compiled into the resources, so a text that lrelease drops or
// mangles (a lost line break, an unescaped quotation mark, a context typo) shows up here.
class TstCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void translates_data();
    void translates();
    void englishPluralForms_data();
    void englishPluralForms();

private:
    // A member because the application keeps only a pointer to an installed translator: it has to
    // live through all the tests between initTestCase() and cleanupTestCase().
    QTranslator _translator;
};

namespace {

// One lookup and its expected result. Context and source together form the key, so the same source
// may stand under several contexts and be translated differently in each.
struct Entry
{
    const char *context;
    const char *source;
    const char *german; // null: shown in English
};

// The source has to match the text in the code exactly, including line breaks and the spaces at
// the ends of joined literals. "Error" is listed under three contexts because each has its own
// entry in the catalogue. A German text equal to its source, such as "Login", is not the same as
// null: it must be found in the catalogue, whereas null demands that nothing is found.
// Placeholders such as %1 are compared as they stand, since nothing fills them in here.
const Entry entries[] = {
    {"AttendanceRequest", "FATAL ERROR", "SCHWERWIEGENDER FEHLER"},
    {"AttendanceRequest",
     "Failed to remove an attendance log request from the queue. Attendance logging has been "
     "stopped.\n\n%1 %2 %3",
     nullptr},
    {"AttendanceRequest",
     "The server answered with a redirect to %1, which a request carrying a signed scan does not "
     "follow.",
     "Der Server antwortete mit einer Weiterleitung nach %1, der eine Anfrage mit einer signierten "
     "Buchung nicht folgt."},
    {"AttendanceResponse", "Invalid server response (1).", "Ungültige Antwort vom Server (1)."},
    {"AttendanceResponse", "Invalid server response (2).", "Ungültige Antwort vom Server (2)."},
    {"AttendanceResponse", "Invalid server response (3).", "Ungültige Antwort vom Server (3)."},
    {"AttendanceWorker",
     "A temporary error occurred. However, the logging of your attendance has been successfully "
     "queued for later execution.",
     "Vorübergehender Fehler. Deine Anwesenheitsbuchung wurde aber zur späteren Übermittlung "
     "vermerkt."},
    {"AttendanceWorker", "Attendance", "Anwesenheit"},
    {"AttendanceWorker", "Error", "Fehler"},
    {"AttendanceWorker",
     "Failed to log your attendance. Please call on a staff member in charge and ask for "
     "instructions.",
     "Anwesenheit konnte nicht erfasst werden. Bitte wende Dich an eine(n) zuständige(n) "
     "Mitarbeiter(in) und erkundige Dich nach weiteren Anweisungen."},
    {"AttendanceWorker", "Logging attendance...", "Anwesenheit wird erfasst..."},
    {"AttendanceWorker", "No serial port found.", "Kein serieller Port gefunden."},
    {"AttendanceWorker", "Retrying in %1 seconds.", "Neuer Versuch in %1 s."},
    {"AttendanceWorker", "Serial port error", "Serieller-Port-Fehler"},
    {"AttendanceWorker", "The reader could not be read (error %1).",
     "Der Leser konnte nicht gelesen werden (Fehler %1)."},
    {"AttendanceWorker", "Unknown error", "Unbekannter Fehler"},
    {"Config", "Unknown location", "Unbekannte Location"},
    {"Default", "dddd, d MMMM yyyy", "dddd, d.M.yy"},
    {"Event", "%1 - %2", "%1 - %2 Uhr"},
    {"EventDetail", "Mandatory for: %1", "Pflicht für %1"},
    {"EventDetail", "Optional for: %1", "Offen für %1"},
    {"EventSummary", "Mandatory for: %1", "Pflicht für %1"},
    {"EventSummary", "Optional for: %1", "Offen für %1"},
    {"LectureRoom", "As of %1", "Stand: %1 Uhr"},
    {"LectureRoom", "Next", "Nächste Veranstaltung"},
    {"LectureRoom", "No upcoming events.", "In nächster Zeit keine Veranstaltungen."},
    {"LectureRoom", "Nothing is on right now.", "Im Augenblick keine Veranstaltung."},
    {"LectureRoom", "Now", "Jetzt"},
    {"HealthPanel", "Terminal health", "Zustand des Terminals"},
    {"MainDrawer", "Register transponder", "Transponder registrieren"},
    {"AdsumFlow",
     "A temporary error occurred. However, the logging of your presence has been successfully "
     "queued for later execution.",
     "Es trat ein vorübergehender Fehler auf. Die Buchung Ihrer Anwesenheit wird aber zu einem "
     "späteren Zeitpunkt übermittelt werden."},
    {"AdsumFlow", "Arrive", "Kommen"},
    {"AdsumFlow", "Authentication unavailable.", "Authentifizierung nicht verfügbar."},
    {"AdsumFlow", "Error", "Fehler"},
    {"AdsumFlow",
     "Failed to log your presence. Please call on a staff member in charge and ask for "
     "instructions.",
     "Ihre Anwesenheit konnte nicht erfasst werden. Bitte fragen Sie ein(e) zuständige(n) "
     "Mitarbeiter(in) um Rat."},
    {"AdsumFlow",
     "Failed to query your presence status. Please select \"enter\" or \"leave\" below.",
     "Ihr Anwesenheitsstatus konnte nicht ermittelt werden. Bitte wählen Sie \"Kommen\" oder "
     "\"Gehen\"."},
    {"AdsumFlow", "Leave", "Gehen"},
    {"AdsumFlow", "Presence", "Anwesenheit"},
    {"AdsumFlow", "Querying status...", "Status wird abgefragt..."},
    {"AdsumFlow", "Unknown error", "Unbekannter Fehler"},
    {"AdsumFlow", "Worker thread not ready.", "Worker-Thread nicht bereit."},
    {"AdsumLogEntity", "Configuration error: no location.",
     "Konfigurations-Fehler: keine Location."},
    {"AdsumLogEntity", "FATAL ERROR", "SCHWERWIEGENDER FEHLER"},
    {"AdsumLogEntity",
     "Failed to remove a log request from the queue. Logging has been stopped.\n\n%1 %2 %3",
     "Ein Log-Request konnte nicht aus der Warteschlange entfernt werden. Erfassung "
     "gestoppt.\n\n%1 %2 %3"},
    {"SslErrorText", "The server's certificate is made out to another host name.",
     "Das Zertifikat des Servers ist auf einen anderen Hostnamen ausgestellt."},
    {"SslErrorText", "The server's certificate has expired.",
     "Das Zertifikat des Servers ist abgelaufen."},
    {"SslErrorText", "The server's certificate is not valid yet.",
     "Das Zertifikat des Servers ist noch nicht gültig."},
    {"SslErrorText", "The server's certificate has been revoked.",
     "Das Zertifikat des Servers wurde widerrufen."},
    {"SslErrorText", "The server's certificate is not from a trusted authority.",
     "Das Zertifikat des Servers stammt nicht von einer vertrauenswürdigen Stelle."},
    {"SslErrorText", "The server's identity could not be checked.",
     "Die Identität des Servers ließ sich nicht prüfen."},
    {"TransponderRegistration",
     "Alternatively, you can push the button below to login using an on-screen keyboard.",
     "Alternativ können Sie sich mithilfe einer Bildschirmtastatur einloggen."},
    {"TransponderRegistration",
     "Alternatively, you can push the button below to scan a QR code and login online.",
     "Alternativ können Sie einen QR-Code scannen und sich online einloggen."},
    {"TransponderRegistration", "Close", "Schließen"},
    {"TransponderRegistration", "Error", "Fehler"},
    {"TransponderRegistration", "Login", "Login"},
    {"TransponderRegistration", "Password", "Passwort"},
    {"TransponderRegistration", "Please login with your Accountia account.",
     "Bitte loggen Sie sich mit Ihrem Accountia-Account ein."},
    {"TransponderRegistration", "Please scan the QR code and visit the contained web address.",
     "Bitte scannen Sie den QR-Code und besuchen Sie die enthaltene Web-Adresse."},
    {"TransponderRegistration", "Please scan your transponder.",
     "Bitte scannen Sie Ihren Transponder."},
    {"TransponderRegistration", "Register", "Registrieren"},
    {"TransponderRegistration", "Register transponder", "Transponder registrieren"},
    {"TransponderRegistration", "The request failed.", "Die Anfrage ist fehlgeschlagen."},
    {"TransponderRegistration", "This transponder has already been assigned.",
     "Dieser Transponder ist bereits zugeordnet."},
    {"TransponderRegistration", "Username", "Benutzername"},
};

} // namespace

// When a check fails here, Qt Test skips the test functions, so none of them runs without the
// German catalogue.
void TstCatalogue::initTestCase()
{
    // load() builds names such as halvora.de_DE.qm from the parts and tries less specific ones
    // when a file is not there.
    QVERIFY(_translator.load(QLocale(QLocale::German, QLocale::Germany), "halvora", ".", ":/i18n"));
    // The language is the one recorded inside the catalogue, so this also notices a file that was
    // found by name but made for another language.
    QCOMPARE(_translator.language(), QStringLiteral("de_DE"));
    // Only QCoreApplication::translate() depends on the installation; asking _translator directly
    // would work without it.
    QVERIFY(QCoreApplication::installTranslator(&_translator));
}

void TstCatalogue::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&_translator);
}

void TstCatalogue::translates_data()
{
    // Byte arrays, because translate() takes both parts of the key as const char pointers and
    // QByteArray converts to one.
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("german");
    QTest::addColumn<bool>("translated");

    int index = 0;
    for (const Entry &entry : entries) {
        const bool translated = entry.german != nullptr;
        // The number keeps row names unique where a context repeats, and leads back to the table:
        // "03 AttendanceRequest" is its third entry.
        QTest::addRow("%02d %s", ++index, entry.context)
            << QByteArray(entry.context) << QByteArray(entry.source)
            << (translated ? QString::fromUtf8(entry.german) : QString()) << translated;
    }
}

void TstCatalogue::translates()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QFETCH(QString, german);
    QFETCH(bool, translated);

    // Asks the catalogue alone. For an entry with null, the translator finds nothing and returns a
    // null string, which equals the empty one in the row; if someone adds a translation for it,
    // this fails until the table is updated.
    QCOMPARE(_translator.translate(context, source), german);
    // Asks the way the program does, through the installed translators. For the second entry the
    // lookup finds nothing and the English source comes back, whereas the comparison above
    // expected an empty string.
    const QString shown = QCoreApplication::translate(context, source);
    QCOMPARE(shown, translated ? german : QString::fromUtf8(source));
}

// Zero takes the plural form in English, so "0 scans" and "3 scans" share one form and only 1
// selects the other.
void TstCatalogue::englishPluralForms_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown");

    QTest::newRow("none") << 0 << "0 scans will be sent later";
    QTest::newRow("one") << 1 << "1 scan will be sent later";
    QTest::newRow("several") << 3 << "3 scans will be sent later";
}

// English is written in the code, but its plural forms are not: they come from a catalogue of
// their own.
void TstCatalogue::englishPluralForms()
{
    QFETCH(int, count);
    QFETCH(QString, shown);

    // Local to the row, so each row loads the catalogue afresh and the German translator is the
    // only one left installed afterwards.
    QTranslator english;
    QVERIFY(
        english.load(QLocale(QLocale::English, QLocale::UnitedKingdom), "halvora", ".", ":/i18n"));
    // The locale asks for en_GB, and load() may settle for a broader name; this pins down which
    // file it ended up with.
    QCOMPARE(english.filePath(), QStringLiteral(":/i18n/halvora.en.qm"));
    // Installed last, it is asked first.
    QVERIFY(QCoreApplication::installTranslator(&english));
    // The count selects the plural form and also replaces %n: 1 gives "1 scan will be sent later".
    // Without the catalogue the "(s)" of the source would remain in the text.
    const QString translated =
        QCoreApplication::translate("OfflineLine", "%n scan(s) will be sent later", nullptr, count);
    // Taken out before the comparison, because a failing QCOMPARE leaves the function at once. The
    // result is already held in a string of its own.
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(translated, shown);
}

// Creates a QCoreApplication, which installing translators needs, but no GUI application, so the
// test runs without a display.
QTEST_GUILESS_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
