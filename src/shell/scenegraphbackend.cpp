#include "shell/scenegraphbackend.h"

#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QStringList>
#include <QtGlobal>

namespace {

const QString Software = QStringLiteral("software");
const QString OpenGl = QStringLiteral("opengl");

} // namespace

bool SceneGraphBackend::isSoftwareRasteriser(const QString &glRenderer)
{
    static const QStringList rasterisers = {QStringLiteral("llvmpipe"), QStringLiteral("softpipe"),
                                            QStringLiteral("swrast"),
                                            QStringLiteral("software rasterizer")};
    for (const QString &name : rasterisers) {
        if (glRenderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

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

QString SceneGraphBackend::probeGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return QString();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return QString();
    const auto *name =
        reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = QString::fromLatin1(name ? name : "");
    context.doneCurrent();
    return renderer;
}

SceneGraphBackend::Choice SceneGraphBackend::apply()
{
    const QByteArray requested = qgetenv("QT_QUICK_BACKEND");
    const Choice choice = decide(requested, requested.isEmpty() ? probeGlRenderer() : QString());
    // Qt Quick's OpenGL scene graph is its default and has no name of its own: asked for by
    // name, Qt would look for a plugin, complain and fall back to it.
    if (choice.backend.compare(OpenGl, Qt::CaseInsensitive) == 0)
        qunsetenv("QT_QUICK_BACKEND");
    if (!choice.requested)
        QQuickWindow::setSceneGraphBackend(choice.backend == Software ? Software : QString());
    qInfo().noquote()
        << QStringLiteral("Scene graph backend: %1 (%2)").arg(choice.backend, choice.reason);
    return choice;
}
