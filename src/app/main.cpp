#include "app/startup.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    return Startup::run();
}
