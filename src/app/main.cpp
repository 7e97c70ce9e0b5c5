/*
 * Answers an information or status request from the command line and exits with its result,
 * otherwise prepares the process and runs the application.
 */
#include "app/infocommand.h"
#include "app/startup.h"
#include "health/statuscommand.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    if (const InfoCommand::Kind info = InfoCommand::requested(argc, argv))
        return InfoCommand::run(info);
    if (StatusCommand::requested(argc, argv))
        return StatusCommand::run();
    Startup::prepareProcess();
    QGuiApplication app(argc, argv);
    return Startup::run();
}
