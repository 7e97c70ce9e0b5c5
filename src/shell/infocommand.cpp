/*
 * Looks for the help and version options in the raw arguments and answers them with C output
 * functions, so no application object is needed.
 */
#include "shell/infocommand.h"

#include "shell/startup.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const HelpText =
    "Usage: halvora [--status | --help | --version] [Qt options]\n"
    "\n"
    "The Halvora room terminal: the room's schedule or a clock full screen, attendance and\n"
    "presence logging from an RFID reader, transponder registration, remote configuration.\n"
    "Normally started by systemd (halvora.service) inside the kiosk compositor cage.\n"
    "\n"
    "  --status   print the health of the running terminal; exit code 0 when it is running\n"
    "             and healthy, 1 otherwise (needs no display)\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Qt's own options (-platform, ...) are handed to Qt. Settings live in\n"
    "$XDG_CONFIG_HOME/Orvenhaus/Halvora2.conf; see halvora(1) and\n"
    "/usr/share/doc/halvora/README.md.\n";

} // namespace

InfoCommand::Kind InfoCommand::requested(int argc, char **argv)
{
    // Counting starts at 1 because argv[0] is the program's name. The first match decides:
    // "--version --help" prints the version, and "-h" counts as "--help".
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return Version;
    }
    return None;
}

int InfoCommand::run(Kind kind)
{
    // Whatever is not Help prints the version, so callers have to filter out None first, as main()
    // does by testing for a nonzero kind.
    if (kind == Help)
        std::fputs(HelpText, stdout);
    else
        std::printf("halvora %s\n", Startup::ApplicationVersion);
    return 0;
}
