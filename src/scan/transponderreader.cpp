#include "scan/transponderreader.h"

#include "base/config.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "scan/readerportchooser.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSerialPortInfo>
#include <QTimer>

namespace {

const int SlowRetryDelay = 60000;
const int FastRetryDelay = 1000;
const int FastRetries = 3;
const int DrainWait = 100;
// A device node appears before udev has given it its group and links; the open waits for that.
const int DeviceSettleDelay = 300;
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

// The person reads these texts as the attendance worker's, whose catalogue context they keep.
QString readerText(const char *source)
{
    return QCoreApplication::translate("AttendanceWorker", source);
}

} // namespace

TransponderReader::TransponderReader(NotificationBoard *board, QObject *parent)
    : QObject(parent)
    , _board(board)
    , _retryTimer(new QTimer(this))
    , _deviceSettleTimer(new QTimer(this))
    , _deviceWatch(new QFileSystemWatcher(this))
{
    _retryTimer->setSingleShot(true);
    _retryTimer->setInterval(SlowRetryDelay);
    connect(_retryTimer, &QTimer::timeout, this, &TransponderReader::open);
    _deviceSettleTimer->setSingleShot(true);
    _deviceSettleTimer->setInterval(DeviceSettleDelay);
    connect(_deviceSettleTimer, &QTimer::timeout, this, &TransponderReader::open);
    connect(_deviceWatch, &QFileSystemWatcher::directoryChanged, this,
            &TransponderReader::onDevicesChanged);
}

TransponderReader::~TransponderReader()
{
    delete _retryTimer;
    delete _port;
}

QString TransponderReader::findPort() const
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
// A device that appears (or a link to it) is tried at once; the minute's search stays for
// directories that cannot be watched.
void TransponderReader::watchDeviceDirectories()
{
    QStringList directories{QStringLiteral("/dev")};
    const QString configured = Config::instance()->readerPort();
    if (!configured.isEmpty())
        directories << QFileInfo(systemLocation(configured)).absolutePath();
    directories.removeDuplicates();
    for (const QString &directory : directories) {
        if (!_deviceWatch->directories().contains(directory) && QFileInfo(directory).isDir())
            _deviceWatch->addPath(directory);
    }
}
void TransponderReader::onDevicesChanged()
{
    if (!_port)
        _deviceSettleTimer->start();
}
void TransponderReader::open()
{
    qDebug() << "Initializing serial port...";
    _deviceSettleTimer->stop();
    _retryTimer->start(SlowRetryDelay);
    watchDeviceDirectories();
    const QString portName = findPort();
    if (portName.isEmpty()) {
        qWarning() << "No serial port found.";
        HealthState::instance()->readerFailed(QString(), QStringLiteral("No serial port found."));
        if (serialErrorCount == 1) {
            serialErrorCount = 2;
            showNotification(readerText("No serial port found."), 30000);
        }
        return;
    }
    qInfo() << "Using serial port" << portName;
    _port = new QSerialPort(portName, this);
    connect(_port, &QSerialPort::errorOccurred, this, &TransponderReader::onError);
    connect(_port, &QSerialPort::aboutToClose, this, &TransponderReader::onAboutToClose);
    connect(_port, &QSerialPort::readChannelFinished, this,
            &TransponderReader::onReadChannelFinished);
    if (!_port->open(QIODevice::ReadOnly)) {
        qCritical() << "Failed to open serial port.";
        return;
    }
    qInfo() << "Serial port opened.";
    _retryTimer->stop();
    serialErrorCount = 0;
    if (!drain())
        return;
    connect(_port, &QSerialPort::readyRead, this, &TransponderReader::onReadyRead);
    HealthState::instance()->readerOpened(portName);
    emit stateChanged(true);
}
// Whatever the reader sent before the port was opened is stale; it is logged and dropped.
// False if the port failed meanwhile (its error handler has then scheduled the retry).
bool TransponderReader::drain()
{
    QPointer<QSerialPort> port = _port;
    QByteArray discarded;
    draining = true;
    while (port->waitForReadyRead(DrainWait))
        discarded += port->readAll();
    draining = false;
    if (!port || port != _port ||
        (port->error() != QSerialPort::NoError && port->error() != QSerialPort::TimeoutError))
        return false;
    port->clearError();
    if (!discarded.isEmpty())
        qWarning() << "Serial port had buffered data which was discarded:" << discarded;
    return true;
}
void TransponderReader::onError(QSerialPort::SerialPortError err)
{
    if (err == QSerialPort::NoError || (err == QSerialPort::TimeoutError && draining))
        return;
    auto *port = qobject_cast<QSerialPort *>(sender());
    // A port already given up may still report its end; only the current one counts.
    if (port && port != _port)
        return;
    const QString errorText = port ? port->errorString() : QString();
    HealthState::instance()->readerFailed(port ? port->portName() : QString(), errorText);
    if (_port) {
        if (_port->isOpen() && !draining)
            emit stateChanged(false);
        _port->deleteLater();
        _port = nullptr;
    }
    const int n = serialErrorCount++;
    const bool fast = n < FastRetries;
    _retryTimer->start(fast ? FastRetryDelay : SlowRetryDelay);
    const int retryIn = fast ? 1 : 60;
    const QString message =
        QStringLiteral("%1 %2\nRetrying in %3 seconds.").arg(int(err)).arg(errorText).arg(retryIn);
    qCritical() << readerText("Serial port error") << message;
    // The port's own error text is the serial library's, in English; the screen names the error
    // by its number in the person's language.
    const QString shown = readerText("The reader could not be read (error %1).").arg(int(err)) +
                          QLatin1Char('\n') + readerText("Retrying in %1 seconds.").arg(retryIn);
    showNotification(shown, fast ? 5000 : 60000);
}
void TransponderReader::showNotification(const QString &message, int timeout)
{
    _board->post(new Notification(Notification::ERR, readerText("Serial port error"), message,
                                  uint(timeout), true, true));
}
void TransponderReader::onAboutToClose()
{
    qDebug() << "Serial port about to close.";
}
void TransponderReader::onReadChannelFinished()
{
    qDebug() << "onSerialPortReadChannelFinished()";
}
void TransponderReader::onReadyRead()
{
    qDebug() << "Serial port is ready to be read." << _port->bytesAvailable()
             << _port->canReadLine() << _buffer;
    _buffer += _port->readAll();
    QByteArray line;
    while (takeLine(line))
        emit lineRead(line);
    dropOverlongLine();
}

// Bytes beyond the bound of a line that has not ended are dropped, with one warning per line.
void TransponderReader::dropOverlongLine()
{
    if (lineEnd(_buffer) >= 0 || _buffer.size() <= MaxPendingReaderBytes)
        return;
    if (!_dropping)
        qWarning() << "Dropping reader data beyond" << MaxPendingReaderBytes
                   << "bytes without a line end";
    _dropping = true;
    _buffer.truncate(MaxPendingReaderBytes);
}
bool TransponderReader::takeLine(QByteArray &line)
{
    const int end = lineEnd(_buffer);
    if (end < 0)
        return false;
    line = _buffer.left(end);
    _buffer.remove(0, end + 1);
    _dropping = false;
    return true;
}
