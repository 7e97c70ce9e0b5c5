#!/usr/bin/env python3
"""Start-up, idle and countdown figures of the terminal, as ratios to a minimal Qt Quick view.

Usage: uibench.py BUILD_DIR [--runs N] [--idle-seconds S] [--countdown-seconds S]
Needs an X display (./hv bench provides Xvfb). Runs every figure twice: with the default
OpenGL scene graph and with QT_QUICK_BACKEND=software.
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
    if backend == "software":
        env["QT_QUICK_BACKEND"] = "software"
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


def startup_ms(cmd, env, runs):
    times = []
    for _ in range(runs):
        v = run(cmd, env, 60)
        times.append((v["first_frame_ns"] - v["start_ns"]) / 1e6)
    return statistics.median(times)


def measure(cmd, env, seconds):
    v = run(cmd + ["--measure", str(seconds)], env, seconds + 60)
    return v["cpu_s"], v["frames"] / v["seconds"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--idle-seconds", type=int, default=60)
    p.add_argument("--countdown-seconds", type=int, default=30)
    a = p.parse_args()
    minimal = [os.path.join(a.build, "bench", "ui", "bench_minimal_view")]
    terminal = [os.path.join(a.build, "bench", "ui", "bench_terminal")]
    home = settings_home()
    for backend in ("opengl", "software"):
        env = environment(home, backend)
        base = startup_ms(minimal, env, a.runs)
        term = startup_ms(terminal, env, a.runs)
        print(f"[{backend}] start-up to first frame: terminal {term:.0f} ms, minimal view {base:.0f} ms,"
              f" ratio {term / base:.2f} (target <= 2.0)")
        base_cpu, base_fps = measure(minimal, env, a.idle_seconds)
        idle_cpu, idle_fps = measure(terminal, env, a.idle_seconds)
        print(f"[{backend}] idle over {a.idle_seconds} s: terminal {idle_cpu:.2f} s CPU ({idle_fps:.1f} frames/s),"
              f" minimal view {base_cpu:.2f} s CPU ({base_fps:.1f} frames/s),"
              f" ratio {idle_cpu / base_cpu:.2f} (target <= 1.5)")
        cd_cpu, cd_fps = measure(terminal + ["--countdown"], env, a.countdown_seconds)
        idle_rate = idle_cpu / a.idle_seconds
        cd_rate = cd_cpu / a.countdown_seconds
        print(f"[{backend}] one countdown over {a.countdown_seconds} s: {cd_rate * 100:.1f} % of a core"
              f" ({cd_fps:.1f} frames/s), idle {idle_rate * 100:.1f} % of a core,"
              f" ratio {cd_rate / idle_rate:.2f} (target <= 2.0; frames at most the display rate)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
