#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// A FIFO that nothing should open. A reader that opens it would wait for a writer for ever, so
// a watching thread plays the writer: it lets every reader go at once, with nothing to read, and
// remembers that one came.
//
// Thread safety: the watching thread and the owner share only the atomic flags; the destructor
// stops the thread before the FIFO is removed.
class FifoTrap
{
public:
    explicit FifoTrap(const QString &path);
    ~FifoTrap();
    FifoTrap(const FifoTrap &) = delete;
    FifoTrap &operator=(const FifoTrap &) = delete;

    bool isValid() const { return _valid; }
    QString path() const { return _path; }
    bool wasOpened() const { return _opened; }

private:
    void watch();

    QString _path;
    QByteArray _encodedPath;
    bool _valid = false;
    std::atomic_bool _stop{false};
    std::atomic_bool _opened{false};
    std::thread _watcher;
};
