#pragma once

#include "base/kcsettings.h"
#include "base/settingstable.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QRecursiveMutex>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QVariant>

// The one settings object of the process. It lives in the main thread, where its signals and
// applyConfiguration are delivered, but its getters are called from the main thread, the
// configuration worker thread and the attendance worker thread. Every access to the settings
// store goes through settingsLock, so a reader never meets a half-applied write; signals are
// emitted only after the lock has been released. The setters, whose signals reach the views, are
// for the main thread only.
class Config : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int inactivityTimeout READ inactivityTimeout CONSTANT)
    Q_PROPERTY(QString initialItem READ initialItem CONSTANT)
    Q_PROPERTY(
        QString locationName READ locationName WRITE setLocationName NOTIFY locationNameChanged)
    Q_PROPERTY(int fontBaseSize READ fontBaseSize NOTIFY fontBaseSizeChanged)
    Q_PROPERTY(QUrl portixUrl READ portixUrl CONSTANT)
    Q_PROPERTY(bool tpRegModeQR READ tpRegModeQR NOTIFY tpRegModeQRChanged)
    Q_PROPERTY(bool tpRegModeVK READ tpRegModeVK NOTIFY tpRegModeVKChanged)
    Q_PROPERTY(
        TpRegMode preferredTpRegMode READ preferredTpRegMode NOTIFY preferredTpRegModeChanged)

public:
    enum View { DefaultView = 0, KalendoView = 1, ViewCount = 2 };
    Q_ENUM(View)
    enum AdsumMode { AdsumDisabled = 0, AdsumEnabled = 1, AdsumContinuous = 2, AdsumModeCount = 3 };
    Q_ENUM(AdsumMode)
    enum TpRegMode { TpRegQR = 0, TpRegVK = 1, TpRegModeCount = 2 };
    Q_ENUM(TpRegMode)
    // Where scans come from; Auto takes the serial reader if one is found, else PC/SC.
    enum ReaderKind { ReaderSerial, ReaderPcsc, ReaderKeyboard, ReaderAuto };

    explicit Config(QObject *parent = nullptr);

    static Config *instance();

    bool hideMouseCursor() const;
    // Whether the window answers its service keys (quit, rebuild, placement, pointer, test
    // notification, health panel). Local only: the portal can never turn them back on.
    bool serviceKeysEnabled() const;
    // Files each spool directory may hold; beyond them scans are sent live only.
    int spoolFileCap() const;
    int refreshInterval() const;
    int inactivityTimeout() const;
    View defaultView() const;
    QString eventDataUrlTemplate() const;
    bool overrideDate() const;
    QDate overrideDateDate() const;
    QString userAgent() const;
    int locationId() const;
    QString locationName() const;
    int kalendoLocationId() const;
    int fontBaseSize() const;
    // The language on screen: "de" or "en"; any other text reads as "de".
    QString language() const;
    bool attendanceEnabled() const;
    QUrl attendanceLogUrl() const;
    QString attendanceTokenKey() const;
    AdsumMode adsumMode() const;
    QUrl adsumLogUrl() const;
    int adsumGetStatusTimeout() const;
    int adsumConfirmTimeout() const;
    int adsumNotificationTimeout() const;
    QUrl portixUrl() const;
    bool tpRegModeQR() const;
    bool tpRegModeVK() const;
    TpRegMode preferredTpRegMode() const;
    QString silencedErrorHost() const;
    // Whether the terminal's credentials may go over plain http to other hosts, on a network
    // closed to strangers. Local only: the portal could otherwise ask for them in clear text.
    bool credentialsOverPlainHttp() const;
    // The reader's port name or device path, used instead of searching the serial ports.
    QString readerPort() const;
    // readerKind: "serial", "pcsc", "keyboard" or "auto"; any other text reads as serial.
    ReaderKind readerKind() const;
    static QString readerKindName(ReaderKind kind);
    // The PC/SC reader to use: a part of its name; empty takes the first one listed.
    QString pcscReader() const;
    // Whether a card's identifier bytes are taken in the reverse of the order read.
    bool pcscBytesReversed() const;
    // Where the four bytes taken from a longer identifier start; -1 refuses such identifiers.
    int pcscIdentifierOffset() const;
    // Directory of the node exporter's textfile collector; empty: no metrics file is written.
    QString prometheusTextfileDir() const;
    // The hours the room is closed ("22:00-06:30"), read by NightHours; empty: no night.
    QString nightHours() const;

    QString initialItem() const;
    QUrl eventDataUrl() const;
    // The day whose schedule eventDataUrl names.
    QDate eventDataDate() const;
    KCSettings kcSettings() const;
    // The spool directories, created if needed. One that cannot be created or written is logged
    // and returned all the same: the terminal keeps running, writes into it fail as failed writes.
    QDir attendanceSpoolDir() const;
    QDir adsumSpoolDir() const;
    QFileInfo attendanceNameCacheFile() const;
    // Where the spool directories are, without creating them (for the health figures).
    QString attendanceSpoolPath() const;
    QString adsumSpoolPath() const;
    // Creates the directory at path if needed; whether requests can be written into it.
    static bool spoolUsable(const QString &path);

    void setHideMouseCursor(bool v);
    void setRefreshInterval(int v);
    void setInactivityTimeout(int v);
    void setDefaultView(int v);
    void setEventDataUrlTemplate(const QString &v);
    void setOverrideDate(bool v);
    void setOverrideDateDate(const QDate &v);
    void setLocationId(int v);
    void setLocationName(const QString &v);
    void setKalendoLocationId(int v);
    void setFontBaseSize(int v);
    void setLanguage(const QString &v);
    void setAttendanceEnabled(bool v);
    void setAttendanceLogUrl(const QUrl &v);
    void setAdsumMode(int v);
    void setAdsumLogUrl(const QUrl &v);
    void setAdsumGetStatusTimeout(int v);
    void setAdsumConfirmTimeout(int v);
    void setAdsumNotificationTimeout(int v);
    void setPortixUrl(const QUrl &v);
    void setTpRegModeQR(bool v);
    void setTpRegModeVK(bool v);
    void setPreferredTpRegMode(int v);
    void setUserAgent(const QString &v);
    void setNightHours(const QString &v);

signals:
    void hideMouseCursorChanged(bool v);
    void inactivityTimeoutChanged(int v);
    void kalendoLocationIdChanged(int v);
    void locationNameChanged();
    void userAgentChanged(QString s);
    void fontBaseSizeChanged(int v);
    void languageChanged(const QString &language);
    void configChanged();
    void tpRegModeQRChanged(bool b);
    void tpRegModeVKChanged(bool b);
    void preferredTpRegModeChanged(Config::TpRegMode v);

public slots:
    // Each setting the document changes is announced by its own signal as its setter would
    // announce it (the language by configChanged alone), then configChanged is emitted once.
    void applyConfiguration(QJsonDocument json);

private:
    QString settingsFileName() const;
    QVariant value(const QString &key, const QVariant &defaultValue) const;
    QVariant value(SettingsTable::Key key) const;
    int intValue(SettingsTable::Key key) const;
    bool boolValue(SettingsTable::Key key) const;
    QString textValue(SettingsTable::Key key) const;
    QString overriddenText(SettingsTable::Key key) const;
    bool store(SettingsTable::Key key, const QVariant &value);
    bool store(const QString &key, const QVariant &value, const QVariant &defaultValue);
    // A setter's write: the value stored and, if the entry changed, announced. The portal's
    // document takes the same two steps, with every member stored before any is announced.
    void write(SettingsTable::Key key, const QVariant &value);
    // Emits the key's own change signal, if it has one.
    void announce(SettingsTable::Key key);
    static bool announcedFromPortal(SettingsTable::Key key);
    bool applyKey(SettingsTable::Key key, const QJsonObject &object);
    static bool acceptableEndpoint(const QString &key, const QJsonValue &value);
    bool removeIfPresent(const QString &key);
    QDir spoolDir(SettingsTable::Key key) const;
    void prepareSettingsFile();
    void syncSecurely();
    void restrictExistingSettingsFile();

    mutable QRecursiveMutex settingsLock;
    QSettings settings;
};
