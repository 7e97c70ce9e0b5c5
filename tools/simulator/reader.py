#!/usr/bin/env python3
"""A virtual transponder reader for the demo: a pseudo-terminal that sends scans like the real one.

Usage: reader.py --link PATH --fifo PATH

Opens a pseudo-terminal in raw mode, points the symbolic link PATH at its device (as a udev rule
would name the real reader), prints "reader on DEVICE" and sends every line written to the FIFO
as one scan: the text followed by a carriage return. Python standard library only. SIGTERM or
SIGINT removes the link and the FIFO and ends it.
"""
import argparse
import os
import signal
import sys
import tty

MAX_LINE = 1024


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def open_pty(link):
    master, slave = os.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    remove(link)
    os.symlink(device, link)
    return master, slave, device


def serve(master, fifo):
    # Opened for reading and writing, so the FIFO never reports an end when a writer leaves.
    with open(os.open(fifo, os.O_RDWR), "rb", buffering=0) as source:
        pending = b""
        while True:
            chunk = source.read(4096)
            if not chunk:
                return
            pending += chunk
            *lines, pending = pending.split(b"\n")
            pending = pending[-MAX_LINE:]
            for line in lines:
                text = line.strip()
                if text:
                    os.write(master, text + b"\r")
                    print("sent %s" % text.decode("ascii", "replace"), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--link", required=True, help="symbolic link to the device")
    parser.add_argument("--fifo", required=True, help="FIFO whose lines are sent as scans")
    args = parser.parse_args(argv)

    def stop(signum, frame):
        remove(args.link)
        remove(args.fifo)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    master, slave, device = open_pty(args.link)
    remove(args.fifo)
    os.mkfifo(args.fifo, 0o600)
    print("reader on %s" % device, flush=True)
    try:
        serve(master, args.fifo)
    finally:
        remove(args.link)
        remove(args.fifo)
        os.close(slave)
        os.close(master)


if __name__ == "__main__":
    main()
