/*
 * Each tick of the timer builds a fresh snapshot from the shared health state, the configuration,
 * the clock probe and the two spool samplers, has it judged and compares it with the last one
 * written. Only a successful write replaces that remembered snapshot, so a failed one is tried
 * again on the next tick. Other code can reach the publisher through running() and take the
 * current figures without writing anything.
 */
#include "health/healthpublisher.h"

#include "base/config.h"
#include "base/durablefile.h"
#include "base/secretspolicy.h"
#include "health/clocksync.h"
#include "health/healthstate.h"
#include "health/healthverdict.h"
#include "health/prometheusexport.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>

namespace {

const mode_t ReadableByAll = 0644;

HealthPublisher *runningPublisher = nullptr;

bool readerRequired(const Config *config)
{
    return config->attendanceEnabled() || config->adsumMode() != Config::AdsumDisabled;
}

} // namespace

HealthPublisher::HealthPublisher(HealthState *state, QObject *parent)
    : HealthPublisher(
          state, [] { return ClockSync::synchronised(); }, parent)
{}

HealthPublisher::HealthPublisher(HealthState *state, ClockProbe clockProbe, QObject *parent)
    : QObject(parent), _state(state), _clockProbe(std::move(clockProbe))
{
    _timer.setInterval(IntervalMs);
    connect(&_timer, &QTimer::timeout, this, &HealthPublisher::publish);
    runningPublisher = this;
}

HealthPublisher::~HealthPublisher()
{
    // If a second publisher has registered since, its entry stays.
    if (runningPublisher == this)
        runningPublisher = nullptr;
}

HealthPublisher *HealthPublisher::running()
{
    return runningPublisher;
}

QString HealthPublisher::statusDirectory()
{
    // The variable may list several directories separated by colons; "/run/a:/run/b" gives
    // "/run/a".
    const QString systemd =
        qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!systemd.isEmpty())
        return systemd;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/halvora");
}

QString HealthPublisher::statusFilePath()
{
    return statusDirectory() + QLatin1Char('/') + QLatin1String(StatusFileName);
}

void HealthPublisher::start()
{
    // The timer first fires after a whole interval, so the first document is written here.
    publish();
    _timer.start();
}

HealthSnapshot HealthPublisher::current()
{
    const Config *config = Config::instance();
    HealthSnapshot s = _state->snapshot();
    s.reader.required = readerRequired(config);
    s.clockSynchronised = _clockProbe();
    s.credentialsWithheld = SecretsPolicy::withheld();
    s.spools = {_attendanceSpool.sample(config->attendanceSpoolPath()),
                _adsumSpool.sample(config->adsumSpoolPath())};
    for (HealthSnapshot::Spool &spool : s.spools) {
        spool.cap = config->spoolFileCap();
        spool.writeError = s.spoolWriteErrors.value(spool.name);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Judged after the loop above, so that the verdict sees the caps and write errors as well.
    s.problems = HealthVerdict::texts(HealthVerdict::problems(s, now));
    s.updatedAt = now;
    return s;
}

void HealthPublisher::publishStopped()
{
    _timer.stop();
    // Set before publishing: the new time differs from the written snapshot's null one, so the
    // last document goes out even if no heartbeat is due.
    _stoppedAt = QDateTime::currentDateTimeUtc();
    publish();
}

bool HealthPublisher::publish()
{
    HealthSnapshot s = current();
    s.stoppedAt = _stoppedAt;
    warnOfFreeClock(s.clockSynchronised);
    // With nothing new, a document updated at 12:00:00 is followed by one at 12:01:00.
    const bool heartbeatDue =
        !_hasWritten || _written.updatedAt.secsTo(s.updatedAt) >= HeartbeatSecs;
    if (!heartbeatDue && s.sameFigures(_written))
        return false;
    QDir().mkpath(statusDirectory());
    bool ok = write(statusFilePath(), QJsonDocument(s.toJson()).toJson());
    const QString textfileDir = PrometheusExport::directory();
    // The write stands before "&& ok", so the metrics file is written even when the status
    // document failed.
    if (!textfileDir.isEmpty())
        ok = write(textfileDir + QLatin1Char('/') + QLatin1String(PrometheusExport::FileName),
                   PrometheusExport::lines(s)) &&
             ok;
    if (ok) {
        // Cleared only when everything was written; clearing it after each good write would log a
        // lasting failure of the other file every second.
        _lastFailure.clear();
        _written = s;
        _hasWritten = true;
    }
    return ok;
}

// Once each time the clock is found running free, not every second while it does.
void HealthPublisher::warnOfFreeClock(bool synchronised)
{
    if (!synchronised && !_clockWarned)
        qWarning() << "The system clock is not synchronised; attendance times and the schedule "
                      "follow it";
    _clockWarned = !synchronised;
}

// A failure is logged when it first happens, not again every second it persists.
bool HealthPublisher::write(const QString &path, const QByteArray &data)
{
    QString error;
    if (DurableFile::write(path, data, &error, ReadableByAll))
        return true;
    if (error != _lastFailure)
        qWarning().noquote() << "Failed to write health status:" << error;
    _lastFailure = error;
    return false;
}
