#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QObject>
#include <QString>

#include <memory>

class NotificationBoard;

// One presence log request (a transponder holder arrived at or left this terminal's location)
// and its spool file in the presence spool directory. The file exists from the construction of
// a new request until removeFile() and follows every change of the request; it is always
// replaced as a whole (DurableFile), so after a kill or power cut it holds either the previous
// or the new complete document. The file's JSON document is also the body of the log request.
//
// Every failure is thrown as AttendanceErrorException (a final one).
//
// Thread safety: none; an entity is a child of its presence flow and is used only in the
// attendance worker thread.
class AdsumLogEntity : public QObject
{
    Q_OBJECT

public:
    enum Type { AUTO = 0, IN = 1, OUT = 2, CONTINUOUS = 3, TYPE_COUNT = 4 };
    Q_ENUM(Type)

    // A new request after a scan, of the given type from the start; writes its spool file. If
    // that fails, the request lives on without one (spoolError() says why) and is sent live only.
    AdsumLogEntity(quint64 tid, QObject *parent, Type type = AUTO);
    // A request left in the spool directory; reads and checks the file.
    AdsumLogEntity(QString filePath, QObject *parent);

    // Whether the file holds a complete, valid request as a spool file does.
    static bool isCompleteSpoolFile(const QString &path);

    Type type() const { return Type(_type); }
    quint64 tid() const { return _tid; }
    int locationId() const { return _locationId; }
    QString filePath() const { return _filePath; }
    QString spoolError() const { return _spoolError; }

    void setType(Type t);
    void updateLogDelay();
    void updateTransmissionDelay();
    const QJsonDocument &document();
    // A file that cannot be removed stops logging, which is shown on board.
    void removeFile(NotificationBoard *board);

    void save();
    void load();

private:
    void rebuildDocument();

    QString _filePath;
    int _type = AUTO;
    QDateTime _time;
    int _logDelay = 0;
    int _transmissionDelay = 0;
    quint64 _tid = 0;
    int _locationId = 0;
    std::unique_ptr<QJsonDocument> _document;
    QString _spoolError;
};
