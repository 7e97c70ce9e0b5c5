#include "spool/spoolqueue.h"

#include "base/durablefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

SpoolQueue::SpoolQueue(QObject *parent) : QObject(parent) {}

void SpoolQueue::addSpool(Directory directory, Starter starter, Validator validator)
{
    _spools.append({std::move(directory), std::move(starter), std::move(validator)});
}

void SpoolQueue::adoptLeftovers()
{
    // The names DurableFile gives its temporary files: a dot, the target's name, a dot and six
    // random characters. A target that is itself hidden is none of the spool's requests.
    static const QRegularExpression temporary(QStringLiteral("^\\.([^.].*)\\.[A-Za-z0-9]{6}$"));
    for (const Spool &spool : qAsConst(_spools)) {
        const QString path = spool.directory();
        if (path.isEmpty())
            continue;
        const QDir dir(path);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            const QRegularExpressionMatch match = temporary.match(name);
            if (match.hasMatch())
                finishLeftover(dir, name, match.captured(1), spool.validator);
        }
    }
}

// A complete temporary file holds the newest content of its target: the write it belongs to
// ended after its sync and before its rename. Finishing that rename makes it the request it was
// meant to be, replacing the older content of a rewrite, so one scan stays one request.
void SpoolQueue::finishLeftover(const QDir &dir, const QString &name, const QString &targetName,
                                const Validator &validator)
{
    const QString path = dir.absoluteFilePath(name);
    if (!validator(path)) {
        if (QFile::remove(path))
            qWarning() << "Left-over spool temporary file" << path
                       << "removed: it holds no complete request";
        else
            qCritical() << "Left-over spool temporary file" << path << "could not be removed";
        return;
    }
    const QString target = dir.absoluteFilePath(targetName);
    QString error;
    if (DurableFile::rename(path, target, &error))
        qWarning() << "Left-over spool temporary file" << path << "finished as" << target;
    else
        qCritical() << "Left-over spool temporary file" << path
                    << "could not be finished:" << error;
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
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
            _backlog.append({i, dir.absoluteFilePath(name)});
    }
    startWaiting();
}

void SpoolQueue::close()
{
    _closed = true;
    _backlog.clear();
    _next = 0;
}

void SpoolQueue::startWaiting()
{
    while (!_closed && _inFlight < MaxInFlight && _next < _backlog.size()) {
        const Pending pending = _backlog.at(_next++);
        QObject *request = _spools.at(pending.spool).starter(pending.path);
        if (!request)
            continue;
        ++_inFlight;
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
