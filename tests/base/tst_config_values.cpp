#include "base/config.h"
#include "base/settingstable.h"
#include "configtesting.h"
#include "messagecapture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>

using namespace ConfigTesting;

namespace {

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
        {"language",
         {[](Config &c, const QVariant &v) { c.setLanguage(v.toString()); },
          SIGNAL(languageChanged(QString))}},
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
        {"kalendoLocationId",
         {[](Config &c, const QVariant &v) { c.setKalendoLocationId(v.toInt()); },
          SIGNAL(kalendoLocationIdChanged(int))}},
        {"nightHours",
         {[](Config &c, const QVariant &v) { c.setNightHours(v.toString()); }, nullptr}},
        {"userAgent",
         {[](Config &c, const QVariant &v) { c.setUserAgent(v.toString()); },
          SIGNAL(userAgentChanged(QString))}},
    };
    return table;
}

} // namespace

// What the getters read and what the setters write.
class TestConfigValues : public QObject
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
    void numbersKeepToTheirRange_data();
    void numbersKeepToTheirRange();
    void brokenBooleansReadAsDefault_data();
    void brokenBooleansReadAsDefault();
    void kalendoLocationIdBelowOneIsReported_data();
    void kalendoLocationIdBelowOneIsReported();
    void settersStoreOnlyChanges_data();
    void settersStoreOnlyChanges();
    void fontBaseSizeRoundTrip();
    void storedTextEqualsNumber();
    void locationNameAnnouncesEveryCall();
    void overrideDateDateIsStoredAsText();
    void eventDataUrl_data();
    void eventDataUrl();
    void gettersAreSafeFromOtherThreads();

private:
    std::unique_ptr<Config> config;
};

void TestConfigValues::initTestCase()
{
    setIdentity();
    clearStore();
}

void TestConfigValues::init()
{
    clearStore();
    config = std::make_unique<Config>();
}

void TestConfigValues::cleanup()
{
    config.reset();
}

// Every setting of the table, and the view derived from one, read from an empty store.
void TestConfigValues::emptyStoreYieldsDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    for (const SettingsTable::Setting &setting : SettingsTable::all())
        QTest::newRow(qPrintable(setting.key)) << setting.key << emptyStoreValue(setting);
    QTest::newRow("initialItem") << "initialItem" << QVariant("LectureRoom.qml");
}

void TestConfigValues::emptyStoreYieldsDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    QVERIFY2(getters().contains(key), qPrintable("no getter for " + key));
    MessageCapture capture;
    QCOMPARE(get(*config, key), expected);
}

void TestConfigValues::storedValuesAreNormalised_data()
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
    QTest::newRow("language English")
        << "language" << QVariant("en") << "language" << QVariant("en");
    QTest::newRow("language in capitals")
        << "language" << QVariant(" EN ") << "language" << QVariant("en");
    QTest::newRow("language unknown")
        << "language" << QVariant("fr") << "language" << QVariant("de");
    QTest::newRow("language with region")
        << "language" << QVariant("en_GB") << "language" << QVariant("de");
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
    QTest::newRow("view 2 reads 2") << "defaultView" << QVariant(2) << "defaultView" << QVariant(2);
    QTest::newRow("view 3 reads 1") << "defaultView" << QVariant(3) << "defaultView" << QVariant(1);
    QTest::newRow("adsum 5") << "adsumMode" << QVariant(5) << "adsumMode" << QVariant(2);
    QTest::newRow("adsum 3") << "adsumMode" << QVariant(3) << "adsumMode" << QVariant(2);
    QTest::newRow("adsum -1") << "adsumMode" << QVariant(-1) << "adsumMode" << QVariant(2);
    QTest::newRow("adsum 0") << "adsumMode" << QVariant(0) << "adsumMode" << QVariant(0);
    QTest::newRow("adsum text") << "adsumMode" << QVariant("off") << "adsumMode" << QVariant(2);
    QTest::newRow("tpreg 2") << "preferredTpRegMode" << QVariant(2) << "preferredTpRegMode"
                             << QVariant(2);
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

void TestConfigValues::storedValuesAreNormalised()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, getter);
    QFETCH(QVariant, expected);
    seed({{key, stored}});
    QCOMPARE(get(*config, getter), expected);
}

// Each number of the table at and beyond the ends of its range; each enumeration at its values
// and just outside them.
void TestConfigValues::numbersKeepToTheirRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qlonglong>("stored");
    QTest::addColumn<int>("expected");

    using Type = SettingsTable::Type;
    for (const SettingsTable::Setting &s : SettingsTable::all()) {
        // Held for all the rows of the key: qPrintable's bytes would be gone after the first.
        const QByteArray keyBytes = s.key.toUtf8();
        const char *key = keyBytes.constData();
        const int fallback = s.defaultValue.toInt();
        if (s.type == Type::Int) {
            QTest::addRow("%s at %d", key, s.min) << s.key << qlonglong(s.min) << s.min;
            QTest::addRow("%s at %d", key, s.max) << s.key << qlonglong(s.max) << s.max;
            if (s.min > INT_MIN)
                QTest::addRow("%s below", key) << s.key << qlonglong(s.min) - 1 << s.min;
            if (s.max < INT_MAX)
                QTest::addRow("%s above", key) << s.key << qlonglong(s.max) + 1 << s.max;
        } else if (s.type == Type::Enum) {
            for (int v = s.min; v <= s.max; ++v)
                QTest::addRow("%s %d", key, v) << s.key << qlonglong(v) << v;
            QTest::addRow("%s below", key) << s.key << qlonglong(s.min) - 1 << fallback;
            QTest::addRow("%s above", key) << s.key << qlonglong(s.max) + 1 << fallback;
        }
    }
}

void TestConfigValues::numbersKeepToTheirRange()
{
    QFETCH(QString, key);
    QFETCH(qlonglong, stored);
    QFETCH(int, expected);
    seed({{key, stored}});
    MessageCapture capture;
    QCOMPARE(get(*config, key).toInt(), expected);
}

void TestConfigValues::brokenBooleansReadAsDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("expected");

    for (const SettingsTable::Setting &setting : SettingsTable::all()) {
        if (setting.type != SettingsTable::Type::Bool)
            continue;
        const QString &key = setting.key;
        const bool fallback = setting.defaultValue.toBool();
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

void TestConfigValues::brokenBooleansReadAsDefault()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, expected);
    seed({{key, stored}});
    QCOMPARE(get(*config, key).toBool(), expected);
}

void TestConfigValues::kalendoLocationIdBelowOneIsReported_data()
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

void TestConfigValues::kalendoLocationIdBelowOneIsReported()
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

void TestConfigValues::settersStoreOnlyChanges_data()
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
    QTest::newRow("language") << "language" << QVariant("de") << QVariant("en");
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
    QTest::newRow("kalendoLocationId") << "kalendoLocationId" << QVariant(0) << QVariant(7);
    QTest::newRow("nightHours") << "nightHours" << QVariant(QString()) << QVariant("22:00-06:30");
    QTest::newRow("userAgent") << "userAgent" << QVariant(QString()) << QVariant("Halvora/0.8");
}

// Setting the built-in default on an empty store writes nothing; another value is written and
// announced once; setting the default again removes the entry and is announced again.
void TestConfigValues::settersStoreOnlyChanges()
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

void TestConfigValues::fontBaseSizeRoundTrip()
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

void TestConfigValues::storedTextEqualsNumber()
{
    seed({{"inactivityTimeout", "90"}});
    QSignalSpy changed(config.get(), &Config::inactivityTimeoutChanged);
    config->setInactivityTimeout(90);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(QSettings().value("inactivityTimeout"), QVariant("90"));
}

void TestConfigValues::locationNameAnnouncesEveryCall()
{
    QSignalSpy changed(config.get(), &Config::locationNameChanged);
    config->setLocationName("Hörsaal 3");
    config->setLocationName("Hörsaal 3");
    QCOMPARE(changed.count(), 2);
    QCOMPARE(config->locationName(), QString("Hörsaal 3"));
    config->setLocationName("Unknown location");
    QVERIFY(QSettings().contains("locationName"));
}

void TestConfigValues::overrideDateDateIsStoredAsText()
{
    config->setOverrideDateDate(QDate(2021, 11, 5));
    QCOMPARE(QSettings().value("overrideDateDate").toString(), QString("2021-11-05"));
    QCOMPARE(config->overrideDateDate(), QDate(2021, 11, 5));
    config->setOverrideDateDate(QDate());
    QVERIFY(!QSettings().contains("overrideDateDate"));
    QCOMPARE(config->overrideDateDate(), QDate::currentDate());
}

void TestConfigValues::eventDataUrl_data()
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

void TestConfigValues::eventDataUrl()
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

// Readers in other threads run while the main thread keeps rewriting the store.
void TestConfigValues::gettersAreSafeFromOtherThreads()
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
    TestConfigValues test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config_values.moc"
