#!/usr/bin/env python3
"""Opening the registration page and its waiting state, against the bare page it replaced.

Usage: regbench.py BUILD_DIR [--runs N] [--opens N] [--pulse-seconds S]
Needs an X display (./hv bench provides Xvfb). Figures for the OpenGL scene graph and for
QT_QUICK_BACKEND=software; the opens are timed from the drawer button to the first frame that
shows the page.
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
from uibench import environment, settings_home  # noqa: E402


def run(cmd, env, timeout):
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=timeout, check=False).stdout.decode()
    values = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            values.setdefault(parts[0], []).append(float(parts[1]))
    return values


def variant(program, env, bare, runs, opens, pulse_seconds):
    first, warm, pulse = [], [], None
    for i in range(runs):
        cmd = [program, "--opens", str(opens), "--pulse", str(pulse_seconds if i == 0 else 0)]
        if bare:
            cmd.append("--bare")
        v = run(cmd, env, 120 + pulse_seconds)
        first += v["first_open_ms"]
        warm += v["open_ms"]
        if i == 0:
            pulse = (v["cpu_s"][0] / v["seconds"][0], v["frames"][0] / v["seconds"][0])
    return statistics.median(first), statistics.median(warm), pulse


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--opens", type=int, default=8)
    p.add_argument("--pulse-seconds", type=int, default=20)
    a = p.parse_args()
    program = os.path.join(a.build, "bench", "registration", "bench_registration")
    home = settings_home()
    for backend in ("opengl", "software"):
        env = environment(home, backend)
        bare = variant(program, env, True, a.runs, a.opens, a.pulse_seconds)
        page = variant(program, env, False, a.runs, a.opens, a.pulse_seconds)
        print(f"[{backend}] registration page open (drawer button to first frame):"
              f" page {page[1]:.1f} ms, bare page {bare[1]:.1f} ms, ratio {page[1] / bare[1]:.2f};"
              f" first open of the process: page {page[0]:.1f} ms, bare page {bare[0]:.1f} ms,"
              f" ratio {page[0] / bare[0]:.2f} (target <= 1.5)")
        print(f"[{backend}] waiting for a transponder over {a.pulse_seconds} s:"
              f" page {page[2][0] * 100:.1f} % of a core ({page[2][1]:.1f} frames/s),"
              f" bare page {bare[2][0] * 100:.1f} % of a core ({bare[2][1]:.1f} frames/s)"
              f" (frames at most the display rate)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
