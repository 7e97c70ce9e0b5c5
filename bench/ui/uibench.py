#!/usr/bin/env python3
"""Start-up, idle and countdown figures of the terminal, as ratios to a minimal Qt Quick view.

Start-up has a second floor: the same minimal view on the kiosk stack (the on-screen keyboard as
input method, Quick Controls 2 in the Material style, the Controls and virtual keyboard imports),
which every kiosk built on them loads before its first frame; the terminal's ratio against it is
what the terminal adds on top of its stack.

Usage: uibench.py BUILD_DIR [--runs N] [--idle-seconds S] [--countdown-seconds S]
Needs an X display (./hv bench provides Xvfb). Runs every figure three times: with the scene
graph the terminal picks by itself (no QT_QUICK_BACKEND), with QT_QUICK_BACKEND=opengl and with
QT_QUICK_BACKEND=software. The minimal view picks its scene graph the same way. Both remember the
OpenGL probe in the cache directory; the scene graph they pick by themselves is also timed with
nothing remembered, as on a terminal's first start.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def settings_home():
    home = tempfile.mkdtemp(prefix="hv-bench-")
    conf_dir = os.path.join(home, "config", "Orvenhaus")
    os.makedirs(conf_dir)
    with open(os.path.join(conf_dir, "Halvora2.conf"), "w") as f:
        # The clock view, with every outside service pointing at a closed local port.
        f.write("[General]\ndefaultView=0\nkalendoLocationId=1\n"
                "eventDataUrlTemplate=\"'http://127.0.0.1:9/rs/ov/hvschedule/'yyyy-MM-dd\"\n"
                "portixUrl=http://127.0.0.1:9\n"
                "[Keycloak]\nurl=http://127.0.0.1:9/token\n")
    os.chmod(os.path.join(conf_dir, "Halvora2.conf"), 0o600)
    return home


def environment(home, backend):
    env = dict(os.environ)
    env.update(XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), QT_QPA_PLATFORM="xcb")
    env.pop("QT_QUICK_BACKEND", None)
    if backend != "auto":
        env["QT_QUICK_BACKEND"] = backend
    return env


def run(cmd, env, timeout):
    start_ns = time.monotonic_ns()
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=timeout, check=False).stdout.decode()
    values = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            values[parts[0]] = float(parts[1])
    values["start_ns"] = start_ns
    return values


def forget_probes(env):
    """Removes the remembered OpenGL probes, so that the next start probes again."""
    for root, _, files in os.walk(env["XDG_CACHE_HOME"]):
        if "scenegraph.json" in files:
            os.remove(os.path.join(root, "scenegraph.json"))


def startup_ms(cmds, env, runs, forget=False):
    """Median time to the first frame of each command; the commands take turns, so that a
    change of the machine's load during the runs falls on all of them alike."""
    times = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            if forget:
                forget_probes(env)
            v = run(cmd, env, 60)
            times[i].append((v["first_frame_ns"] - v["start_ns"]) / 1e6)
    return [statistics.median(t) for t in times]


def measure(cmd, env, seconds):
    v = run(cmd + ["--measure", str(seconds)], env, seconds + 60)
    return v["cpu_s"], v["frames"] / v["seconds"]


def per_frame_ms(cmd, env, seconds):
    v = run(cmd + ["--measure", str(seconds)], env, seconds + 60)
    return 1000 * v["cpu_s"] / max(v["frames"], 1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--idle-seconds", type=int, default=60)
    p.add_argument("--countdown-seconds", type=int, default=30)
    p.add_argument("--redraw-seconds", type=int, default=10)
    p.add_argument("--display-rate", type=float, default=60.0)
    a = p.parse_args()
    minimal = [os.path.join(a.build, "bench", "ui", "bench_minimal_view")]
    stack = minimal + ["--kiosk-stack"]
    terminal = [os.path.join(a.build, "bench", "ui", "bench_terminal")]
    home = settings_home()
    for backend in ("auto", "opengl", "software"):
        env = environment(home, backend)
        base, floor, term = startup_ms([minimal, stack, terminal], env, a.runs)
        print(f"[{backend}] start-up to first frame: terminal {term:.0f} ms, minimal view {base:.0f} ms,"
              f" ratio {term / base:.2f} (target <= 2.0)")
        print(f"[{backend}] start-up to first frame on the kiosk stack: terminal {term:.0f} ms,"
              f" minimal view with Quick Controls 2 (Material) and the virtual keyboard {floor:.0f} ms,"
              f" ratio {term / floor:.2f} (target <= 1.2)")
        if backend == "auto":
            # Every start above after the first takes the remembered probe, as a terminal does.
            base, floor, term = startup_ms([minimal, stack, terminal], env, a.runs, forget=True)
            print(f"[{backend}] start-up with nothing remembered: terminal {term:.0f} ms,"
                  f" minimal view {base:.0f} ms, ratio {term / base:.2f}; on the kiosk stack"
                  f" {floor:.0f} ms, ratio {term / floor:.2f}")
        base_cpu, base_fps = measure(minimal, env, a.idle_seconds)
        idle_cpu, idle_fps = measure(terminal, env, a.idle_seconds)
        print(f"[{backend}] idle over {a.idle_seconds} s: terminal {idle_cpu:.2f} s CPU ({idle_fps:.1f} frames/s),"
              f" minimal view {base_cpu:.2f} s CPU ({base_fps:.1f} frames/s),"
              f" ratio {idle_cpu / base_cpu:.2f} (target <= 1.5)")
        cd_cpu, cd_fps = measure(terminal + ["--countdown"], env, a.countdown_seconds)
        idle_rate = idle_cpu / a.idle_seconds
        cd_rate = cd_cpu / a.countdown_seconds
        target = "target <= 10 %" if backend == "auto" else "no target of its own"
        print(f"[{backend}] one countdown over {a.countdown_seconds} s: {cd_rate * 100:.1f} % of a core"
              f" ({target}), {cd_fps:.1f} frames/s (display rate {a.display_rate:.0f}),"
              f" idle {idle_rate * 100:.1f} % of a core")
        cd_frame = 1000 * cd_cpu / max(cd_fps * a.countdown_seconds, 1)
        full = per_frame_ms(minimal + ["--redraw"], env, a.redraw_seconds)
        print(f"[{backend}] CPU per frame: countdown {cd_frame:.1f} ms, full redraw of the minimal view"
              f" {full:.1f} ms, ratio {cd_frame / full:.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
