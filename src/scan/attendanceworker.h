#pragma once

#include "scan/readerratelimit.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class KCClientCredentials;
class NotificationBoard;
class PcscReader;
class ScanContext;
class SpoolQueue;
class TransponderReader;

// Reads the transponder reader and hands each scan to attendance and presence logging, or to
// the registration page waiting for one; lives in the attendance worker thread.
//
// Thread safety: a worker object is made in the main thread, moved into the attendance worker
// thread before the thread runs (by the terminal's root, which starts and stops that thread),
// and from then on used only there. It talks to the main thread through
// ScanEvents and the notification board it is given. Its attendance requests and presence flows are
// children of its ScanContext, in the same thread; nothing else touches them.
class AttendanceWorker : public QObject
{
    Q_OBJECT

public:
    // Shows its notifications on board and authorises presence logs with credentials (may be
    // null); both outlive the worker.
    AttendanceWorker(NotificationBoard *board, KCClientCredentials *credentials,
                     QObject *parent = nullptr);
    ~AttendanceWorker() override;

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
    void startReader();
    void startSerialReader();
    void startPcscReader();
    void startKeyboardReader();
    void logTransponder(quint64 tid);
    void handleLine(const QByteArray &line);
    void createSpoolQueue();
    QObject *sendSpooledAttendance(const QString &path);
    QString usableSpool(const QString &path);

    NotificationBoard *const _board;
    KCClientCredentials *const _credentials;
    ScanContext *_context = nullptr;
    TransponderReader *_reader = nullptr;
    PcscReader *_pcscReader = nullptr;
    ReaderRateLimit _rateLimit;
    // Sends the files left in both spool directories again.
    SpoolQueue *_spoolQueue = nullptr;
};
