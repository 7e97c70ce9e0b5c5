#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>

class NotificationBoard;
class QFileSystemWatcher;
class QTimer;

// The transponder reader on its serial port: finds the port (the configured one, or the likeliest
// of those present), opens it and drops what it had buffered, cuts what it sends into lines, and
// recovers from a failed or vanished port by trying again, fast at first, then once a minute, and
// at once when a device appears in /dev or in the configured port's directory.
// Each line is handed on without its end, whatever it holds.
//
// Thread safety: made, used and destroyed in the attendance worker thread only.
class TransponderReader : public QObject
{
    Q_OBJECT
public:
    // Its port problems are shown on board.
    explicit TransponderReader(NotificationBoard *board, QObject *parent = nullptr);
    ~TransponderReader() override;

public slots:
    // Whether the configured port exists or a likely one is present, without opening it.
    bool portFound() const { return !findPort().isEmpty(); }

    // Looks for the port and opens it; without one it tries again a minute later.
    void open();

signals:
    void lineRead(QByteArray line);
    void stateChanged(bool connected);

private slots:
    void onError(QSerialPort::SerialPortError err);
    void onAboutToClose();
    void onReadChannelFinished();
    void onReadyRead();
    void onDevicesChanged();

private:
    QString findPort() const;
    void watchDeviceDirectories();
    bool drain();
    void dropOverlongLine();
    bool takeLine(QByteArray &line);
    void showNotification(const QString &message, int timeout);

    NotificationBoard *const _board;
    QPointer<QSerialPort> _port;
    QTimer *_retryTimer;
    QTimer *_deviceSettleTimer;
    QFileSystemWatcher *_deviceWatch;
    QByteArray _buffer;
    // Set while bytes of an overlong line are being dropped, so that it is warned about once.
    bool _dropping = false;
};
