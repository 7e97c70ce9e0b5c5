#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class QQuickWindow;

// Chooses how Qt Quick draws the window, once, before the first window exists. On a machine
// whose OpenGL is a software rasteriser, the OpenGL scene graph redraws the whole screen for
// every frame on the processor; the software scene graph redraws only what changed. A backend
// named in QT_QUICK_BACKEND is always left to Qt. Main thread.
//
// Finding the renderer takes an OpenGL context, which on a software rasteriser costs as much as
// the rest of the start-up up to the first frame. The answer is therefore remembered in the cache
// directory together with what decides it and can be read without a context (the platform
// key): the next start with the same key takes the remembered renderer, any other key, or a
// file that cannot be read, probes again.
class SceneGraphBackend
{
public:
    // The remembered probe is a few hundred bytes: the platform key and three strings of the
    // driver. A larger file is not read.
    static constexpr qint64 MaxCacheFileSize = 64 * 1024;

    struct Choice
    {
        QString backend; // "software", "opengl" or the name the environment asked for
        QString reason;
        bool requested = false;
    };

    // What an OpenGL context of the platform says about itself; all empty when none could be
    // made.
    struct GlStrings
    {
        QString vendor;
        QString renderer;
        QString version;
    };

    // The pure decision, from the environment's request and the OpenGL renderer's name (empty
    // when no OpenGL context could be made).
    static Choice decide(const QByteArray &requested, const QString &glRenderer);
    static bool isSoftwareRasteriser(const QString &glRenderer);

    // The strings of the platform's OpenGL, from a short-lived offscreen context.
    static GlStrings probeGl();

    // What decides the probe's answer: the Qt version, the platform plugin, the graphics devices
    // of the machine and the environment variables that steer the OpenGL drivers. Needs the
    // application object.
    static QJsonObject platformKey();
    // The probe result stored in the file for this key; none when the file is missing,
    // unreadable, not a regular file, too large, broken or was written for another key.
    static std::optional<GlStrings> remembered(const QString &path, const QJsonObject &key);
    static bool remember(const QString &path, const QJsonObject &key, const GlStrings &gl,
                         QString *error = nullptr);
    // The file in the application's cache directory.
    static QString cacheFile();

    // Decides, hands the choice to Qt Quick and logs it. Needs the application object.
    static Choice apply();

    // On the OpenGL scene graph the window's own context names the renderer at no cost: when it
    // is not the remembered one (the drivers changed without changing the platform key), the
    // file is renewed, so that the next start decides on what the machine has now. Call before
    // the window is shown; main thread. The context is read in the render thread, the file is
    // written in the main thread.
    static void confirmWith(QQuickWindow *window);
};
