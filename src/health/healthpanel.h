#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QQuickView;

// The service panel of the window (qml/components/HealthPanel.qml): made on first use on top of
// the current main view, filled from the running health publisher and refreshed every second
// while it is open. The view closes it itself on the idle reset; a reload of the main view takes
// it away with the page it was made on. Main thread only.
class HealthPanel : public QObject
{
    Q_OBJECT

public:
    explicit HealthPanel(QQuickView *view);

    void toggle();
    // Closes the panel if it is open; the idle reset calls it.
    void close();
    bool isOpen() const;

private slots:
    void refresh();

private:
    QObject *create();

    QQuickView *_view;
    QPointer<QObject> _item;
    QTimer _timer;
};
