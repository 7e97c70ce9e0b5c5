/*
 * Keeps the terminal's settings in one QSettings object guarded by settingsLock. Getters read
 * through value() or intValue(), which supply a built-in default, and numbers are then clamped or
 * checked against their enumeration. Setters go through store(), which writes only real changes,
 * and several of them emit a signal once the lock is released. A remote JSON document takes a
 * second path, applyConfiguration() and applyKey(), into the same store. For the reader port, the
 * spool directories and the name cache, an environment variable goes before the stored setting.
 */
#include "app/config.h"

#include "app/hvapi.h"
#include "schedule/eventdata.h"
#include "schedule/eventlocation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonValue>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString KeyHideMouseCursor = QStringLiteral("hideMouseCursor");
const QString KeyRefreshInterval = QStringLiteral("refreshInterval");
const QString KeyInactivityTimeout = QStringLiteral("inactivityTimeout");
const QString KeyDefaultView = QStringLiteral("defaultView");
const QString KeyEventDataUrlTemplate = QStringLiteral("eventDataUrlTemplate");
// QSettings takes the slash as a group separator, so these three keys share the group Keycloak.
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

// A QDate format, not a plain URL: the part in single quotes is copied literally and the rest is
// replaced by the date. Without the quotes, letters such as d in the address would be replaced
// too.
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
// Members outside the two lists are ignored, so a remote document cannot change the Keycloak keys,
// the spool directories or the reader port.
const QStringList RemoteSettingsKeys = {
    KeyDefaultView,           KeyInactivityTimeout,   KeyAttendanceEnabled,
    KeyAttendanceLogUrl,      KeyAdsumMode,           KeyAdsumLogUrl,
    KeyAdsumGetStatusTimeout, KeyAdsumConfirmTimeout, KeyAdsumNotificationTimeout,
    KeyTpRegModeQR,           KeyTpRegModeVK,         KeyPreferredTpRegMode};

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions GroupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteOther | QFileDevice::ExeOther;

// Both ends of the range are accepted, so last itself is a valid value. Anything outside gives the
// fallback, not the nearest end.
int enumValue(int value, int last, int fallback)
{
    return value >= 0 && value <= last ? value : fallback;
}

// An unset variable and an empty one both give an empty string, which the callers treat as not
// set.
QString envValue(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

} // namespace

Config::Config(QObject *parent) : QObject(parent)
{
    // The enumeration travels as a signal argument to the views and through queued connections.
    qRegisterMetaType<Config::TpRegMode>();
    restrictExistingSettingsFile();
}

// The application object owns the instance and deletes it with its other children. The QPointer
// then turns null instead of dangling, and a later call would create a new instance.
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

// Text that is no number gives the default, while a number out of range is moved to the nearest
// limit. For refreshInterval(), with default 300 and limits 30 and 3600, "abc" gives 300, 10 gives
// 30 and 5000 gives 3600.
int Config::intValue(const QString &key, int defaultValue, int min, int max) const
{
    bool ok = false;
    const int v = value(key, defaultValue).toInt(&ok);
    if (!ok)
        return defaultValue;
    return qMin(qMax(v, min), max);
}

// Returns true only if the effective value changed; setters use this to decide on their signal. An
// absent key counts as holding the default, and storing the default removes the key. With a
// default of 12 and 14 stored, storing 12 removes the key and returns true; storing 12 again
// returns false without touching the file.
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

// Returns false for an absent key, so that removing nothing does not count as a change.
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
    // The caller already holds settingsLock, so the path is read directly and not through
    // settingsFileName(), which would lock again.
    const QString path = settings.fileName();
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // O_EXCL makes the call fail if the file has appeared since the check above, so an existing
    // file is never opened here. The descriptor is closed at once, because only the file's
    // existence and mode matter; QSettings writes the content.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
        ::close(fd);
}

void Config::syncSecurely()
{
    // The permissions are set after the sync, because writing may have put a new file in place.
    // Callers hold settingsLock.
    settings.sync();
    QFile::setPermissions(settings.fileName(), OwnerOnly);
}

void Config::restrictExistingSettingsFile()
{
    const QString path = settingsFileName();
    QFile file(path);
    // A single permission bit for group or others is enough to go on; a missing file is left to
    // prepareSettingsFile().
    if (!file.exists() || !(file.permissions() & GroupOrOthers))
        return;
    qWarning() << "Settings file" << path
               << "is accessible to other users; restricting it to its owner.";
    file.setPermissions(OwnerOnly);
}

bool Config::hideMouseCursor() const
{
    return value(KeyHideMouseCursor, true).toBool();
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
    // The full int range switches clamping off, so that a bad value reaches enumValue() unchanged.
    // A stored -5 thus gives KalendoView and is not first moved to a limit that might be another
    // view.
    const int v = intValue(KeyDefaultView, KalendoView, INT_MIN, INT_MAX);
    return View(enumValue(v, ViewCount, KalendoView));
}

QString Config::eventDataUrlTemplate() const
{
    return value(KeyEventDataUrlTemplate, DefaultEventDataUrlTemplate).toString();
}

bool Config::overrideDate() const
{
    return value(KeyOverrideDate, false).toBool();
}

QDate Config::overrideDateDate() const
{
    const QDate today = QDate::currentDate();
    const QDate date = value(KeyOverrideDateDate, today).toDate();
    // Stored text that does not parse as a date gives an invalid QDate, which is replaced by
    // today.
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
    // An ID below 1 is only logged; the caller still receives it.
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
    return value(KeyAttendanceEnabled, true).toBool();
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
    return AdsumMode(enumValue(v, AdsumContinuous, AdsumContinuous));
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
    return value(KeyTpRegModeQR, true).toBool();
}

bool Config::tpRegModeVK() const
{
    return value(KeyTpRegModeVK, true).toBool();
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

QString Config::initialItem() const
{
    return defaultView() == DefaultView ? QStringLiteral("Default.qml")
                                        : QStringLiteral("LectureRoom.qml");
}

// The date fills the template: for the fifth of March, the default template yields an address
// ending in -03-05. The override date counts only while overrideDate() is on.
QUrl Config::eventDataUrl() const
{
    const QDate date = overrideDate() ? overrideDateDate() : QDate::currentDate();
    return QUrl(date.toString(eventDataUrlTemplate()), QUrl::TolerantMode);
}

// Looks the configured ID up in the schedule now on screen, so the result can change with either
// of them. Returns null if no location has that ID.
EventLocation *Config::kalendoLocation() const
{
    const EventData *data = HVAPI::instance()->eventData();
    const qlonglong id = kalendoLocationId();
    for (EventLocation *location : data->locationList()) {
        if (location->id() == id)
            return location;
    }
    return nullptr;
}

KCSettings Config::kcSettings() const
{
    // One lock spans all three reads, so no setting can change between them; three calls of
    // value() would allow that.
    QMutexLocker locker(&settingsLock);
    return KCSettings{settings.value(KeyKeycloakUrl, DefaultKeycloakUrl).toString(),
                      settings.value(KeyKeycloakClientId, QString()).toString(),
                      settings.value(KeyKeycloakClientSecret, QString()).toString()};
}

// The environment variable wins over the setting, and the setting over the suffix below the
// application's data directory. The directory is created if needed. Failure ends the process
// through qFatal(), so a caller that gets a result has a directory that was writable at this
// moment.
QDir Config::spoolDir(const char *envVar, const QString &key, const QString &suffix) const
{
    QString path = envValue(envVar);
    if (path.isEmpty())
        path = value(key, QString()).toString();
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + suffix;
    if (!QDir().mkpath(path) || !QFileInfo(path).isWritable())
        qFatal("Spool directory \"%s\" could not be created or is not writable.",
               QDir::toNativeSeparators(path).toLocal8Bit().constData());
    return QDir(path);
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

// Follows the same order as spoolDir(), but neither creates the directory nor checks that the file
// can be written.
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
    // The default must equal the one in refreshInterval(). Storing 300 removes the key, and the
    // getter then answers with its own default, so two different numbers would turn the setting
    // into another value.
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
    // An invalid date becomes an empty string, which equals the default given here and therefore
    // removes the key.
    store(KeyOverrideDateDate, v.toString(Qt::ISODate), QString());
}

void Config::setLocationId(int v)
{
    store(KeyLocationId, v, 0);
}

void Config::setLocationName(const QString &v)
{
    // The empty QVariant stands for no default, as the getter's placeholder is a translated text
    // that depends on the language.
    store(KeyLocationName, v, QVariant());
    emit locationNameChanged();
}

void Config::setKalendoLocationId(int v)
{
    // The signal follows after store() has released the lock, since finding the location reads the
    // settings again.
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

void Config::setUserAgent(const QString &v)
{
    if (store(KeyUserAgent, v, QString()))
        emit userAgentChanged(v);
}

void Config::emitLocationChanged()
{
    emit locationChanged(kalendoLocation());
}

// Tells three cases apart: a missing member leaves the setting alone, null removes it so that the
// built-in default applies again, and any other value is stored. No default is passed to store(),
// so inactivityTimeout 60 is written even though 60 is the built-in default. The value's type and
// range are not checked here; getters such as intValue() do that on reading.
bool Config::applyKey(const QString &key, const QJsonObject &object)
{
    const auto member = object.constFind(key);
    if (member == object.constEnd())
        return false;
    if (member->isNull())
        return removeIfPresent(key);
    return store(key, member->toVariant(), QVariant());
}

void Config::applyConfiguration(QJsonDocument json)
{
    qDebug() << "Applying configuration" << json;
    const QJsonObject top = json.object();
    bool changed = false;
    // applyKey() stands to the left of the || on purpose: the other way round, the first change
    // would keep all later keys from being applied.
    for (const QString &key : RemoteTopLevelKeys)
        changed = applyKey(key, top) || changed;
    // A missing member, or one that is no object, gives an empty object, and the loop then changes
    // nothing.
    const QJsonObject remoteSettings = top.value(QStringLiteral("settings")).toObject();
    for (const QString &key : RemoteSettingsKeys)
        changed = applyKey(key, remoteSettings) || changed;
    // Listeners get one signal for the whole document, because applyKey() bypasses the setters and
    // their separate signals.
    if (changed)
        emit configChanged();
}

#include "moc_config.cpp"
