#include "scan/attendanceworker.h"

#include "attendance/attendanceerrorexception.h"
#include "attendance/attendanceexception.h"
#include "attendance/attendancenamecache.h"
#include "attendance/attendancerequest.h"
#include "attendance/readerportchooser.h"
#include "attendance/scancontext.h"
#include "attendance/spoolqueue.h"
#include "base/config.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "presence/adsumflow.h"
#include "presence/adsumlogentity.h"
#include "scan/scanevents.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const int SlowRetryDelay = 60000;
const int FastRetryDelay = 1000;
const int FastRetries = 3;
const int DrainWait = 100;
// A reader line is 8 characters; anything longer than this without a line end is noise.
const int MaxPendingReaderBytes = 1024;

// Touched only in the attendance worker thread.
bool draining = false;
int serialErrorCount = 0;

// The position of the first carriage return or line feed, or -1.
int lineEnd(const QByteArray &buffer)
{
    const int cr = buffer.indexOf('\r');
    const int lf = buffer.indexOf('\n');
    return cr < 0 ? lf : lf < 0 ? cr : qMin(cr, lf);
}

// The transponder of a reader line: exactly eight hexadecimal digits, not all zero (no sign,
// blank or prefix, which the number parser would take); 0 for anything else.
quint64 parseTransponder(const QByteArray &line)
{
    const bool digitsOnly = std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    return digitsOnly ? line.toULongLong(nullptr, 16) : 0;
}

QString systemLocation(const QString &portName)
{
    return portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
}

ReaderPortChooser::Port describe(const QSerialPortInfo &info)
{
    qDebug() << info.portName() << info.description() << info.manufacturer()
             << info.systemLocation() << info.vendorIdentifier() << info.productIdentifier();
    return {info.portName(), info.description(), info.manufacturer(), info.vendorIdentifier(),
            info.hasVendorIdentifier()};
}

} // namespace

AttendanceWorker::AttendanceWorker(QObject *parent) : QObject(parent) {}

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
    delete _retryTimer;
    delete _serialPort;
    delete _context;
}

// One thread object serves every worker of the process; it is never deleted, so that no exit
// path can destroy it while it still runs.
QThread *AttendanceWorker::workerThread()
{
    static QThread *const thread = new QThread();
    return thread;
}

void AttendanceWorker::start()
{
    QThread *thread = workerThread();
    if (thread->isRunning()) {
        qWarning() << "Attendance worker thread already running.";
        return;
    }
    qDebug() << "Starting attendance worker thread..." << QThread::currentThread();
    auto *worker = new AttendanceWorker();
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::started, worker, &AttendanceWorker::init);
    thread->start(QThread::InheritPriority);
}

void AttendanceWorker::stop()
{
    qDebug() << "Stopping attendance worker thread...";
    QThread *thread = workerThread();
    if (!thread->isRunning()) {
        qDebug() << "Attendance worker thread is not running.";
        return;
    }
    thread->quit();
    if (!thread->wait(2000)) {
        qWarning() << "Attendance worker thread did not stop, terminating...";
        thread->terminate();
        thread->wait();
    }
    qDebug() << "Attendance worker thread stopped.";
}

void AttendanceWorker::init()
{
    qDebug() << "Attendance worker thread started." << QThread::currentThread();
    _context = new ScanContext(this);
    connect(_context, &ScanContext::queueDue, this, &AttendanceWorker::processQueue);
    _retryTimer = new QTimer(this);
    _retryTimer->setSingleShot(true);
    _retryTimer->setInterval(SlowRetryDelay);
    connect(_retryTimer, &QTimer::timeout, this, &AttendanceWorker::initSerialPort);
    createSpoolQueue();
    ScanEvents *events = ScanEvents::instance();
    connect(this, &AttendanceWorker::transponderScanned, events, &ScanEvents::transponderScanned);
    connect(this, &AttendanceWorker::transponderRead, events, &ScanEvents::transponderRead);
    initSerialPort();
    processQueue();
}

QString AttendanceWorker::findReaderPort() const
{
    const QString configured = Config::instance()->readerPort();
    if (!configured.isEmpty())
        return QFileInfo::exists(systemLocation(configured)) ? configured : QString();
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    QVector<ReaderPortChooser::Port> ports;
    for (const QSerialPortInfo &info : infos)
        ports.append(describe(info));
    const int chosen = ReaderPortChooser::choose(ports);
    return chosen < 0 ? QString() : ports.at(chosen).name;
}

void AttendanceWorker::initSerialPort()
{
    qDebug() << "Initializing serial port...";
    _retryTimer->start(SlowRetryDelay);
    const QString portName = findReaderPort();
    if (portName.isEmpty()) {
        qWarning() << "No serial port found.";
        HealthState::instance()->readerFailed(QString(), QStringLiteral("No serial port found."));
        if (serialErrorCount == 1) {
            serialErrorCount = 2;
            showReaderNotification(tr("No serial port found."), 30000);
        }
        return;
    }
    qInfo() << "Using serial port" << portName;
    _serialPort = new QSerialPort(portName, this);
    connect(_serialPort, &QSerialPort::errorOccurred, this, &AttendanceWorker::onSerialPortError);
    connect(_serialPort, &QSerialPort::aboutToClose, this,
            &AttendanceWorker::onSerialPortAboutToClose);
    connect(_serialPort, &QSerialPort::readChannelFinished, this,
            &AttendanceWorker::onSerialPortReadChannelFinished);
    if (!_serialPort->open(QIODevice::ReadOnly)) {
        qCritical() << "Failed to open serial port.";
        return;
    }
    qInfo() << "Serial port opened.";
    _retryTimer->stop();
    serialErrorCount = 0;
    if (!drainSerialPort())
        return;
    connect(_serialPort, &QSerialPort::readyRead, this, &AttendanceWorker::onSerialPortReadyRead);
    HealthState::instance()->readerOpened(portName);
    emit readerStateChanged(true);
}

// Whatever the reader sent before the port was opened is stale; it is logged and dropped.
// False if the port failed meanwhile (its error handler has then scheduled the retry).
bool AttendanceWorker::drainSerialPort()
{
    QPointer<QSerialPort> port = _serialPort;
    QByteArray discarded;
    draining = true;
    while (port->waitForReadyRead(DrainWait))
        discarded += port->readAll();
    draining = false;
    if (!port || port != _serialPort ||
        (port->error() != QSerialPort::NoError && port->error() != QSerialPort::TimeoutError))
        return false;
    port->clearError();
    if (!discarded.isEmpty())
        qWarning() << "Serial port had buffered data which was discarded:" << discarded;
    return true;
}

void AttendanceWorker::onSerialPortError(QSerialPort::SerialPortError err)
{
    if (err == QSerialPort::NoError || (err == QSerialPort::TimeoutError && draining))
        return;
    auto *port = qobject_cast<QSerialPort *>(sender());
    // A port already given up may still report its end; only the current one counts.
    if (port && port != _serialPort)
        return;
    const QString errorText = port ? port->errorString() : QString();
    HealthState::instance()->readerFailed(port ? port->portName() : QString(), errorText);
    if (_serialPort) {
        if (_serialPort->isOpen() && !draining)
            emit readerStateChanged(false);
        _serialPort->deleteLater();
        _serialPort = nullptr;
    }
    const int n = serialErrorCount++;
    const bool fast = n < FastRetries;
    _retryTimer->start(fast ? FastRetryDelay : SlowRetryDelay);
    const QString message = QStringLiteral("%1 %2\nRetrying in %3 seconds.")
                                .arg(int(err))
                                .arg(errorText)
                                .arg(fast ? 1 : 60);
    qCritical() << tr("Serial port error") << message;
    showReaderNotification(message, fast ? 5000 : 60000);
}

void AttendanceWorker::showReaderNotification(const QString &message, int timeout)
{
    NotificationBoard::post(new Notification(Notification::ERR, tr("Serial port error"), message,
                                             uint(timeout), true, true));
}

void AttendanceWorker::onSerialPortAboutToClose()
{
    qDebug() << "Serial port about to close.";
}

void AttendanceWorker::onSerialPortReadChannelFinished()
{
    qDebug() << "onSerialPortReadChannelFinished()";
}

void AttendanceWorker::onSerialPortReadyRead()
{
    try {
        qDebug() << "Serial port is ready to be read." << _serialPort->bytesAvailable()
                 << _serialPort->canReadLine() << _buffer;
        _buffer += _serialPort->readAll();
        QByteArray line;
        while (takeLine(line))
            handleLine(line);
        dropOverlongLine();
    } catch (const std::exception &e) {
        _context->handleError(nullptr, &e, nullptr, false);
    } catch (...) {
        _context->handleError(nullptr, nullptr, nullptr, false);
    }
}

// Bytes beyond the bound of a line that has not ended are dropped, with one warning per line.
void AttendanceWorker::dropOverlongLine()
{
    if (lineEnd(_buffer) >= 0 || _buffer.size() <= MaxPendingReaderBytes)
        return;
    if (!_dropping)
        qWarning() << "Dropping reader data beyond" << MaxPendingReaderBytes
                   << "bytes without a line end";
    _dropping = true;
    _buffer.truncate(MaxPendingReaderBytes);
}

bool AttendanceWorker::takeLine(QByteArray &line)
{
    const int end = lineEnd(_buffer);
    if (end < 0)
        return false;
    line = _buffer.left(end);
    _buffer.remove(0, end + 1);
    _dropping = false;
    return true;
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
            NotificationBoard::post(notification);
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
