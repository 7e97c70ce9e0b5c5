#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QTextStream;

// `halvora --status`: reads the status document of the running terminal and prints it for a
// person. Exit code 0 when the terminal is running and healthy, 1 otherwise, for scripts. Needs
// no display and no settings, so it works over ssh for any user who can read the document.
class StatusCommand
{
public:
    // The document is a few KiB: times, counts and error lines of at most 300 characters each.
    static constexpr qint64 MaxDocumentSize = 64 * 1024;

    static bool requested(int argc, char **argv);
    // Where the document is looked for, in this order: the service's runtime directory when run
    // from the unit, the caller's runtime directory, the system service's runtime directory.
    static QStringList candidates();
    static int run(QTextStream &out, const QString &path);
    static int run();
};
