#pragma once

#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <vector>

// Every setting of the settings file, described once. Config's getters take their defaults and
// ranges from these rows, applyConfiguration takes from them what the portal may change and how
// its values are checked, and the README's settings table is held against them. The rows are in
// the README's order; the table is built once and only read afterwards, from any thread.
class SettingsTable
{
public:
    enum Key {
        HideMouseCursor,
        ServiceKeysEnabled,
        SpoolFileCap,
        RefreshInterval,
        InactivityTimeout,
        DefaultView,
        EventDataUrlTemplate,
        KeycloakUrl,
        KeycloakClientId,
        KeycloakClientSecret,
        CredentialsOverPlainHttp,
        OverrideDate,
        OverrideDateDate,
        UserAgent,
        SilencedErrorHost,
        LocationId,
        LocationName,
        KalendoLocationId,
        FontBaseSize,
        AttendanceEnabled,
        AttendanceLogUrl,
        AttendanceSpoolDir,
        AttendanceNameCacheFile,
        AttendanceTokenKey,
        ReaderPort,
        ReaderKind,
        PcscReader,
        PcscByteOrder,
        PcscIdentifierOffset,
        PrometheusTextfileDir,
        AdsumMode,
        AdsumLogUrl,
        AdsumSpoolDir,
        AdsumGetStatusTimeout,
        AdsumConfirmTimeout,
        AdsumNotificationTimeout,
        PortixUrl,
        TpRegModeQR,
        TpRegModeVK,
        PreferredTpRegMode,
        NightHours,
        KeyCount
    };

    // Int: a whole number clamped to min…max. Enum: one of the values 0…max; any other reads as
    // the default. A Date whose entry is empty or no date reads as today. Url, Path and Base64
    // are texts with a meaning; a remote Url must keep the secrets sent to it from strangers.
    enum class Type { Bool, Int, Enum, Text, Url, Date, Path, Base64 };
    // Where the portal's configuration document may carry the setting, if anywhere.
    enum class Remote { No, TopLevel, InSettings };

    struct Setting
    {
        QString key;
        Type type = Type::Text;
        // What a missing or broken entry reads as.
        QVariant defaultValue;
        // A default that is a text for people, shown in the language of the terminal (context
        // Config). Such a setting stores every value it is given: the default moves with the
        // language, a value once set does not.
        bool translatedDefault = false;
        int min = 0;
        int max = 0;
        Remote remote = Remote::No;
        // The environment variable that takes precedence over the entry, or null.
        const char *environment = nullptr;
        // Where an empty path points: this standard location followed by pathSuffix.
        QStandardPaths::StandardLocation pathBase = QStandardPaths::AppLocalDataLocation;
        QString pathSuffix;
    };

    static const Setting &setting(Key key);
    // Every row, in the order of Key.
    static const std::vector<Setting> &all();
};
