// The baseline: a QQuickView that shows one Text (updated every 500 ms when measuring idle cost),
// on the scene graph the terminal would choose. "--redraw" changes the whole window's colour
// with every frame instead, for the cost of one full redraw. "--kiosk-stack" shows the same
// window on what every kiosk built on Qt Quick Controls 2 and the virtual keyboard loads before
// its first frame: the on-screen keyboard as input method, the Material style in its dark theme,
// the Controls and virtual keyboard imports, and a Controls Label in place of the Text.
#include "framemeter.h"

#include "shell/scenegraphbackend.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <cstring>

namespace {

bool hasArgument(int argc, char **argv, const char *argument)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0)
            return true;
    }
    return false;
}

QByteArray scene(bool kioskStack, bool redraw)
{
    const QByteArray imports = kioskStack ? "import QtQuick 2.15\n"
                                            "import QtQuick.Controls 2.15\n"
                                            "import QtQuick.Controls.Material 2.15\n"
                                            "import QtQuick.VirtualKeyboard 2.15\n"
                                          : "import QtQuick 2.15\n";
    const QByteArray theme = kioskStack ? "  Material.theme: Material.Dark\n" : "";
    const QByteArray text = kioskStack ? "Label" : "Text";
    return imports + "Rectangle { id: r; color: 'black'\n" + theme + "  " + text +
           " { id: t; anchors.centerIn: parent; color: 'white'; font.pixelSize: 200\n"
           "         text: new Date().toLocaleTimeString() }\n"
           "  Timer { interval: 500; running: true; repeat: true\n"
           "          onTriggered: t.text = new Date().toLocaleTimeString() }\n"
           "  ColorAnimation on color { running: " +
           (redraw ? "true" : "false") +
           "; from: '#000000'; to: '#202020'; duration: 1000; loops: Animation.Infinite } }";
}

} // namespace

int main(int argc, char **argv)
{
    const bool kioskStack = hasArgument(argc, argv, "--kiosk-stack");
    if (kioskStack) {
        qputenv("QT_IM_MODULE", QByteArrayLiteral("qtvirtualkeyboard"));
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    SceneGraphBackend::apply();
    FrameMeter::fromArguments(app.arguments());
    const bool redraw = app.arguments().contains(QStringLiteral("--redraw"));

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(scene(kioskStack, redraw), QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.showFullScreen();
    return app.exec();
}
