/*
 * Opens its own X connection in a single attempt and sends the DPMS requests through it. After
 * that attempt, a null _display makes setOn() do nothing.
 */
#include "window/displaypower.h"

#include <QDebug>
#include <QGuiApplication>

// Xlib's macros (None, Bool, Status, ...) clash with Qt's names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

DisplayPower::~DisplayPower()
{
    if (_display)
        XCloseDisplay(_display);
}

bool DisplayPower::isAvailable()
{
    // _opened records the attempt, not its success, so a failed open is neither retried nor logged
    // again.
    if (!_opened)
        open();
    return _display != nullptr;
}

void DisplayPower::open()
{
    _opened = true;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        qInfo() << "Display power: the platform" << QGuiApplication::platformName()
                << "offers no output switching; at night the screen is only drawn black.";
        return;
    }
    Display *display = XOpenDisplay(nullptr);
    int eventBase = 0;
    int errorBase = 0;
    if (!display || !DPMSQueryExtension(display, &eventBase, &errorBase) || !DPMSCapable(display)) {
        qInfo() << "Display power: the X server has no DPMS; at night the screen is only drawn "
                   "black.";
        if (display)
            XCloseDisplay(display);
        return;
    }
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(display, &level, &enabled);
    _wasEnabled = enabled;
    _display = display;
    qInfo() << "Display power: DPMS on X11.";
}

void DisplayPower::setOn(bool on)
{
    if (!isAvailable())
        return;
    if (on) {
        DPMSForceLevel(_display, DPMSModeOn);
        if (!_wasEnabled)
            DPMSDisable(_display);
    } else {
        // The X server refuses to force a level while DPMS is disabled, so enabling comes first.
        DPMSEnable(_display);
        DPMSForceLevel(_display, DPMSModeOff);
    }
    // Xlib buffers requests, and nothing here waits for a reply; without the flush the switch
    // could stay unsent.
    XFlush(_display);
}
