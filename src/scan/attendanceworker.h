#pragma once

#include "scan/readerratelimit.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class PcscReader;
class QThread;
class ScanContext;
class SpoolQueue;
class TransponderReader;

// Reads the transponder reader and hands each scan to attendance and presence logging, or to
// the registration page waiting for one; lives in the attendance worker thread.
//
// Thread safety: start() and stop() are called in the main thread only and touch nothing but
// the process-wide thread object; a worker object is created by start(), moved into that thread
// before the thread runs, and from then on used only there. It talks to the main thread through
// ScanEvents and the notification board. Its attendance requests and presence flows are
// children of its ScanContext, in the same thread; nothing else touches them.
class AttendanceWorker : public QObject
{
    Q_OBJECT

public:
    explicit AttendanceWorker(QObject *parent = nullptr);
    ~AttendanceWorker() override;

    static void start();
    static void stop();

    // What its requests and flows share; made by init(), in the worker thread.
    ScanContext *context() const { return _context; }

signals:
    void transponderScanned(QString tid);
    void transponderRead();
    void readerStateChanged(bool connected);

public slots:
    void init();

private slots:
    void onLineRead(const QByteArray &line);
    void processQueue();

private:
    static QThread *workerThread();
    void startReader();
    void startSerialReader();
    void startPcscReader();
    void startKeyboardReader();
    void logTransponder(quint64 tid);
    void handleLine(const QByteArray &line);
    void createSpoolQueue();
    QObject *sendSpooledAttendance(const QString &path);
    QString usableSpool(const QString &path);

    ScanContext *_context = nullptr;
    TransponderReader *_reader = nullptr;
    PcscReader *_pcscReader = nullptr;
    ReaderRateLimit _rateLimit;
    // Sends the files left in both spool directories again.
    SpoolQueue *_spoolQueue = nullptr;
};
