#include "app/hvapi.h"
#include "base/config.h"
#include "fifotrap.h"
#include "hostileimages.h"
#include "messagecapture.h"
#include "registration/portalqrimageprovider.h"
#include "shell/startup.h"
#include "testhttpserver.h"
#include "window/tintedimageprovider.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQuickTest>

#include <memory>

// The portal as the page sees it: a local HTTP server whose answers the test chooses and whose
// received requests it reads back.
class PortalProbe : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE QString url() const { return server.url(QString()).toString(); }

    // delayMs < 0: the request is never answered.
    Q_INVOKABLE void answer(const QString &path, int status, const QString &body, int delayMs)
    {
        TestHttpResponse response = TestHttpResponse::json(body.toUtf8(), status);
        response.delayMs = delayMs;
        server.enqueue(path, response);
    }

    Q_INVOKABLE void servePicture(const QString &path, int side)
    {
        TestHttpResponse response;
        response.body = HostileImages::png(side, side);
        response.headers.append(TestHttpHeaders::value_type("Content-Type", "image/png"));
        server.setResponse(path, response);
    }

    // Pictures that are no PNG and name a small size: "icon", an icon of 16×16 holding a
    // 3000×3000 PNG, or "svgFifo", an SVG drawing a FIFO of this machine.
    Q_INVOKABLE void serveHostile(const QString &path, const QString &kind)
    {
        TestHttpResponse response;
        response.body = kind == QLatin1String("icon") ? HostileImages::iconHolding(3000)
                                                      : HostileImages::svgLinking(fifo.path());
        response.headers.append(TestHttpHeaders::value_type("Content-Type", "image/png"));
        server.setResponse(path, response);
    }

    Q_INVOKABLE bool fifoOpened() const { return fifo.wasOpened(); }

    Q_INVOKABLE QVariantList requests() const
    {
        QVariantList result;
        const auto received = server.requests();
        for (const TestHttpRequest &r : received) {
            QVariantMap headers;
            for (const auto &h : r.headers)
                headers.insert(QString::fromLatin1(h.first).toLower(), QString::fromUtf8(h.second));
            result.append(QVariantMap{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                                      {QStringLiteral("path"), r.path()},
                                      {QStringLiteral("headers"), headers},
                                      {QStringLiteral("body"), QString::fromUtf8(r.body)}});
        }
        return result;
    }

    Q_INVOKABLE void clear() { server.clearRequests(); }

private:
    TestHttpServer server;
    QTemporaryDir dir;
    FifoTrap fifo{dir.filePath(QStringLiteral("qr.fifo"))};
};

// What the page reads from the settings and the API object, set by the test.
class SettingsProbe : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void setModes(bool qr, bool vk, int preferred)
    {
        Config *config = Config::instance();
        config->setTpRegModeQR(qr);
        config->setTpRegModeVK(vk);
        config->setPreferredTpRegMode(preferred);
    }
    Q_INVOKABLE void setPortixUrl(const QString &url)
    {
        Config::instance()->setPortixUrl(QUrl(url));
    }
    Q_INVOKABLE void setAccessToken(const QString &token)
    {
        HVAPI::instance()->setAccessToken(token);
    }
    Q_INVOKABLE void setInactivityTimeout(int seconds)
    {
        Config::instance()->setInactivityTimeout(seconds);
    }
    // Stands in for the window's inactivity timer, which a press would restart.
    Q_INVOKABLE void startInactivityTimer(int ms)
    {
        inactivity.setSingleShot(true);
        inactivity.start(ms);
        HVAPI::instance()->setInactivityTimer(&inactivity);
    }
    Q_INVOKABLE void stopInactivityTimer() { inactivity.stop(); }

private:
    QTimer inactivity;
};

// Every message of the process, for the checks that something was logged or never was.
// The capture starts with the first clear(), once the test library has installed its own
// message handler, so that it sees the messages first and passes them on.
class LogProbe : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE QStringList all() const { return capture ? capture->all() : QStringList(); }
    Q_INVOKABLE void clear()
    {
        if (capture)
            capture->clear();
        else
            capture = std::make_unique<MessageCapture>();
    }
    Q_INVOKABLE void stop() { capture.reset(); }

private:
    std::unique_ptr<MessageCapture> capture;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        Startup::setApplicationIdentity();
        Startup::setDefaultLocale();
        Startup::addFonts();
        Startup::registerTypes();
        portal = std::make_unique<PortalProbe>();
        settings = std::make_unique<SettingsProbe>();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!log)
            log = std::make_unique<LogProbe>();
        // As the window does.
        engine->addImportPath(QStringLiteral("qrc:/qml"));
        engine->addImageProvider(QStringLiteral("tinted"), new TintedImageProvider);
        engine->addImageProvider(QStringLiteral("portalqr"), new PortalQrImageProvider);
        engine->rootContext()->setContextProperty(QStringLiteral("portal"), portal.get());
        engine->rootContext()->setContextProperty(QStringLiteral("settings"), settings.get());
        engine->rootContext()->setContextProperty(QStringLiteral("log"), log.get());
        engine->rootContext()->setContextProperty(QStringLiteral("artefacts"),
                                                  QStringLiteral(HV_ARTEFACT_DIR));
    }

private:
    std::unique_ptr<PortalProbe> portal;
    std::unique_ptr<LogProbe> log;
    std::unique_ptr<SettingsProbe> settings;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_registrationpage, Setup)
#include "tst_registrationpage.moc"
