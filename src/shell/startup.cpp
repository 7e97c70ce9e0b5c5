#include "shell/startup.h"

#include "app/hvapi.h"
#include "base/config.h"
#include "base/journallog.h"
#include "base/watchdog.h"
#include "health/healthpublisher.h"
#include "health/healthstate.h"
#include "notifications/notification.h"
#include "notifications/notificationbutton.h"
#include "notifications/notificationsmodel.h"
#include "registration/hvportalrequest.h"
#include "registration/hvsecrets.h"
#include "schedule/event.h"
#include "schedule/eventaudience.h"
#include "schedule/eventdata.h"
#include "schedule/eventeaudience.h"
#include "schedule/eventlocation.h"
#include "shell/catalogues.h"
#include "shell/scenegraphbackend.h"
#include "shell/stopsignals.h"
#include "shell/terminal.h"
#include "window/quickwindow.h"
#include "window/savedwindowstate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaType>
#include <QPair>
#include <QQuickStyle>
#include <QSslError>
#include <QStringList>
#include <QTranslator>
#include <QtQml>

#include <malloc.h>
#include <sys/prctl.h>

namespace {

const char *const QmlUri = "Halvora";
// The parts of a schedule snapshot exist only as the reader builds them; the views use the types
// for properties alone.
const QString SnapshotOnly = QStringLiteral("Made by the schedule reader only");

// The API object lives as long as the terminal does: no engine of a window deletes it.
QObject *provideApi(QQmlEngine *, QJSEngine *)
{
    HVAPI *api = HVAPI::instance();
    QQmlEngine::setObjectOwnership(api, QQmlEngine::CppOwnership);
    return api;
}

void addFontFamily(const QString &pattern, const QStringList &faces)
{
    for (const QString &face : faces)
        QFontDatabase::addApplicationFont(pattern.arg(face));
}

} // namespace

namespace Startup {

void prepareProcess()
{
    // Before any setting is read: a core of the terminal would hold the client secret, the token
    // key and bearer headers. Undumpable, the process leaves no core, and no other process of
    // its user can attach to it or read its memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    JournalLog::install();
    qputenv("QT_IM_MODULE", QByteArrayLiteral("qtvirtualkeyboard"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
}

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvenhaus"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvenhaus.example.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora2"));
    QCoreApplication::setApplicationVersion(QLatin1String(ApplicationVersion));
}

void setDefaultLocale()
{
    if (Config::instance()->language() == QLatin1String("en"))
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    else
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

bool loadQtCatalogue(QTranslator &translator)
{
    if (!translator.load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}

bool loadCatalogue(QTranslator &translator)
{
    if (!translator.load(QLocale(), QStringLiteral("halvora"), QStringLiteral("."),
                         QStringLiteral(":/i18n"))) {
        qWarning() << "Failed to load translation";
        return false;
    }
    QCoreApplication::installTranslator(&translator);
    return true;
}

// The views ask for the family "Font Awesome"; the free faces carry the names "Font Awesome 5
// Free" and "Font Awesome 5 Brands", so the family name is mapped onto them.
void addFonts()
{
    addFontFamily(QStringLiteral(":/fonts/Font Awesome 5 %1.otf"),
                  {QStringLiteral("Brands-Regular-400"), QStringLiteral("Pro-Light-300"),
                   QStringLiteral("Pro-Regular-400"), QStringLiteral("Pro-Solid-900"),
                   QStringLiteral("Duotone-Solid-900")});
    addFontFamily(QStringLiteral(":/fonts/MavenPro-%1.ttf"),
                  {QStringLiteral("Black"), QStringLiteral("Bold"), QStringLiteral("Medium"),
                   QStringLiteral("Regular")});
    QFont::insertSubstitutions(
        QStringLiteral("Font Awesome"),
        {QStringLiteral("Font Awesome 5 Free"), QStringLiteral("Font Awesome 5 Brands")});
    // Some text styles name the text face without its space, or a face the terminal does not
    // carry; both are drawn with the text face.
    QFont::insertSubstitution(QStringLiteral("MavenPro"), QStringLiteral("Maven Pro"));
    QFont::insertSubstitution(QStringLiteral("Bandolino"), QStringLiteral("Maven Pro"));
    // Plain text items do not inherit the main page's font, so the text face is made the
    // application's default as well.
    QGuiApplication::setFont(QFont(QStringLiteral("Maven Pro")));
}

void registerTypes()
{
    qRegisterMetaType<Event *>("Event *");
    qRegisterMetaType<Notification *>("Notification *");
    qRegisterMetaType<NotificationButton *>("NotificationButton *");
    qRegisterMetaType<NotificationsModel *>("NotificationsModel *");
    // Every network access manager registers this list type, and the worker threads make theirs
    // at the same moment; Qt does not guard the first registration against that and warns
    // "Type conversion already registered". Registered here, before any worker starts, it is
    // already known to both.
    qRegisterMetaType<QList<QSslError>>();
    // The same for the header pairs of every HTTP reply, whose converter Qt registers with the
    // type.
    qRegisterMetaType<QPair<QByteArray, QByteArray>>();
    qRegisterMetaType<QList<QPair<QByteArray, QByteArray>>>();

    qmlRegisterSingletonType<HVAPI>(QmlUri, 1, 0, "HVAPI", provideApi);
    qmlRegisterType<Config>(QmlUri, 1, 0, "HVConfig");
    qmlRegisterType<EventData>(QmlUri, 1, 0, "HVEventData");
    qmlRegisterUncreatableType<Event>(QmlUri, 1, 0, "HVEvent", SnapshotOnly);
    qmlRegisterUncreatableType<EventLocation>(QmlUri, 1, 0, "HVEventLocation", SnapshotOnly);
    qmlRegisterUncreatableType<EventAudience>(QmlUri, 1, 0, "HVEventAudience", SnapshotOnly);
    qmlRegisterUncreatableType<EventEAudience>(QmlUri, 1, 0, "HVEventEAudience", SnapshotOnly);
    qmlRegisterType<Notification>(QmlUri, 1, 0, "HVNotification");
    qmlRegisterType<NotificationButton>(QmlUri, 1, 0, "HVNotificationButton");
    qmlRegisterType<NotificationsModel>(QmlUri, 1, 0, "HVNotifications");
    qmlRegisterType<HVPortalRequest>(QmlUri, 1, 0, "HVPortalRequest");
    qmlRegisterSingletonType<HVSecrets>(QmlUri, 1, 0, "HVSecrets", HVSecrets::provide);
}

int runWindowLoop()
{
    int result = 0;
    do {
        {
            QuickWindow window;
            SceneGraphBackend::confirmWith(&window);
            window.reload();
            window.showOrRestore();
            result = QGuiApplication::exec();
        }
        // A torn-down window leaves objects for later deletion and most of its engine's memory in
        // the allocator's free lists; handing it back keeps a terminal that is rebuilt now and
        // then from growing for months.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        malloc_trim(0);
    } while (!savedWindowState.isEmpty());
    return result;
}

int run()
{
    setApplicationIdentity();
    Catalogues catalogues(Config::instance());
    catalogues.apply();
    addFonts();
    registerTypes();
    SceneGraphBackend::apply();
    Terminal terminal;
    Watchdog::instance();
    StopSignals::install();
    HealthPublisher health(HealthState::instance());
    health.start();
    terminal.start();
    const int result = runWindowLoop();
    terminal.stop();
    health.publishStopped();
    return result;
}

} // namespace Startup
