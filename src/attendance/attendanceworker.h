#pragma once

#include <QObject>
#include <QString>

class QThread;

// Reads the transponder reader and logs each scan; lives in the attendance worker thread.
//
// Thread safety: start() and stop() are called in the main thread only and touch nothing but
// the process-wide thread object; a worker object is created by start(), moved into that thread
// before the thread runs, and from then on used only there. It talks to the main thread through
// its queued signals.
class AttendanceWorker : public QObject
{
    Q_OBJECT

public:
    explicit AttendanceWorker(QObject *parent = nullptr);

    static void start();
    static void stop();

signals:
    void transponderScanned(QString tid);
    void readerStateChanged(bool connected);

public slots:
    void init();

private:
    static QThread *workerThread();
};
