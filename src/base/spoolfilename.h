#pragma once

#include <QString>

// Names of attendance and presence spool files: the time of writing in milliseconds since the
// epoch in base 36 (digits and lower-case letters), directly followed by a counter from 0 in
// base 36; the first name not present in the directory is taken. Names written in one directory
// therefore sort in the order of writing. Used only in the attendance worker thread, which is
// the only writer of the spool directories.
class SpoolFileName
{
public:
    // The absolute path of the first free name in directory for the given moment.
    static QString take(const QString &directory, qint64 msecsSinceEpoch);
};
