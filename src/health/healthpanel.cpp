/*
 * Shows the health report in a QML panel over the view and keeps it up to date while open. The
 * panel is created at the first toggle and then reused. Each refresh takes a snapshot, has it
 * judged and hands the resulting rows to QML; open and close are QML methods called by name, and
 * whether the panel is open is read from its "opened" property.
 */
#include "health/healthpanel.h"

#include "base/config.h"
#include "health/healthpublisher.h"
#include "health/healthreport.h"
#include "health/healthstate.h"
#include "health/healthverdict.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

namespace {

const char *const PanelUrl = "qrc:/qml/components/HealthPanel.qml";

} // namespace

HealthPanel::HealthPanel(QQuickView *view) : QObject(view), _view(view)
{
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &HealthPanel::refresh);
}

bool HealthPanel::isOpen() const
{
    return _item && _item->property("opened").toBool();
}

void HealthPanel::close()
{
    if (isOpen())
        QMetaObject::invokeMethod(_item, "close");
}

void HealthPanel::toggle()
{
    if (isOpen()) {
        close();
        return;
    }
    // After a failed creation the pointer stays null, so the next toggle tries again.
    if (!_item)
        _item = create();
    if (!_item)
        return;
    refresh();
    QMetaObject::invokeMethod(_item, "open");
    _timer.start();
}

QObject *HealthPanel::create()
{
    QQuickItem *root = _view->rootObject();
    // Without a loaded root item there is nothing to attach the panel to.
    if (!root)
        return nullptr;
    QQmlComponent component(_view->engine(), QUrl(QLatin1String(PanelUrl)));
    // The font size is passed at creation, so the panel's bindings never see it unset.
    QObject *panel = component.createWithInitialProperties(
        {{QStringLiteral("fontBaseSize"), Config::instance()->fontBaseSize()}});
    if (!panel) {
        qWarning() << "Cannot show the health panel:" << component.errorString();
        return nullptr;
    }
    // There are two parents: the QObject parent deletes the panel along with the root item, while
    // the "parent" property places it in the visual scene.
    panel->setParent(root);
    panel->setProperty("parent", QVariant::fromValue(root));
    return panel;
}

// A closed panel has nothing to refresh; the timer stops until the panel is opened again.
void HealthPanel::refresh()
{
    // A stopped timer does not end the refresh here, because toggle fills in the rows before it
    // opens the panel and starts the timer.
    if (!_item || (_timer.isActive() && !isOpen())) {
        _timer.stop();
        return;
    }
    HealthPublisher *publisher = HealthPublisher::running();
    // Prefers the running publisher's snapshot and reads the shared state directly when there is
    // none.
    HealthSnapshot s = publisher ? publisher->current() : HealthState::instance()->snapshot();
    // Taken once, so that the verdict and the displayed rows refer to the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    _item->setProperty("rows", HealthReport::rowsForView(s, HealthVerdict::problems(s, now), now));
}
