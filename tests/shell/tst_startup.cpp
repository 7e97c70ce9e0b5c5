/*
 * Checks the steps that prepare the application before its window appears: identity, default
 * locale, translation catalogues, fonts and the types offered to QML. The identity and the fonts
 * are set once for the whole run, and the font tests rely on that. The default locale and
 * installed translators are process-wide state, so the tests that change them are followed by a
 * reset. Messages logged during a step are caught by a MessageCapture created before it.
 */
#include "app/hvapi.h"
#include "base/config.h"
#include "messagecapture.h"
#include "notifications/notification.h"
#include "shell/startup.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPainterPath>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QTextLayout>
#include <QTranslator>
#include <QtTest>
#include <memory>

// QtTest runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void catalogueLoadsForGerman();
    void missingCatalogueIsReported();
    void qtCatalogueLoadsWhenPresent();
    void fontsAreAdded_data();
    void fontsAreAdded();
    void iconFamilyRendersGlyphs_data();
    void iconFamilyRendersGlyphs();
    void typesAreRegisteredForTheViews();
};

void TestStartup::initTestCase()
{
    Startup::setApplicationIdentity();
    QCOMPARE(QCoreApplication::applicationName(), QString("Halvora2"));
    QCOMPARE(QCoreApplication::organizationName(), QString("Orvenhaus"));
    QCOMPARE(QCoreApplication::applicationVersion(), QString("0.8.0"));
    Startup::addFonts();
}

// Runs after each test function and each data row. QLocale::setDefault acts on the whole process,
// so without this the French locale of missingCatalogueIsReported would carry over into the tests
// after it.
void TestStartup::cleanup()
{
    Startup::setDefaultLocale();
}

void TestStartup::catalogueLoadsForGerman()
{
    Startup::setDefaultLocale();
    QCOMPARE(QLocale().language(), QLocale::German);
    QCOMPARE(QLocale().country(), QLocale::Germany);
    MessageCapture capture;
    QTranslator translator;
    // On success loadCatalogue also installs the translator, which is why Config::tr gives German
    // text below without a further call.
    QVERIFY(Startup::loadCatalogue(translator));
    QCOMPARE(translator.filePath(), QString(":/i18n/halvora.de.qm"));
    QCOMPARE(capture.count(QtWarningMsg, "Failed to load translation"), 0);
    QCOMPARE(Config::tr("Unknown location"), QString("Unbekannte Location"));
    // With the translator gone the source text must return, which proves that the German text came
    // from this catalogue and leaves nothing installed for the next test.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(Config::tr("Unknown location"), QString("Unknown location"));
}

void TestStartup::missingCatalogueIsReported()
{
    // French stands for a locale without a catalogue. The load must return false, warn exactly
    // once and leave the source text in place.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    MessageCapture capture;
    QTranslator translator;
    QVERIFY(!Startup::loadCatalogue(translator));
    QCOMPARE(capture.count(QtWarningMsg, "Failed to load translation"), 1);
    QCOMPARE(Config::tr("Unknown location"), QString("Unknown location"));
}

void TestStartup::qtCatalogueLoadsWhenPresent()
{
    Startup::setDefaultLocale();
    const QDir translations(QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    // Qt's own catalogue may or may not be installed on the machine, so its presence decides the
    // expected result. In both cases nothing may be logged.
    const bool present = translations.exists("qt_de.qm");
    MessageCapture capture;
    QTranslator translator;
    QCOMPARE(Startup::loadQtCatalogue(translator), present);
    QVERIFY(capture.all().isEmpty());
    // Removing a translator that was not installed merely returns false, so this line suits both
    // outcomes.
    QCoreApplication::removeTranslator(&translator);
}

void TestStartup::fontsAreAdded_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("style");

    // Family and style are the names the font files carry, as the font database reports them. A
    // face that is missing fails its own row and leaves the others to run.
    QTest::newRow("Maven Pro Regular") << "Maven Pro"
                                       << "Regular";
    QTest::newRow("Maven Pro Medium") << "Maven Pro"
                                      << "Medium";
    QTest::newRow("Maven Pro Bold") << "Maven Pro"
                                    << "Bold";
    QTest::newRow("Maven Pro Black") << "Maven Pro"
                                     << "Black";
    QTest::newRow("icons solid") << "Font Awesome 5 Free"
                                 << "Solid";
    QTest::newRow("brands") << "Font Awesome 5 Brands"
                            << "Regular";
}

void TestStartup::fontsAreAdded()
{
    QFETCH(QString, family);
    QFETCH(QString, style);
    const QFontDatabase database;
    QVERIFY2(database.families().contains(family), qPrintable(database.families().join(", ")));
    QVERIFY2(database.styles(family).contains(style),
             qPrintable(database.styles(family).join(", ")));
}

void TestStartup::iconFamilyRendersGlyphs_data()
{
    QTest::addColumn<int>("weight");
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<QString>("family");

    // The glyphs the views show, at the default weight they ask for, and the bars also at the
    // other weights of the icon faces.
    const QString icons = QStringLiteral("Font Awesome 5 Free");
    QTest::newRow("bars") << int(QFont::Normal) << 0xF0C9u << icons;
    QTest::newRow("bars, light") << int(QFont::Light) << 0xF0C9u << icons;
    QTest::newRow("bars, black") << int(QFont::Black) << 0xF0C9u << icons;
    QTest::newRow("keyboard") << int(QFont::Normal) << 0xF11Cu << icons;
    QTest::newRow("qrcode") << int(QFont::Normal) << 0xF029u << icons;
    QTest::newRow("chevron-circle-left") << int(QFont::Normal) << 0xF137u << icons;
    // This glyph is expected from another family than the primary font, so the row covers the
    // fallback from the icon face to the brands face.
    QTest::newRow("github, from the brands")
        << int(QFont::Normal) << 0xF09Bu << "Font Awesome 5 Brands";
}

// The views ask for the family "Font Awesome"; each icon must be drawn with a real glyph of one
// of the added faces, not with a replacement box of some other font.
void TestStartup::iconFamilyRendersGlyphs()
{
    QFETCH(int, weight);
    QFETCH(uint, codePoint);
    QFETCH(QString, family);
    QFont font(QStringLiteral("Font Awesome"), 24, weight);
    // QFontInfo tells which font was really matched, while QFont::family would only repeat the
    // name asked for. The primary match must be the icon face at every weight in the rows, also
    // for the brands glyph.
    const QString primary = QFontInfo(font).family();
    QVERIFY2(primary.compare("Font Awesome 5 Free", Qt::CaseInsensitive) == 0, qPrintable(primary));
    QTextLayout layout(QString::fromUcs4(&codePoint, 1), font);
    // A layout has no glyph runs until its text has been set in a line, so these three calls must
    // come before glyphRuns().
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // A run holds glyphs of a single font, so one run means that one face drew the whole text. Its
    // raw font names the face used after any fallback.
    QCOMPARE(runs.size(), 1);
    const QRawFont used = runs.first().rawFont();
    QVERIFY2(used.familyName().compare(family, Qt::CaseInsensitive) == 0,
             qPrintable(used.familyName() + " " + used.styleName()));
    QCOMPARE(runs.first().glyphIndexes().size(), 1);
    // Glyph index 0 is the font's glyph for a missing character. The outline is checked as well,
    // since a font may map a character to a glyph that draws nothing.
    QVERIFY(runs.first().glyphIndexes().first() != 0);
    QVERIFY(!runs.first().rawFont().pathForGlyph(runs.first().glyphIndexes().first()).isEmpty());
}

void TestStartup::typesAreRegisteredForTheViews()
{
    // The types must be registered before the QML below is compiled, or its import and enum names
    // would not resolve.
    Startup::registerTypes();
    for (const char *name :
         {"Event*", "Notification*", "NotificationButton*", "NotificationsModel*"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    // Held by pointer so that the test can destroy the engine before its end and look at what
    // survives.
    auto engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine.get());
    component.setData(R"(import QtQml 2.15
        import Halvora 1.0
        QtObject {
            property int warning: HVNotification.WARNING
            property int vk: HVConfig.TpRegVK
            property int continuous: HVConfig.AdsumContinuous
            property var api: HVAPI
            property var config: HVAPI.config
            property bool scanning: HVAPI.scanTransponder
        })",
                      QUrl("qrc:/registration-test.qml"));
    // create() returns null when the document has an error, such as an unknown import or enum
    // value, and errorString() then names it.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("warning").toInt(), int(Notification::WARNING));
    QCOMPARE(object->property("vk").toInt(), int(Config::TpRegVK));
    QCOMPARE(object->property("continuous").toInt(), int(Config::AdsumContinuous));
    // A QPointer turns null when its object is deleted. Had the engine taken ownership of the API
    // object, destroying the engine would clear this pointer and fail the last check.
    QPointer<HVAPI> api = HVAPI::instance();
    QCOMPARE(object->property("api").value<QObject *>(), api.data());
    QCOMPARE(object->property("config").value<QObject *>(), Config::instance());
    QCOMPARE(object->property("scanning").toBool(), false);

    // The engine only borrows the API object, which lives as long as the terminal.
    object.reset();
    engine.reset();
    QVERIFY(api);
}

int main(int argc, char **argv)
{
    // Fonts and text layouts need a QGuiApplication, and it must exist before the first test runs.
    QGuiApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
