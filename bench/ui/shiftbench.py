#!/usr/bin/env python3
"""CPU cost of the burn-in shift over an hour, against the terminal's idle figure.

Usage: shiftbench.py BUILD_DIR [--seconds S] [--shift-ms MS]
Runs the terminal idle on its clock view for S seconds, then again with the static parts moving
every MS milliseconds, and scales the difference per move to the moves of one hour (one every
three minutes, as the terminal does it). Needs an X display (./hv bench provides Xvfb).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uibench import environment, run, settings_home  # noqa: E402

SHIFTS_PER_HOUR = 20


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--shift-ms", type=int, default=1000)
    a = p.parse_args()
    terminal = [os.path.join(a.build, "bench", "ui", "bench_terminal"), "--measure", str(a.seconds)]
    env = environment(settings_home(), "auto")
    idle = run(terminal, env, a.seconds + 60)
    shifted = run(terminal + ["--shift-interval", str(a.shift_ms)], env, a.seconds + 60)
    shifts = a.seconds * 1000 // a.shift_ms
    per_shift = max(shifted["cpu_s"] - idle["cpu_s"], 0.0) / shifts
    idle_hour = idle["cpu_s"] / idle["seconds"] * 3600
    extra_hour = per_shift * SHIFTS_PER_HOUR
    print(f"burn-in shift: idle {idle['cpu_s']:.2f} s CPU over {idle['seconds']:.0f} s"
          f" ({idle['frames']:.0f} frames), with a move every {a.shift_ms} ms"
          f" {shifted['cpu_s']:.2f} s CPU ({shifted['frames']:.0f} frames);"
          f" {per_shift * 1000:.2f} ms CPU per move; over an hour {extra_hour:.3f} s on top of"
          f" {idle_hour:.1f} s idle: +{100 * extra_hour / idle_hour:.2f} % (target <= 5 %)")


if __name__ == "__main__":
    main()
