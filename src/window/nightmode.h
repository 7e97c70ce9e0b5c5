#pragma once

#include "window/nighthours.h"

#include <QObject>
#include <QTimer>

// Whether the screen is dark: within the night hours it is, unless someone woke it by a touch or
// a scan, which keeps it lit for the wake time after the last of them. Outside the night hours
// it never is. The state follows the wall clock by a timer set to the next start or end of the
// night, so it costs nothing in between. Main thread only.
class NightMode : public QObject
{
    Q_OBJECT

public:
    explicit NightMode(QObject *parent = nullptr);

    // A malformed text is warned about and means no night.
    void setHours(const QString &text);
    void setWakeTime(int msecs);
    bool isDark() const { return _dark; }

public slots:
    void wake();

signals:
    void darkChanged(bool dark);

private:
    void update();
    void setDark(bool dark);

    QString _text;
    NightHours _hours;
    QTimer _boundaryTimer;
    QTimer _wakeTimer;
    bool _dark = false;
};
