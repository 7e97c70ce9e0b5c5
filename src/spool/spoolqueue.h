#pragma once

#include <QObject>

class QDir;
#include <QString>
#include <QVector>

#include <functional>

// The walk through the spool directories that sends the requests left in them again: the
// attendance spool and the presence spool, each file in the directory's name order (for our
// names, the order of writing), at most MaxInFlight of them alive at a time. Each spool brings
// its own way to start a request from a file (its file format, its error path); the queue only
// decides when.
//
// A started request counts as in flight until it is destroyed. The next one is started only from
// the event loop, in a slot of the queue, never from the destruction of the previous one: when
// the worker goes and deletes its requests, no new request can start on the worker's half-deleted
// members, and once close() has run or the queue is gone, none starts at all.
//
// Thread safety: none; the queue is a child of the attendance worker and is used only in the
// attendance worker thread.
class SpoolQueue : public QObject
{
    Q_OBJECT

public:
    // Qt opens at most six connections to one host. No more requests than that are in flight,
    // so that none of them runs down its time limit waiting for a connection.
    static const int MaxInFlight = 6;

    // Starts the request of the spool file at path; returns it, or null if it could not be
    // started (the starter has then dealt with the failure itself).
    using Starter = std::function<QObject *(const QString &path)>;
    // The spool directory's path, or empty while it cannot be used.
    using Directory = std::function<QString()>;
    // Whether the file at path holds a complete, valid request of the spool.
    using Validator = std::function<bool(const QString &path)>;

    explicit SpoolQueue(QObject *parent = nullptr);

    void addSpool(Directory directory, Starter starter, Validator validator);

    // Deals with the hidden temporary files that a kill in the middle of a write left behind:
    // one holding a complete request takes the name it was written for, whether that name was
    // still to be made (a first write) or holds an older content of the request (a rewrite);
    // any other is removed. Called once at the start of the worker, before the first run.
    void adoptLeftovers();

    // True while files of the last run wait or are in flight.
    bool busy() const;
    // Lists every spool and starts sending its files; does nothing while busy.
    void run();
    // Drops the files not yet started; no request is started from now on.
    void close();

    int inFlight() const { return _inFlight; }

private slots:
    void onRequestEnded();

private:
    struct Spool
    {
        Directory directory;
        Starter starter;
        Validator validator;
    };
    struct Pending
    {
        int spool;
        QString path;
    };

    void startWaiting();
    static void finishLeftover(const QDir &dir, const QString &name, const QString &targetName,
                               const Validator &validator);

    QVector<Spool> _spools;
    QVector<Pending> _backlog;
    int _next = 0;
    int _inFlight = 0;
    bool _closed = false;
};
