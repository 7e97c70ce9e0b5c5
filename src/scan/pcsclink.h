#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// A thin layer over libpcsclite: one resource manager context, the names of its readers, waiting
// for a reader's state to change, and reading a card's identifier with the "Get Data" command.
// Results are the library's codes (0 for success), which errorText() names.
//
// Thread safety: one thread makes the calls; cancel() may be called from any other thread, as
// the library allows for SCardCancel, to end a wait of the first thread early.
class PcscLink
{
public:
    // What a reader's state says about the card, as far as scanning goes.
    enum class Card { Absent, Present, Gone };

    struct Identifier
    {
        long result = 0;
        // The card's status word when it answered, such as 0x9000 for success.
        int status = 0;
        QByteArray bytes;
    };

    PcscLink() = default;
    ~PcscLink();
    PcscLink(const PcscLink &) = delete;
    PcscLink &operator=(const PcscLink &) = delete;

    long establish();
    void release();
    bool established() const { return _context != 0; }

    long listReaders(QStringList &names);
    // Waits up to timeoutMs for the reader's state to differ from the one last seen; on success
    // card holds the new state, after a time-out or an error it is left as it was.
    long waitForChange(const QString &reader, int timeoutMs, Card &card);
    Identifier readIdentifier(const QString &reader);
    void cancel();

    static QString errorText(long result);
    static bool isTimeout(long result);

private:
    std::atomic<long> _context{0};
    unsigned long _lastState = 0;
};
