#pragma once

#include "health/healthsnapshot.h"
#include "health/spoolsampler.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class HealthState;

// Publishes the terminal's health: the status document under the runtime directory and the
// metrics file where PrometheusExport::directory() says. Once a second it gathers
// the reported figures, counts the spool files and judges the whole; it writes only when a figure
// or the verdict changed, or once a minute as a sign of life. Both files are replaced atomically
// and are readable by everyone: they hold no secret.
//
// Lives in the main thread and runs on its event loop, so a stalled user interface also stalls
// the document, which readers then see as "not responding".
class HealthPublisher : public QObject
{
    Q_OBJECT

public:
    static constexpr int IntervalMs = 1000;
    static constexpr qint64 HeartbeatSecs = 60;
    static constexpr const char *StatusFileName = "status.json";

    // Whether the system clock is synchronised, asked on every publication.
    using ClockProbe = std::function<bool()>;

    explicit HealthPublisher(HealthState *state, QObject *parent = nullptr);
    HealthPublisher(HealthState *state, ClockProbe clockProbe, QObject *parent = nullptr);
    ~HealthPublisher() override;

    // The publisher of the process while one exists (for the service panel); main thread only.
    static HealthPublisher *running();

    // The directory systemd made for the service (RUNTIME_DIRECTORY), otherwise "halvora" in the
    // user's runtime directory.
    static QString statusDirectory();
    static QString statusFilePath();

    void start();
    // The last document, once the terminal has stopped in order: it says so, and no timer
    // writes after it.
    void publishStopped();
    // Gathers, judges and writes if anything changed; returns whether it wrote.
    bool publish();
    // The figures of this moment with the spools counted and the verdict given.
    HealthSnapshot current();

private:
    bool write(const QString &path, const QByteArray &data);
    void warnOfFreeClock(bool synchronised);

    HealthState *_state;
    QTimer _timer;
    SpoolSampler _attendanceSpool{QStringLiteral("attendance")};
    SpoolSampler _adsumSpool{QStringLiteral("adsum")};
    HealthSnapshot _written;
    bool _hasWritten = false;
    QDateTime _stoppedAt;
    ClockProbe _clockProbe;
    bool _clockWarned = false;
    QString _lastFailure;
};
