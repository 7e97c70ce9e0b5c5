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


def measure(program, env, bare, opens, pulse_seconds):
    cmd = [program, "--opens", str(opens), "--pulse", str(pulse_seconds)]
    if bare:
        cmd.append("--bare")
    return run(cmd, env, 120 + pulse_seconds)


def compare(program, env, runs, opens, pulse_seconds):
    """Bare page and registration page in alternating processes, so that a change in the
    machine's load falls on both alike. Returns per variant: median first open of a process,
    median later open, (CPU share, frames/s) while the page waits."""
    figures = {True: ([], [], None), False: ([], [], None)}
    for i in range(runs):
        for bare in (True, False):
            v = measure(program, env, bare, opens, pulse_seconds if i == 0 else 0)
            first, warm, pulse = figures[bare]
            first += v["first_open_ms"]
            warm += v["open_ms"]
            if i == 0:
                pulse = (v["cpu_s"][0] / v["seconds"][0], v["frames"][0] / v["seconds"][0])
            figures[bare] = (first, warm, pulse)
    return {bare: (statistics.median(f), statistics.median(w), p)
            for bare, (f, w, p) in figures.items()}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--opens", type=int, default=6)
    p.add_argument("--pulse-seconds", type=int, default=20)
    a = p.parse_args()
    program = os.path.join(a.build, "bench", "registration", "bench_registration")
    home = settings_home()
    for backend in ("opengl", "software"):
        env = environment(home, backend)
        figures = compare(program, env, a.runs, a.opens, a.pulse_seconds)
        bare, page = figures[True], figures[False]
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
