#include "attendance/spoolqueue.h"

#include <QDir>

SpoolQueue::SpoolQueue(QObject *parent) : QObject(parent) {}

void SpoolQueue::addSpool(Directory directory, Starter starter)
{
    _spools.append({std::move(directory), std::move(starter)});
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
