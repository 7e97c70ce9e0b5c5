// The baseline: a QQuickView that shows one Text (updated every 500 ms when measuring idle cost).
#include "framemeter.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    FrameMeter::fromArguments(app.arguments());

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(
        "import QtQuick 2.15\n"
        "Rectangle { color: 'black'\n"
        "  Text { id: t; anchors.centerIn: parent; color: 'white'; font.pixelSize: 200\n"
        "         text: new Date().toLocaleTimeString() }\n"
        "  Timer { interval: 500; running: true; repeat: true\n"
        "          onTriggered: t.text = new Date().toLocaleTimeString() } }",
        QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.showFullScreen();
    return app.exec();
}
