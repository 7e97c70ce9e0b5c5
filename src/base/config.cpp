#include "base/config.h"

#include "base/boundedrequest.h"
#include "base/secretspolicy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Key = SettingsTable::Key;
using Remote = SettingsTable::Remote;

const SettingsTable::Setting &row(Key key)
{
    return SettingsTable::setting(key);
}

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions GroupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteOther | QFileDevice::ExeOther;

// Strings from the portal beyond this size are refused: no room name or URL comes near it, and a
// huge one would be written to the settings file and logged on every poll.
const int MaxRemoteStringBytes = 4096;
// How much of a configuration document the log shows.
const int MaxLoggedDocumentBytes = 1024;

QString envValue(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

// 2^63, exactly representable: every double of smaller magnitude converts without overflow.
const double Int64Limit = 9223372036854775808.0;

qint64 saturatedInt64(double d)
{
    if (d >= Int64Limit)
        return LLONG_MAX;
    if (d <= -Int64Limit)
        return LLONG_MIN;
    return qint64(d);
}

// The whole number a stored entry stands for. Entries are read in the text form in which the
// settings file keeps them, so a value read back after a restart is the value the running
// program saw. Integer texts of any length count (saturated at the 64-bit bounds); so do whole
// numbers in exponent form; texts with a fraction do not.
bool parseWholeNumber(const QVariant &entry, qint64 &number)
{
    const QString text = entry.toString().trimmed();
    bool ok = false;
    number = text.toLongLong(&ok);
    if (ok)
        return true;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::trunc(d) != d)
        return false;
    number = saturatedInt64(d);
    return true;
}

// JSON numbers arrive as doubles. They are stored as the whole number the getters read, so
// that the file means the same before and after a restart; beyond the 64-bit range they are
// saturated, which the getters then clamp or refuse like any other number that does not fit.
QVariant normalisedNumber(double d)
{
    return QVariant(std::fabs(d) < Int64Limit ? qRound64(d) : saturatedInt64(d));
}

// A JSON value as the document wrote it, for a log line.
QString jsonText(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

int utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

QString loggedDocument(const QJsonDocument &json)
{
    const QByteArray text = json.toJson(QJsonDocument::Compact);
    if (text.size() <= MaxLoggedDocumentBytes)
        return QString::fromUtf8(text);
    return QStringLiteral("%1... (%2 bytes)")
        .arg(QString::fromUtf8(text.left(MaxLoggedDocumentBytes)))
        .arg(text.size());
}

} // namespace

Config::Config(QObject *parent) : QObject(parent)
{
    // The enumeration travels as a signal argument to the views and through queued connections.
    qRegisterMetaType<Config::TpRegMode>();
    restrictExistingSettingsFile();
}

Config *Config::instance()
{
    static QPointer<Config> config;
    if (!config)
        config = new Config(QCoreApplication::instance());
    return config;
}

QString Config::settingsFileName() const
{
    QMutexLocker locker(&settingsLock);
    return settings.fileName();
}

QVariant Config::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&settingsLock);
    return settings.value(key, defaultValue);
}

QVariant Config::value(Key key) const
{
    const SettingsTable::Setting &s = row(key);
    return value(s.key, s.defaultValue);
}

// A setting that accepts every int has no bound to move a number to, so a number beyond the
// int range is broken and reads as the default; a ranged setting clamps it like any other. An
// enumeration has no order to clamp along: a number that names none of its values is broken.
int Config::intValue(Key key) const
{
    const SettingsTable::Setting &s = row(key);
    const int defaultValue = s.defaultValue.toInt();
    qint64 number = 0;
    if (!parseWholeNumber(value(key), number))
        return defaultValue;
    if (s.type == SettingsTable::Type::Enum)
        return number >= s.min && number <= s.max ? int(number) : defaultValue;
    const bool fitsInt = number >= INT_MIN && number <= INT_MAX;
    if (!fitsInt && s.min == INT_MIN && s.max == INT_MAX)
        return defaultValue;
    return int(qBound(qint64(s.min), number, qint64(s.max)));
}

// Only the texts the settings file writes for booleans, and 1 and 0, are booleans; any other
// entry ("off", "nein", ...) is broken and reads as the default.
bool Config::boolValue(Key key) const
{
    const bool defaultValue = row(key).defaultValue.toBool();
    const QVariant entry = value(key);
    const QString text = entry.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

QString Config::textValue(Key key) const
{
    const SettingsTable::Setting &s = row(key);
    if (!s.translatedDefault)
        return value(key).toString();
    return value(s.key, tr(s.defaultValue.toString().toUtf8().constData())).toString();
}

// The environment wins over the entry; an empty path is the standard place of the setting.
QString Config::overriddenText(Key key) const
{
    const SettingsTable::Setting &s = row(key);
    QString text = s.environment ? envValue(s.environment) : QString();
    if (text.isEmpty())
        text = textValue(key);
    if (text.isEmpty() && !s.pathSuffix.isEmpty())
        text = QStandardPaths::writableLocation(s.pathBase) + s.pathSuffix;
    return text;
}

// A value equal to the default removes the entry, so that the file keeps only what differs.
// A translated default would pin the language it was read in, so there every value is written.
bool Config::store(Key key, const QVariant &value)
{
    const SettingsTable::Setting &s = row(key);
    return store(s.key, value, s.translatedDefault ? QVariant() : s.defaultValue);
}

bool Config::store(const QString &key, const QVariant &value, const QVariant &defaultValue)
{
    QMutexLocker locker(&settingsLock);
    if (settings.value(key, defaultValue) == value)
        return false;
    prepareSettingsFile();
    if (value == defaultValue)
        settings.remove(key);
    else
        settings.setValue(key, value);
    syncSecurely();
    return true;
}

bool Config::removeIfPresent(const QString &key)
{
    QMutexLocker locker(&settingsLock);
    if (!settings.contains(key))
        return false;
    settings.remove(key);
    syncSecurely();
    return true;
}

// QSettings replaces the file through a temporary copy that inherits the permissions of the
// existing file, so creating the file owner-only before the first write keeps the secrets in it
// from ever being readable by others.
void Config::prepareSettingsFile()
{
    const QString path = settings.fileName();
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
        ::close(fd);
}

void Config::syncSecurely()
{
    settings.sync();
    QFile::setPermissions(settings.fileName(), OwnerOnly);
}

void Config::restrictExistingSettingsFile()
{
    const QString path = settingsFileName();
    QFile file(path);
    if (!file.exists() || !(file.permissions() & GroupOrOthers))
        return;
    qWarning() << "Settings file" << path
               << "is accessible to other users; restricting it to its owner.";
    file.setPermissions(OwnerOnly);
}

bool Config::hideMouseCursor() const
{
    return boolValue(Key::HideMouseCursor);
}

bool Config::serviceKeysEnabled() const
{
    return boolValue(Key::ServiceKeysEnabled);
}

int Config::spoolFileCap() const
{
    return intValue(Key::SpoolFileCap);
}

int Config::refreshInterval() const
{
    return intValue(Key::RefreshInterval);
}

int Config::inactivityTimeout() const
{
    return intValue(Key::InactivityTimeout);
}

Config::View Config::defaultView() const
{
    return View(intValue(Key::DefaultView));
}

QString Config::eventDataUrlTemplate() const
{
    return textValue(Key::EventDataUrlTemplate);
}

bool Config::overrideDate() const
{
    return boolValue(Key::OverrideDate);
}

QDate Config::overrideDateDate() const
{
    const QDate date = value(Key::OverrideDateDate).toDate();
    return date.isValid() ? date : QDate::currentDate();
}

QString Config::userAgent() const
{
    return textValue(Key::UserAgent);
}

int Config::locationId() const
{
    return intValue(Key::LocationId);
}

QString Config::locationName() const
{
    return textValue(Key::LocationName);
}

int Config::kalendoLocationId() const
{
    const int id = intValue(Key::KalendoLocationId);
    if (id < 1)
        qCritical() << "Kalendo location ID not set";
    return id;
}

int Config::fontBaseSize() const
{
    return intValue(Key::FontBaseSize);
}

QString Config::language() const
{
    const QString name = textValue(Key::Language).trimmed().toLower();
    return name == QLatin1String("en") ? name : row(Key::Language).defaultValue.toString();
}

bool Config::attendanceEnabled() const
{
    return boolValue(Key::AttendanceEnabled);
}

QUrl Config::attendanceLogUrl() const
{
    return QUrl(textValue(Key::AttendanceLogUrl));
}

QString Config::attendanceTokenKey() const
{
    return textValue(Key::AttendanceTokenKey);
}

Config::AdsumMode Config::adsumMode() const
{
    return AdsumMode(intValue(Key::AdsumMode));
}

QUrl Config::adsumLogUrl() const
{
    return QUrl(textValue(Key::AdsumLogUrl));
}

int Config::adsumGetStatusTimeout() const
{
    return intValue(Key::AdsumGetStatusTimeout);
}

int Config::adsumConfirmTimeout() const
{
    return intValue(Key::AdsumConfirmTimeout);
}

int Config::adsumNotificationTimeout() const
{
    return intValue(Key::AdsumNotificationTimeout);
}

QUrl Config::portixUrl() const
{
    return QUrl(textValue(Key::PortixUrl));
}

bool Config::tpRegModeQR() const
{
    return boolValue(Key::TpRegModeQR);
}

bool Config::tpRegModeVK() const
{
    return boolValue(Key::TpRegModeVK);
}

Config::TpRegMode Config::preferredTpRegMode() const
{
    return TpRegMode(intValue(Key::PreferredTpRegMode));
}

QString Config::silencedErrorHost() const
{
    return textValue(Key::SilencedErrorHost);
}

bool Config::credentialsOverPlainHttp() const
{
    return boolValue(Key::CredentialsOverPlainHttp);
}

QString Config::readerPort() const
{
    return overriddenText(Key::ReaderPort);
}

namespace {

const char *const ReaderKindNames[] = {"serial", "pcsc", "keyboard", "auto"};

} // namespace

Config::ReaderKind Config::readerKind() const
{
    const QString name = textValue(Key::ReaderKind).trimmed().toLower();
    for (int kind = ReaderSerial; kind <= ReaderAuto; ++kind) {
        if (name == QLatin1String(ReaderKindNames[kind]))
            return ReaderKind(kind);
    }
    return ReaderSerial;
}

QString Config::readerKindName(ReaderKind kind)
{
    return QString::fromLatin1(ReaderKindNames[kind]);
}

QString Config::pcscReader() const
{
    return textValue(Key::PcscReader);
}

bool Config::pcscBytesReversed() const
{
    return textValue(Key::PcscByteOrder)
               .trimmed()
               .compare(QLatin1String("reversed"), Qt::CaseInsensitive) == 0;
}

int Config::pcscIdentifierOffset() const
{
    return intValue(Key::PcscIdentifierOffset);
}

QString Config::prometheusTextfileDir() const
{
    return textValue(Key::PrometheusTextfileDir);
}

QString Config::nightHours() const
{
    return textValue(Key::NightHours);
}

QString Config::initialItem() const
{
    return defaultView() == DefaultView ? QStringLiteral("Default.qml")
                                        : QStringLiteral("LectureRoom.qml");
}

QUrl Config::eventDataUrl() const
{
    return QUrl(eventDataDate().toString(eventDataUrlTemplate()), QUrl::TolerantMode);
}

QDate Config::eventDataDate() const
{
    return overrideDate() ? overrideDateDate() : QDate::currentDate();
}

KCSettings Config::kcSettings() const
{
    // Under one lock, so that the three always come from the same version of the file.
    QMutexLocker locker(&settingsLock);
    return KCSettings{textValue(Key::KeycloakUrl), textValue(Key::KeycloakClientId),
                      textValue(Key::KeycloakClientSecret)};
}

QDir Config::spoolDir(Key key) const
{
    const QString path = overriddenText(key);
    if (!spoolUsable(path))
        qCritical("Spool directory \"%s\" could not be created or is not writable.",
                  QDir::toNativeSeparators(path).toLocal8Bit().constData());
    return QDir(path);
}

bool Config::spoolUsable(const QString &path)
{
    return QDir().mkpath(path) && QFileInfo(path).isWritable();
}

QDir Config::attendanceSpoolDir() const
{
    return spoolDir(Key::AttendanceSpoolDir);
}

QDir Config::adsumSpoolDir() const
{
    return spoolDir(Key::AdsumSpoolDir);
}

QString Config::attendanceSpoolPath() const
{
    return overriddenText(Key::AttendanceSpoolDir);
}

QString Config::adsumSpoolPath() const
{
    return overriddenText(Key::AdsumSpoolDir);
}

QFileInfo Config::attendanceNameCacheFile() const
{
    return QFileInfo(overriddenText(Key::AttendanceNameCacheFile));
}

void Config::setHideMouseCursor(bool v)
{
    write(Key::HideMouseCursor, v);
}

void Config::setRefreshInterval(int v)
{
    write(Key::RefreshInterval, v);
}

void Config::setInactivityTimeout(int v)
{
    write(Key::InactivityTimeout, v);
}

void Config::setDefaultView(int v)
{
    write(Key::DefaultView, v);
}

void Config::setEventDataUrlTemplate(const QString &v)
{
    write(Key::EventDataUrlTemplate, v);
}

void Config::setOverrideDate(bool v)
{
    write(Key::OverrideDate, v);
}

// Dates and URLs are stored as text, so that the settings file stays readable and editable.
void Config::setOverrideDateDate(const QDate &v)
{
    write(Key::OverrideDateDate, v.toString(Qt::ISODate));
}

void Config::setLocationId(int v)
{
    write(Key::LocationId, v);
}

// Announced on every call, changed or not: the views have always been told so.
void Config::setLocationName(const QString &v)
{
    store(Key::LocationName, v);
    announce(Key::LocationName);
}

void Config::setKalendoLocationId(int v)
{
    write(Key::KalendoLocationId, v);
}

void Config::setFontBaseSize(int v)
{
    write(Key::FontBaseSize, v);
}

// Announced only when the language on screen changes, not when merely its spelling does.
void Config::setLanguage(const QString &v)
{
    const QString before = language();
    store(Key::Language, v);
    if (language() != before)
        announce(Key::Language);
}

void Config::setAttendanceEnabled(bool v)
{
    write(Key::AttendanceEnabled, v);
}

void Config::setAttendanceLogUrl(const QUrl &v)
{
    write(Key::AttendanceLogUrl, v.toString());
}

void Config::setAdsumMode(int v)
{
    write(Key::AdsumMode, v);
}

void Config::setAdsumLogUrl(const QUrl &v)
{
    write(Key::AdsumLogUrl, v.toString());
}

void Config::setAdsumGetStatusTimeout(int v)
{
    write(Key::AdsumGetStatusTimeout, v);
}

void Config::setAdsumConfirmTimeout(int v)
{
    write(Key::AdsumConfirmTimeout, v);
}

void Config::setAdsumNotificationTimeout(int v)
{
    write(Key::AdsumNotificationTimeout, v);
}

void Config::setPortixUrl(const QUrl &v)
{
    write(Key::PortixUrl, v.toString());
}

void Config::setTpRegModeQR(bool v)
{
    write(Key::TpRegModeQR, v);
}

void Config::setTpRegModeVK(bool v)
{
    write(Key::TpRegModeVK, v);
}

void Config::setPreferredTpRegMode(int v)
{
    write(Key::PreferredTpRegMode, v);
}

void Config::setNightHours(const QString &v)
{
    write(Key::NightHours, v);
}

void Config::setUserAgent(const QString &v)
{
    write(Key::UserAgent, v);
}

void Config::write(Key key, const QVariant &value)
{
    if (store(key, value))
        announce(key);
}

// The key's own signal, carrying the value as the getter reads it: a number from the portal may
// be a fraction or out of range, and the listeners must see what everybody else reads.
void Config::announce(Key key)
{
    switch (key) {
    case Key::HideMouseCursor:
        emit hideMouseCursorChanged(hideMouseCursor());
        break;
    case Key::InactivityTimeout:
        emit inactivityTimeoutChanged(inactivityTimeout());
        break;
    case Key::LocationName:
        emit locationNameChanged();
        break;
    case Key::KalendoLocationId:
        emit kalendoLocationIdChanged(kalendoLocationId());
        break;
    case Key::UserAgent:
        emit userAgentChanged(userAgent());
        break;
    case Key::FontBaseSize:
        emit fontBaseSizeChanged(fontBaseSize());
        break;
    case Key::Language:
        emit languageChanged(language());
        break;
    case Key::TpRegModeQR:
        emit tpRegModeQRChanged(tpRegModeQR());
        break;
    case Key::TpRegModeVK:
        emit tpRegModeVKChanged(tpRegModeVK());
        break;
    case Key::PreferredTpRegMode:
        emit preferredTpRegModeChanged(preferredTpRegMode());
        break;
    default:
        break;
    }
}

// The listeners of the language (the catalogues, the window's reload) are configChanged's own:
// announcing it as well would build the views and download the schedule twice.
bool Config::announcedFromPortal(Key key)
{
    return key != Key::Language;
}

bool Config::applyKey(Key remoteKey, const QJsonObject &object)
{
    const SettingsTable::Setting &s = row(remoteKey);
    const QString &key = s.key;
    const auto member = object.constFind(key);
    if (member == object.constEnd())
        return false;
    if (member->isNull())
        return removeIfPresent(key);
    const int size = member->isString() ? utf8Size(member->toString()) : 0;
    if (size > MaxRemoteStringBytes) {
        qWarning().noquote() << QStringLiteral(
                                    "Remote setting \"%1\" refused: %2 bytes, more than %3.")
                                    .arg(key)
                                    .arg(size)
                                    .arg(MaxRemoteStringBytes);
        return false;
    }
    // Before numbers are stored: a number is no URL, and stored as one it would make every
    // request to the endpoint fail.
    if (s.type == SettingsTable::Type::Url && !acceptableEndpoint(key, *member))
        return false;
    if (member->isDouble())
        return store(key, normalisedNumber(member->toDouble()), QVariant());
    return store(key, member->toVariant(), QVariant());
}

// The bearer token and signed scans go to these endpoints, and their answer decides whether a
// spooled scan is deleted: from the portal only a URL that keeps them from strangers (as far as
// this terminal's network is concerned: SecretsPolicy) is taken, and only as a text (any other JSON
// value reads here as the empty text, which is no URL).
bool Config::acceptableEndpoint(const QString &key, const QJsonValue &value)
{
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (SecretsPolicy::allows(url))
        return true;
    qWarning().noquote() << QStringLiteral("Remote setting \"%1\" refused: \"%2\" is neither an "
                                           "https nor a loopback URL.")
                                .arg(key)
                                .arg(value.isString() ? BoundedRequest::shown(url)
                                                      : jsonText(value));
    return false;
}

// Every member is stored before any is announced, so that a listener reads the whole document
// and not the part of it applied so far.
void Config::applyConfiguration(QJsonDocument json)
{
    qDebug().noquote() << "Applying configuration" << loggedDocument(json);
    const QJsonObject top = json.object();
    const QJsonObject remoteSettings = top.value(QStringLiteral("settings")).toObject();
    QList<Key> changed;
    for (const Remote place : {Remote::TopLevel, Remote::InSettings}) {
        for (int key = 0; key < SettingsTable::KeyCount; ++key) {
            if (row(Key(key)).remote == place &&
                applyKey(Key(key), place == Remote::TopLevel ? top : remoteSettings))
                changed << Key(key);
        }
    }
    if (changed.isEmpty())
        return;
    for (const Key key : qAsConst(changed)) {
        if (announcedFromPortal(key))
            announce(key);
    }
    emit configChanged();
}
