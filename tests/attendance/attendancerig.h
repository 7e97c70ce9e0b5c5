#pragma once

#include "testhttpserver.h"
#include "virtualreader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <functional>

class AttendanceWorker;
class Notification;

// A file system of its own on a directory, as a small or failing disk: a tmpfs of 64 KiB, mounted
// while the object lives. Mounting needs the superuser; mounted() says whether it worked.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &path);
    ~SmallFileSystem();
    bool mounted() const { return _mounted; }
    bool setReadOnly(bool readOnly);
    // Fills the file system with a hidden file of its own until nothing more fits, then gives
    // spare bytes of it back (a multiple of the page size frees exactly that much).
    void fill(qint64 spare = 0);
    // Removes that file: the file system has room again.
    void empty();

private:
    QString _path;
    bool _mounted = false;
};

// An attendance worker in a thread of its own, as the window starts it, with a spool directory,
// a name cache file and a reader link in a fresh temporary directory. The settings point
// attendance requests at a local server.
class WorkerRig : public QObject
{
    Q_OBJECT
public:
    static const QByteArray TokenKey;
    static const QString AnswerPath;

    // The settings the rig's worker needs: its token key, location and no presence logging.
    static QVariantMap settings();
    // Prepares the settings store; call before anything creates the configuration.
    static void prepareSettings();

    WorkerRig();
    ~WorkerRig() override;

    void start();
    // Quits the worker thread, as at the end of the program; true if it ended in time.
    bool stop();
    bool isRunning() const { return thread.isRunning(); }
    void invoke(const char *slot);

    QString spoolDir() const;
    QString readerLink() const;
    QString nameCacheFile() const;
    QStringList spoolFiles() const;
    void writeSpoolFile(const QString &name, const QByteArray &content);

    QList<bool> readerStates;
    TestHttpServer server;

private:
    QTemporaryDir dir;
    QThread thread;
    QPointer<AttendanceWorker> worker;
};

// Files that are no spool file of the terminal's, planted where it reads its own.
namespace Planted {

// Writes content to path. Given a larger size, the file is that long and holds nothing on disk
// beyond content (a sparse file).
bool file(const QString &path, const QByteArray &content, qint64 size = 0);

} // namespace Planted

namespace Kalendo {

QByteArray answer(const QByteArray &name = "Jane Doe", const QByteArray &type = "CONFIRMATION",
                  const QByteArray &title = "Welcome",
                  const QByteArray &message = "Attendance recorded",
                  const QByteArray &timeout = "5000");
TestHttpResponse xml(const QByteArray &body, int status = 200);
// Recomputes the signature of a received request with the rig's key; empty if it is fine.
QString tokenProblem(const TestHttpRequest &request);
QByteArray element(const QByteArray &body, const QByteArray &name);
QByteArray spoolBody(const QByteArray &clientTime, int locationId, quint64 tid);

} // namespace Kalendo

// The notifications on screen, newest first.
QList<Notification *> shownNotifications();
Notification *newestNotification();
