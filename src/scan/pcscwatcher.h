#pragma once

#include "scan/pcsclink.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

// Watches one PC/SC reader in a thread of its own, since waiting for a card blocks in the
// library: finds the reader, then reads each card presented to it once, until the reader or the
// resource manager goes away or stop() is called. A card already on the reader when it is found
// counts as read; it is taken again only after it has been lifted. The run ends with exactly one
// of noReader() and failed(), unless it was stopped.
//
// Thread safety: the object lives in the attendance worker thread, which starts and stops it;
// run() and everything it emits happen in the watcher's own thread, so receivers in the worker
// thread get queued calls. stop() cancels the wait through the link, the one call the library
// allows from another thread; the stop flag is atomic.
class PcscWatcher : public QThread
{
    Q_OBJECT
public:
    // readerName: a part of the reader's name; empty takes the first reader listed.
    explicit PcscWatcher(const QString &readerName, QObject *parent = nullptr);
    ~PcscWatcher() override;

    // Ends the run promptly and waits for it.
    void stop();

signals:
    void readerFound(QString name);
    void identifierRead(PcscLink::Identifier identifier);
    void noReader();
    void failed(QString error);

protected:
    void run() override;

private:
    QString findReader();
    void watch(const QString &reader);
    void fail(long result);

    const QString _wanted;
    PcscLink _link;
    std::atomic<bool> _stopping{false};
};

Q_DECLARE_METATYPE(PcscLink::Identifier)
