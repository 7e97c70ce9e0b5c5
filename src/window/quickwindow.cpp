#include "window/quickwindow.h"

#include "app/hvapi.h"
#include "base/config.h"
#include "base/watchdog.h"
#include "health/healthpanel.h"
#include "registration/portalqrimageprovider.h"
#include "scan/scanevents.h"
#include "window/inputeventmonitor.h"
#include "window/keyboardreader.h"
#include "window/nightmode.h"
#include "window/savedwindowstate.h"
#include "window/testnotification.h"
#include "window/tintedimageprovider.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QScreen>

namespace {

const int MinimumRefreshDistance = 10000;
const int RefreshOffset = 500;
const int MaximumGridOffset = 60000;
// Short slices keep the watchdog's timer and the input flowing while a build is finished.
const int IncubationSliceMs = 20;
const Qt::KeyboardModifiers ServiceChord =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

QUrl mainViewUrl()
{
    return QUrl::fromUserInput(QStringLiteral("qrc:/qml/") + QStringLiteral("views/Main.qml"));
}

} // namespace

QuickWindow::QuickWindow(QWindow *parent)
    : QQuickView(parent)
    , refreshOffsetShare(QRandomGenerator::system()->generateDouble())
    , healthPanel(new HealthPanel(this))
    , nightMode(new NightMode(this))
{
    connect(engine(), &QQmlEngine::quit, this, &QWindow::close);
    engine()->addImportPath(QStringLiteral("qrc:/qml"));
    engine()->addImageProvider(QStringLiteral("tinted"), new TintedImageProvider);
    engine()->addImageProvider(QStringLiteral("portalqr"), new PortalQrImageProvider);
    setResizeMode(QQuickView::SizeRootObjectToView);

    auto *monitor = new InputEventMonitor(this);
    QGuiApplication::instance()->installEventFilter(monitor);

    Config *config = Config::instance();
    setHideMouseCursor(config->hideMouseCursor());
    connect(config, &Config::hideMouseCursorChanged, this, &QuickWindow::setHideMouseCursor);

    refreshTimer.setSingleShot(true);
    refreshTimer.setTimerType(Qt::PreciseTimer);
    connect(&refreshTimer, &QTimer::timeout, this, &QuickWindow::reset);

    inactivityTimer.setSingleShot(true);
    inactivityTimer.setTimerType(Qt::PreciseTimer);
    setInactivityTimeout(config->inactivityTimeout());
    connect(config, &Config::inactivityTimeoutChanged, this, &QuickWindow::setInactivityTimeout);
    connect(&inactivityTimer, &QTimer::timeout, this, &QuickWindow::reset);

    connect(monitor, &InputEventMonitor::inputEvent, &refreshTimer, &QTimer::stop);
    connect(monitor, &InputEventMonitor::inputEvent, &inactivityTimer,
            QOverload<>::of(&QTimer::start));

    connect(config, &Config::configChanged, this, &QuickWindow::applyConfigChange);
    // A language set here rather than by the portal reloads the views as the portal's would.
    connect(config, &Config::languageChanged, this, &QuickWindow::reload);

    connect(monitor, &InputEventMonitor::inputEvent, nightMode, &NightMode::wake);
    connect(HVAPI::instance(), &HVAPI::transponderRead, nightMode, &NightMode::wake);
    connect(nightMode, &NightMode::darkChanged, this, &QuickWindow::setDark);

    if (config->readerKind() == Config::ReaderKeyboard)
        connect(new KeyboardReader(this), &KeyboardReader::lineTyped, ScanEvents::instance(),
                &ScanEvents::lineTyped);

    HVAPI::instance()->setInactivityTimer(&inactivityTimer);

    // systemd hears that the terminal is up once something is on the screen. Frames are swapped
    // in the render thread, hence the queued call; only the first one matters.
    firstFrame = connect(this, &QQuickWindow::frameSwapped, this, &QuickWindow::onFirstFrameSwapped,
                         Qt::QueuedConnection);
}

// The API object outlives the window; what the views showed goes with them.
QuickWindow::~QuickWindow()
{
    HVAPI::instance()->viewsGone();
}

int QuickWindow::nextRefreshDelay(int intervalSecs, const QTime &now, int offsetMs)
{
    const int interval = intervalSecs * 1000;
    const int shift = RefreshOffset + offsetMs;
    int delay = interval - (now.msecsSinceStartOfDay() - shift) % interval;
    if (now.msecsSinceStartOfDay() < shift)
        delay = shift - now.msecsSinceStartOfDay();
    if (delay < MinimumRefreshDistance)
        delay += interval;
    return delay;
}

int QuickWindow::nextRefreshDelay() const
{
    return nextRefreshDelay(Config::instance()->refreshInterval(), QTime::currentTime(),
                            refreshOffset());
}

int QuickWindow::refreshOffset(int intervalSecs, double share)
{
    const int window = qMin(intervalSecs * 1000 / 5, MaximumGridOffset);
    return qMin(int(share * window), window);
}

int QuickWindow::refreshOffset() const
{
    return refreshOffset(Config::instance()->refreshInterval(), refreshOffsetShare);
}

void QuickWindow::reload()
{
    reloadViews(true);
}

// The configuration that the portal delivers right after start-up would otherwise end the
// start-up download for an identical one. A download still running from the same address is
// kept; any other configuration change downloads the schedule again, as every reload does.
void QuickWindow::applyConfigChange()
{
    const QUrl url = Config::instance()->eventDataUrl();
    reloadViews(!HVAPI::instance()->downloadingEventData(url));
}

void QuickWindow::reloadViews(bool refreshSchedule)
{
    refreshTimer.stop();
    inactivityTimer.stop();
    finishIncubation();
    engine()->clearComponentCache();
    if (refreshSchedule)
        HVAPI::instance()->refreshEventData();
    setSource(mainViewUrl());
    restartRefreshTimer();
    nightMode->setHours(Config::instance()->nightHours());
    if (nightMode->isDark())
        refreshTimer.stop();
}

// The on-screen keyboard is built in the background after the first frame. A view torn down
// while that is under way leaves the keyboard's half-made parts reading a style that is already
// gone, a burst of QML type errors; what is still being built is finished first.
void QuickWindow::finishIncubation()
{
    QQmlIncubationController *controller = incubationController();
    while (controller->incubatingObjectCount() > 0)
        controller->incubateFor(IncubationSliceMs);
}

void QuickWindow::reset()
{
    refreshTimer.stop();
    inactivityTimer.stop();
    engine()->clearComponentCache();
    healthPanel->close();
    HVAPI *api = HVAPI::instance();
    api->refreshEventData();
    api->emitReset();
    restartRefreshTimer();
}

// Dark, nothing may schedule a frame: the views go back to their initial page (ending every
// animation), their timers stop, and neither the refresh grid nor the idle reset runs until
// someone wakes the screen, which then counts as use.
void QuickWindow::setDark(bool dark)
{
    if (dark) {
        reset();
        refreshTimer.stop();
        inactivityTimer.stop();
        dayColor = color();
    }
    HVAPI::instance()->setNight(dark);
    setColor(dark ? QColor(Qt::black) : dayColor);
    contentItem()->setVisible(!dark);
    displayPower.setOn(!dark);
    if (!dark) {
        restartRefreshTimer();
        inactivityTimer.start();
    }
}

void QuickWindow::restartRefreshTimer()
{
    refreshTimer.start(nextRefreshDelay());
}

// The window pushes at most one override level, so that the pointer setting can be toggled
// any number of times without the cursor stack growing.
void QuickWindow::setHideMouseCursor(bool v)
{
    const bool hidden = QGuiApplication::overrideCursor() != nullptr;
    if (hidden == v)
        return;
    if (v)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

void QuickWindow::setInactivityTimeout(int secs)
{
    inactivityTimer.setInterval(secs * 1000);
    nightMode->setWakeTime(secs * 1000);
}

void QuickWindow::onFirstFrameSwapped()
{
    disconnect(firstFrame);
    Watchdog::instance()->notifyReady();
}

bool QuickWindow::event(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        engine()->retranslate();
    return QQuickView::event(e);
}

void QuickWindow::keyPressEvent(QKeyEvent *e)
{
    if (handleServiceKey(e)) {
        e->accept();
        return;
    }
    QQuickView::keyPressEvent(e);
}

// With the service keys off, a keyboard plugged into a terminal in a corridor can neither end
// nor rearrange it; the service chord stays swallowed, so the views never see it either.
bool QuickWindow::handleServiceKey(QKeyEvent *e)
{
    const Qt::KeyboardModifiers modifiers = e->modifiers();
    const int key = e->key();
    if (!Config::instance()->serviceKeysEnabled())
        return modifiers == ServiceChord;
    if (e->matches(QKeySequence::Refresh)) {
        reload();
    } else if (key == Qt::Key_F5 && modifiers == Qt::ControlModifier) {
        restartWindow();
    } else if (e->matches(QKeySequence::FullScreen)) {
        toggleFullScreen();
    } else if (key == Qt::Key_F11 && modifiers == Qt::ShiftModifier) {
        resizeCentered(1920, 1200);
    } else if (key == Qt::Key_F11 && modifiers == Qt::AltModifier) {
        moveToSecondScreen();
    } else if (key == Qt::Key_F12 && modifiers == Qt::ShiftModifier) {
        Config *config = Config::instance();
        config->setHideMouseCursor(!config->hideMouseCursor());
    } else if (e->matches(QKeySequence::Quit)) {
        close();
    } else if (modifiers == ServiceChord) {
        if (key == Qt::Key_N)
            HVAPI::instance()->addNotification(makeTestNotification());
        else if (key == Qt::Key_D)
            healthPanel->toggle();
    } else {
        return false;
    }
    return true;
}

void QuickWindow::toggleFullScreen()
{
    if (windowState() == Qt::WindowFullScreen)
        setWindowState(Qt::WindowNoState);
    else
        setWindowState(Qt::WindowFullScreen);
}

void QuickWindow::leaveFullScreen()
{
    if (windowState() == Qt::WindowFullScreen)
        toggleFullScreen();
}

void QuickWindow::restartWindow()
{
    savedWindowState.store({windowStates(), geometry()});
    close();
}

void QuickWindow::showOrRestore()
{
    if (savedWindowState.isEmpty()) {
        showFullScreen();
        return;
    }
    show();
    const std::unique_ptr<SavedWindowState> record = savedWindowState.take();
    setWindowStates(record->state);
    setGeometry(record->geometry);
}

void QuickWindow::resizeCentered(int w, int h)
{
    leaveFullScreen();
    QScreen *current = screen();
    QRect area = current->availableGeometry();
    const QList<QScreen *> siblings = current->virtualSiblings();
    for (QScreen *sibling : siblings) {
        if (sibling->geometry().intersects(geometry())) {
            area = sibling->availableGeometry();
            break;
        }
    }
    QRect target(0, 0, qMin(w, area.width()), qMin(h, area.height()));
    target.moveCenter(area.center());
    setGeometry(target);
}

void QuickWindow::moveToSecondScreen()
{
    leaveFullScreen();
    const QList<QScreen *> siblings = screen()->virtualSiblings();
    const QScreen *target = siblings.size() >= 2 ? siblings.at(1) : siblings.first();
    const QRect area = target->availableGeometry();
    setGeometry(area.left() + int(0.16 * area.width()), area.top() + int(0.16 * area.height()),
                int(0.66 * area.width()), int(0.66 * area.height()));
}
