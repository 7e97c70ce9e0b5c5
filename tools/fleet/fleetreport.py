"""The figures of one fleet run, read from nginx's access log and the run's record."""

import collections
import re

PEERS = (
    ("token endpoint", "/auth/realms/accountia/protocol/openid-connect/token"),
    ("portal", "/halvoras/api/config/"),
    ("schedule", "/rs/ov/hvschedule/"),
    ("attendance", "/rs/ov/attendancelog"),
    ("presence", "/rs/log/v2"),
)
WINDOW_S = 60


def peer_of(uri):
    for name, prefix in PEERS:
        if uri.startswith(prefix):
            return name
    return None


def read_log(path):
    """(time, peer, status, bytes sent) of each request to a peer."""
    requests = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 5:
                continue
            peer = peer_of(parts[2])
            if peer:
                requests.append((float(parts[0]), peer, int(parts[3]), int(parts[4])))
    return requests


def per_second(times, start, end):
    counts = collections.Counter(int(t - start) for t in times if start <= t < end)
    return [counts.get(s, 0) for s in range(int(end - start))]


def rates(times, start, end):
    """Mean requests per second, the peak second and the peak mean over 10 s."""
    seconds = per_second(times, start, end)
    if not seconds:
        return 0.0, 0, 0.0
    ten = max((sum(seconds[i:i + 10]) / 10 for i in range(max(1, len(seconds) - 9))),
              default=0.0)
    return sum(seconds) / len(seconds), max(seconds), ten


def steady_windows(record):
    """After the power-on minute up to the outage, and from a minute after the outage ends up
    to the end of the scans."""
    start, (out_start, out_end) = record["started"], record["outage"]
    return [(start + WINDOW_S, out_start), (out_end + WINDOW_S, record["scans_until"])]


def steady_times(times, windows):
    return [t for t in times if any(a <= t < b for a, b in windows)]


def steady_rates(times, windows):
    seconds = []
    for a, b in windows:
        if b > a:
            seconds += per_second(times, a, b)
    if not seconds:
        return 0.0, 0, 0.0
    ten = max(sum(seconds[i:i + 10]) / 10 for i in range(max(1, len(seconds) - 9)))
    return sum(seconds) / len(seconds), max(seconds), ten


def transponders(record):
    """How often each transponder was accepted by the attendance service."""
    accepted = collections.Counter()
    for request in record["attendance"]:
        if request["status"] != 200:
            continue
        match = re.search(r"<transponderId>(\d+)</transponderId>", request["body"] or "")
        if match:
            accepted[int(match.group(1))] += 1
    return accepted


def report(record, log_path, plot_path):
    requests = read_log(log_path)
    by_peer = collections.defaultdict(list)
    for t, peer, status, size in requests:
        by_peer[peer].append(t)
    start, (out_start, out_end) = record["started"], record["outage"]
    windows = steady_windows(record)
    n = record["terminals"]
    lines = ["fleet run %r: %d terminals, %.1f min of scans, outage %.0f s from minute %.1f"
             % (record["label"], n, (record["scans_until"] - start) / 60, out_end - out_start,
                (out_start - start) / 60),
             "",
             "requests per second (mean / peak second / peak over 10 s)",
             "%-16s %-22s %-22s %-22s %s" % ("peer", "steady state", "minute after power-on",
                                             "minute after outage", "targets")]
    for name, _ in PEERS:
        times = by_peer.get(name, [])
        steady = steady_rates(times, windows)
        power = rates(times, start, start + WINDOW_S)
        after = rates(times, out_end, out_end + WINDOW_S)
        verdicts = []
        if steady[0] > 0 and name not in ("attendance", "presence"):
            verdicts.append("after outage peak %.1fx mean %s" % (
                after[1] / steady[0], "ok" if after[1] <= 3 * steady[0] else "MISSED"))
            verdicts.append("steady peak %.1fx %s" % (
                steady[1] / steady[0], "ok" if steady[1] <= 3 * steady[0] else "MISSED"))
        lines.append("%-16s %-22s %-22s %-22s %s" % (
            name, "%.3f / %d / %.2f" % steady, "%.3f / %d / %.2f" % power,
            "%.3f / %d / %.2f" % after, "; ".join(verdicts)))

    # The schedule's cost: what was sent, against a full download for every request.
    steady_schedule = [r for r in requests if r[1] == "schedule"
                       and any(a <= r[0] < b for a, b in windows)]
    hours = sum(max(0.0, b - a) for a, b in windows) / 3600 * n
    sent = sum(r[3] for r in steady_schedule)
    full = len(steady_schedule) * record["schedule_bytes"]
    statuses = collections.Counter(r[2] for r in steady_schedule)
    lines += ["",
              "schedule in the steady state: %d requests (%s), full document %d bytes"
              % (len(steady_schedule), ", ".join("%d× %d" % (c, s) for s, c in
                                                 sorted(statuses.items())),
                 record["schedule_bytes"]),
              "  bytes per terminal-hour: %.0f with conditional requests, %.0f without (%.2f %%, "
              "target ≤ 2 %%: %s)" % (sent / hours if hours else 0, full / hours if hours else 0,
                                     100 * sent / full if full else 0,
                                     "ok" if full and sent <= 0.02 * full else "MISSED")]

    usage = record["usage"]
    alive = sum(1 for u in usage if u["alive"])
    rss = sorted(u["rss_kib"] for u in usage)
    pss = sorted(u.get("pss_kib", 0) for u in usage)
    cpu = [u["cpu_s"] for u in usage]
    run_s = record["end"] - start
    lines += ["",
              "terminals alive at the end: %d of %d" % (alive, n),
              "memory per terminal (RSS): median %.0f MiB, max %.0f MiB, all %.0f MiB"
              % (rss[len(rss) // 2] / 1024, rss[-1] / 1024, sum(rss) / 1024) if rss else "",
              "memory per terminal (PSS, shared pages split): median %.0f MiB, all %.0f MiB"
              % (pss[len(pss) // 2] / 1024, sum(pss) / 1024) if pss else "",
              "CPU per terminal: mean %.1f s over %.0f s (%.2f %% of one core)"
              % (sum(cpu) / len(cpu), run_s, 100 * sum(cpu) / len(cpu) / run_s) if cpu else ""]

    accepted = transponders(record)
    sent_ids = [s["transponder"] for s in record["scans"]]
    lost = sum(1 for t in sent_ids if accepted.get(t, 0) == 0)
    duplicated = sum(1 for t in sent_ids if accepted.get(t, 0) > 1)
    lines += ["scans sent %d, accepted %d, lost %d, duplicated %d"
              % (len(sent_ids), sum(1 for t in sent_ids if accepted.get(t)), lost, duplicated)]

    plot(by_peer, record, plot_path)
    lines.append("plot: %s" % plot_path)
    return "\n".join(lines) + "\n"


def plot(by_peer, record, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    start, end = record["started"], record["scans_until"]
    fig, axes = plt.subplots(len(PEERS), 1, sharex=True, figsize=(10, 8))
    for ax, (name, _) in zip(axes, PEERS):
        seconds = per_second(by_peer.get(name, []), start, end)
        ax.plot([s / 60 for s in range(len(seconds))], seconds, linewidth=0.7)
        ax.set_ylabel("%s\nreq/s" % name, fontsize=8)
        a, b = record["outage"]
        ax.axvspan((a - start) / 60, (b - start) / 60, color="red", alpha=0.1)
    axes[-1].set_xlabel("minutes since power-on (red: portal and provider down)")
    fig.suptitle("%d terminals (%s): requests per second per peer"
                 % (record["terminals"], record["label"]))
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
