#!/usr/bin/env python3
"""Scan to first frame through each kind of reader, as ratios to the serial reader's figure of
the same run, and the PC/SC wait's CPU while no card is on the reader.

Usage: readerbench.py BUILD_DIR [--repeats N] [--rounds R] [--idle-seconds S]
Each round runs the three kinds one after the other, so that a busy moment of the machine falls
on all of them alike; the figures are medians of the scans of every round.
Needs an X display (./hv bench provides Xvfb) and the PC/SC test stack's packages (pcscd,
vsmartcard-vpcd, python3-virtualsmartcard).
"""
import argparse
import os
import statistics
import subprocess
import sys


def run(program, kind, repeats, idle_seconds):
    out = subprocess.run([program, kind, str(repeats), str(idle_seconds)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=600 + idle_seconds, check=True).stdout.decode()
    values = {}
    for line in out.splitlines():
        parts = line.split()
        values[parts[0]] = [float(v) for v in parts[1:]]
    if len(values.get("scan_ms", [])) < repeats:
        sys.exit(f"{kind}: only {len(values.get('scan_ms', []))} of {repeats} scans reached the"
                 " screen")
    return values


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--repeats", type=int, default=15)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--idle-seconds", type=int, default=30)
    a = p.parse_args()
    program = os.path.join(a.build, "bench", "attendance", "bench_reader_screen")
    kinds = ("serial", "pcsc", "keyboard")
    figures = {kind: {} for kind in kinds}
    for _ in range(a.rounds):
        for kind in kinds:
            for name, values in run(program, kind, a.repeats, a.idle_seconds).items():
                figures[kind].setdefault(name, []).extend(values)
    m = {kind: {name: statistics.median(v) for name, v in f.items()} for kind, f in figures.items()}
    serial, pcsc, keyboard = m["serial"]["scan_ms"], m["pcsc"], m["keyboard"]["scan_ms"]
    print(f"scan to first frame by reader (median of {a.rounds} x {a.repeats}): serial"
          f" {serial:.1f} ms, PC/SC {pcsc['scan_ms']:.1f} ms, ratio {pcsc['scan_ms'] / serial:.2f}"
          f" (target <= 1.2), keyboard {keyboard:.1f} ms, ratio {keyboard / serial:.2f}"
          f" (target <= 1.2)")
    print(f"PC/SC reading the card (connect, Get Data) {pcsc['read_ms']:.1f} ms of it; from the"
          f" card's arrival at the virtual reader, with pcscd's polls of it, {pcsc['arrival_ms']:.1f}"
          f" ms (the reader's own latency, no target)")
    idle = max(figures["pcsc"]["idle_cpu_percent"])
    print(f"PC/SC wait with no card on the reader, {a.rounds} x {a.idle_seconds} s: at most"
          f" {idle:.2f} % of a core (target <= 1 %)")


if __name__ == "__main__":
    main()
