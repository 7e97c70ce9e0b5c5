#include "base/config.h"
#include "shell/startup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLocale>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTranslator>
#include <QtQuickTest>

// Lets a test change the settings that the views can only read.
class TestSettings : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void setFontBaseSize(int size) { Config::instance()->setFontBaseSize(size); }
    // The main page downloads a schedule: from this machine only.
    Q_INVOKABLE void setEventDataUrlTemplate(const QString &pattern)
    {
        Config::instance()->setEventDataUrlTemplate(pattern);
    }
};

class Setup : public QObject
{
    Q_OBJECT

public:
    // Before the application is made, as start-up does: the main page's keyboard needs it.
    Setup() { qputenv("QT_IM_MODULE", QByteArrayLiteral("qtvirtualkeyboard")); }

public slots:
    void applicationAvailable()
    {
        Startup::setApplicationIdentity();
        Startup::registerTypes();
        // The views' texts are checked as the terminal shows them, in German.
        if (_translator.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("halvora"),
                             QStringLiteral("."), QStringLiteral(":/i18n")))
            QCoreApplication::installTranslator(&_translator);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("testSettings"), &_settings);
    }

private:
    TestSettings _settings;
    QTranslator _translator;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qml, Setup)
#include "tst_qml.moc"
