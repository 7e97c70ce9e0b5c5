#include "app/hvapi.h"
#include "base/config.h"
#include "messagecapture.h"
#include "schedule/eventlocation.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const FatalSpoolChildArgument = "--unusable-spool-child";
const char *const PrintSettingsChildArgument = "--print-settings-child";

using Getter = std::function<QVariant(const Config &)>;

// Every plain and derived getter, by the name of its settings key.
const QHash<QString, Getter> &getters()
{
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
             return QVariant(int(c.defaultView()));
         }},
        {"eventDataUrlTemplate",
         [](const Config &c) {
             return QVariant(c.eventDataUrlTemplate());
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
    };
    return table;
}

QVariant get(const Config &config, const QString &key)
{
    const auto getter = getters().value(key);
    return getter ? getter(config) : QVariant();
}

struct SetterCase
{
    std::function<void(Config &, const QVariant &)> set;
    const char *signal; // null when the setter announces nothing
};

const QHash<QString, SetterCase> &setters()
{
    static const QHash<QString, SetterCase> table = {
        {"hideMouseCursor",
         {[](Config &c, const QVariant &v) { c.setHideMouseCursor(v.toBool()); },
          SIGNAL(hideMouseCursorChanged(bool))}},
        {"refreshInterval",
         {[](Config &c, const QVariant &v) { c.setRefreshInterval(v.toInt()); }, nullptr}},
        {"inactivityTimeout",
         {[](Config &c, const QVariant &v) { c.setInactivityTimeout(v.toInt()); },
          SIGNAL(inactivityTimeoutChanged(int))}},
        {"defaultView",
         {[](Config &c, const QVariant &v) { c.setDefaultView(v.toInt()); }, nullptr}},
        {"eventDataUrlTemplate",
         {[](Config &c, const QVariant &v) { c.setEventDataUrlTemplate(v.toString()); }, nullptr}},
        {"overrideDate",
         {[](Config &c, const QVariant &v) { c.setOverrideDate(v.toBool()); }, nullptr}},
        {"locationId", {[](Config &c, const QVariant &v) { c.setLocationId(v.toInt()); }, nullptr}},
        {"fontBaseSize",
         {[](Config &c, const QVariant &v) { c.setFontBaseSize(v.toInt()); },
          SIGNAL(fontBaseSizeChanged(int))}},
        {"attendanceEnabled",
         {[](Config &c, const QVariant &v) { c.setAttendanceEnabled(v.toBool()); }, nullptr}},
        {"attendanceLogUrl",
         {[](Config &c, const QVariant &v) { c.setAttendanceLogUrl(v.toUrl()); }, nullptr}},
        {"adsumMode", {[](Config &c, const QVariant &v) { c.setAdsumMode(v.toInt()); }, nullptr}},
        {"adsumLogUrl",
         {[](Config &c, const QVariant &v) { c.setAdsumLogUrl(v.toUrl()); }, nullptr}},
        {"adsumGetStatusTimeout",
         {[](Config &c, const QVariant &v) { c.setAdsumGetStatusTimeout(v.toInt()); }, nullptr}},
        {"adsumConfirmTimeout",
         {[](Config &c, const QVariant &v) { c.setAdsumConfirmTimeout(v.toInt()); }, nullptr}},
        {"adsumNotificationTimeout",
         {[](Config &c, const QVariant &v) { c.setAdsumNotificationTimeout(v.toInt()); }, nullptr}},
        {"portixUrl", {[](Config &c, const QVariant &v) { c.setPortixUrl(v.toUrl()); }, nullptr}},
        {"tpRegModeQR",
         {[](Config &c, const QVariant &v) { c.setTpRegModeQR(v.toBool()); },
          SIGNAL(tpRegModeQRChanged(bool))}},
        {"tpRegModeVK",
         {[](Config &c, const QVariant &v) { c.setTpRegModeVK(v.toBool()); },
          SIGNAL(tpRegModeVKChanged(bool))}},
        {"preferredTpRegMode",
         {[](Config &c, const QVariant &v) { c.setPreferredTpRegMode(v.toInt()); },
          SIGNAL(preferredTpRegModeChanged(Config::TpRegMode))}},
        {"userAgent",
         {[](Config &c, const QVariant &v) { c.setUserAgent(v.toString()); },
          SIGNAL(userAgentChanged(QString))}},
    };
    return table;
}

mode_t fileMode(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
}

// Runs in a child process: asks for the attendance or presence spool directory named by the
// environment, which must end the process.
int requestSpoolDir(const QString &which)
{
    setIdentity();
    if (which == QLatin1String("adsum"))
        Config::instance()->adsumSpoolDir();
    else
        Config::instance()->attendanceSpoolDir();
    fputs("spool directory returned\n", stderr);
    return 0;
}

// Runs in a child process, as a restarted terminal: prints every getter's value as key=value.
int printSettings()
{
    setIdentity();
    MessageCapture quiet;
    const Config config;
    QTextStream out(stdout);
    for (auto it = getters().cbegin(); it != getters().cend(); ++it)
        out << it.key() << '=' << it.value()(config).toString() << '\n';
    return 0;
}

// What a terminal started afresh on the current settings file reads, by key.
QHash<QString, QString> settingsAfterRestart()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {PrintSettingsChildArgument});
    QHash<QString, QString> values;
    if (!child.waitForFinished(30000))
        return values;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoreYieldsDefaults_data();
    void emptyStoreYieldsDefaults();
    void storedValuesAreNormalised_data();
    void storedValuesAreNormalised();
    void brokenBooleansReadAsDefault_data();
    void brokenBooleansReadAsDefault();
    void remoteNumbersMeanTheSameAfterRestart_data();
    void remoteNumbersMeanTheSameAfterRestart();
    void longRemoteStringsAreRefused_data();
    void longRemoteStringsAreRefused();
    void longDocumentsAreLoggedShortened();
    void remoteEndpointsKeepSecrets_data();
    void remoteEndpointsKeepSecrets();
    void kalendoLocationIdBelowOneIsReported_data();
    void kalendoLocationIdBelowOneIsReported();
    void kalendoLocationIsNullWithoutMatchingLocation();
    void kalendoLocationFollowsNewSchedule();
    void settersStoreOnlyChanges_data();
    void settersStoreOnlyChanges();
    void fontBaseSizeRoundTrip();
    void storedTextEqualsNumber();
    void locationNameAnnouncesEveryCall();
    void overrideDateDateIsStoredAsText();
    void applyConfiguration_data();
    void applyConfiguration();
    void spoolPaths_data();
    void spoolPaths();
    void unusableSpoolDirIsNotFatal_data();
    void unusableSpoolDirIsNotFatal();
    void eventDataUrl_data();
    void eventDataUrl();
    void writesLeaveFileOwnerOnly_data();
    void writesLeaveFileOwnerOnly();
    void openSettingsFileIsTightened();
    void gettersAreSafeFromOtherThreads();

private:
    void seed(const QVariantMap &entries);
    QString settingsPath() const;

    std::unique_ptr<Config> config;
    QTemporaryDir scratch;
};

void TestConfig::initTestCase()
{
    setIdentity();
    qRegisterMetaType<EventLocation *>();
    // The API object installs its lookup when it is made; these cases also ask before that.
    Config::setLocationLookup(&HVAPI::locationOf);
    QVERIFY(scratch.isValid());
    QSettings().clear();
}

void TestConfig::init()
{
    QSettings raw;
    raw.clear();
    raw.sync();
    config = std::make_unique<Config>();
}

void TestConfig::cleanup()
{
    config.reset();
    qunsetenv("HV_ATTENDANCE_SPOOL_DIR");
    qunsetenv("HV_ADSUM_SPOOL_DIR");
    qunsetenv("HV_ATTENDANCE_NAME_CACHE_FILE");
}

void TestConfig::seed(const QVariantMap &entries)
{
    QSettings raw;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        raw.setValue(it.key(), it.value());
    raw.sync();
}

QString TestConfig::settingsPath() const
{
    return QSettings().fileName();
}

void TestConfig::emptyStoreYieldsDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("hideMouseCursor") << "hideMouseCursor" << QVariant(true);
    QTest::newRow("serviceKeysEnabled") << "serviceKeysEnabled" << QVariant(true);
    QTest::newRow("spoolFileCap") << "spoolFileCap" << QVariant(100000);
    QTest::newRow("refreshInterval") << "refreshInterval" << QVariant(300);
    QTest::newRow("inactivityTimeout") << "inactivityTimeout" << QVariant(60);
    QTest::newRow("defaultView") << "defaultView" << QVariant(int(Config::KalendoView));
    QTest::newRow("eventDataUrlTemplate")
        << "eventDataUrlTemplate"
        << QVariant("'http://kalendo.example.org/rs/ov/hvschedule/'yyyy-MM-dd");
    QTest::newRow("overrideDate") << "overrideDate" << QVariant(false);
    QTest::newRow("overrideDateDate") << "overrideDateDate" << QVariant(QDate::currentDate());
    QTest::newRow("userAgent") << "userAgent" << QVariant(QString());
    QTest::newRow("locationId") << "locationId" << QVariant(0);
    QTest::newRow("locationName") << "locationName" << QVariant("Unknown location");
    QTest::newRow("kalendoLocationId") << "kalendoLocationId" << QVariant(0);
    QTest::newRow("fontBaseSize") << "fontBaseSize" << QVariant(12);
    QTest::newRow("attendanceEnabled") << "attendanceEnabled" << QVariant(true);
    QTest::newRow("attendanceLogUrl")
        << "attendanceLogUrl" << QVariant(QUrl("https://kalendo.example.org/rs/ov/attendancelog"));
    QTest::newRow("attendanceTokenKey") << "attendanceTokenKey" << QVariant(QString());
    QTest::newRow("adsumMode") << "adsumMode" << QVariant(int(Config::AdsumContinuous));
    QTest::newRow("adsumLogUrl") << "adsumLogUrl"
                                 << QVariant(QUrl("https://adsum.example.org/rs/log/v2"));
    QTest::newRow("adsumGetStatusTimeout") << "adsumGetStatusTimeout" << QVariant(2500);
    QTest::newRow("adsumConfirmTimeout") << "adsumConfirmTimeout" << QVariant(6000);
    QTest::newRow("adsumNotificationTimeout") << "adsumNotificationTimeout" << QVariant(20000);
    QTest::newRow("portixUrl") << "portixUrl" << QVariant(QUrl("https://portix.example.org"));
    QTest::newRow("tpRegModeQR") << "tpRegModeQR" << QVariant(true);
    QTest::newRow("tpRegModeVK") << "tpRegModeVK" << QVariant(true);
    QTest::newRow("preferredTpRegMode") << "preferredTpRegMode" << QVariant(int(Config::TpRegVK));
    QTest::newRow("silencedErrorHost") << "silencedErrorHost" << QVariant(QString());
    QTest::newRow("initialItem") << "initialItem" << QVariant("LectureRoom.qml");
    QTest::newRow("Keycloak/url")
        << "Keycloak/url"
        << QVariant("https://keycloak.example.org/auth/realms/accountia/protocol/openid-connect/"
                    "token");
    QTest::newRow("Keycloak/clientId") << "Keycloak/clientId" << QVariant(QString());
    QTest::newRow("Keycloak/clientSecret") << "Keycloak/clientSecret" << QVariant(QString());
}

void TestConfig::emptyStoreYieldsDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    MessageCapture capture;
    QCOMPARE(get(*config, key), expected);
}

void TestConfig::storedValuesAreNormalised_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("refresh below range")
        << "refreshInterval" << QVariant(5) << "refreshInterval" << QVariant(30);
    QTest::newRow("refresh above range")
        << "refreshInterval" << QVariant(3601) << "refreshInterval" << QVariant(3600);
    QTest::newRow("refresh far above range")
        << "refreshInterval" << QVariant(2000000000) << "refreshInterval" << QVariant(3600);
    QTest::newRow("refresh as text")
        << "refreshInterval" << QVariant("45") << "refreshInterval" << QVariant(45);
    QTest::newRow("refresh not a number")
        << "refreshInterval" << QVariant("soon") << "refreshInterval" << QVariant(300);
    QTest::newRow("inactivity below range")
        << "inactivityTimeout" << QVariant(9) << "inactivityTimeout" << QVariant(10);
    QTest::newRow("inactivity above range")
        << "inactivityTimeout" << QVariant(3601) << "inactivityTimeout" << QVariant(3600);
    QTest::newRow("inactivity as JSON double")
        << "inactivityTimeout" << QVariant(120.0) << "inactivityTimeout" << QVariant(120);
    QTest::newRow("font below range")
        << "fontBaseSize" << QVariant(0) << "fontBaseSize" << QVariant(1);
    QTest::newRow("font above range")
        << "fontBaseSize" << QVariant(1001) << "fontBaseSize" << QVariant(1000);
    QTest::newRow("status timeout below range")
        << "adsumGetStatusTimeout" << QVariant(999) << "adsumGetStatusTimeout" << QVariant(1000);
    QTest::newRow("status timeout above range")
        << "adsumGetStatusTimeout" << QVariant(30001) << "adsumGetStatusTimeout" << QVariant(30000);
    QTest::newRow("confirm timeout below range")
        << "adsumConfirmTimeout" << QVariant(2999) << "adsumConfirmTimeout" << QVariant(3000);
    QTest::newRow("confirm timeout above range")
        << "adsumConfirmTimeout" << QVariant(30001) << "adsumConfirmTimeout" << QVariant(30000);
    QTest::newRow("notification timeout below range")
        << "adsumNotificationTimeout" << QVariant(4999) << "adsumNotificationTimeout"
        << QVariant(5000);
    QTest::newRow("notification timeout at int max")
        << "adsumNotificationTimeout" << QVariant(2147483647) << "adsumNotificationTimeout"
        << QVariant(2147483647);
    QTest::newRow("notification timeout not a number")
        << "adsumNotificationTimeout" << QVariant("x") << "adsumNotificationTimeout"
        << QVariant(20000);
    QTest::newRow("location id negative")
        << "locationId" << QVariant(-5) << "locationId" << QVariant(-5);
    QTest::newRow("view 0") << "defaultView" << QVariant(0) << "initialItem"
                            << QVariant("Default.qml");
    QTest::newRow("view 1") << "defaultView" << QVariant(1) << "initialItem"
                            << QVariant("LectureRoom.qml");
    QTest::newRow("view 2") << "defaultView" << QVariant(2) << "initialItem"
                            << QVariant("LectureRoom.qml");
    QTest::newRow("view 7") << "defaultView" << QVariant(7) << "initialItem"
                            << QVariant("LectureRoom.qml");
    QTest::newRow("view -1") << "defaultView" << QVariant(-1) << "initialItem"
                             << QVariant("LectureRoom.qml");
    QTest::newRow("view 0 as text")
        << "defaultView" << QVariant("0") << "initialItem" << QVariant("Default.qml");
    QTest::newRow("view 7 reads 1") << "defaultView" << QVariant(7) << "defaultView" << QVariant(1);
    QTest::newRow("view 2 reads 1") << "defaultView" << QVariant(2) << "defaultView" << QVariant(1);
    QTest::newRow("adsum 5") << "adsumMode" << QVariant(5) << "adsumMode" << QVariant(2);
    QTest::newRow("adsum 3") << "adsumMode" << QVariant(3) << "adsumMode" << QVariant(2);
    QTest::newRow("adsum -1") << "adsumMode" << QVariant(-1) << "adsumMode" << QVariant(2);
    QTest::newRow("adsum 0") << "adsumMode" << QVariant(0) << "adsumMode" << QVariant(0);
    QTest::newRow("adsum text") << "adsumMode" << QVariant("off") << "adsumMode" << QVariant(2);
    QTest::newRow("tpreg 2") << "preferredTpRegMode" << QVariant(2) << "preferredTpRegMode"
                             << QVariant(1);
    QTest::newRow("tpreg 3") << "preferredTpRegMode" << QVariant(3) << "preferredTpRegMode"
                             << QVariant(1);
    QTest::newRow("tpreg 0") << "preferredTpRegMode" << QVariant(0) << "preferredTpRegMode"
                             << QVariant(0);
    QTest::newRow("bool as text false")
        << "attendanceEnabled" << QVariant("false") << "attendanceEnabled" << QVariant(false);
    QTest::newRow("url as text") << "portixUrl" << QVariant("http://127.0.0.1:8080/portix")
                                 << "portixUrl" << QVariant(QUrl("http://127.0.0.1:8080/portix"));
    QTest::newRow("date as text") << "overrideDateDate" << QVariant("2023-02-13")
                                  << "overrideDateDate" << QVariant(QDate(2023, 2, 13));
    QTest::newRow("broken date") << "overrideDateDate" << QVariant("yesterday")
                                 << "overrideDateDate" << QVariant(QDate::currentDate());
    QTest::newRow("spool cap 0 clamps to 1")
        << "spoolFileCap" << QVariant(0) << "spoolFileCap" << QVariant(1);
    QTest::newRow("keycloak secret") << "Keycloak/clientSecret" << QVariant("s3cret")
                                     << "Keycloak/clientSecret" << QVariant("s3cret");

    // Numbers beyond int: ids and enumerations read as their default, ranged values clamp.
    QTest::newRow("kalendo id beyond int")
        << "kalendoLocationId" << QVariant("4294967299") << "kalendoLocationId" << QVariant(0);
    QTest::newRow("location id beyond 64 bits")
        << "locationId" << QVariant("99999999999999999999") << "locationId" << QVariant(0);
    QTest::newRow("location id at int min")
        << "locationId" << QVariant("-2147483648") << "locationId" << QVariant(INT_MIN);
    QTest::newRow("view beyond int")
        << "defaultView" << QVariant("4294967296") << "defaultView" << QVariant(1);
    QTest::newRow("adsum below int")
        << "adsumMode" << QVariant("-4294967295") << "adsumMode" << QVariant(2);
    QTest::newRow("tpreg beyond int")
        << "preferredTpRegMode" << QVariant("4294967296") << "preferredTpRegMode" << QVariant(1);
    QTest::newRow("inactivity just beyond int")
        << "inactivityTimeout" << QVariant("2147483648") << "inactivityTimeout" << QVariant(3600);
    QTest::newRow("inactivity beyond 64 bits")
        << "inactivityTimeout" << QVariant("99999999999999999999") << "inactivityTimeout"
        << QVariant(3600);
    QTest::newRow("inactivity far below int")
        << "inactivityTimeout" << QVariant("-99999999999999999999") << "inactivityTimeout"
        << QVariant(10);
    QTest::newRow("inactivity in exponent form")
        << "inactivityTimeout" << QVariant("1e+300") << "inactivityTimeout" << QVariant(3600);
    QTest::newRow("notification timeout beyond int")
        << "adsumNotificationTimeout" << QVariant("4294967296") << "adsumNotificationTimeout"
        << QVariant(INT_MAX);
    QTest::newRow("inactivity with a fraction")
        << "inactivityTimeout" << QVariant("120.7") << "inactivityTimeout" << QVariant(60);
    QTest::newRow("inactivity infinite")
        << "inactivityTimeout" << QVariant("inf") << "inactivityTimeout" << QVariant(60);
}

void TestConfig::storedValuesAreNormalised()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, getter);
    QFETCH(QVariant, expected);
    seed({{key, stored}});
    QCOMPARE(get(*config, getter), expected);
}

void TestConfig::brokenBooleansReadAsDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("expected");

    const QStringList keys = {"hideMouseCursor",   "serviceKeysEnabled", "overrideDate",
                              "attendanceEnabled", "tpRegModeQR",        "tpRegModeVK"};
    for (const QString &key : keys) {
        const bool fallback = get(Config(), key).toBool();
        const QList<QPair<QString, bool>> entries = {
            {"true", true},     {"TRUE", true},      {"1", true},       {"false", false},
            {"False", false},   {"0", false},        {"off", fallback}, {"no", fallback},
            {"nein", fallback}, {"yes", fallback},   {"2", fallback},   {"", fallback},
            {"0.5", fallback},  {"truely", fallback}};
        for (const auto &entry : entries) {
            QTest::addRow("%s %s", qPrintable(key), qPrintable(entry.first))
                << key << entry.first << entry.second;
        }
    }
}

void TestConfig::brokenBooleansReadAsDefault()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, expected);
    seed({{key, stored}});
    QCOMPARE(get(*config, key).toBool(), expected);
}

void TestConfig::remoteNumbersMeanTheSameAfterRestart_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    const auto settings = [](const char *member, const char *number) {
        return QByteArray(R"({"settings": {")") + member + R"(": )" + number + "}}";
    };
    const auto top = [](const char *member, const char *number) {
        return QByteArray(R"({")") + member + R"(": )" + number + "}";
    };
    QTest::newRow("inactivity 120.7")
        << settings("inactivityTimeout", "120.7") << "inactivityTimeout" << QVariant(121);
    QTest::newRow("location id 17.6") << top("locationId", "17.6") << "locationId" << QVariant(18);
    QTest::newRow("view 0.4") << settings("defaultView", "0.4") << "defaultView" << QVariant(0);
    QTest::newRow("view 1e300") << settings("defaultView", "1e300") << "defaultView" << QVariant(1);
    QTest::newRow("view 1e19") << settings("defaultView", "1e19") << "defaultView" << QVariant(1);
    QTest::newRow("view 4294967296")
        << settings("defaultView", "4294967296") << "defaultView" << QVariant(1);
    QTest::newRow("kalendo id 4294967299")
        << top("kalendoLocationId", "4294967299") << "kalendoLocationId" << QVariant(0);
    QTest::newRow("location id -1e19") << top("locationId", "-1e19") << "locationId" << QVariant(0);
    QTest::newRow("adsum -4294967295")
        << settings("adsumMode", "-4294967295") << "adsumMode" << QVariant(2);
    QTest::newRow("tpreg 0.4") << settings("preferredTpRegMode", "0.4") << "preferredTpRegMode"
                               << QVariant(0);
    QTest::newRow("inactivity 2147483648")
        << settings("inactivityTimeout", "2147483648") << "inactivityTimeout" << QVariant(3600);
    QTest::newRow("inactivity 1e300")
        << settings("inactivityTimeout", "1e300") << "inactivityTimeout" << QVariant(3600);
    QTest::newRow("inactivity -1e300")
        << settings("inactivityTimeout", "-1e300") << "inactivityTimeout" << QVariant(10);
    QTest::newRow("status timeout 1e19")
        << settings("adsumGetStatusTimeout", "1e19") << "adsumGetStatusTimeout" << QVariant(30000);
    QTest::newRow("notification timeout 1e19") << settings("adsumNotificationTimeout", "1e19")
                                               << "adsumNotificationTimeout" << QVariant(INT_MAX);
    QTest::newRow("confirm timeout 4000.2")
        << settings("adsumConfirmTimeout", "4000.2") << "adsumConfirmTimeout" << QVariant(4000);
    QTest::newRow("attendance 0.0")
        << settings("attendanceEnabled", "0.0") << "attendanceEnabled" << QVariant(false);
}

void TestConfig::remoteNumbersMeanTheSameAfterRestart()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    MessageCapture capture;
    config->applyConfiguration(QJsonDocument::fromJson(document));
    QCOMPARE(get(*config, key), expected);
    QCOMPARE(settingsAfterRestart().value(key), expected.toString());
    QVERIFY2(QRegularExpression("^-?\\d+$").match(QSettings().value(key).toString()).hasMatch(),
             qPrintable(QSettings().value(key).toString()));
}

void TestConfig::longRemoteStringsAreRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("applied");

    const QString url = QStringLiteral("http://127.0.0.1/");
    QTest::newRow("room name of 4096 bytes") << "locationName" << QString(4096, 'a') << true;
    QTest::newRow("room name of 4097 bytes") << "locationName" << QString(4097, 'a') << false;
    QTest::newRow("room name of 2049 umlauts, 4098 bytes")
        << "locationName" << QString(2049, QChar(0xf6)) << false;
    QTest::newRow("room name of 64 MiB")
        << "locationName" << QString(64 * 1024 * 1024, 'x') << false;
    QTest::newRow("attendance URL of 4096 bytes")
        << "attendanceLogUrl" << url + QString(4096 - url.size(), 'a') << true;
    QTest::newRow("attendance URL of 4097 bytes")
        << "attendanceLogUrl" << url + QString(4097 - url.size(), 'a') << false;
    QTest::newRow("presence URL of 5000 bytes")
        << "adsumLogUrl" << url + QString(5000, 'a') << false;
    QTest::newRow("mode as a long text") << "adsumMode" << QString(5000, '1') << false;
}

void TestConfig::longRemoteStringsAreRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, applied);
    const bool topLevel = key == QLatin1String("locationName");
    QJsonObject member{{key, text}};
    const QJsonObject document = topLevel ? member : QJsonObject{{"settings", member}};
    seed({{key, "before"}});
    QSignalSpy configChanged(config.get(), &Config::configChanged);
    MessageCapture capture;

    config->applyConfiguration(QJsonDocument(document));

    QCOMPARE(QSettings().value(key).toString() == text, applied);
    QCOMPARE(QSettings().value(key).toString() == "before", !applied);
    QCOMPARE(configChanged.count(), applied ? 1 : 0);
    const QStringList warnings = capture.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), applied ? 0 : 1);
    if (!applied) {
        const int size = text.toUtf8().size();
        QCOMPARE(
            warnings.first(),
            QString("Remote setting \"%1\" refused: %2 bytes, more than 4096.").arg(key).arg(size));
    }
    QVERIFY(QFileInfo(settingsPath()).size() < 16384);
}

void TestConfig::remoteEndpointsKeepSecrets_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("applied");

    QTest::newRow("https") << "attendanceLogUrl"
                           << "https://kalendo.example.org/rs/ov/attendancelog" << true;
    QTest::newRow("http to 127.0.0.1") << "attendanceLogUrl"
                                       << "http://127.0.0.1:8080/a" << true;
    QTest::newRow("http to 127.1.2.3") << "adsumLogUrl"
                                       << "http://127.1.2.3/rs/log/v2" << true;
    QTest::newRow("http to localhost") << "adsumLogUrl"
                                       << "http://localhost:81/rs/log/v2" << true;
    QTest::newRow("http to ::1") << "attendanceLogUrl"
                                 << "http://[::1]:8080/a" << true;
    QTest::newRow("http elsewhere") << "attendanceLogUrl"
                                    << "http://kalendo.example.org/a" << false;
    QTest::newRow("presence over http elsewhere") << "adsumLogUrl"
                                                  << "http://10.0.0.7/rs/log/v2" << false;
    QTest::newRow("http with user information") << "adsumLogUrl"
                                                << "http://user:secret@adsum.example.org/" << false;
    QTest::newRow("other scheme") << "attendanceLogUrl"
                                  << "ftp://127.0.0.1/a" << false;
    QTest::newRow("no URL") << "attendanceLogUrl"
                            << "kalendo" << false;
}

void TestConfig::remoteEndpointsKeepSecrets()
{
    QFETCH(QString, key);
    QFETCH(QString, url);
    QFETCH(bool, applied);
    const QString before = QStringLiteral("https://before.example.org/x");
    seed({{key, before}});
    MessageCapture capture;

    config->applyConfiguration(QJsonDocument(QJsonObject{{"settings", QJsonObject{{key, url}}}}));

    QCOMPARE(QSettings().value(key).toString(), applied ? url : before);
    const QStringList warnings = capture.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), applied ? 0 : 1);
    if (!applied) {
        QVERIFY2(warnings.first().startsWith(QString("Remote setting \"%1\" refused: ").arg(key)),
                 qPrintable(warnings.first()));
        QVERIFY(!warnings.first().contains(QLatin1String("secret")));
    }
}

void TestConfig::longDocumentsAreLoggedShortened()
{
    const QString longName(1000000, 'x');
    const QJsonDocument document(
        QJsonObject{{"locationName", longName}, {"settings", QJsonObject{{"defaultView", 0}}}});
    const int size = document.toJson(QJsonDocument::Compact).size();
    MessageCapture capture;
    config->applyConfiguration(document);
    const QStringList lines = capture.messages(QtDebugMsg);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().size() < 2048, qPrintable(lines.first().left(200)));
    QVERIFY(lines.first().startsWith(R"(Applying configuration {"locationName":"xxx)"));
    QVERIFY(lines.first().endsWith(QString("... (%1 bytes)").arg(size)));
    QCOMPARE(config->defaultView(), Config::DefaultView);

    capture.clear();
    config->applyConfiguration(QJsonDocument::fromJson(R"({"settings": {"defaultView": 1}})"));
    QCOMPARE(capture.messages(QtDebugMsg),
             QStringList(R"(Applying configuration {"settings":{"defaultView":1}})"));
}

void TestConfig::kalendoLocationIdBelowOneIsReported_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("reports");

    QTest::newRow("unset") << QVariant() << 0 << 1;
    QTest::newRow("negative") << QVariant(-3) << -3 << 1;
    QTest::newRow("not a number") << QVariant("room") << 0 << 1;
    QTest::newRow("one") << QVariant(1) << 1 << 0;
    QTest::newRow("large") << QVariant(4711) << 4711 << 0;
}

void TestConfig::kalendoLocationIdBelowOneIsReported()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    QFETCH(int, reports);
    if (stored.isValid())
        seed({{"kalendoLocationId", stored}});
    MessageCapture capture;
    QCOMPARE(config->kalendoLocationId(), expected);
    QCOMPARE(config->kalendoLocationId(), expected);
    QCOMPARE(capture.count(QtCriticalMsg, "Kalendo location ID not set"), 2 * reports);
}

void TestConfig::kalendoLocationIsNullWithoutMatchingLocation()
{
    TestHttpServer server;
    QVERIFY(server.isListening());
    config->setEventDataUrlTemplate("'" + server.url("/schedule/").toString() + "'yyyy-MM-dd");
    seed({{"kalendoLocationId", 7}});
    QSignalSpy located(config.get(), &Config::locationChanged);
    config->emitLocationChanged();
    QCOMPARE(located.count(), 1);
    QCOMPARE(located.first().first().value<EventLocation *>(), nullptr);
    QVERIFY(server.waitForRequests(1));
    QVERIFY(server.lastRequest().path().startsWith("/schedule/"));
    delete HVAPI::instance();
}

// A finished schedule read announces the room again, now found among the new locations.
void TestConfig::kalendoLocationFollowsNewSchedule()
{
    TestHttpServer server;
    QVERIFY(server.isListening());
    server.setResponse(
        "/schedule/2023-02-13",
        TestHttpResponse::text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedule><locations>"
                               "<location id=\"3\" displayOrder=\"1\"><shortName>A</shortName>"
                               "<name>Aula</name></location>"
                               "<location id=\"7\" displayOrder=\"2\"><shortName>H7</shortName>"
                               "<name>Hörsaal 7</name></location>"
                               "</locations></schedule>"));
    config->setEventDataUrlTemplate("'" + server.url("/schedule/").toString() + "'yyyy-MM-dd");
    config->setOverrideDate(true);
    config->setOverrideDateDate(QDate(2023, 2, 13));
    seed({{"kalendoLocationId", 7}});
    Config *shared = Config::instance();
    QSignalSpy located(shared, &Config::locationChanged);
    HVAPI::instance()->eventData();
    QVERIFY(located.wait());
    auto *location = located.first().first().value<EventLocation *>();
    QVERIFY(location);
    QCOMPARE(location->id(), 7);
    QCOMPARE(location->name(), QString("Hörsaal 7"));
    QCOMPARE(config->kalendoLocation(), location);
    delete HVAPI::instance();
}

void TestConfig::settersStoreOnlyChanges_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("other");

    QTest::newRow("hideMouseCursor") << "hideMouseCursor" << QVariant(true) << QVariant(false);
    QTest::newRow("refreshInterval") << "refreshInterval" << QVariant(300) << QVariant(600);
    QTest::newRow("inactivityTimeout") << "inactivityTimeout" << QVariant(60) << QVariant(120);
    QTest::newRow("defaultView") << "defaultView" << QVariant(1) << QVariant(0);
    QTest::newRow("eventDataUrlTemplate")
        << "eventDataUrlTemplate"
        << QVariant("'http://kalendo.example.org/rs/ov/hvschedule/'yyyy-MM-dd")
        << QVariant("'http://127.0.0.1/s/'yyyyMMdd");
    QTest::newRow("overrideDate") << "overrideDate" << QVariant(false) << QVariant(true);
    QTest::newRow("locationId") << "locationId" << QVariant(0) << QVariant(12);
    QTest::newRow("fontBaseSize") << "fontBaseSize" << QVariant(12) << QVariant(14);
    QTest::newRow("attendanceEnabled") << "attendanceEnabled" << QVariant(true) << QVariant(false);
    QTest::newRow("attendanceLogUrl")
        << "attendanceLogUrl" << QVariant(QUrl("https://kalendo.example.org/rs/ov/attendancelog"))
        << QVariant(QUrl("http://127.0.0.1/log"));
    QTest::newRow("adsumMode") << "adsumMode" << QVariant(2) << QVariant(0);
    QTest::newRow("adsumLogUrl") << "adsumLogUrl"
                                 << QVariant(QUrl("https://adsum.example.org/rs/log/v2"))
                                 << QVariant(QUrl("http://127.0.0.1/adsum"));
    QTest::newRow("adsumGetStatusTimeout")
        << "adsumGetStatusTimeout" << QVariant(2500) << QVariant(5000);
    QTest::newRow("adsumConfirmTimeout")
        << "adsumConfirmTimeout" << QVariant(6000) << QVariant(9000);
    QTest::newRow("adsumNotificationTimeout")
        << "adsumNotificationTimeout" << QVariant(20000) << QVariant(30000);
    QTest::newRow("portixUrl") << "portixUrl" << QVariant(QUrl("https://portix.example.org"))
                               << QVariant(QUrl("http://127.0.0.1/portix"));
    QTest::newRow("tpRegModeQR") << "tpRegModeQR" << QVariant(true) << QVariant(false);
    QTest::newRow("tpRegModeVK") << "tpRegModeVK" << QVariant(true) << QVariant(false);
    QTest::newRow("preferredTpRegMode") << "preferredTpRegMode" << QVariant(1) << QVariant(0);
    QTest::newRow("userAgent") << "userAgent" << QVariant(QString()) << QVariant("Halvora/0.8");
}

// Setting the built-in default on an empty store writes nothing; another value is written and
// announced once; setting the default again removes the entry and is announced again.
void TestConfig::settersStoreOnlyChanges()
{
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, other);
    const SetterCase setter = setters().value(key);
    QVERIFY(setter.set);
    std::unique_ptr<QSignalSpy> spy;
    if (setter.signal)
        spy = std::make_unique<QSignalSpy>(config.get(), setter.signal);
    const auto announced = [&] {
        return spy ? spy->count() : -1;
    };
    const int none = spy ? 0 : -1;
    QSettings raw;

    setter.set(*config, defaultValue);
    QVERIFY(!raw.contains(key));
    QCOMPARE(announced(), none);

    setter.set(*config, other);
    QVERIFY(raw.contains(key));
    QCOMPARE(get(*config, key), other);
    QCOMPARE(announced(), spy ? 1 : -1);

    setter.set(*config, other);
    QCOMPARE(announced(), spy ? 1 : -1);

    setter.set(*config, defaultValue);
    QVERIFY(!raw.contains(key));
    QCOMPARE(get(*config, key), defaultValue);
    QCOMPARE(announced(), spy ? 2 : -1);
}

void TestConfig::fontBaseSizeRoundTrip()
{
    QSignalSpy changed(config.get(), &Config::fontBaseSizeChanged);
    QSettings raw;
    config->setFontBaseSize(12);
    QVERIFY(!raw.contains("fontBaseSize"));
    QCOMPARE(changed.count(), 0);
    config->setFontBaseSize(14);
    QCOMPARE(raw.value("fontBaseSize").toInt(), 14);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 14);
    config->setFontBaseSize(12);
    QVERIFY(!raw.contains("fontBaseSize"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toInt(), 12);
}

void TestConfig::storedTextEqualsNumber()
{
    seed({{"inactivityTimeout", "90"}});
    QSignalSpy changed(config.get(), &Config::inactivityTimeoutChanged);
    config->setInactivityTimeout(90);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(QSettings().value("inactivityTimeout"), QVariant("90"));
}

void TestConfig::locationNameAnnouncesEveryCall()
{
    QSignalSpy changed(config.get(), &Config::locationNameChanged);
    config->setLocationName("Hörsaal 3");
    config->setLocationName("Hörsaal 3");
    QCOMPARE(changed.count(), 2);
    QCOMPARE(config->locationName(), QString("Hörsaal 3"));
    config->setLocationName("Unknown location");
    QVERIFY(QSettings().contains("locationName"));
}

void TestConfig::overrideDateDateIsStoredAsText()
{
    config->setOverrideDateDate(QDate(2021, 11, 5));
    QCOMPARE(QSettings().value("overrideDateDate").toString(), QString("2021-11-05"));
    QCOMPARE(config->overrideDateDate(), QDate(2021, 11, 5));
    config->setOverrideDateDate(QDate());
    QVERIFY(!QSettings().contains("overrideDateDate"));
    QCOMPARE(config->overrideDateDate(), QDate::currentDate());
}

void TestConfig::applyConfiguration_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QVariantMap>("after"); // an invalid value: the entry must be absent

    const QVariant absent;
    QTest::newRow("new value") << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
                               << QVariantMap() << 1 << QVariantMap{{"inactivityTimeout", 120}};
    QTest::newRow("same value again")
        << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
        << QVariantMap{{"inactivityTimeout", 120}} << 0 << QVariantMap{{"inactivityTimeout", 120}};
    QTest::newRow("same value stored as text")
        << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
        << QVariantMap{{"inactivityTimeout", "120"}} << 0
        << QVariantMap{{"inactivityTimeout", "120"}};
    QTest::newRow("null removes") << QByteArray(R"({"settings": {"inactivityTimeout": null}})")
                                  << QVariantMap{{"inactivityTimeout", 120}} << 1
                                  << QVariantMap{{"inactivityTimeout", absent}};
    QTest::newRow("null without entry")
        << QByteArray(R"({"settings": {"inactivityTimeout": null}})") << QVariantMap() << 0
        << QVariantMap{{"inactivityTimeout", absent}};
    QTest::newRow("built-in default is written")
        << QByteArray(R"({"settings": {"inactivityTimeout": 60}})") << QVariantMap() << 1
        << QVariantMap{{"inactivityTimeout", 60}};
    QTest::newRow("top level members")
        << QByteArray(R"({"locationId": 4, "locationName": "Hörsaal 1", "kalendoLocationId": 77})")
        << QVariantMap() << 1
        << QVariantMap{{"locationId", 4}, {"locationName", "Hörsaal 1"}, {"kalendoLocationId", 77}};
    QTest::newRow("all settings members")
        << QByteArray(R"({"settings": {"defaultView": 0, "inactivityTimeout": 30,
              "attendanceEnabled": false, "attendanceLogUrl": "http://127.0.0.1/a",
              "adsumMode": 1, "adsumLogUrl": "http://127.0.0.1/b", "adsumGetStatusTimeout": 1500,
              "adsumConfirmTimeout": 4000, "adsumNotificationTimeout": 9000,
              "tpRegModeQR": false, "tpRegModeVK": false, "preferredTpRegMode": 0}})")
        << QVariantMap() << 1
        << QVariantMap{{"defaultView", 0},
                       {"inactivityTimeout", 30},
                       {"attendanceEnabled", false},
                       {"attendanceLogUrl", "http://127.0.0.1/a"},
                       {"adsumMode", 1},
                       {"adsumLogUrl", "http://127.0.0.1/b"},
                       {"adsumGetStatusTimeout", 1500},
                       {"adsumConfirmTimeout", 4000},
                       {"adsumNotificationTimeout", 9000},
                       {"tpRegModeQR", false},
                       {"tpRegModeVK", false},
                       {"preferredTpRegMode", 0}};
    QTest::newRow("values are not checked on the way in")
        << QByteArray(R"({"settings": {"adsumMode": "five"}})") << QVariantMap() << 1
        << QVariantMap{{"adsumMode", "five"}};
    QTest::newRow("local-only keys are ignored")
        << QByteArray(R"({"portixUrl": "http://127.0.0.1/x", "hideMouseCursor": false,
              "attendanceTokenKey": "AAAA", "settings": {"portixUrl": "http://127.0.0.1/y",
              "hideMouseCursor": false, "serviceKeysEnabled": false, "refreshInterval": 30,
              "fontBaseSize": 20,
              "attendanceTokenKey": "BBBB", "Keycloak/clientSecret": "x",
              "eventDataUrlTemplate": "x", "attendanceSpoolDir": "/tmp"}})")
        << QVariantMap() << 0
        << QVariantMap{{"portixUrl", absent},
                       {"hideMouseCursor", absent},
                       {"serviceKeysEnabled", absent},
                       {"attendanceTokenKey", absent},
                       {"refreshInterval", absent},
                       {"fontBaseSize", absent},
                       {"Keycloak/clientSecret", absent},
                       {"eventDataUrlTemplate", absent},
                       {"attendanceSpoolDir", absent}};
    QTest::newRow("settings members at top level are ignored")
        << QByteArray(R"({"inactivityTimeout": 120, "locationId": 3})") << QVariantMap() << 1
        << QVariantMap{{"inactivityTimeout", absent}, {"locationId", 3}};
    QTest::newRow("top level members inside settings are ignored")
        << QByteArray(R"({"settings": {"locationId": 3}})") << QVariantMap() << 0
        << QVariantMap{{"locationId", absent}};
    QTest::newRow("document is an array")
        << QByteArray(R"([{"settings": {"inactivityTimeout": 120}}])") << QVariantMap() << 0
        << QVariantMap{{"inactivityTimeout", absent}};
    QTest::newRow("settings is no object")
        << QByteArray(R"({"locationName": "Aula", "settings": [1, 2]})") << QVariantMap() << 1
        << QVariantMap{{"locationName", "Aula"}};
    QTest::newRow("empty document")
        << QByteArray() << QVariantMap{{"locationId", 9}} << 0 << QVariantMap{{"locationId", 9}};
}

void TestConfig::applyConfiguration()
{
    QFETCH(QByteArray, document);
    QFETCH(QVariantMap, before);
    QFETCH(int, changes);
    QFETCH(QVariantMap, after);
    seed(before);
    QSignalSpy configChanged(config.get(), &Config::configChanged);
    QSignalSpy inactivityChanged(config.get(), &Config::inactivityTimeoutChanged);
    QSignalSpy locationChanged(config.get(), &Config::locationChanged);
    QSignalSpy locationNameChanged(config.get(), &Config::locationNameChanged);

    config->applyConfiguration(QJsonDocument::fromJson(document));

    QCOMPARE(configChanged.count(), changes);
    QCOMPARE(inactivityChanged.count(), 0);
    QCOMPARE(locationChanged.count(), 0);
    QCOMPARE(locationNameChanged.count(), 0);
    QSettings raw;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value().isValid())
            QCOMPARE(raw.value(it.key()), it.value());
        else
            QVERIFY2(!raw.contains(it.key()), qPrintable(it.key()));
    }
}

void TestConfig::spoolPaths_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected"); // "@" stands for the scratch directory

    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QTest::newRow("attendance default") << "attendance"
                                        << ""
                                        << "" << data + "/spool/attendance";
    QTest::newRow("attendance setting") << "attendance"
                                        << ""
                                        << "@/set/att"
                                        << "@/set/att";
    QTest::newRow("attendance environment wins") << "attendance"
                                                 << "@/env/att"
                                                 << "@/set/att"
                                                 << "@/env/att";
    QTest::newRow("adsum default") << "adsum"
                                   << ""
                                   << "" << data + "/spool/adsum";
    QTest::newRow("adsum setting") << "adsum"
                                   << ""
                                   << "@/set/ads"
                                   << "@/set/ads";
    QTest::newRow("adsum environment wins") << "adsum"
                                            << "@/env/ads"
                                            << "@/set/ads"
                                            << "@/env/ads";
    QTest::newRow("name cache default") << "nameCache"
                                        << ""
                                        << "" << cache + "/attendanceNameCache.xml";
    QTest::newRow("name cache setting") << "nameCache"
                                        << ""
                                        << "@/names-set/names.xml"
                                        << "@/names-set/names.xml";
    QTest::newRow("name cache environment wins") << "nameCache"
                                                 << "@/names-env/names.xml"
                                                 << "@/names-set/names.xml"
                                                 << "@/names-env/names.xml";
}

void TestConfig::spoolPaths()
{
    QFETCH(QString, which);
    QFETCH(QString, environment);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    const auto resolve = [this](QString s) {
        return s.replace("@", scratch.path());
    };
    const QHash<QString, QPair<const char *, QString>> names = {
        {"attendance", {"HV_ATTENDANCE_SPOOL_DIR", "attendanceSpoolDir"}},
        {"adsum", {"HV_ADSUM_SPOOL_DIR", "adsumSpoolDir"}},
        {"nameCache", {"HV_ATTENDANCE_NAME_CACHE_FILE", "attendanceNameCacheFile"}}};
    const auto name = names.value(which);
    if (!environment.isEmpty())
        qputenv(name.first, resolve(environment).toUtf8());
    if (!setting.isEmpty())
        seed({{name.second, resolve(setting)}});

    if (which == "nameCache") {
        const QFileInfo file = config->attendanceNameCacheFile();
        QCOMPARE(file.filePath(), resolve(expected));
        if (file.filePath().startsWith(scratch.path()))
            QVERIFY(!QFileInfo::exists(file.absolutePath()));
        return;
    }
    const QDir dir = which == "adsum" ? config->adsumSpoolDir() : config->attendanceSpoolDir();
    QCOMPARE(dir.path(), resolve(expected));
    QVERIFY(QFileInfo(dir.path()).isDir());
    QVERIFY(QFileInfo(dir.path()).isWritable());
}

void TestConfig::unusableSpoolDirIsNotFatal_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("kind");

    QTest::newRow("attendance below a file") << "attendance"
                                             << "HV_ATTENDANCE_SPOOL_DIR"
                                             << "below-file";
    QTest::newRow("adsum below a file") << "adsum"
                                        << "HV_ADSUM_SPOOL_DIR"
                                        << "below-file";
    QTest::newRow("attendance read-only") << "attendance"
                                          << "HV_ATTENDANCE_SPOOL_DIR"
                                          << "read-only";
}

void TestConfig::unusableSpoolDirIsNotFatal()
{
    QFETCH(QString, which);
    QFETCH(QString, variable);
    QFETCH(QString, kind);
    QString path;
    if (kind == "below-file") {
        QFile blocker(scratch.filePath("blocker-" + which));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        path = blocker.fileName() + "/spool";
    } else {
        if (::geteuid() == 0)
            QSKIP("the superuser may write into any directory");
        path = scratch.filePath("read-only");
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, path);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {FatalSpoolChildArgument, which});
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardError());
    // Logged, and the terminal goes on: its writes into the directory fail on their own.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(
        output.contains(QString("Spool directory \"%1\" could not be created or is not writable.")
                            .arg(QDir::toNativeSeparators(path))),
        qPrintable(output));
    QVERIFY(output.contains("spool directory returned"));
}

void TestConfig::eventDataUrl_data()
{
    QTest::addColumn<QString>("urlTemplate");
    QTest::addColumn<bool>("override");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected"); // "@" stands for today as yyyy-MM-dd

    QTest::newRow("default template, today")
        << QString() << false << QDate() << "http://kalendo.example.org/rs/ov/hvschedule/@";
    QTest::newRow("fixed date") << QString() << true << QDate(2023, 2, 13)
                                << "http://kalendo.example.org/rs/ov/hvschedule/2023-02-13";
    QTest::newRow("fixed date switched off") << QString() << false << QDate(2023, 2, 13)
                                             << "http://kalendo.example.org/rs/ov/hvschedule/@";
    QTest::newRow("override without date is today")
        << QString() << true << QDate() << "http://kalendo.example.org/rs/ov/hvschedule/@";
    QTest::newRow("own template") << "'http://127.0.0.1:8080/s?day='dd.MM.yyyy" << true
                                  << QDate(2020, 1, 2) << "http://127.0.0.1:8080/s?day=02.01.2020";
}

void TestConfig::eventDataUrl()
{
    QFETCH(QString, urlTemplate);
    QFETCH(bool, override);
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    if (!urlTemplate.isEmpty())
        config->setEventDataUrlTemplate(urlTemplate);
    config->setOverrideDate(override);
    config->setOverrideDateDate(date);
    expected.replace("@", QDate::currentDate().toString("yyyy-MM-dd"));
    QCOMPARE(config->eventDataUrl(), QUrl(expected));
}

void TestConfig::writesLeaveFileOwnerOnly_data()
{
    QTest::addColumn<int>("modeBefore"); // 0: no file yet

    QTest::newRow("new file") << 0;
    QTest::newRow("world-readable file") << 0644;
    QTest::newRow("group-writable file") << 0660;
}

void TestConfig::writesLeaveFileOwnerOnly()
{
    QFETCH(int, modeBefore);
    const QString path = settingsPath();
    const mode_t oldMask = ::umask(022);
    QFile::remove(path);
    if (modeBefore) {
        seed({{"locationId", 1}});
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(modeBefore)) == 0);
    }

    config->setAttendanceEnabled(false);
    QCOMPARE(fileMode(path), mode_t(0600));

    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    config->setAttendanceEnabled(true);
    QCOMPARE(fileMode(path), mode_t(0600));

    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    config->applyConfiguration(QJsonDocument::fromJson(R"({"locationId": 5})"));
    QCOMPARE(fileMode(path), mode_t(0600));
    ::umask(oldMask);
}

void TestConfig::openSettingsFileIsTightened()
{
    config.reset();
    const QString path = settingsPath();
    seed({{"Keycloak/clientSecret", "s3cret-value"}, {"attendanceTokenKey", "k3y-value"}});
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);

    MessageCapture capture;
    config = std::make_unique<Config>();
    QCOMPARE(fileMode(path), mode_t(0600));
    const QStringList warnings = capture.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(path), qPrintable(warnings.first()));
    for (const QString &message : capture.all()) {
        QVERIFY(!message.contains("s3cret-value"));
        QVERIFY(!message.contains("k3y-value"));
    }

    MessageCapture quiet;
    Config again;
    QVERIFY(quiet.messages(QtWarningMsg).isEmpty());
}

// Readers in other threads run while the main thread keeps rewriting the store.
void TestConfig::gettersAreSafeFromOtherThreads()
{
    std::atomic<bool> stop{false};
    std::atomic<int> wrongReads{0};
    QList<QThread *> readers;
    for (int i = 0; i < 3; ++i) {
        readers << QThread::create([&] {
            while (!stop) {
                const int size = config->fontBaseSize();
                if (size != 12 && size != 14)
                    ++wrongReads;
                config->kcSettings();
                config->attendanceEnabled();
            }
        });
        readers.last()->start();
    }
    for (int i = 0; i < 200; ++i) {
        config->setFontBaseSize(i % 2 ? 14 : 12);
        config->applyConfiguration(
            QJsonDocument::fromJson(i % 2 ? R"({"settings": {"attendanceEnabled": false}})"
                                          : R"({"settings": {"attendanceEnabled": null}})"));
    }
    stop = true;
    for (QThread *reader : readers) {
        QVERIFY(reader->wait(10000));
        delete reader;
    }
    QCOMPARE(wrongReads.load(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], FatalSpoolChildArgument) == 0)
        return requestSpoolDir(QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && qstrcmp(argv[1], PrintSettingsChildArgument) == 0)
        return printSettings();
    TestConfig test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"
