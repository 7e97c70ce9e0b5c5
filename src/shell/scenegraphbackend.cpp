/*
 * Picks Qt Quick's scene graph backend at start-up and keeps the OpenGL probe behind that choice
 * in a JSON file. apply() takes the name in QT_QUICK_BACKEND or, without one, the renderer from
 * the file; only when the file has no answer for the current platform key does it create a context
 * and store what it reports. decide() turns either input into a Choice without side effects. Later
 * confirmWith() compares the window's real context with the file and rewrites it on a difference,
 * which affects the next start, not the running one.
 */
#include "shell/scenegraphbackend.h"

#include "base/boundedfile.h"
#include "base/durablefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStringList>
#include <QtGlobal>

namespace {

const QString Software = QStringLiteral("software");
const QString OpenGl = QStringLiteral("opengl");
// The writer and the reader of the file share these names; after a renaming, files written earlier
// no longer match and the next start probes again.
const QString KeyField = QStringLiteral("key");
const QString VendorField = QStringLiteral("vendor");
const QString RendererField = QStringLiteral("renderer");
const QString VersionField = QStringLiteral("version");

// An unreadable file gives an empty string, so a card without these ids still gets its entry in
// the key. Trimming drops the newline that ends a sysfs value.
QString readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.read(256)).trimmed();
}

// The graphics cards the kernel knows, with their PCI ids and drivers: a card put in or taken
// out, or a driver bound to it, changes what OpenGL the platform offers.
QJsonArray graphicsDevices()
{
    QJsonArray devices;
    const QDir drm(QStringLiteral("/sys/class/drm"));
    // Sorted by name because JSON arrays compare in order: the same cards listed differently would
    // look like another platform.
    const QStringList cards =
        drm.entryList({QStringLiteral("card*")}, QDir::AllEntries | QDir::System, QDir::Name);
    for (const QString &card : cards) {
        if (card.contains(QLatin1Char('-'))) // a connector of a card, not a card
            continue;
        const QString device = drm.filePath(card) + QStringLiteral("/device/");
        // The driver is a symbolic link whose last path component is the driver's name, giving an
        // entry such as "card0 0x1234 0x5678 i915". With no driver bound the name is empty, which
        // changes the key too.
        const QString driver = QFileInfo(device + QStringLiteral("driver")).symLinkTarget();
        devices.append(QStringList{card, readTrimmed(device + QStringLiteral("vendor")),
                                   readTrimmed(device + QStringLiteral("device")),
                                   QFileInfo(driver).fileName()}
                           .join(QLatin1Char(' ')));
    }
    return devices;
}

// The variables with which Qt and the OpenGL drivers can be told to use another renderer.
QJsonObject glEnvironment()
{
    static const char *const names[] = {"LIBGL_ALWAYS_SOFTWARE",
                                        "LIBGL_DRIVERS_PATH",
                                        "GALLIUM_DRIVER",
                                        "MESA_LOADER_DRIVER_OVERRIDE",
                                        "__GLX_VENDOR_LIBRARY_NAME",
                                        "__EGL_VENDOR_LIBRARY_FILENAMES",
                                        "QT_XCB_GL_INTEGRATION"};
    QJsonObject environment;
    for (const char *name : names) {
        // A variable set to nothing is stored as an empty string and so differs from one that is
        // not set.
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QLatin1String(name), qEnvironmentVariable(name));
    }
    return environment;
}

// The context must be current on the calling thread. glGetString returns null on failure, which
// becomes an empty string here.
QString glString(QOpenGLContext &context, GLenum name)
{
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(name));
    return QString::fromLatin1(text ? text : "");
}

SceneGraphBackend::GlStrings currentStrings(QOpenGLContext &context)
{
    return {glString(context, GL_VENDOR), glString(context, GL_RENDERER),
            glString(context, GL_VERSION)};
}

// Also writes when nothing is stored for the key, for instance after the file was deleted. The key
// is computed afresh, so the strings are filed under the platform as it is now.
void renewIfOther(const SceneGraphBackend::GlStrings &seen)
{
    const QString path = SceneGraphBackend::cacheFile();
    const QJsonObject key = SceneGraphBackend::platformKey();
    const auto stored = SceneGraphBackend::remembered(path, key);
    if (stored && stored->renderer == seen.renderer && stored->vendor == seen.vendor &&
        stored->version == seen.version)
        return;
    QString error;
    if (SceneGraphBackend::remember(path, key, seen, &error))
        qInfo().noquote() << QStringLiteral(
                                 "Scene graph probe renewed: the OpenGL renderer is \"%1\"")
                                 .arg(seen.renderer);
    else
        qWarning().noquote() << QStringLiteral("Scene graph probe not remembered: %1").arg(error);
}

// A probe that got no context is remembered as well, as three empty strings: later starts with the
// same key then choose software without trying again.
SceneGraphBackend::Choice chooseByRenderer()
{
    const QString path = SceneGraphBackend::cacheFile();
    const QJsonObject key = SceneGraphBackend::platformKey();
    if (const auto gl = SceneGraphBackend::remembered(path, key)) {
        SceneGraphBackend::Choice choice = SceneGraphBackend::decide(QByteArray(), gl->renderer);
        choice.reason += QStringLiteral("; remembered from an earlier start");
        return choice;
    }
    const SceneGraphBackend::GlStrings gl = SceneGraphBackend::probeGl();
    QString error;
    // A failed write does not affect this start's choice; the next start merely has to probe
    // again.
    if (!SceneGraphBackend::remember(path, key, gl, &error))
        qWarning().noquote() << QStringLiteral("Scene graph probe not remembered: %1").arg(error);
    return SceneGraphBackend::decide(QByteArray(), gl.renderer);
}

} // namespace

bool SceneGraphBackend::isSoftwareRasteriser(const QString &glRenderer)
{
    static const QStringList rasterisers = {QStringLiteral("llvmpipe"), QStringLiteral("softpipe"),
                                            QStringLiteral("swrast"),
                                            QStringLiteral("software rasterizer")};
    for (const QString &name : rasterisers) {
        // Drivers add details to the name, so a part is enough: "llvmpipe (LLVM 12.0.0, 256 bits)"
        // matches "llvmpipe".
        if (glRenderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The order of the tests matters: a request wins whatever the renderer, and an empty renderer has
// to be caught before the rasteriser test, which would answer false and lead to OpenGL.
SceneGraphBackend::Choice SceneGraphBackend::decide(const QByteArray &requested,
                                                    const QString &glRenderer)
{
    if (!requested.isEmpty())
        return {QString::fromLocal8Bit(requested), QStringLiteral("as QT_QUICK_BACKEND asks"),
                true};
    if (glRenderer.isEmpty())
        return {Software, QStringLiteral("no OpenGL context could be made"), false};
    if (isSoftwareRasteriser(glRenderer))
        return {
            Software,
            QStringLiteral("the OpenGL renderer \"%1\" is a software rasteriser").arg(glRenderer),
            false};
    return {OpenGl, QStringLiteral("the OpenGL renderer is \"%1\"").arg(glRenderer), false};
}

SceneGraphBackend::GlStrings SceneGraphBackend::probeGl()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since makeCurrent() needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return {};
    const GlStrings gl = currentStrings(context);
    context.doneCurrent();
    return gl;
}

QJsonObject SceneGraphBackend::platformKey()
{
    return {{QStringLiteral("qt"), QLatin1String(qVersion())},
            {QStringLiteral("platform"), QGuiApplication::platformName()},
            {QStringLiteral("devices"), graphicsDevices()},
            {QStringLiteral("environment"), glEnvironment()}};
}

std::optional<SceneGraphBackend::GlStrings> SceneGraphBackend::remembered(const QString &path,
                                                                          const QJsonObject &key)
{
    if (path.isEmpty())
        return std::nullopt;
    const BoundedFile::Result file = BoundedFile::read(path, MaxCacheFileSize);
    if (!file.ok())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.content);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject stored = document.object();
    // The whole key has to match. A file without one yields an empty object, which never equals a
    // platform key.
    if (stored.value(KeyField).toObject() != key)
        return std::nullopt;
    // Tests presence, not content: an empty string passes, being the stored form of "no context".
    for (const QString &field : {VendorField, RendererField, VersionField}) {
        if (!stored.value(field).isString())
            return std::nullopt;
    }
    return GlStrings{stored.value(VendorField).toString(), stored.value(RendererField).toString(),
                     stored.value(VersionField).toString()};
}

bool SceneGraphBackend::remember(const QString &path, const QJsonObject &key, const GlStrings &gl,
                                 QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("there is no cache directory");
        return false;
    }
    // On a first start the cache directory may not exist yet; Qt only names it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QJsonObject stored{{KeyField, key},
                             {VendorField, gl.vendor},
                             {RendererField, gl.renderer},
                             {VersionField, gl.version}};
    return DurableFile::write(path, QJsonDocument(stored).toJson(), error);
}

QString SceneGraphBackend::cacheFile()
{
    // The path contains the organisation and application names, so these must be set before the
    // first call.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (directory.isEmpty())
        return QString();
    return directory + QStringLiteral("/scenegraph.json");
}

SceneGraphBackend::Choice SceneGraphBackend::apply()
{
    const QByteArray requested = qgetenv("QT_QUICK_BACKEND");
    // An empty variable counts as no request. With a request neither the file nor a context is
    // touched, and decide() ignores the empty renderer.
    const Choice choice = requested.isEmpty() ? chooseByRenderer() : decide(requested, QString());
    // Qt Quick's OpenGL scene graph is its default and has no name of its own: asked for by
    // name, Qt would look for a plugin, complain and fall back to it.
    if (choice.backend.compare(OpenGl, Qt::CaseInsensitive) == 0)
        qunsetenv("QT_QUICK_BACKEND");
    // A requested backend is not set here because Qt reads the variable itself. An empty name
    // selects Qt's default, the OpenGL scene graph.
    if (!choice.requested)
        QQuickWindow::setSceneGraphBackend(choice.backend == Software ? Software : QString());
    qInfo().noquote()
        << QStringLiteral("Scene graph backend: %1 (%2)").arg(choice.backend, choice.reason);
    return choice;
}

void SceneGraphBackend::confirmWith(QQuickWindow *window)
{
    // The direct connection runs the lambda in the thread that emits the signal, where the context
    // is current; queued to the main thread, it could not read the strings.
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, window,
        [window] {
            QOpenGLContext *context = window->openglContext();
            // The software scene graph has no OpenGL context, so there is nothing to compare.
            if (!context)
                return;
            const GlStrings seen = currentStrings(*context);
            // Only the copied strings travel to the main thread, not the window, which may be gone
            // by the time the call runs.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [seen] { renewIfOther(seen); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}
