/*
 * Builds the surroundings an attendance worker runs in and checks what it sends. The rig's
 * constructor points environment variables and the configuration at a temporary directory and a
 * local server, so it has to run before start(), which creates the worker and its thread. The
 * worker then runs in that thread, while its reader states come back to the rig's own. The free
 * functions compose server answers and request bodies, verify a request's token and read the
 * notification model.
 */
#include "attendancerig.h"

#include "app/hvapi.h"
#include "base/config.h"
#include "notifications/notification.h"
#include "scan/attendanceworker.h"
#include "terminalsandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtEndian>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

const QByteArray WorkerRig::TokenKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QString WorkerRig::AnswerPath = QStringLiteral("/rs/ov/attendancelog");

SmallFileSystem::SmallFileSystem(const QString &path) : _path(path)
{
    QDir().mkpath(path);
    _mounted = ::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                                           "size=64k,mode=0700") == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH lets the unmount succeed even while a file in there is still open.
    if (_mounted)
        ::umount2(QFile::encodeName(_path).constData(), MNT_DETACH);
}

bool SmallFileSystem::setReadOnly(bool readOnly)
{
    // The kernel refuses a read-only remount while a file is open for writing there, which makes
    // this return false.
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return _mounted &&
           ::mount("tmpfs", QFile::encodeName(_path).constData(), "tmpfs", flags, "size=64k") == 0;
}

// Needs mounted() to be true: otherwise the loop runs until the disk beneath the directory is
// full.
void SmallFileSystem::fill(qint64 spare)
{
    QFile filler(QDir(_path).filePath(QStringLiteral(".filler")));
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(1024, 'x');
    // QFile buffers writes, so only the flush after each block reveals that the space has run out.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    // With 61440 bytes written and a spare of 4096, the file is cut to 57344; a spare beyond its
    // size empties it.
    filler.resize(qMax<qint64>(0, filler.size() - spare));
}

void SmallFileSystem::empty()
{
    QFile::remove(QDir(_path).filePath(QStringLiteral(".filler")));
}

QVariantMap WorkerRig::settings()
{
    return {{QStringLiteral("attendanceTokenKey"), QString::fromLatin1(TokenKey.toBase64())},
            {QStringLiteral("kalendoLocationId"), 7},
            {QStringLiteral("adsumMode"), 0}};
}

void WorkerRig::prepareSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    TerminalSandbox::writeSettings(settings());
}

WorkerRig::WorkerRig()
{
    QDir(dir.path()).mkdir(QStringLiteral("spool"));
    qputenv("HV_ATTENDANCE_SPOOL_DIR", QFile::encodeName(spoolDir()));
    qputenv("HV_ATTENDANCE_NAME_CACHE_FILE", QFile::encodeName(nameCacheFile()));
    qputenv("HV_READER_PORT", QFile::encodeName(readerLink()));
    Config::instance()->setAttendanceLogUrl(server.url(AnswerPath));
    server.setResponse(AnswerPath, Kalendo::xml(Kalendo::answer()));
}

WorkerRig::~WorkerRig()
{
    stop();
}

void WorkerRig::start()
{
    // The worker gets no parent, since moveToThread() refuses an object that has one.
    worker = new AttendanceWorker(HVAPI::instance()->board(), nullptr);
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(&thread, &QThread::started, worker, &AttendanceWorker::init);
    // With the rig as context, the lambda runs in the rig's thread: readerStates needs no lock,
    // but fills only while that thread's event loop runs.
    connect(worker, &AttendanceWorker::readerStateChanged, this,
            [this](bool connected) { readerStates.append(connected); });
    thread.start();
}

bool WorkerRig::stop()
{
    // A rig never started, or already stopped, counts as stopped.
    if (!thread.isRunning())
        return true;
    thread.quit();
    return thread.wait(5000);
}

// Returns before the slot has run; the slot is found by name and must take no arguments.
void WorkerRig::invoke(const char *slot)
{
    QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection);
}

QString WorkerRig::spoolDir() const
{
    return dir.filePath(QStringLiteral("spool"));
}

QString WorkerRig::readerLink() const
{
    return dir.filePath(QStringLiteral("rfid"));
}

QString WorkerRig::nameCacheFile() const
{
    return dir.filePath(QStringLiteral("cache/names.xml"));
}

QStringList WorkerRig::spoolFiles() const
{
    // Without QDir::Hidden, names starting with a dot are left out, such as the filler of a
    // SmallFileSystem.
    return QDir(spoolDir()).entryList(QDir::Files, QDir::Name);
}

void WorkerRig::writeSpoolFile(const QString &name, const QByteArray &content)
{
    QFile file(QDir(spoolDir()).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

namespace Planted {

bool file(const QString &path, const QByteArray &content, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           (size <= content.size() || file.resize(size));
}

} // namespace Planted

namespace Kalendo {

QByteArray answer(const QByteArray &name, const QByteArray &type, const QByteArray &title,
                  const QByteArray &message, const QByteArray &timeout)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendanceResponse>"
                      "<serverTime>2023-02-13T22:52:40</serverTime>"
                      "<clientTime>2023-02-13T22:52:39</clientTime>";
    // A null name leaves the element out, whereas an empty but non-null one yields an empty
    // element.
    if (!name.isNull())
        body += "<name>" + name + "</name>";
    body += "<notificationType>" + type + "</notificationType><title>" + title +
            "</title><message>" + message + "</message><timeout>" + timeout +
            "</timeout></attendanceResponse>\n";
    return body;
}

TestHttpResponse xml(const QByteArray &body, int status)
{
    TestHttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(TestHttpHeaders::value_type("Content-Type", "application/xml"));
    return r;
}

QString tokenProblem(const TestHttpRequest &request)
{
    const QByteArray token = QByteArray::fromBase64(request.header("X-Kalendo-Token"));
    // 56 bytes encode to 76 Base64 characters: 8 of sending time, 16 more, then a 32-byte
    // HMAC-SHA256.
    if (request.header("X-Kalendo-Token").size() != 76 || token.size() != 56)
        return QStringLiteral("token of %1 bytes").arg(token.size());
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, WorkerRig::TokenKey);
    // The signed order differs from the token's: the body goes between the time and the 16 bytes.
    mac.addData(token.left(8) + request.body + token.mid(8, 16));
    if (mac.result() != token.mid(24))
        return QStringLiteral("signature mismatch");
    // The time is in little-endian milliseconds and may be off by up to a minute either way.
    const qint64 sent = qFromLittleEndian<qint64>(token.constData());
    if (qAbs(QDateTime::currentMSecsSinceEpoch() - sent) > 60000)
        return QStringLiteral("sending time %1 is off").arg(sent);
    return QString();
}

QByteArray element(const QByteArray &body, const QByteArray &name)
{
    // Matches text without child elements only; a missing element and an empty one both give an
    // empty result.
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QString::fromLatin1(name)));
    return re.match(QString::fromUtf8(body)).captured(1).toUtf8();
}

// The number is written in decimal: 0x1A2B3C4D becomes 439041101.
QByteArray spoolBody(const QByteArray &clientTime, int locationId, quint64 tid)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><attendance><clientTime>" + clientTime +
           "</clientTime><locationId>" + QByteArray::number(locationId) +
           "</locationId><transponderId>" + QByteArray::number(tid) +
           "</transponderId></attendance>\n";
}

} // namespace Kalendo

QList<Notification *> shownNotifications()
{
    QList<Notification *> list;
    NotificationsModel *model = HVAPI::instance()->notifications();
    for (int i = 0; i < model->rowCount(); ++i)
        list << qobject_cast<Notification *>(
            model->data(model->index(i), Qt::UserRole).value<QObject *>());
    return list;
}

Notification *newestNotification()
{
    const QList<Notification *> list = shownNotifications();
    // Relies on the model keeping its newest entry in row 0; null when nothing is shown.
    return list.isEmpty() ? nullptr : list.first();
}
