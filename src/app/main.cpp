#include "app/config.h"
#include "app/hvapi.h"
#include "app/startup.h"
#include "app/workercontroller.h"

#include <QGuiApplication>
#include <QTranslator>

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Config::instance();
    Startup::setDefaultLocale();
    QTranslator qtTranslator;
    Startup::loadQtCatalogue(qtTranslator);
    QTranslator translator;
    Startup::loadCatalogue(translator);
    Startup::addFonts();
    Startup::registerTypes();
    HVAPI::instance();
    WorkerController controller;
    return Startup::runWindowLoop();
}
