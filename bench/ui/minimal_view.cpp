// The baseline: a QQuickView that shows one Text (updated every 500 ms when measuring idle cost),
// on the scene graph the terminal would choose. "--redraw" changes the whole window's colour
// with every frame instead, for the cost of one full redraw.
#include "framemeter.h"

#include "shell/scenegraphbackend.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    SceneGraphBackend::apply();
    FrameMeter::fromArguments(app.arguments());
    const bool redraw = app.arguments().contains(QStringLiteral("--redraw"));

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(
        QByteArray("import QtQuick 2.15\n"
                   "Rectangle { id: r; color: 'black'\n"
                   "  Text { id: t; anchors.centerIn: parent; color: 'white'; font.pixelSize: 200\n"
                   "         text: new Date().toLocaleTimeString() }\n"
                   "  Timer { interval: 500; running: true; repeat: true\n"
                   "          onTriggered: t.text = new Date().toLocaleTimeString() }\n"
                   "  ColorAnimation on color { running: ") +
            (redraw ? "true" : "false") +
            "; from: '#000000'; to: '#202020'; duration: 1000; loops: Animation.Infinite } }",
        QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.showFullScreen();
    return app.exec();
}
