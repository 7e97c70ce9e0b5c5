/*
 * Runs one PcscWatcher at a time and turns its signals into card lines, health reports,
 * notifications and retries. open() replaces the watcher; onReaderFound() marks the connection and
 * clears the error count, and onIdentifierRead() either emits a line or shows why there is none.
 * When onNoReader() or onFailed() reports the end of a run, the single-shot timer leads back to
 * open(). Both use the error count: one to decide whether to announce a missing reader, the other
 * to choose the delay.
 */
#include "scan/pcscreader.h"

#include "base/config.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationboard.h"
#include "scan/cardidentifier.h"
#include "scan/pcscwatcher.h"

#include <QDebug>
#include <QTimer>

namespace {

const int SlowRetryDelay = 60000;
const int FastRetryDelay = 1000;
const int FastRetries = 3;
const int StatusSuccess = 0x9000;
const uint CardProblemTimeout = 10000;

} // namespace

PcscReader::PcscReader(NotificationBoard *board, QObject *parent)
    : QObject(parent), _board(board), _retryTimer(new QTimer(this))
{
    _retryTimer->setSingleShot(true);
    connect(_retryTimer, &QTimer::timeout, this, &PcscReader::open);
}

PcscReader::~PcscReader()
{
    // Deleting the watcher stops its thread and waits for it, so the run is over before this
    // object's members go.
    delete _watcher;
}

// Each step runs only if the one before it succeeded, so a resource manager that cannot be reached
// counts as no reader.
bool PcscReader::readerPresent()
{
    PcscLink link;
    QStringList names;
    return link.establish() == 0 && link.listReaders(names) == 0 && !names.isEmpty();
}

void PcscReader::open()
{
    qDebug() << "Initializing PC/SC reader...";
    // A retry still pending when open() is called directly would otherwise fire later and tear
    // down the new watcher.
    _retryTimer->stop();
    delete _watcher;
    _watcher = new PcscWatcher(Config::instance()->pcscReader(), this);
    connect(_watcher, &PcscWatcher::readerFound, this, &PcscReader::onReaderFound);
    connect(_watcher, &PcscWatcher::identifierRead, this, &PcscReader::onIdentifierRead);
    connect(_watcher, &PcscWatcher::noReader, this, &PcscReader::onNoReader);
    connect(_watcher, &PcscWatcher::failed, this, &PcscReader::onFailed);
    _watcher->start();
}

void PcscReader::onReaderFound(const QString &name)
{
    qInfo() << "Using PC/SC reader" << name;
    _reader = name;
    _connected = true;
    _errorCount = 0;
    HealthState::instance()->readerOpened(name);
    emit stateChanged(true);
}

void PcscReader::onIdentifierRead(const PcscLink::Identifier &identifier)
{
    // The checks go from the link's result to the card's status to the form of the number; a
    // failure shows its own details and emits no line.
    if (identifier.result != 0) {
        qWarning() << "Failed to read the card on the PC/SC reader:"
                   << PcscLink::errorText(identifier.result);
        showCardProblem(tr("The card could not be read. Please hold it to the reader again."),
                        PcscLink::errorText(identifier.result));
        return;
    }
    const QString status = QString::number(identifier.status, 16).toUpper();
    if (identifier.status != StatusSuccess) {
        qWarning() << "The card answered Get Data with status" << status;
        showCardProblem(tr("The card could not be read. Please hold it to the reader again."),
                        QStringLiteral("Get Data: %1").arg(status));
        return;
    }
    const Config *config = Config::instance();
    const QByteArray line = CardIdentifier::line(identifier.bytes, config->pcscBytesReversed(),
                                                 config->pcscIdentifierOffset());
    if (line.isEmpty()) {
        qWarning() << "Refusing a card identifier of" << identifier.bytes.size() << "bytes";
        showCardProblem(tr("This card's number has %1 bytes, which this terminal does not take. "
                           "Please use your transponder or ask a member of staff.")
                            .arg(identifier.bytes.size()),
                        QString::fromLatin1(identifier.bytes.toHex().toUpper()));
        return;
    }
    emit lineRead(line);
}

void PcscReader::onNoReader()
{
    qWarning() << "No PC/SC reader found.";
    HealthState::instance()->readerFailed(QString(), QStringLiteral("No PC/SC reader found."));
    // The missing reader is announced only when the count is exactly 1, after a single failure;
    // setting it to 2 keeps later searches quiet. At a start without a reader the count is 0 and
    // nothing is shown.
    if (_errorCount == 1) {
        _errorCount = 2;
        showReaderProblem(tr("No PC/SC reader found."), 30000);
    }
    _retryTimer->start(SlowRetryDelay);
}

void PcscReader::onFailed(const QString &error)
{
    HealthState::instance()->readerFailed(_reader, error);
    // Further failures while disconnected do not emit false again.
    if (_connected)
        emit stateChanged(false);
    _connected = false;
    // The count before the increment decides: 0, 1 and 2 give a delay of one second, 3 and above a
    // minute, until a found reader resets it.
    const int n = _errorCount++;
    const bool fast = n < FastRetries;
    _retryTimer->start(fast ? FastRetryDelay : SlowRetryDelay);
    const QString message =
        QStringLiteral("%1\nRetrying in %2 seconds.").arg(error).arg(fast ? 1 : 60);
    qCritical() << "PC/SC reader error" << message;
    showReaderProblem(message, fast ? 5000 : 60000);
}

void PcscReader::showCardProblem(const QString &message, const QString &details)
{
    _board->post(new Notification(Notification::ERR, tr("Card not read"),
                                  message + QStringLiteral("\n\n") + details, CardProblemTimeout,
                                  true, true));
}

void PcscReader::showReaderProblem(const QString &message, int timeout)
{
    _board->post(new Notification(Notification::ERR, tr("Card reader error"), message,
                                  uint(timeout), true, true));
}
