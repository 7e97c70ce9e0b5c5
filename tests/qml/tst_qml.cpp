#include "base/config.h"
#include "shell/startup.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

// Lets a test change the base font size, which the views can only read.
class TestSettings : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void setFontBaseSize(int size) { Config::instance()->setFontBaseSize(size); }
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        Startup::setApplicationIdentity();
        Startup::registerTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("testSettings"), &_settings);
    }

private:
    TestSettings _settings;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qml, Setup)
#include "tst_qml.moc"
