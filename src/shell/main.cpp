/*
 * Answers the information and status options first, because constructing the QGuiApplication needs
 * a display; prepareProcess() also has to precede that construction.
 */
#include "health/statuscommand.h"
#include "shell/infocommand.h"
#include "shell/startup.h"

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
