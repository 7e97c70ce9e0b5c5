#include "scan/attendanceworker.h"

#include "attendance/attendancerequest.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "presence/adsumflow.h"
#include "presence/adsumlogentity.h"
#include "scan/pcscreader.h"
#include "scan/scanevents.h"
#include "scan/transponderreader.h"
#include "spool/attendanceerrorexception.h"
#include "spool/attendanceexception.h"
#include "spool/attendancenamecache.h"
#include "spool/scancontext.h"
#include "spool/spoolqueue.h"

#include <QDebug>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// The transponder of a reader line: exactly eight hexadecimal digits, not all zero (no sign,
// blank or prefix, which the number parser would take); 0 for anything else.
quint64 parseTransponder(const QByteArray &line)
{
    const bool digitsOnly = std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    return digitsOnly ? line.toULongLong(nullptr, 16) : 0;
}

} // namespace

AttendanceWorker::AttendanceWorker(NotificationBoard *board, KCClientCredentials *credentials,
                                   QObject *parent)
    : QObject(parent), _board(board), _credentials(credentials)
{}

// The children go in a fixed order, not in the order they were made. The spool queue is closed
// first, so that no request starts while the others end; then the requests and flows still
// alive, which use the context's members until they are gone (their spool files stay for the
// next start); then the rest.
AttendanceWorker::~AttendanceWorker()
{
    if (_spoolQueue)
        _spoolQueue->close();
    if (_context)
        _context->endRequests();
    delete _spoolQueue;
    delete _reader;
    delete _pcscReader;
    delete _context;
}

void AttendanceWorker::init()
{
    qDebug() << "Attendance worker thread started." << QThread::currentThread();
    _context = new ScanContext(_board, _credentials, this);
    connect(_context, &ScanContext::queueDue, this, &AttendanceWorker::processQueue);
    createSpoolQueue();
    ScanEvents *events = ScanEvents::instance();
    connect(this, &AttendanceWorker::transponderScanned, events, &ScanEvents::transponderScanned);
    connect(this, &AttendanceWorker::transponderRead, events, &ScanEvents::transponderRead);
    startReader();
    processQueue();
}

// The kind is chosen once per worker: "auto" looks at what is there when the worker starts.
void AttendanceWorker::startReader()
{
    Config::ReaderKind kind = Config::instance()->readerKind();
    if (kind == Config::ReaderAuto) {
        kind = TransponderReader(_board).portFound() || !PcscReader::readerPresent()
                   ? Config::ReaderSerial
                   : Config::ReaderPcsc;
    }
    const QString name = Config::readerKindName(kind);
    qInfo() << "Reader kind:" << name;
    HealthState::instance()->readerKind(name);
    if (kind == Config::ReaderPcsc)
        startPcscReader();
    else if (kind == Config::ReaderKeyboard)
        startKeyboardReader();
    else
        startSerialReader();
}

void AttendanceWorker::startSerialReader()
{
    _reader = new TransponderReader(_board, this);
    connect(_reader, &TransponderReader::lineRead, this, &AttendanceWorker::onLineRead);
    connect(_reader, &TransponderReader::stateChanged, this, &AttendanceWorker::readerStateChanged);
    _reader->open();
}

void AttendanceWorker::startPcscReader()
{
    _pcscReader = new PcscReader(_board, this);
    connect(_pcscReader, &PcscReader::lineRead, this, &AttendanceWorker::onLineRead);
    connect(_pcscReader, &PcscReader::stateChanged, this, &AttendanceWorker::readerStateChanged);
    _pcscReader->open();
}

// The window's detector types the lines; the keyboard is there as long as the window is.
void AttendanceWorker::startKeyboardReader()
{
    connect(ScanEvents::instance(), &ScanEvents::lineTyped, this, &AttendanceWorker::onLineRead);
    HealthState::instance()->readerOpened(QStringLiteral("keyboard"));
    emit readerStateChanged(true);
}

void AttendanceWorker::onLineRead(const QByteArray &line)
{
    try {
        handleLine(line);
    } catch (const std::exception &e) {
        _context->handleError(nullptr, &e, nullptr, false);
    } catch (...) {
        _context->handleError(nullptr, nullptr, nullptr, false);
    }
}

void AttendanceWorker::handleLine(const QByteArray &line)
{
    // The empty line between the two ends of a CR LF is no line the reader sent on its own.
    if (!line.isEmpty() && !_rateLimit.take())
        return;
    if (line.size() != 8) {
        qWarning() << "Ignoring transponder ID with unusual length" << line.size() << line;
        return;
    }
    const quint64 tid = parseTransponder(line);
    if (tid == 0) {
        qCritical() << "Failed to parse transponder ID" << line;
        throw AttendanceErrorException(QStringLiteral("Failed to parse transponder ID. :O"));
    }
    HealthState::instance()->scanRead();
    emit transponderRead();
    if (ScanEvents::instance()->registrationWaiting())
        emit transponderScanned(QStringLiteral("%1").arg(tid, 8, 16, QLatin1Char('0')).toUpper());
    else
        logTransponder(tid);
}

void AttendanceWorker::logTransponder(quint64 tid)
{
    qDebug() << "Logging" << tid << "...";
    if (Config::instance()->attendanceEnabled()) {
        QPointer<Notification> notification;
        try {
            QString title = _context->nameCache()->name(tid);
            if (title.isEmpty())
                title = tr("Attendance");
            notification = new Notification(Notification::LOADING, title,
                                            tr("Logging attendance..."), 0, false, false);
            _board->post(notification);
            new AttendanceRequest(_context, tid, notification);
        } catch (const std::exception &e) {
            HealthState::instance()->attendanceFinished(AttendanceException::outcomeOf(&e));
            _context->handleError(nullptr, &e, notification, false);
        } catch (...) {
            HealthState::instance()->attendanceFinished(HealthState::Outcome::FinalError);
            _context->handleError(nullptr, nullptr, notification, false);
        }
    }
    if (Config::instance()->adsumMode() != Config::AdsumDisabled)
        new AdsumFlow(_context, tid);
}

void AttendanceWorker::createSpoolQueue()
{
    _spoolQueue = new SpoolQueue(this);
    _spoolQueue->addSpool([this] { return usableSpool(Config::instance()->attendanceSpoolPath()); },
                          [this](const QString &path) { return sendSpooledAttendance(path); },
                          &AttendanceRequest::isCompleteSpoolFile);
    _spoolQueue->addSpool([this] { return usableSpool(Config::instance()->adsumSpoolPath()); },
                          [this](const QString &path) { return new AdsumFlow(_context, path); },
                          &AdsumLogEntity::isCompleteSpoolFile);
    _spoolQueue->adoptLeftovers();
}

// A spool directory that cannot be written is left out of the queue run (a request sent from it
// could not be removed afterwards) and tried again a minute later.
QString AttendanceWorker::usableSpool(const QString &path)
{
    if (Config::spoolUsable(path))
        return QDir(path).absolutePath();
    qCritical("Spool directory \"%s\" could not be created or is not writable.",
              QDir::toNativeSeparators(path).toLocal8Bit().constData());
    _context->restartQueueTimer(false);
    return QString();
}

void AttendanceWorker::processQueue()
{
    const int active = _context->activeRequests();
    if (active > 0 || _spoolQueue->busy()) {
        qDebug() << active << "ongoing requests - queue processing deferred";
        _context->deferQueue();
        return;
    }
    _spoolQueue->run();
}

QObject *AttendanceWorker::sendSpooledAttendance(const QString &path)
{
    try {
        return new AttendanceRequest(_context, path);
    } catch (const std::exception &e) {
        _context->handleError(nullptr, &e, nullptr, true);
    } catch (...) {
        _context->handleError(nullptr, nullptr, nullptr, true);
    }
    return nullptr;
}
