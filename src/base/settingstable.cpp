/*
 * Builds the one table that describes the settings, a row for each Key. Small helpers fill in a
 * row by kind: flag(), number() and text() start from an empty Setting, while choice(), url() and
 * path() build on those and adjust the result. buildTable() puts the rows at their keys'
 * positions, and all() keeps the finished table for the life of the process. A new setting needs
 * both a Key before KeyCount and a row here.
 */
#include "base/settingstable.h"

#include "base/config.h"

#include <QtGlobal>
#include <climits>

namespace {

using Setting = SettingsTable::Setting;
using Type = SettingsTable::Type;
using Remote = SettingsTable::Remote;

Setting flag(const char *key, bool defaultValue, Remote remote = Remote::No)
{
    Setting s;
    s.key = QString::fromLatin1(key);
    s.type = Type::Bool;
    s.defaultValue = defaultValue;
    s.remote = remote;
    return s;
}

// Both bounds belong to the range, and the default should lie within it.
Setting number(const char *key, int defaultValue, int min, int max, Remote remote = Remote::No)
{
    Setting s;
    s.key = QString::fromLatin1(key);
    s.type = Type::Int;
    s.defaultValue = defaultValue;
    s.min = min;
    s.max = max;
    s.remote = remote;
    return s;
}

// An enumeration numbered from 0 with count values.
Setting choice(const char *key, int defaultValue, int count, Remote remote)
{
    Setting s = number(key, defaultValue, 0, count - 1, remote);
    // The type decides what happens to a value out of range. With a count of 3 the range is 0…2: a
    // stored 5 would be clamped to 2 as an Int, but reads as the default as an Enum.
    s.type = Type::Enum;
    return s;
}

Setting text(const char *key, const QString &defaultValue = QString(), Remote remote = Remote::No,
             Type type = Type::Text)
{
    Setting s;
    s.key = QString::fromLatin1(key);
    s.type = type;
    s.defaultValue = defaultValue;
    s.remote = remote;
    return s;
}

Setting url(const char *key, const char *defaultValue, Remote remote = Remote::No)
{
    return text(key, QString::fromLatin1(defaultValue), remote, Type::Url);
}

// Takes a finished row and adds the variable's name. Only the pointer is stored, so the name must
// outlive the table, as a string literal does.
Setting overridden(Setting s, const char *environment)
{
    s.environment = environment;
    return s;
}

// The default stays empty, and an empty path leads to base and suffix. The suffix brings its own
// leading slash, as in "/spool/attendance".
Setting path(const char *key, const char *environment, QStandardPaths::StandardLocation base,
             const char *suffix)
{
    Setting s = overridden(text(key, QString(), Remote::No, Type::Path), environment);
    s.pathBase = base;
    s.pathSuffix = QString::fromLatin1(suffix);
    return s;
}

std::vector<Setting> buildTable()
{
    using T = SettingsTable;
    // All rows exist from the start and are assigned by key, so the order of the statements below
    // does not affect their positions. A key left out would keep a default row with an empty name.
    std::vector<Setting> rows(T::KeyCount);
    rows[T::HideMouseCursor] = flag("hideMouseCursor", true);
    rows[T::ServiceKeysEnabled] = flag("serviceKeysEnabled", true);
    rows[T::SpoolFileCap] = number("spoolFileCap", 100000, 1, INT_MAX);
    // A stored 10 reads as 30 and a stored 7200 as 3600.
    rows[T::RefreshInterval] = number("refreshInterval", 300, 30, 3600);
    rows[T::InactivityTimeout] = number("inactivityTimeout", 60, 10, 3600, Remote::InSettings);
    // 0…2: a stored 2 stays 2 and opens the schedule, as any view but the clock does.
    rows[T::DefaultView] =
        choice("defaultView", Config::KalendoView, Config::ViewCount + 1, Remote::InSettings);
    // Read as a Qt date format, the part in single quotes stays literal and only yyyy-MM-dd is
    // replaced by the day.
    rows[T::EventDataUrlTemplate] =
        text("eventDataUrlTemplate", "'http://kalendo.example.org/rs/ov/hvschedule/'yyyy-MM-dd");
    // The Keycloak rows and credentialsOverPlainHttp keep Remote::No: where the client secret
    // goes, and whether plain http will do, is set on the terminal and not by the portal.
    rows[T::KeycloakUrl] =
        text("Keycloak/url",
             "https://keycloak.example.org/auth/realms/accountia/protocol/openid-connect/token");
    rows[T::KeycloakClientId] = text("Keycloak/clientId");
    rows[T::KeycloakClientSecret] = text("Keycloak/clientSecret");
    rows[T::CredentialsOverPlainHttp] = flag("credentialsOverPlainHttp", false);
    rows[T::OverrideDate] = flag("overrideDate", false);
    rows[T::OverrideDateDate] = text("overrideDateDate", QString(), Remote::No, Type::Date);
    rows[T::UserAgent] = text("userAgent");
    rows[T::SilencedErrorHost] = text("silencedErrorHost");
    // The full range of int leaves every whole number that fits as it is, negative ones included.
    rows[T::LocationId] = number("locationId", 0, INT_MIN, INT_MAX, Remote::TopLevel);
    // QT_TRANSLATE_NOOP only marks the text for translation; the row holds the source text, to be
    // translated when it is read.
    rows[T::LocationName] =
        text("locationName", QT_TRANSLATE_NOOP("Config", "Unknown location"), Remote::TopLevel);
    // Must follow the assignment above, which replaces the whole row and would reset the flag.
    rows[T::LocationName].translatedDefault = true;
    rows[T::KalendoLocationId] = number("kalendoLocationId", 0, INT_MIN, INT_MAX, Remote::TopLevel);
    rows[T::FontBaseSize] = number("fontBaseSize", 12, 1, 1000);
    rows[T::AttendanceEnabled] = flag("attendanceEnabled", true, Remote::InSettings);
    rows[T::AttendanceLogUrl] = url(
        "attendanceLogUrl", "https://kalendo.example.org/rs/ov/attendancelog", Remote::InSettings);
    rows[T::AttendanceSpoolDir] = path("attendanceSpoolDir", "HV_ATTENDANCE_SPOOL_DIR",
                                       QStandardPaths::AppLocalDataLocation, "/spool/attendance");
    rows[T::AttendanceNameCacheFile] =
        path("attendanceNameCacheFile", "HV_ATTENDANCE_NAME_CACHE_FILE",
             QStandardPaths::CacheLocation, "/attendanceNameCache.xml");
    rows[T::AttendanceTokenKey] = text("attendanceTokenKey", QString(), Remote::No, Type::Base64);
    rows[T::ReaderPort] = overridden(text("readerPort"), "HV_READER_PORT");
    rows[T::ReaderKind] = text("readerKind", QStringLiteral("serial"));
    rows[T::PcscReader] = text("pcscReader");
    rows[T::PcscByteOrder] = text("pcscByteOrder", QStringLiteral("asRead"));
    // The lower bound includes the default of -1, which clamping would otherwise turn into another
    // value.
    rows[T::PcscIdentifierOffset] = number("pcscIdentifierOffset", -1, -1, 6);
    // Unlike the rows made by path(), this one has no environment variable and no suffix.
    rows[T::PrometheusTextfileDir] =
        text("prometheusTextfileDir", QString(), Remote::No, Type::Path);
    rows[T::AdsumMode] =
        choice("adsumMode", Config::AdsumContinuous, Config::AdsumModeCount, Remote::InSettings);
    rows[T::AdsumLogUrl] =
        url("adsumLogUrl", "https://adsum.example.org/rs/log/v2", Remote::InSettings);
    rows[T::AdsumSpoolDir] = path("adsumSpoolDir", "HV_ADSUM_SPOOL_DIR",
                                  QStandardPaths::AppLocalDataLocation, "/spool/adsum");
    rows[T::AdsumGetStatusTimeout] =
        number("adsumGetStatusTimeout", 2500, 1000, 30000, Remote::InSettings);
    rows[T::AdsumConfirmTimeout] =
        number("adsumConfirmTimeout", 6000, 3000, 30000, Remote::InSettings);
    // The upper bound is that of int, so in practice only the minimum of 5000 limits the value.
    rows[T::AdsumNotificationTimeout] =
        number("adsumNotificationTimeout", 20000, 5000, INT_MAX, Remote::InSettings);
    rows[T::PortixUrl] = url("portixUrl", "https://portix.example.org");
    rows[T::TpRegModeQR] = flag("tpRegModeQR", true, Remote::InSettings);
    rows[T::TpRegModeVK] = flag("tpRegModeVK", true, Remote::InSettings);
    // 0…2: a stored 2 stays 2 and, preferring no keyboard, opens on the QR code where it is on.
    rows[T::PreferredTpRegMode] = choice("preferredTpRegMode", Config::TpRegVK,
                                         Config::TpRegModeCount + 1, Remote::InSettings);
    rows[T::NightHours] = text("nightHours", QString(), Remote::InSettings);
    return rows;
}

} // namespace

const std::vector<SettingsTable::Setting> &SettingsTable::all()
{
    // Built by the first call; the language makes other threads wait until it is complete. The
    // rows are const from then on, so reading them takes no lock.
    static const std::vector<Setting> rows = buildTable();
    return rows;
}

const SettingsTable::Setting &SettingsTable::setting(Key key)
{
    // at() checks the position, so KeyCount, which has no row, throws std::out_of_range instead of
    // reading past the end. The reference stays valid as long as the table does.
    return all().at(key);
}
