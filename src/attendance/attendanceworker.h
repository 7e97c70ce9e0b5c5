#pragma once

#include "attendance/readerratelimit.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>

#include <exception>

class AdsumFlow;
class AttendanceNameCache;
class AttendanceRequest;
class Notification;
class QThread;
class QTimer;
class SpoolQueue;
class XNetworkAccessManager;

// Reads the transponder reader and logs each scan; lives in the attendance worker thread.
//
// Thread safety: start() and stop() are called in the main thread only and touch nothing but
// the process-wide thread object; a worker object is created by start(), moved into that thread
// before the thread runs, and from then on used only there. It talks to the main thread through
// its queued signals and HVAPI::addNotification. Its attendance requests and presence flows are
// its children in the same thread and share _nam, _nameCache, _activeRequests and the queue
// timer with it (hence the friend declarations); nothing else touches them.
class AttendanceWorker : public QObject
{
    Q_OBJECT

public:
    explicit AttendanceWorker(QObject *parent = nullptr);
    ~AttendanceWorker() override;

    static void start();
    static void stop();

    // The common failure path of attendance logging: logs, decides what the person sees and
    // whether the spool file stays, and restarts the queue timer. Any argument may be null.
    void handleError(AttendanceRequest *request, const std::exception *e,
                     Notification *notification, bool queued);
    // Starts the queue timer with 300000 ms after a queued failure, 60000 ms otherwise.
    void restartQueueTimer(bool queued);

signals:
    void transponderScanned(QString tid);
    void transponderRead();
    void readerStateChanged(bool connected);

public slots:
    void init();

private slots:
    void initSerialPort();
    void onSerialPortError(QSerialPort::SerialPortError err);
    void onSerialPortAboutToClose();
    void onSerialPortReadChannelFinished();
    void onSerialPortReadyRead();
    void processQueue();

private:
    friend class AttendanceRequest;
    friend class AdsumFlow;

    static QThread *workerThread();
    void logTransponder(quint64 tid);
    void decodeTokenKey();
    QString findReaderPort() const;
    bool drainSerialPort();
    void dropOverlongLine();
    bool takeLine(QByteArray &line);
    void handleLine(const QByteArray &line);
    void showReaderNotification(const QString &message, int timeout);
    void createSpoolQueue();
    QObject *sendSpooledAttendance(const QString &path);
    QString usableSpool(const QString &path);

    QPointer<QSerialPort> _serialPort;
    XNetworkAccessManager *_nam = nullptr;
    AttendanceNameCache *_nameCache = nullptr;
    QTimer *_queueTimer = nullptr;
    QTimer *_retryTimer = nullptr;
    int _activeRequests = 0;
    QByteArray _buffer;
    // The token key, decoded once at the start of the worker.
    QByteArray _tokenKey;
    // Set while bytes of an overlong line are being dropped, so that it is warned about once.
    bool _dropping = false;
    ReaderRateLimit _rateLimit;
    // Sends the files left in both spool directories again.
    SpoolQueue *_spoolQueue = nullptr;
};
