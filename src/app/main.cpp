#include "app/startup.h"
#include "health/statuscommand.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    if (StatusCommand::requested(argc, argv))
        return StatusCommand::run();
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    return Startup::run();
}
