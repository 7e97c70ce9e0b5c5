#include "base/config.h"

#include "base/boundedrequest.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonValue>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString KeyHideMouseCursor = QStringLiteral("hideMouseCursor");
const QString KeyServiceKeysEnabled = QStringLiteral("serviceKeysEnabled");
const QString KeyRefreshInterval = QStringLiteral("refreshInterval");
const QString KeyInactivityTimeout = QStringLiteral("inactivityTimeout");
const QString KeyDefaultView = QStringLiteral("defaultView");
const QString KeyEventDataUrlTemplate = QStringLiteral("eventDataUrlTemplate");
const QString KeyKeycloakUrl = QStringLiteral("Keycloak/url");
const QString KeyKeycloakClientId = QStringLiteral("Keycloak/clientId");
const QString KeyKeycloakClientSecret = QStringLiteral("Keycloak/clientSecret");
const QString KeyOverrideDate = QStringLiteral("overrideDate");
const QString KeyOverrideDateDate = QStringLiteral("overrideDateDate");
const QString KeyUserAgent = QStringLiteral("userAgent");
const QString KeyLocationId = QStringLiteral("locationId");
const QString KeyLocationName = QStringLiteral("locationName");
const QString KeyKalendoLocationId = QStringLiteral("kalendoLocationId");
const QString KeyFontBaseSize = QStringLiteral("fontBaseSize");
const QString KeyAttendanceEnabled = QStringLiteral("attendanceEnabled");
const QString KeyAttendanceLogUrl = QStringLiteral("attendanceLogUrl");
const QString KeyAttendanceSpoolDir = QStringLiteral("attendanceSpoolDir");
const QString KeyAttendanceNameCacheFile = QStringLiteral("attendanceNameCacheFile");
const QString KeyAttendanceTokenKey = QStringLiteral("attendanceTokenKey");
const QString KeyAdsumMode = QStringLiteral("adsumMode");
const QString KeyAdsumLogUrl = QStringLiteral("adsumLogUrl");
const QString KeyAdsumSpoolDir = QStringLiteral("adsumSpoolDir");
const QString KeyAdsumGetStatusTimeout = QStringLiteral("adsumGetStatusTimeout");
const QString KeyAdsumConfirmTimeout = QStringLiteral("adsumConfirmTimeout");
const QString KeyAdsumNotificationTimeout = QStringLiteral("adsumNotificationTimeout");
const QString KeyPortixUrl = QStringLiteral("portixUrl");
const QString KeyTpRegModeQR = QStringLiteral("tpRegModeQR");
const QString KeyTpRegModeVK = QStringLiteral("tpRegModeVK");
const QString KeyPreferredTpRegMode = QStringLiteral("preferredTpRegMode");
const QString KeySilencedErrorHost = QStringLiteral("silencedErrorHost");
const QString KeyReaderPort = QStringLiteral("readerPort");
const QString KeyPrometheusTextfileDir = QStringLiteral("prometheusTextfileDir");
const QString KeyNightHours = QStringLiteral("nightHours");
const QString KeySpoolFileCap = QStringLiteral("spoolFileCap");

const QString DefaultEventDataUrlTemplate =
    QStringLiteral("'http://kalendo.example.org/rs/ov/hvschedule/'yyyy-MM-dd");
const QString DefaultKeycloakUrl = QStringLiteral(
    "https://keycloak.example.org/auth/realms/accountia/protocol/openid-connect/token");
const QString DefaultAttendanceLogUrl =
    QStringLiteral("https://kalendo.example.org/rs/ov/attendancelog");
const QString DefaultAdsumLogUrl = QStringLiteral("https://adsum.example.org/rs/log/v2");
const QString DefaultPortixUrl = QStringLiteral("https://portix.example.org");

// The members of the remote configuration document that may change a setting, in the order in
// which they are applied.
const QStringList RemoteTopLevelKeys = {KeyLocationId, KeyLocationName, KeyKalendoLocationId};
const QStringList RemoteSettingsKeys = {KeyDefaultView,
                                        KeyInactivityTimeout,
                                        KeyAttendanceEnabled,
                                        KeyAttendanceLogUrl,
                                        KeyAdsumMode,
                                        KeyAdsumLogUrl,
                                        KeyAdsumGetStatusTimeout,
                                        KeyAdsumConfirmTimeout,
                                        KeyAdsumNotificationTimeout,
                                        KeyTpRegModeQR,
                                        KeyTpRegModeVK,
                                        KeyPreferredTpRegMode,
                                        KeyNightHours};

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions GroupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteOther | QFileDevice::ExeOther;

// Strings from the portal beyond this size are refused: no room name or URL comes near it, and a
// huge one would be written to the settings file and logged on every poll.
const int MaxRemoteStringBytes = 4096;
// How much of a configuration document the log shows.
const int MaxLoggedDocumentBytes = 1024;

// value if it is one of the count values of an enumeration numbered from 0, else fallback.
int enumValue(int value, int count, int fallback)
{
    return value >= 0 && value < count ? value : fallback;
}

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

// A setting that accepts every int has no bound to move a number to, so a number beyond the
// int range is broken and reads as the default; a ranged setting clamps it like any other.
int Config::intValue(const QString &key, int defaultValue, int min, int max) const
{
    qint64 number = 0;
    if (!parseWholeNumber(value(key, defaultValue), number))
        return defaultValue;
    const bool fitsInt = number >= INT_MIN && number <= INT_MAX;
    if (!fitsInt && min == INT_MIN && max == INT_MAX)
        return defaultValue;
    return int(qBound(qint64(min), number, qint64(max)));
}

// Only the texts the settings file writes for booleans, and 1 and 0, are booleans; any other
// entry ("off", "nein", ...) is broken and reads as the default.
bool Config::boolValue(const QString &key, bool defaultValue) const
{
    const QVariant entry = value(key, defaultValue);
    const QString text = entry.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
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
    return boolValue(KeyHideMouseCursor, true);
}

bool Config::serviceKeysEnabled() const
{
    return boolValue(KeyServiceKeysEnabled, true);
}

int Config::spoolFileCap() const
{
    return intValue(KeySpoolFileCap, 100000, 1, INT_MAX);
}

int Config::refreshInterval() const
{
    return intValue(KeyRefreshInterval, 300, 30, 3600);
}

int Config::inactivityTimeout() const
{
    return intValue(KeyInactivityTimeout, 60, 10, 3600);
}

Config::View Config::defaultView() const
{
    const int v = intValue(KeyDefaultView, KalendoView, INT_MIN, INT_MAX);
    return View(enumValue(v, ViewCount, KalendoView));
}

QString Config::eventDataUrlTemplate() const
{
    return value(KeyEventDataUrlTemplate, DefaultEventDataUrlTemplate).toString();
}

bool Config::overrideDate() const
{
    return boolValue(KeyOverrideDate, false);
}

QDate Config::overrideDateDate() const
{
    const QDate today = QDate::currentDate();
    const QDate date = value(KeyOverrideDateDate, today).toDate();
    return date.isValid() ? date : today;
}

QString Config::userAgent() const
{
    return value(KeyUserAgent, QString()).toString();
}

int Config::locationId() const
{
    return intValue(KeyLocationId, 0, INT_MIN, INT_MAX);
}

QString Config::locationName() const
{
    return value(KeyLocationName, tr("Unknown location")).toString();
}

int Config::kalendoLocationId() const
{
    const int id = intValue(KeyKalendoLocationId, 0, INT_MIN, INT_MAX);
    if (id < 1)
        qCritical() << "Kalendo location ID not set";
    return id;
}

int Config::fontBaseSize() const
{
    return intValue(KeyFontBaseSize, 12, 1, 1000);
}

bool Config::attendanceEnabled() const
{
    return boolValue(KeyAttendanceEnabled, true);
}

QUrl Config::attendanceLogUrl() const
{
    return value(KeyAttendanceLogUrl, DefaultAttendanceLogUrl).toUrl();
}

QString Config::attendanceTokenKey() const
{
    return value(KeyAttendanceTokenKey, QString()).toString();
}

Config::AdsumMode Config::adsumMode() const
{
    const int v = intValue(KeyAdsumMode, AdsumContinuous, INT_MIN, INT_MAX);
    return AdsumMode(enumValue(v, AdsumModeCount, AdsumContinuous));
}

QUrl Config::adsumLogUrl() const
{
    return value(KeyAdsumLogUrl, DefaultAdsumLogUrl).toUrl();
}

int Config::adsumGetStatusTimeout() const
{
    return intValue(KeyAdsumGetStatusTimeout, 2500, 1000, 30000);
}

int Config::adsumConfirmTimeout() const
{
    return intValue(KeyAdsumConfirmTimeout, 6000, 3000, 30000);
}

int Config::adsumNotificationTimeout() const
{
    return intValue(KeyAdsumNotificationTimeout, 20000, 5000, INT_MAX);
}

QUrl Config::portixUrl() const
{
    return value(KeyPortixUrl, DefaultPortixUrl).toUrl();
}

bool Config::tpRegModeQR() const
{
    return boolValue(KeyTpRegModeQR, true);
}

bool Config::tpRegModeVK() const
{
    return boolValue(KeyTpRegModeVK, true);
}

Config::TpRegMode Config::preferredTpRegMode() const
{
    const int v = intValue(KeyPreferredTpRegMode, TpRegVK, INT_MIN, INT_MAX);
    return TpRegMode(enumValue(v, TpRegModeCount, TpRegVK));
}

QString Config::silencedErrorHost() const
{
    return value(KeySilencedErrorHost, QString()).toString();
}

QString Config::readerPort() const
{
    const QString fromEnvironment = envValue("HV_READER_PORT");
    return fromEnvironment.isEmpty() ? value(KeyReaderPort, QString()).toString() : fromEnvironment;
}

QString Config::prometheusTextfileDir() const
{
    return value(KeyPrometheusTextfileDir, QString()).toString();
}

QString Config::nightHours() const
{
    return value(KeyNightHours, QString()).toString();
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

Config::LocationLookup Config::locationLookup = nullptr;

QObject *Config::kalendoLocation() const
{
    return locationLookup ? locationLookup(kalendoLocationId()) : nullptr;
}

void Config::setLocationLookup(LocationLookup lookup)
{
    locationLookup = lookup;
}

KCSettings Config::kcSettings() const
{
    QMutexLocker locker(&settingsLock);
    return KCSettings{settings.value(KeyKeycloakUrl, DefaultKeycloakUrl).toString(),
                      settings.value(KeyKeycloakClientId, QString()).toString(),
                      settings.value(KeyKeycloakClientSecret, QString()).toString()};
}

QString Config::spoolPath(const char *envVar, const QString &key, const QString &suffix) const
{
    QString path = envValue(envVar);
    if (path.isEmpty())
        path = value(key, QString()).toString();
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + suffix;
    return path;
}

QDir Config::spoolDir(const char *envVar, const QString &key, const QString &suffix) const
{
    const QString path = spoolPath(envVar, key, suffix);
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
    return spoolDir("HV_ATTENDANCE_SPOOL_DIR", KeyAttendanceSpoolDir,
                    QStringLiteral("/spool/attendance"));
}

QDir Config::adsumSpoolDir() const
{
    return spoolDir("HV_ADSUM_SPOOL_DIR", KeyAdsumSpoolDir, QStringLiteral("/spool/adsum"));
}

QString Config::attendanceSpoolPath() const
{
    return spoolPath("HV_ATTENDANCE_SPOOL_DIR", KeyAttendanceSpoolDir,
                     QStringLiteral("/spool/attendance"));
}

QString Config::adsumSpoolPath() const
{
    return spoolPath("HV_ADSUM_SPOOL_DIR", KeyAdsumSpoolDir, QStringLiteral("/spool/adsum"));
}

QFileInfo Config::attendanceNameCacheFile() const
{
    QString path = envValue("HV_ATTENDANCE_NAME_CACHE_FILE");
    if (path.isEmpty())
        path = value(KeyAttendanceNameCacheFile, QString()).toString();
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
               QStringLiteral("/attendanceNameCache.xml");
    return QFileInfo(path);
}

void Config::setHideMouseCursor(bool v)
{
    if (store(KeyHideMouseCursor, v, true))
        emit hideMouseCursorChanged(v);
}

void Config::setRefreshInterval(int v)
{
    store(KeyRefreshInterval, v, 300);
}

void Config::setInactivityTimeout(int v)
{
    if (store(KeyInactivityTimeout, v, 60))
        emit inactivityTimeoutChanged(v);
}

void Config::setDefaultView(int v)
{
    store(KeyDefaultView, v, KalendoView);
}

void Config::setEventDataUrlTemplate(const QString &v)
{
    store(KeyEventDataUrlTemplate, v, DefaultEventDataUrlTemplate);
}

void Config::setOverrideDate(bool v)
{
    store(KeyOverrideDate, v, false);
}

// Dates and URLs are stored as text, so that the settings file stays readable and editable.
void Config::setOverrideDateDate(const QDate &v)
{
    store(KeyOverrideDateDate, v.toString(Qt::ISODate), QString());
}

void Config::setLocationId(int v)
{
    store(KeyLocationId, v, 0);
}

void Config::setLocationName(const QString &v)
{
    store(KeyLocationName, v, QVariant());
    emit locationNameChanged();
}

void Config::setKalendoLocationId(int v)
{
    if (store(KeyKalendoLocationId, v, -1))
        emitLocationChanged();
}

void Config::setFontBaseSize(int v)
{
    if (store(KeyFontBaseSize, v, 12))
        emit fontBaseSizeChanged(v);
}

void Config::setAttendanceEnabled(bool v)
{
    store(KeyAttendanceEnabled, v, true);
}

void Config::setAttendanceLogUrl(const QUrl &v)
{
    store(KeyAttendanceLogUrl, v.toString(), DefaultAttendanceLogUrl);
}

void Config::setAdsumMode(int v)
{
    store(KeyAdsumMode, v, AdsumContinuous);
}

void Config::setAdsumLogUrl(const QUrl &v)
{
    store(KeyAdsumLogUrl, v.toString(), DefaultAdsumLogUrl);
}

void Config::setAdsumGetStatusTimeout(int v)
{
    store(KeyAdsumGetStatusTimeout, v, 2500);
}

void Config::setAdsumConfirmTimeout(int v)
{
    store(KeyAdsumConfirmTimeout, v, 6000);
}

void Config::setAdsumNotificationTimeout(int v)
{
    store(KeyAdsumNotificationTimeout, v, 20000);
}

void Config::setPortixUrl(const QUrl &v)
{
    store(KeyPortixUrl, v.toString(), DefaultPortixUrl);
}

void Config::setTpRegModeQR(bool v)
{
    if (store(KeyTpRegModeQR, v, true))
        emit tpRegModeQRChanged(v);
}

void Config::setTpRegModeVK(bool v)
{
    if (store(KeyTpRegModeVK, v, true))
        emit tpRegModeVKChanged(v);
}

void Config::setPreferredTpRegMode(int v)
{
    if (store(KeyPreferredTpRegMode, v, TpRegVK))
        emit preferredTpRegModeChanged(TpRegMode(v));
}

void Config::setNightHours(const QString &v)
{
    store(KeyNightHours, v, QString());
}

void Config::setUserAgent(const QString &v)
{
    if (store(KeyUserAgent, v, QString()))
        emit userAgentChanged(v);
}

void Config::emitLocationChanged()
{
    emit locationChanged(kalendoLocation());
}

bool Config::applyKey(const QString &key, const QJsonObject &object)
{
    const auto member = object.constFind(key);
    if (member == object.constEnd())
        return false;
    if (member->isNull())
        return removeIfPresent(key);
    if (member->isDouble())
        return store(key, normalisedNumber(member->toDouble()), QVariant());
    const int size = member->isString() ? utf8Size(member->toString()) : 0;
    if (size > MaxRemoteStringBytes) {
        qWarning().noquote() << QStringLiteral(
                                    "Remote setting \"%1\" refused: %2 bytes, more than %3.")
                                    .arg(key)
                                    .arg(size)
                                    .arg(MaxRemoteStringBytes);
        return false;
    }
    if ((key == KeyAttendanceLogUrl || key == KeyAdsumLogUrl) && !acceptableEndpoint(key, *member))
        return false;
    return store(key, member->toVariant(), QVariant());
}

// The bearer token and signed scans go to these endpoints, and their answer decides whether a
// spooled scan is deleted: from the portal only a URL that keeps them from strangers is taken.
bool Config::acceptableEndpoint(const QString &key, const QJsonValue &value)
{
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (BoundedRequest::protectsSecrets(url))
        return true;
    qWarning().noquote() << QStringLiteral("Remote setting \"%1\" refused: \"%2\" is neither an "
                                           "https nor a loopback URL.")
                                .arg(key)
                                .arg(BoundedRequest::shown(url));
    return false;
}

void Config::applyConfiguration(QJsonDocument json)
{
    qDebug().noquote() << "Applying configuration" << loggedDocument(json);
    const QJsonObject top = json.object();
    bool changed = false;
    for (const QString &key : RemoteTopLevelKeys)
        changed = applyKey(key, top) || changed;
    const QJsonObject remoteSettings = top.value(QStringLiteral("settings")).toObject();
    for (const QString &key : RemoteSettingsKeys)
        changed = applyKey(key, remoteSettings) || changed;
    if (changed)
        emit configChanged();
}
