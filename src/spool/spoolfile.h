#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class NotificationBoard;

// The file operations both spools share: the cap, the name of a new file, its durable write,
// the bounded read, the completeness check and the removal of a settled request, which stops
// all logging when it fails. Every other failure is thrown as AttendanceErrorException
// with the texts the log and the person read.
//
// Thread safety: none needed; the spool directories are used only by the attendance worker
// thread, the one caller.
class SpoolFile
{
public:
    // A spool file is some hundred bytes; this leaves room for one an operator has edited by hand.
    // A larger file is not read.
    static constexpr qint64 MaxSize = 64 * 1024;

    // Which text a first write that fails reports: the failed step ("failed to create file" only
    // when the temporary file could not be made, "failed to write to file" after that), or
    // "failed to create file" whatever the step.
    enum class FirstWriteText { ByStep, Create };

    // The texts of the stop after a failed removal, marked for translation in context; the
    // message's placeholders take the path, the file error code and the error text.
    struct StopText
    {
        const char *context;
        const char *title;
        const char *message;
    };

    // One spool: its name in the health figures and its directory.
    struct Spool
    {
        QString name;
        QString directory;
    };

    // Checks the spool's cap, takes a new name and writes content to it through a file that
    // takes the name only once it is complete on disk; returns the new file's path. On failure
    // no file is left.
    static QString create(const Spool &spool, const QByteArray &content, FirstWriteText text);
    // Replaces the content of the file at path as a whole: a failed rewrite leaves the previous
    // complete content.
    static void rewrite(const Spool &spool, const QString &path, const QByteArray &content);
    // The content of the file at path, at most MaxSize bytes. Whatever stands at the name (a link,
    // a FIFO, a device) is refused as a file that cannot be opened, and so is a larger file unless
    // tooLarge is given, which then tells whether it was.
    static QByteArray read(const QString &path, bool *tooLarge = nullptr);
    // Whether load, which throws for anything but a complete, valid request, takes the file.
    static bool isComplete(const QString &path, const std::function<void(const QString &)> &load);
    // Deletes the file of a settled request. One that stays would be sent again at every queue
    // run, so if it cannot be deleted no further request may be taken: the thread that sends
    // them ends, after a notification on board that tells so ("FATAL ERROR").
    static void remove(const QString &path, const StopText &stop, NotificationBoard *board);
};
