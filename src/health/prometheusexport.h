#pragma once

#include "health/healthsnapshot.h"

#include <QByteArray>
#include <QString>

// The figures in the Prometheus text exposition format, for the node exporter's textfile
// collector. Moments are Unix timestamps in seconds (alert on `time() - metric`), since the file
// is only rewritten when a figure changes; a moment that never happened has no sample at all.
class PrometheusExport
{
public:
    static constexpr const char *FileName = "halvora.prom";

    static QByteArray lines(const HealthSnapshot &s);
    // Where the metrics file goes: the configured textfile directory, otherwise the runtime
    // directory systemd made for the unit (RUNTIME_DIRECTORY), whose file the package links into
    // the node exporter's directory; empty (no metrics file) outside systemd without a setting.
    static QString directory();
};
