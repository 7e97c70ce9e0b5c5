#pragma once

#include "scan/pcsclink.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class NotificationBoard;
class PcscWatcher;
class QTimer;

// A contactless card reader through the PC/SC resource manager (pcscd): finds the reader, reads
// the identifier of each card presented to it and hands it on as the line a serial reader would
// send for it (CardIdentifier), so that the scan goes on exactly as the serial reader's. A card
// that cannot be read, or whose identifier is refused, is shown to the person. A reader that
// goes away, or a resource manager that stops, is looked for again as the serial port is: after
// one second for the first three failures, then once a minute.
//
// Thread safety: made, used and destroyed in the attendance worker thread only; the blocking
// waits run in its PcscWatcher's thread, whose signals reach it as queued calls.
class PcscReader : public QObject
{
    Q_OBJECT
public:
    // Its card and reader problems are shown on board.
    explicit PcscReader(NotificationBoard *board, QObject *parent = nullptr);
    ~PcscReader() override;

    // Whether the resource manager lists any reader now; for choosing a kind of reader.
    static bool readerPresent();

public slots:
    void open();

signals:
    void lineRead(QByteArray line);
    void stateChanged(bool connected);

private slots:
    void onReaderFound(const QString &name);
    void onIdentifierRead(const PcscLink::Identifier &identifier);
    void onNoReader();
    void onFailed(const QString &error);

private:
    void showCardProblem(const QString &message, const QString &details);
    void showReaderProblem(const QString &message, int timeout);

    QPointer<PcscWatcher> _watcher;
    NotificationBoard *const _board;
    QTimer *_retryTimer;
    QString _reader;
    bool _connected = false;
    int _errorCount = 0;
};
