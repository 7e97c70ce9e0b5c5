/*
 * Sends the files waiting in several spool directories, a few at a time. run() takes one listing
 * of the spools as its backlog, startWaiting() hands each path to the starter of its spool, and
 * the destruction of the returned request object frees a place for the next file. A file that
 * arrives after the listing waits for a later run(). adoptLeftovers() turns complete temporary
 * files into ordinary spool files, which run() can then list.
 */
#include "attendance/spoolqueue.h"

#include "base/boundedfile.h"
#include "base/durablefile.h"
#include "base/spoolfilename.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// More than a request of any spool holds.
const qint64 MaxRequestSize = 1024 * 1024;

} // namespace

SpoolQueue::SpoolQueue(QObject *parent) : QObject(parent) {}

void SpoolQueue::addSpool(Directory directory, Starter starter, Validator validator)
{
    _spools.append({std::move(directory), std::move(starter), std::move(validator)});
}

// Must run while nothing writes to the spools: a temporary file still being written looks like a
// left-over one and would be removed as incomplete.
void SpoolQueue::adoptLeftovers()
{
    // The names DurableFile gives its temporary files: a dot, the target's name, a dot and six
    // random characters.
    static const QRegularExpression temporary(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
    for (const Spool &spool : qAsConst(_spools)) {
        const QString path = spool.directory();
        if (path.isEmpty())
            continue;
        const QDir dir(path);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (temporary.match(name).hasMatch())
                adoptLeftover(dir, name, spool.validator);
        }
    }
}

void SpoolQueue::adoptLeftover(const QDir &dir, const QString &name, const Validator &validator)
{
    const QString path = dir.absoluteFilePath(name);
    // The validator reads no more than a request can hold: only a file it found complete is
    // read whole.
    if (validator(path)) {
        const QByteArray content = BoundedFile::read(path, MaxRequestSize).content;
        const QString target =
            SpoolFileName::take(dir.absolutePath(), QDateTime::currentMSecsSinceEpoch());
        QString error;
        // The old file goes only after the new one is written, so an interruption in between
        // leaves the request twice rather than not at all.
        if (DurableFile::write(target, content, &error) && QFile::remove(path))
            qWarning() << "Left-over spool temporary file" << path << "adopted as" << target;
        else
            qCritical() << "Left-over spool temporary file" << path
                        << "could not be adopted:" << error;
        return;
    }
    if (QFile::remove(path))
        qWarning() << "Left-over spool temporary file" << path
                   << "removed: it holds no complete request";
    else
        qCritical() << "Left-over spool temporary file" << path << "could not be removed";
}

bool SpoolQueue::busy() const
{
    return _inFlight > 0 || _next < _backlog.size();
}

void SpoolQueue::run()
{
    if (busy() || _closed)
        return;
    _backlog.clear();
    _next = 0;
    for (int i = 0; i < _spools.size(); ++i) {
        const QString path = _spools.at(i).directory();
        if (path.isEmpty())
            continue;
        const QDir dir(path);
        // Without QDir::Hidden the dot-named temporary files stay out of the backlog.
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
            _backlog.append({i, dir.absoluteFilePath(name)});
    }
    startWaiting();
}

void SpoolQueue::close()
{
    // Requests already in flight run on and keep busy() true until they are destroyed.
    _closed = true;
    _backlog.clear();
    _next = 0;
}

void SpoolQueue::startWaiting()
{
    while (!_closed && _inFlight < MaxInFlight && _next < _backlog.size()) {
        // Copied, since a starter that leads to close() clears the backlog.
        const Pending pending = _backlog.at(_next++);
        QObject *request = _spools.at(pending.spool).starter(pending.path);
        if (!request)
            continue;
        ++_inFlight;
        // Queued, so that the next starter runs from the event loop and not inside the destructor
        // of the request that ended.
        connect(request, &QObject::destroyed, this, &SpoolQueue::onRequestEnded,
                Qt::QueuedConnection);
    }
    if (_next >= _backlog.size()) {
        _backlog.clear();
        _next = 0;
    }
}

void SpoolQueue::onRequestEnded()
{
    --_inFlight;
    startWaiting();
}
