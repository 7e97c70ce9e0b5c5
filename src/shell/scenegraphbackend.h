#pragma once

#include <QByteArray>
#include <QString>

// Chooses how Qt Quick draws the window, once, before the first window exists. On a machine
// whose OpenGL is a software rasteriser, the OpenGL scene graph redraws the whole screen for
// every frame on the processor; the software scene graph redraws only what changed. A backend
// named in QT_QUICK_BACKEND is always left to Qt. Main thread.
class SceneGraphBackend
{
public:
    struct Choice
    {
        QString backend; // "software", "opengl" or the name the environment asked for
        QString reason;
        bool requested = false;
    };

    // The pure decision, from the environment's request and the OpenGL renderer's name (empty
    // when no OpenGL context could be made).
    static Choice decide(const QByteArray &requested, const QString &glRenderer);
    static bool isSoftwareRasteriser(const QString &glRenderer);

    // The name of the OpenGL renderer of the platform, from a short-lived offscreen context.
    static QString probeGlRenderer();

    // Decides, hands the choice to Qt Quick and logs it. Needs the application object.
    static Choice apply();
};
