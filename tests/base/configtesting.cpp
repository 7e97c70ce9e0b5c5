/*
 * Lets settings tests read a Config value by its key and derive, from a row of the settings table,
 * both the value an empty store should give and a different one to send in. get looks the key up
 * in a table of lambdas that wrap the typed getters in a QVariant; emptyStoreValue has to produce
 * the same type, or the two do not compare as equal. clearStore, seed and settingsPath each open a
 * default QSettings, whose file depends on the names set by setIdentity, so setIdentity has to run
 * first.
 */
#include "configtesting.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace ConfigTesting {

const QHash<QString, Getter> &getters()
{
    // Built once, on the first call. The lambdas take the Config as an argument and hold none
    // themselves, so one table serves any instance. A setting without a row here reads as an
    // invalid QVariant in get.
    static const QHash<QString, Getter> table = {
        {"hideMouseCursor",
         [](const Config &c) {
             return QVariant(c.hideMouseCursor());
         }},
        {"serviceKeysEnabled",
         [](const Config &c) {
             return QVariant(c.serviceKeysEnabled());
         }},
        {"spoolFileCap",
         [](const Config &c) {
             return QVariant(c.spoolFileCap());
         }},
        {"refreshInterval",
         [](const Config &c) {
             return QVariant(c.refreshInterval());
         }},
        {"inactivityTimeout",
         [](const Config &c) {
             return QVariant(c.inactivityTimeout());
         }},
        {"defaultView",
         [](const Config &c) {
             // Enums leave as int because emptyStoreValue and otherValue treat Enum rows as
             // numbers; an enum wrapped as its own type would not match.
             return QVariant(int(c.defaultView()));
         }},
        {"eventDataUrlTemplate",
         [](const Config &c) {
             return QVariant(c.eventDataUrlTemplate());
         }},
        {"credentialsOverPlainHttp",
         [](const Config &c) {
             return QVariant(c.credentialsOverPlainHttp());
         }},
        {"overrideDate",
         [](const Config &c) {
             return QVariant(c.overrideDate());
         }},
        {"overrideDateDate",
         [](const Config &c) {
             return QVariant(c.overrideDateDate());
         }},
        {"userAgent",
         [](const Config &c) {
             return QVariant(c.userAgent());
         }},
        {"locationId",
         [](const Config &c) {
             return QVariant(c.locationId());
         }},
        {"locationName",
         [](const Config &c) {
             return QVariant(c.locationName());
         }},
        {"kalendoLocationId",
         [](const Config &c) {
             return QVariant(c.kalendoLocationId());
         }},
        {"fontBaseSize",
         [](const Config &c) {
             return QVariant(c.fontBaseSize());
         }},
        {"language",
         [](const Config &c) {
             return QVariant(c.language());
         }},
        {"attendanceEnabled",
         [](const Config &c) {
             return QVariant(c.attendanceEnabled());
         }},
        {"attendanceLogUrl",
         [](const Config &c) {
             return QVariant(c.attendanceLogUrl());
         }},
        {"attendanceTokenKey",
         [](const Config &c) {
             return QVariant(c.attendanceTokenKey());
         }},
        {"adsumMode",
         [](const Config &c) {
             return QVariant(int(c.adsumMode()));
         }},
        {"adsumLogUrl",
         [](const Config &c) {
             return QVariant(c.adsumLogUrl());
         }},
        {"adsumGetStatusTimeout",
         [](const Config &c) {
             return QVariant(c.adsumGetStatusTimeout());
         }},
        {"adsumConfirmTimeout",
         [](const Config &c) {
             return QVariant(c.adsumConfirmTimeout());
         }},
        {"adsumNotificationTimeout",
         [](const Config &c) {
             return QVariant(c.adsumNotificationTimeout());
         }},
        {"portixUrl",
         [](const Config &c) {
             return QVariant(c.portixUrl());
         }},
        {"tpRegModeQR",
         [](const Config &c) {
             return QVariant(c.tpRegModeQR());
         }},
        {"tpRegModeVK",
         [](const Config &c) {
             return QVariant(c.tpRegModeVK());
         }},
        {"preferredTpRegMode",
         [](const Config &c) {
             return QVariant(int(c.preferredTpRegMode()));
         }},
        {"silencedErrorHost",
         [](const Config &c) {
             return QVariant(c.silencedErrorHost());
         }},
        {"initialItem",
         [](const Config &c) {
             return QVariant(c.initialItem());
         }},
        {"Keycloak/url",
         [](const Config &c) {
             // The slash is how QSettings writes a group, so the three Keycloak keys share one
             // section of the file. Their getters read members of one struct.
             return QVariant(c.kcSettings().url);
         }},
        {"Keycloak/clientId",
         [](const Config &c) {
             return QVariant(c.kcSettings().clientId);
         }},
        {"Keycloak/clientSecret",
         [](const Config &c) {
             return QVariant(c.kcSettings().clientSecret);
         }},
        {"attendanceSpoolDir",
         [](const Config &c) {
             // Key and getter differ in name here. The lookup goes by the key, so its spelling has
             // to be the one in the settings file.
             return QVariant(c.attendanceSpoolPath());
         }},
        {"adsumSpoolDir",
         [](const Config &c) {
             return QVariant(c.adsumSpoolPath());
         }},
        {"attendanceNameCacheFile",
         [](const Config &c) {
             // Taken as a path string, the form in which emptyStoreValue gives Path rows.
             return QVariant(c.attendanceNameCacheFile().filePath());
         }},
        {"readerPort",
         [](const Config &c) {
             return QVariant(c.readerPort());
         }},
        {"readerKind",
         [](const Config &c) {
             // Unlike defaultView or adsumMode, this enum leaves by name, so it has to be compared
             // with text and not with a number.
             return QVariant(Config::readerKindName(c.readerKind()));
         }},
        {"pcscReader",
         [](const Config &c) {
             return QVariant(c.pcscReader());
         }},
        {"pcscByteOrder",
         [](const Config &c) {
             // The getter is a bool while the setting is a word: true becomes "reversed", false
             // "asRead".
             return QVariant(c.pcscBytesReversed() ? "reversed" : "asRead");
         }},
        {"pcscIdentifierOffset",
         [](const Config &c) {
             return QVariant(c.pcscIdentifierOffset());
         }},
        {"prometheusTextfileDir",
         [](const Config &c) {
             return QVariant(c.prometheusTextfileDir());
         }},
        {"nightHours",
         [](const Config &c) {
             return QVariant(c.nightHours());
         }},
    };
    return table;
}

QVariant get(const Config &config, const QString &key)
{
    // An unknown key yields an empty std::function. Calling that would throw, so it is tested
    // first.
    const auto getter = getters().value(key);
    return getter ? getter(config) : QVariant();
}

void setIdentity()
{
    // QSettings builds its file path from these two names, and some standard locations contain
    // them too. Changing them after a store was written makes later calls look at another file.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
}

void clearStore()
{
    QSettings raw;
    raw.clear();
    // Writes the change out now, so that whoever opens the file next finds it empty.
    raw.sync();
}

void seed(const QVariantMap &entries)
{
    // Adds to what is there: keys that are not in entries keep their old values, so a test that
    // needs a known state calls clearStore first.
    QSettings raw;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        raw.setValue(it.key(), it.value());
    raw.sync();
}

QString settingsPath()
{
    return QSettings().fileName();
}

QVariant emptyStoreValue(const SettingsTable::Setting &setting)
{
    using Type = SettingsTable::Type;
    // The switch turns the row's default into the type its getter returns, as a QVariant holding a
    // string and one holding a QUrl are different values.
    const QVariant &fallback = setting.defaultValue;
    switch (setting.type) {
    case Type::Bool:
        return fallback.toBool();
    case Type::Int:
    case Type::Enum:
        return fallback.toInt();
    case Type::Url:
        return QUrl(fallback.toString());
    case Type::Date:
        // An unset date reads as today, whatever default the row carries.
        return QDate::currentDate();
    case Type::Path:
        // A row with a suffix gets its path from the platform's standard location, for example the
        // base directory followed by the suffix. A row without one uses its default string as it
        // stands.
        if (!setting.pathSuffix.isEmpty())
            return QStandardPaths::writableLocation(setting.pathBase) + setting.pathSuffix;
        return fallback.toString();
    case Type::Text:
    case Type::Base64:
        // Text and Base64 leave the switch for the string handling below, where the default may
        // still be translated.
        break;
    }
    // The context must be "Config" for the translation to be found. With no translator installed
    // the source text itself comes back.
    if (setting.translatedDefault)
        return QCoreApplication::translate("Config", fallback.toString().toUtf8().constData());
    return fallback.toString();
}

QJsonValue otherValue(const SettingsTable::Setting &setting)
{
    using Type = SettingsTable::Type;
    // Works from the default alone, not from what the store holds, so the result differs from the
    // default but may equal a value that a test has seeded.
    const QVariant &fallback = setting.defaultValue;
    switch (setting.type) {
    case Type::Bool:
        return !fallback.toBool();
    case Type::Int:
        // One step up, or one step down when the default already sits at the maximum: with a
        // maximum of 10, a default of 5 gives 6 and a default of 10 gives 9.
        return fallback.toInt() == setting.max ? fallback.toInt() - 1 : fallback.toInt() + 1;
    case Type::Enum:
        // Gives 1 for a default of 0, and 0 for everything else, so a default of 2 becomes 0. The
        // enum needs at least the values 0 and 1.
        return fallback.toInt() == 0 ? 1 : 0;
    case Type::Url:
        // The key at the end makes the value different for each row, so a value stored under the
        // wrong key shows up.
        return QStringLiteral("https://remote.example.org/") + setting.key;
    case Type::Date:
        // A fixed day in the past, which cannot equal the current date that an empty store reads
        // as.
        return QStringLiteral("2023-02-13");
    case Type::Text:
    case Type::Path:
    case Type::Base64:
        break;
    }
    return QStringLiteral("remote ") + setting.key;
}

} // namespace ConfigTesting
