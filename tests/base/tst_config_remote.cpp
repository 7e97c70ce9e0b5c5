#include "base/config.h"
#include "base/settingstable.h"
#include "configtesting.h"
#include "messagecapture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTextStream>
#include <QtTest>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>

using namespace ConfigTesting;

namespace {

const char *const PrintSettingsChildArgument = "--print-settings-child";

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

// The settings whose changes are announced by a signal of their own, and that signal.
const QHash<QString, const char *> &ownSignals()
{
    static const QHash<QString, const char *> table = {
        {"inactivityTimeout", SIGNAL(inactivityTimeoutChanged(int))},
        {"locationName", SIGNAL(locationNameChanged())},
        {"kalendoLocationId", SIGNAL(kalendoLocationIdChanged(int))},
        {"language", SIGNAL(languageChanged(QString))},
        {"tpRegModeQR", SIGNAL(tpRegModeQRChanged(bool))},
        {"tpRegModeVK", SIGNAL(tpRegModeVKChanged(bool))},
        {"preferredTpRegMode", SIGNAL(preferredTpRegModeChanged(Config::TpRegMode))},
    };
    return table;
}

// Counts the emissions of every setting's own signal, by key.
class Announcements
{
public:
    explicit Announcements(Config *config)
    {
        for (auto it = ownSignals().cbegin(); it != ownSignals().cend(); ++it)
            spies.emplace(it.key(), std::make_unique<QSignalSpy>(config, it.value()));
    }

    // The keys announced, each as often as it was.
    QStringList keys() const
    {
        QStringList announced;
        for (const auto &spy : spies) {
            for (int i = 0; i < spy.second->count(); ++i)
                announced << spy.first;
        }
        announced.sort();
        return announced;
    }

private:
    std::map<QString, std::unique_ptr<QSignalSpy>> spies;
};

} // namespace

// What the portal's configuration document may change, and how its values are taken.
class TestConfigRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void remotePlacesFollowTable_data();
    void remotePlacesFollowTable();
    void applyConfiguration_data();
    void applyConfiguration();
    void remoteNumbersMeanTheSameAfterRestart_data();
    void remoteNumbersMeanTheSameAfterRestart();
    void longRemoteStringsAreRefused_data();
    void longRemoteStringsAreRefused();
    void longDocumentsAreLoggedShortened();
    void remoteEndpointsKeepSecrets_data();
    void remoteEndpointsKeepSecrets();
    void changesAreAnnouncedAsBySetters_data();
    void changesAreAnnouncedAsBySetters();
    void announcementsFollowTheWholeDocument();

private:
    std::unique_ptr<Config> config;
};

void TestConfigRemote::initTestCase()
{
    setIdentity();
    clearStore();
}

void TestConfigRemote::init()
{
    clearStore();
    config = std::make_unique<Config>();
}

void TestConfigRemote::cleanup()
{
    config.reset();
}

// Every setting sent at the top level of the document and inside "settings": taken only where
// the table places it, and then only that member.
void TestConfigRemote::remotePlacesFollowTable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("topLevel");
    QTest::addColumn<bool>("applied");

    using Remote = SettingsTable::Remote;
    for (const SettingsTable::Setting &s : SettingsTable::all()) {
        // The key's bytes are kept for both rows: qPrintable's would be gone after the first.
        const QByteArray key = s.key.toUtf8();
        QTest::addRow("%s at top level", key.constData())
            << s.key << true << (s.remote == Remote::TopLevel);
        QTest::addRow("%s in settings", key.constData())
            << s.key << false << (s.remote == Remote::InSettings);
    }
}

void TestConfigRemote::remotePlacesFollowTable()
{
    QFETCH(QString, key);
    QFETCH(bool, topLevel);
    QFETCH(bool, applied);
    const auto row = std::find_if(SettingsTable::all().cbegin(), SettingsTable::all().cend(),
                                  [&](const SettingsTable::Setting &s) { return s.key == key; });
    const QJsonValue value = otherValue(*row);
    const QJsonObject member{{key, value}};
    const QJsonObject document = topLevel ? member : QJsonObject{{"settings", member}};
    QSignalSpy configChanged(config.get(), &Config::configChanged);
    MessageCapture capture;

    config->applyConfiguration(QJsonDocument(document));

    QCOMPARE(configChanged.count(), applied ? 1 : 0);
    const QStringList stored = QSettings().allKeys();
    QCOMPARE(stored, applied ? QStringList{key} : QStringList());
    if (applied)
        QCOMPARE(QSettings().value(key).toString(), value.toVariant().toString());
}

void TestConfigRemote::applyConfiguration_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QVariantMap>("after");     // an invalid value: the entry must be absent
    QTest::addColumn<QStringList>("announced"); // the keys whose own signal came, sorted

    const QVariant absent;
    QTest::newRow("new value") << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
                               << QVariantMap() << 1 << QVariantMap{{"inactivityTimeout", 120}}
                               << QStringList{"inactivityTimeout"};
    QTest::newRow("same value again") << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
                                      << QVariantMap{{"inactivityTimeout", 120}} << 0
                                      << QVariantMap{{"inactivityTimeout", 120}} << QStringList{};
    QTest::newRow("same value stored as text")
        << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
        << QVariantMap{{"inactivityTimeout", "120"}} << 0
        << QVariantMap{{"inactivityTimeout", "120"}} << QStringList{};
    QTest::newRow("null removes") << QByteArray(R"({"settings": {"inactivityTimeout": null}})")
                                  << QVariantMap{{"inactivityTimeout", 120}} << 1
                                  << QVariantMap{{"inactivityTimeout", absent}}
                                  << QStringList{"inactivityTimeout"};
    QTest::newRow("null without entry")
        << QByteArray(R"({"settings": {"inactivityTimeout": null}})") << QVariantMap() << 0
        << QVariantMap{{"inactivityTimeout", absent}} << QStringList{};
    QTest::newRow("built-in default is written")
        << QByteArray(R"({"settings": {"inactivityTimeout": 60}})") << QVariantMap() << 1
        << QVariantMap{{"inactivityTimeout", 60}} << QStringList{"inactivityTimeout"};
    QTest::newRow("top level members")
        << QByteArray(R"({"locationId": 4, "locationName": "Hörsaal 1", "kalendoLocationId": 77})")
        << QVariantMap() << 1
        << QVariantMap{{"locationId", 4}, {"locationName", "Hörsaal 1"}, {"kalendoLocationId", 77}}
        << QStringList{"kalendoLocationId", "locationName"};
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
                       {"preferredTpRegMode", 0}}
        << QStringList{"inactivityTimeout", "preferredTpRegMode", "tpRegModeQR", "tpRegModeVK"};
    QTest::newRow("values are not checked on the way in")
        << QByteArray(R"({"settings": {"adsumMode": "five"}})") << QVariantMap() << 1
        << QVariantMap{{"adsumMode", "five"}} << QStringList{};
    QTest::newRow("local-only keys are ignored")
        << QByteArray(R"({"portixUrl": "http://127.0.0.1/x", "hideMouseCursor": false,
              "attendanceTokenKey": "AAAA", "credentialsOverPlainHttp": true,
              "settings": {"portixUrl": "http://127.0.0.1/y",
              "hideMouseCursor": false, "serviceKeysEnabled": false, "refreshInterval": 30,
              "fontBaseSize": 20, "credentialsOverPlainHttp": true,
              "attendanceTokenKey": "BBBB", "Keycloak/clientSecret": "x",
              "eventDataUrlTemplate": "x", "attendanceSpoolDir": "/tmp"}})")
        << QVariantMap() << 0
        << QVariantMap{{"portixUrl", absent},
                       {"hideMouseCursor", absent},
                       {"serviceKeysEnabled", absent},
                       {"credentialsOverPlainHttp", absent},
                       {"attendanceTokenKey", absent},
                       {"refreshInterval", absent},
                       {"fontBaseSize", absent},
                       {"Keycloak/clientSecret", absent},
                       {"eventDataUrlTemplate", absent},
                       {"attendanceSpoolDir", absent}}
        << QStringList{};
    QTest::newRow("settings members at top level are ignored")
        << QByteArray(R"({"inactivityTimeout": 120, "locationId": 3})") << QVariantMap() << 1
        << QVariantMap{{"inactivityTimeout", absent}, {"locationId", 3}} << QStringList{};
    QTest::newRow("top level members inside settings are ignored")
        << QByteArray(R"({"settings": {"locationId": 3}})") << QVariantMap() << 0
        << QVariantMap{{"locationId", absent}} << QStringList{};
    QTest::newRow("document is an array")
        << QByteArray(R"([{"settings": {"inactivityTimeout": 120}}])") << QVariantMap() << 0
        << QVariantMap{{"inactivityTimeout", absent}} << QStringList{};
    QTest::newRow("settings is no object")
        << QByteArray(R"({"locationName": "Aula", "settings": [1, 2]})") << QVariantMap() << 1
        << QVariantMap{{"locationName", "Aula"}} << QStringList{"locationName"};
    QTest::newRow("empty document") << QByteArray() << QVariantMap{{"locationId", 9}} << 0
                                    << QVariantMap{{"locationId", 9}} << QStringList{};
}

void TestConfigRemote::applyConfiguration()
{
    QFETCH(QByteArray, document);
    QFETCH(QVariantMap, before);
    QFETCH(int, changes);
    QFETCH(QVariantMap, after);
    QFETCH(QStringList, announced);
    seed(before);
    QSignalSpy configChanged(config.get(), &Config::configChanged);
    QSignalSpy inactivityChanged(config.get(), &Config::inactivityTimeoutChanged);
    QSignalSpy roomIdChanged(config.get(), &Config::kalendoLocationIdChanged);
    QSignalSpy locationNameChanged(config.get(), &Config::locationNameChanged);
    const Announcements announcements(config.get());

    config->applyConfiguration(QJsonDocument::fromJson(document));

    QCOMPARE(configChanged.count(), changes);
    QCOMPARE(inactivityChanged.count(), int(announced.count("inactivityTimeout")));
    QCOMPARE(roomIdChanged.count(), int(announced.count("kalendoLocationId")));
    QCOMPARE(locationNameChanged.count(), int(announced.count("locationName")));
    QCOMPARE(announcements.keys(), announced);
    QSettings raw;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value().isValid())
            QCOMPARE(raw.value(it.key()), it.value());
        else
            QVERIFY2(!raw.contains(it.key()), qPrintable(it.key()));
    }
}

void TestConfigRemote::remoteNumbersMeanTheSameAfterRestart_data()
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

void TestConfigRemote::remoteNumbersMeanTheSameAfterRestart()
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

void TestConfigRemote::longRemoteStringsAreRefused_data()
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

void TestConfigRemote::longRemoteStringsAreRefused()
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

void TestConfigRemote::longDocumentsAreLoggedShortened()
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
    // Not a raw string: moc reads the text after one that ends in "xxx)" as a string.
    QVERIFY(lines.first().startsWith("Applying configuration {\"locationName\":\"xxx"));
    QVERIFY(lines.first().endsWith(QString("... (%1 bytes)").arg(size)));
    QCOMPARE(config->defaultView(), Config::DefaultView);

    capture.clear();
    config->applyConfiguration(QJsonDocument::fromJson(R"({"settings": {"defaultView": 1}})"));
    QCOMPARE(capture.messages(QtDebugMsg),
             QStringList(R"(Applying configuration {"settings":{"defaultView":1}})"));
}

void TestConfigRemote::remoteEndpointsKeepSecrets_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("url");
    QTest::addColumn<bool>("closedNetwork"); // credentialsOverPlainHttp
    QTest::addColumn<bool>("applied");

    QTest::newRow("https") << "attendanceLogUrl"
                           << QJsonValue("https://kalendo.example.org/rs/ov/attendancelog") << false
                           << true;
    QTest::newRow("http to 127.0.0.1")
        << "attendanceLogUrl" << QJsonValue("http://127.0.0.1:8080/a") << false << true;
    QTest::newRow("http to 127.1.2.3")
        << "adsumLogUrl" << QJsonValue("http://127.1.2.3/rs/log/v2") << false << true;
    QTest::newRow("http to localhost")
        << "adsumLogUrl" << QJsonValue("http://localhost:81/rs/log/v2") << false << true;
    QTest::newRow("http to ::1") << "attendanceLogUrl" << QJsonValue("http://[::1]:8080/a") << false
                                 << true;
    QTest::newRow("http elsewhere")
        << "attendanceLogUrl" << QJsonValue("http://kalendo.example.org/a") << false << false;
    QTest::newRow("presence over http elsewhere")
        << "adsumLogUrl" << QJsonValue("http://10.0.0.7/rs/log/v2") << false << false;
    QTest::newRow("http with user information")
        << "adsumLogUrl" << QJsonValue("http://user:secret@adsum.example.org/") << false << false;
    QTest::newRow("other scheme") << "attendanceLogUrl" << QJsonValue("ftp://127.0.0.1/a") << false
                                  << false;
    QTest::newRow("no URL") << "attendanceLogUrl" << QJsonValue("kalendo") << false << false;
    QTest::newRow("presence URL as a number") << "adsumLogUrl" << QJsonValue(1) << false << false;
    QTest::newRow("attendance URL as a number")
        << "attendanceLogUrl" << QJsonValue(12345) << false << false;
    QTest::newRow("URL as a boolean") << "adsumLogUrl" << QJsonValue(true) << false << false;
    QTest::newRow("URL as an object")
        << "attendanceLogUrl" << QJsonValue(QJsonObject{{"url", "https://kalendo.example.org/"}})
        << false << false;
    QTest::newRow("URL as an array")
        << "adsumLogUrl" << QJsonValue(QJsonArray{"https://adsum.example.org/"}) << false << false;
    QTest::newRow("http elsewhere, closed network")
        << "adsumLogUrl" << QJsonValue("http://adsum.lab.example.org/rs/log/v2") << true << true;
    QTest::newRow("other scheme, closed network")
        << "attendanceLogUrl" << QJsonValue("ftp://kalendo.lab.example.org/a") << true << false;
    QTest::newRow("number, closed network")
        << "attendanceLogUrl" << QJsonValue(12345) << true << false;
}

void TestConfigRemote::remoteEndpointsKeepSecrets()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, url);
    QFETCH(bool, closedNetwork);
    QFETCH(bool, applied);
    const QString before = QStringLiteral("https://before.example.org/x");
    seed({{key, before}});
    if (closedNetwork)
        seed({{"credentialsOverPlainHttp", true}});
    QSignalSpy configChanged(config.get(), &Config::configChanged);
    MessageCapture capture;

    config->applyConfiguration(QJsonDocument(QJsonObject{{"settings", QJsonObject{{key, url}}}}));

    QCOMPARE(QSettings().value(key).toString(), applied ? url.toString() : before);
    QCOMPARE(get(*config, key).toUrl(), QUrl(applied ? url.toString() : before));
    QCOMPARE(configChanged.count(), applied ? 1 : 0);
    const QStringList warnings = capture.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), applied ? 0 : 1);
    if (!applied) {
        QVERIFY2(warnings.first().startsWith(QString("Remote setting \"%1\" refused: ").arg(key)),
                 qPrintable(warnings.first()));
        QVERIFY2(warnings.first().endsWith("\" is neither an https nor a loopback URL."),
                 qPrintable(warnings.first()));
        QVERIFY(!warnings.first().contains(QLatin1String("secret")));
        // A number from the portal is named as the number it is.
        if (url.isDouble())
            QCOMPARE(warnings.first(),
                     QString("Remote setting \"%1\" refused: \"%2\" is neither an https nor a "
                             "loopback URL.")
                         .arg(key)
                         .arg(url.toInt()));
    }
}

// A change from the portal reaches the listeners of a setting as a setter's does: by the
// setting's own signal, with the value as the getters read it, before configChanged. The
// language alone is left to configChanged, whose listeners are the language's own.
void TestConfigRemote::changesAreAnnouncedAsBySetters_data()
{
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("announcements");
    QTest::addColumn<QVariant>("argument"); // invalid: the signal carries none worth checking

    QTest::newRow("inactivity time-out")
        << QVariantMap() << QByteArray(R"({"settings": {"inactivityTimeout": 120}})")
        << "inactivityTimeout" << 1 << QVariant(120);
    QTest::newRow("inactivity time-out as a fraction")
        << QVariantMap() << QByteArray(R"({"settings": {"inactivityTimeout": 120.7}})")
        << "inactivityTimeout" << 1 << QVariant(121);
    QTest::newRow("inactivity time-out below its range")
        << QVariantMap() << QByteArray(R"({"settings": {"inactivityTimeout": 5}})")
        << "inactivityTimeout" << 1 << QVariant(10);
    QTest::newRow("inactivity time-out removed")
        << QVariantMap{{"inactivityTimeout", 120}}
        << QByteArray(R"({"settings": {"inactivityTimeout": null}})") << "inactivityTimeout" << 1
        << QVariant(60);
    QTest::newRow("room name") << QVariantMap() << QByteArray(R"({"locationName": "Aula"})")
                               << "locationName" << 1 << QVariant();
    QTest::newRow("room of the schedule")
        << QVariantMap() << QByteArray(R"({"kalendoLocationId": 77})") << "kalendoLocationId" << 1
        << QVariant();
    QTest::newRow("QR registration")
        << QVariantMap() << QByteArray(R"({"settings": {"tpRegModeQR": false}})") << "tpRegModeQR"
        << 1 << QVariant(false);
    QTest::newRow("keyboard registration")
        << QVariantMap() << QByteArray(R"({"settings": {"tpRegModeVK": false}})") << "tpRegModeVK"
        << 1 << QVariant(false);
    QTest::newRow("preferred registration")
        << QVariantMap() << QByteArray(R"({"settings": {"preferredTpRegMode": 0}})")
        << "preferredTpRegMode" << 1 << QVariant(int(Config::TpRegQR));
    QTest::newRow("preferred registration out of range")
        << QVariantMap{{"preferredTpRegMode", 0}}
        << QByteArray(R"({"settings": {"preferredTpRegMode": 7}})") << "preferredTpRegMode" << 1
        << QVariant(int(Config::TpRegVK));
    QTest::newRow("language") << QVariantMap() << QByteArray(R"({"settings": {"language": "en"}})")
                              << "language" << 0 << QVariant();
}

void TestConfigRemote::changesAreAnnouncedAsBySetters()
{
    QFETCH(QVariantMap, before);
    QFETCH(QByteArray, document);
    QFETCH(QString, key);
    QFETCH(int, announcements);
    QFETCH(QVariant, argument);
    seed(before);
    QSignalSpy announced(config.get(), ownSignals().value(key));
    QVERIFY(announced.isValid());
    QSignalSpy configChanged(config.get(), &Config::configChanged);
    int announcedBeforeConfigChanged = -1;
    connect(config.get(), &Config::configChanged, this,
            [&] { announcedBeforeConfigChanged = announced.count(); });

    config->applyConfiguration(QJsonDocument::fromJson(document));

    QCOMPARE(announced.count(), announcements);
    QCOMPARE(configChanged.count(), 1);
    QCOMPARE(announcedBeforeConfigChanged, announcements);
    if (argument.isValid())
        QCOMPARE(announced.first().first().toInt(), argument.toInt());

    config->applyConfiguration(QJsonDocument::fromJson(document));
    QCOMPARE(announced.count(), announcements);
    QCOMPARE(configChanged.count(), 1);
}

// Listeners are told once the whole document is stored: whatever they read belongs to it.
void TestConfigRemote::announcementsFollowTheWholeDocument()
{
    int timeoutSeen = 0;
    bool qrSeen = true;
    connect(config.get(), &Config::locationNameChanged, this, [&] {
        timeoutSeen = config->inactivityTimeout();
        qrSeen = config->tpRegModeQR();
    });

    config->applyConfiguration(QJsonDocument::fromJson(
        R"({"locationName": "Aula", "settings": {"inactivityTimeout": 120, "tpRegModeQR": false}})"));

    QCOMPARE(timeoutSeen, 120);
    QCOMPARE(qrSeen, false);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], PrintSettingsChildArgument) == 0)
        return printSettings();
    TestConfigRemote test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config_remote.moc"
