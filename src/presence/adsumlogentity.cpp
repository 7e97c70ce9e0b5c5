#include "presence/adsumlogentity.h"

#include "base/config.h"
#include "spool/attendanceerrorexception.h"
#include "spool/spoolfile.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QVariant>

#include <climits>
#include <cmath>

namespace {

const QString KeyType = QStringLiteral("type");
const QString KeyTime = QStringLiteral("time");
const QString KeyLogDelay = QStringLiteral("logDelay");
const QString KeyTransmissionDelay = QStringLiteral("transmissionDelay");
const QString KeyTid = QStringLiteral("tid");
const QString KeyLocationId = QStringLiteral("locationId");

const SpoolFile::StopText RemovalStop = {
    "AdsumLogEntity", QT_TRANSLATE_NOOP("AdsumLogEntity", "FATAL ERROR"),
    QT_TRANSLATE_NOOP("AdsumLogEntity", "Failed to remove a log request from the queue. Logging "
                                        "has been stopped.\n\n%1 %2 %3")};

SpoolFile::Spool presenceSpool()
{
    return {QStringLiteral("adsum"), Config::instance()->adsumSpoolDir().absolutePath()};
}

// The value of a JSON number that is a whole number, or fallback for anything else (a fraction,
// a string, a missing member). Whole numbers keep their full 64-bit precision.
qint64 integerOr(const QJsonValue &value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const QVariant variant = value.toVariant();
    if (variant.userType() == QMetaType::LongLong)
        return variant.toLongLong();
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) >= 9.2e18)
        return fallback;
    return qint64(d);
}

int intOr(const QJsonValue &value, int fallback)
{
    const qint64 v = integerOr(value, fallback);
    return v >= INT_MIN && v <= INT_MAX ? int(v) : fallback;
}

// The type of a spooled request as the log shows it: its enumerator, the number for one out of
// range, "missing" when there is no whole number (an out-of-range value is never made a Type).
QByteArray typeName(const QJsonValue &value)
{
    const qint64 type = integerOr(value, -1);
    if (!value.isDouble() || type != integerOr(value, -2))
        return QByteArrayLiteral("missing");
    const char *key = QMetaEnum::fromType<AdsumLogEntity::Type>().valueToKey(int(type));
    return type >= AdsumLogEntity::AUTO && type <= AdsumLogEntity::CONTINUOUS && key
               ? QByteArray(key)
               : QByteArray::number(type);
}

int msecsUntilNow(const QDateTime &since)
{
    return int(qMin<qint64>(since.msecsTo(QDateTime::currentDateTime()), INT_MAX));
}

} // namespace

AdsumLogEntity::AdsumLogEntity(quint64 tid, QObject *parent, Type type)
    : QObject(parent), _type(type), _time(QDateTime::currentDateTime()), _tid(tid)
{
    _locationId = Config::instance()->locationId();
    if (_locationId <= 0)
        throw AttendanceErrorException(tr("Configuration error: no location."));
    try {
        save();
    } catch (const AttendanceErrorException &e) {
        _spoolError = e.message();
        qCritical() << "Presence request not spooled, sent live only:" << _spoolError;
    }
}

AdsumLogEntity::AdsumLogEntity(QString filePath, QObject *parent)
    : QObject(parent), _filePath(std::move(filePath))
{
    load();
}

bool AdsumLogEntity::isCompleteSpoolFile(const QString &path)
{
    return SpoolFile::isComplete(path, [](const QString &file) { AdsumLogEntity(file, nullptr); });
}

void AdsumLogEntity::setType(Type t)
{
    if (t == _type)
        return;
    // The request stays what its file says when the file cannot follow.
    const int previous = _type;
    _type = t;
    try {
        save();
    } catch (...) {
        _type = previous;
        throw;
    }
}

void AdsumLogEntity::updateLogDelay()
{
    _logDelay = msecsUntilNow(_time);
    save();
}

void AdsumLogEntity::updateTransmissionDelay()
{
    _logDelay = qMin(_logDelay, Config::instance()->adsumConfirmTimeout());
    _transmissionDelay = int(qMin<qint64>(qint64(msecsUntilNow(_time)) - _logDelay, INT_MAX));
}

const QJsonDocument &AdsumLogEntity::document()
{
    rebuildDocument();
    return *_document;
}

void AdsumLogEntity::rebuildDocument()
{
    QJsonObject object;
    object.insert(KeyType, _type);
    object.insert(KeyTime, _time.toString(Qt::ISODate));
    object.insert(KeyLogDelay, _logDelay);
    object.insert(KeyTransmissionDelay, _transmissionDelay);
    object.insert(KeyTid, qint64(_tid));
    object.insert(KeyLocationId, _locationId);
    _document = std::make_unique<QJsonDocument>(object);
}

// The file is replaced as a whole: a failed rewrite leaves a complete document, never a cut-off
// one; a failed first write leaves no file.
void AdsumLogEntity::save()
{
    rebuildDocument();
    // A request without a spool file lives only in memory; it is not tried again on every change.
    if (!_spoolError.isEmpty())
        return;
    const QByteArray content = _document->toJson(QJsonDocument::Indented);
    if (_filePath.isEmpty())
        _filePath = SpoolFile::create(presenceSpool(), content, SpoolFile::FirstWriteText::Create);
    else
        SpoolFile::rewrite(presenceSpool(), _filePath, content);
}

void AdsumLogEntity::load()
{
    // A link, a FIFO or a device at the name is refused as a file that cannot be opened; a file
    // far too large is no document of ours.
    bool tooLarge = false;
    const QByteArray content = SpoolFile::read(_filePath, &tooLarge);
    QJsonParseError parseError{0, QJsonParseError::DocumentTooLarge};
    const QJsonDocument json =
        tooLarge ? QJsonDocument() : QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AttendanceErrorException(
            QStringLiteral("Failed to parse JSON from \"%1\": %2 %3")
                .arg(_filePath, QString::number(parseError.error), parseError.errorString()));
    if (!json.isObject())
        throw AttendanceErrorException(
            QStringLiteral("JSON from \"%1\" is not an object.").arg(_filePath));

    const QJsonObject object = json.object();
    _type = intOr(object.value(KeyType), -1);
    _time = QDateTime::fromString(object.value(KeyTime).toString(), Qt::ISODate);
    _logDelay = intOr(object.value(KeyLogDelay), 0);
    _transmissionDelay = intOr(object.value(KeyTransmissionDelay), 0);
    const qint64 tid = integerOr(object.value(KeyTid), -1);
    _tid = quint64(tid);
    _locationId = intOr(object.value(KeyLocationId), -1);
    qDebug() << "Adsum request" << typeName(object.value(KeyType)).constData() << _time << _logDelay
             << _transmissionDelay << tid << _locationId;

    // A transponder identifier is a positive number; a missing or negative one is no request.
    if (_type < AUTO || _type > CONTINUOUS || !_time.isValid() || _locationId <= 0 || tid <= 0)
        throw AttendanceErrorException(QStringLiteral("invalid adsum request data"));
}

void AdsumLogEntity::removeFile(NotificationBoard *board)
{
    SpoolFile::remove(_filePath, RemovalStop, board);
}
