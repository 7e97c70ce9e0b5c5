#pragma once

struct _XDisplay;

// Switches the screen's output off and on where the platform lets a program do so: through the
// DPMS extension of the X server when Qt draws on X11 (xcb). Elsewhere, or on an X server without
// the extension (Xvfb, some remote displays), it does nothing and says so once; the views are
// then only drawn black. Uses an X connection of its own, opened at the first switch, so that
// it needs nothing of Qt's private platform interface. Main thread only.
class DisplayPower
{
public:
    DisplayPower() = default;
    ~DisplayPower();
    DisplayPower(const DisplayPower &) = delete;
    DisplayPower &operator=(const DisplayPower &) = delete;

    // Whether the output can be switched; opens the connection on first use.
    bool isAvailable();
    void setOn(bool on);

private:
    void open();

    bool _opened = false;
    _XDisplay *_display = nullptr;
    // Whether DPMS was enabled before the first switch; restored when the output comes back on.
    bool _wasEnabled = false;
};
