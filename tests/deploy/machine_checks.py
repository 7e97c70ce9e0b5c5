"""The checks of the machine check, run from outside the booted guest: one PASS or FAIL line
each, screenshots kept in the output directory. See machine-check for the machine itself.

usage: machine_checks.py --out DIR --source DIR --kernel FILE --initrd FILE --disk FILE
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

from machine_qemu import GuestError, Machine, Simulator
from machine_qemu import wait_until
from machine_power import power_cuts

UNIT = "halvora.service"
ATTENDANCE_PATH = "/rs/ov/attendancelog"
# What the screen shows of the simulator's demo room: the running event.
SCHEDULE_WORD = "Programmierung"
# Words of the screens the touch goes through, as the German catalogue has them.
# The drawer's button writes its text in capitals, cut off: "TRANSPONDER REGIST…".
DRAWER_WORD = "TRANSPONDER"
REGISTRATION_TEXT = "scannen Sie Ihren Transponder"
SERIAL_ERROR_TITLE = "Serieller-Port-Fehler"
# Known transponders of the simulator: the reader's line and the holder's name on the screen.
FIRST_SCAN = ("12345678", 305419896, "Jane Doe")
SECOND_SCAN = ("DEADBEEF", 3735928559, "Max Mustermann")
# The pieces of the screen read one at a time (they overlap by half).
TILE = (640, 200)


class Report:
    def __init__(self, out):
        self.out = out
        self.started = time.monotonic()
        self.failures = 0
        self.lines = []

    def log(self, text):
        line = "== [%4ds] %s" % (time.monotonic() - self.started, text)
        print(line, file=sys.stderr, flush=True)
        self.lines.append(line)

    def check(self, ok, text):
        self.log(("PASS: " if ok else "FAIL: ") + text)
        if not ok:
            self.failures += 1
        return ok


class Screen:
    """What the guest's display shows: screendumps read back with OCR."""

    def __init__(self, machine, out):
        self.machine = machine
        self.out = out
        self.size = None

    def dump(self, name):
        path = os.path.join(self.out, name + ".png")
        self.machine.qmp.screendump(path)
        return path

    def words(self, name):
        """The words on the screen with their boxes: [(text, left, top, width, height)]."""
        return self.read(self.dump(name))

    def read(self, path):
        """The words of a screenshot, read back with OCR: tesseract misses text in a panel laid
        over another view when it reads the whole screen, so it reads overlapping tiles, each in
        grey, light on dark turned dark on light and doubled in size."""
        if self.size is None:
            self.size = png_size(path)
        width, height = self.size
        words = []
        for top in range(0, height - TILE[1] // 2, TILE[1] // 2):
            for left in range(0, width - TILE[0] // 2, TILE[0] // 2):
                words += self.read_tile(path, left, top)
        return words

    def read_tile(self, path, left, top):
        tile = path[:-4] + ".tile.png"
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (TILE + (left, top)), "+repage",
                        "-colorspace", "Gray", "-negate", "-resize", "200%", tile], check=True)
        tsv = subprocess.run(["tesseract", tile, "-", "-l", "deu", "tsv"], capture_output=True,
                             text=True, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
        os.unlink(tile)
        rows = [line.split("\t") for line in tsv.splitlines()[1:]]
        return [(r[11], left + int(r[6]) // 2, top + int(r[7]) // 2, int(r[8]) // 2,
                 int(r[9]) // 2) for r in rows if len(r) == 12 and r[11].strip()]

    def read_text(self, path):
        return " ".join(word[0] for word in self.read(path))

    def text(self, name):
        return " ".join(word[0] for word in self.words(name))

    def wait_for(self, name, what, limit, present=True):
        """Polls the screen until what is on it (or gone from it); the last dump stays as name.
        Returns the words of that dump."""
        def probe():
            words = self.words(name)
            text = " ".join(word[0] for word in words)
            return ((what.lower() in text.lower()) == present) and (words,)
        return wait_until("%r %s the screen" % (what, "on" if present else "off"), limit, probe,
                          1)[0]

    def catch(self, name, what, limit):
        """For what shows only for seconds: frames every half second for limit s, read back
        afterwards; the first that shows what is kept as name."""
        frames = []
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            frames.append(self.dump("%s-frame%d" % (name, len(frames))))
            time.sleep(0.5)
        found = None
        for frame in frames:
            if found is None and what.lower() in self.read_text(frame).lower():
                found = os.path.join(self.out, name + ".png")
                os.replace(frame, found)
            elif os.path.exists(frame):
                os.unlink(frame)
        return found

    def tap(self, x, y):
        self.machine.qmp.tap(x, y, *self.size)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


class Terminal:
    """The unit and the terminal in the guest, as systemctl, the journal and --status see them."""

    def __init__(self, machine):
        self.machine = machine

    def run(self, script, limit=60):
        return self.machine.guest.output(script, limit)

    def prop(self, name):
        return self.run("systemctl show -P %s %s" % (name, UNIT)).strip()

    def active(self):
        return self.prop("ActiveState") == "active"

    def status(self):
        return json.loads(self.run("cat /run/halvora/status.json"))

    def reader_connected(self):
        return self.status()["reader"]["connected"]

    def journal(self, options):
        return self.run("journalctl -q -b --no-pager -o short-monotonic %s" % options)

    def monotonic(self):
        return float(self.run("cut -d' ' -f1 /proc/uptime"))


def wait_ready(report, machine, terminal, limit):
    wait_until("unit active", limit, terminal.active, 1)
    ready = int(terminal.prop("ActiveEnterTimestampMonotonic")) / 1e6
    report.log("unit active, ready %.1f s after the kernel started" % ready)
    wait_until("reader open", 60, terminal.reader_connected, 0.5)
    return ready


def attendance_ids(simulator, since=0):
    """The transponder ids of the attendance requests the simulator accepted, in order."""
    ids = []
    for request in simulator.requests(ATTENDANCE_PATH):
        if request["seq"] > since and request["status"] == 200:
            found = re.search(r"<transponderId>(\d+)<", request.get("body") or "")
            if found:
                ids.append(int(found.group(1)))
    return ids


def last_seq(simulator):
    records = simulator.requests("/")
    return max((r["seq"] for r in records), default=0)


def check_boot(report, machine, terminal, screen, limit):
    first_frame = None
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if SCHEDULE_WORD in screen.text("schedule"):
            first_frame = machine.since_start()
            break
        time.sleep(1)
    report.check(first_frame is not None, "the screen shows the room's schedule (%r), %s" % (
        SCHEDULE_WORD, "first frame %.0f s after QEMU started (%s)" % (first_frame,
                                                                          machine.accelerator)
        if first_frame else "not within %d s" % limit))
    try:
        wait_ready(report, machine, terminal, limit)
    except TimeoutError as error:
        report.check(False, "unit ready: %s; NRestarts %s" % (error, terminal.prop("NRestarts")))
        print(terminal.journal("-u %s -n 40" % UNIT), file=sys.stderr)
        return None
    report.check(True, "unit active and ready, MainPID %s is %s" % (
        terminal.prop("MainPID"), terminal.run("cat /proc/%s/comm" % terminal.prop("MainPID")).strip()))
    cage = terminal.run("pid=$(pidof cage); ls -l /proc/$pid/fd | grep -o '/dev/dri/card[0-9]*' | "
                        "sort -u; tr '\\0' '\\n' </proc/$pid/environ | grep '^WLR_' || true")
    report.check("/dev/dri/card" in cage and "headless" not in cage,
                 "cage drives the DRM display: %s" % " ".join(cage.split()))
    return first_frame


def check_scan(report, machine, terminal, screen, scan, shot):
    line, number, name = scan
    since = last_seq(machine.simulator)
    machine.scan(line)
    answer_seen = screen.catch(shot, name, 8)
    try:
        wait_until("attendance request", 60,
                   lambda: number in attendance_ids(machine.simulator, since), 0.5)
        report.check(True, "scan %s on the USB reader reached the service" % line)
    except TimeoutError as error:
        report.check(False, "scan %s: %s" % (line, error))
        return
    report.check(answer_seen is not None, "the screen shows the answer (%r), %s.png" % (name, shot))


def check_touch(report, terminal, screen):
    screen.wait_for("touch-start", SCHEDULE_WORD, 120)
    screen.tap(20, 20)
    try:
        words = screen.wait_for("touch-drawer", DRAWER_WORD, 30)
        report.check(True, "a tap on the menu button opened the drawer, touch-drawer.png")
    except TimeoutError as error:
        report.check(False, "tap on the menu button: %s" % error)
        return
    # The words of the dump that showed the drawer: reading the screen again could take longer
    # than the idle reset, which closes the drawer.
    words = [w for w in words if DRAWER_WORD.lower() in w[0].lower()]
    text, left, top, width, height = words[0]
    screen.tap(left + width // 2, top + height // 2)
    try:
        screen.wait_for("touch-registration", REGISTRATION_TEXT, 30)
        report.check(True, "a tap on \"Transponder registrieren\" opened the registration page,"
                           " touch-registration.png")
    except TimeoutError as error:
        report.check(False, "tap on \"Transponder registrieren\": %s" % error)
        return
    t0 = time.monotonic()
    try:
        screen.wait_for("touch-idle-reset", REGISTRATION_TEXT, 120, present=False)
        screen.wait_for("touch-idle-reset", SCHEDULE_WORD, 30)
        report.check(True, "the idle reset brought the start view back after %.0f s,"
                           " touch-idle-reset.png" % (time.monotonic() - t0))
    except TimeoutError as error:
        report.check(False, "idle reset: %s" % error)


def check_replug(report, machine, terminal, screen):
    restarts = terminal.prop("NRestarts")
    machine.unplug_reader()
    try:
        shown = screen.catch("reader-unplugged", SERIAL_ERROR_TITLE, 10)
        wait_until("reader closed", 30, lambda: not terminal.reader_connected(), 0.5)
        if not shown:
            raise TimeoutError("no %r on the screen" % SERIAL_ERROR_TITLE)
        text = screen.read_text(shown)
        english = [w for w in ("Retrying", "seconds", "error") if w in text]
        report.check(not english, "unplugged reader: the notification %r%s, reader-unplugged.png"
                     % (SERIAL_ERROR_TITLE, ", in German" if not english
                        else " with English words %s" % english))
    except TimeoutError as error:
        report.check(False, "unplugged reader: %s" % error)
    wait_until("reader plugged back", 30, lambda: machine.plug_reader() or True, 1)
    try:
        wait_until("reader open again", 120, terminal.reader_connected, 0.5)
    except TimeoutError as error:
        report.check(False, "plugged back: %s" % error)
        return
    lines = terminal.journal("-k -g 'now attached to ttyUSB' -n 1") + \
        terminal.journal("-t halvora -g 'Serial port opened' -n 1")
    times = [float(m) for m in re.findall(r"^\[\s*([0-9.]+)\]", lines, re.M)]
    took = times[1] - times[0] if len(times) == 2 else None
    report.check(took is not None and took <= 2.0, "plugged back: the reader opened %s after"
                 " its device appeared" % ("%.1f s" % took if took is not None else "?"))
    check_scan(report, machine, terminal, screen, SECOND_SCAN, "scan-after-replug")
    report.check(terminal.prop("NRestarts") == restarts, "no restart for the replug (NRestarts %s)"
                 % terminal.prop("NRestarts"))


def check_udev_rule(report, terminal):
    """A USB serial gadget with the reader maker's vendor id on a dummy USB controller."""
    try:
        terminal.run("modprobe dummy_hcd && modprobe g_serial idVendor=0x09d8 idProduct=0x0420")
        link = wait_until("/dev/rfid-reader", 30, lambda: terminal.run(
            "stat -L -c '%G %a' /dev/rfid-reader && readlink /dev/rfid-reader").split())
        report.check(link[:2] == ["dialout", "660"], "udev rule: a USB serial device of vendor"
                     " 09d8 appears as /dev/rfid-reader -> %s, group %s, mode %s"
                     % (link[2], link[0], link[1]))
    except (GuestError, TimeoutError) as error:
        report.check(False, "udev rule: %s" % error)
    finally:
        terminal.machine.guest.run("rmmod g_serial; rmmod dummy_hcd")


def check_metrics(report, terminal):
    try:
        metrics = wait_until("halvora metrics from the node exporter", 120, lambda: terminal.run(
            "printf 'GET /metrics HTTP/1.0\\r\\n\\r\\n' | socat -t5 - TCP:127.0.0.1:9100 |"
            " grep '^halvora_healthy\\|^halvora_scans_total'"), 2)
        report.check(True, "prometheus-node-exporter serves the terminal's metrics: %s"
                     % "; ".join(metrics.strip().splitlines()))
    except TimeoutError as error:
        report.check(False, "metrics: %s" % error)


def check_watchdog(report, terminal):
    restarts = int(terminal.prop("NRestarts"))
    victim = terminal.prop("MainPID")
    terminal.run("kill -STOP %s" % victim)
    t0 = time.monotonic()
    try:
        wait_until("watchdog restart", 180, lambda: int(terminal.prop("NRestarts")) > restarts
                   and terminal.active() and terminal.prop("MainPID") != victim, 1)
        timeout = "Watchdog timeout" in terminal.journal("-u %s" % UNIT)
        report.check(timeout, "SIGSTOP of the terminal: watchdog time-out, ready again %.0f s"
                     " later" % (time.monotonic() - t0))
    except TimeoutError as error:
        report.check(False, "SIGSTOP: %s" % error)


def check_stop(report, terminal):
    t0 = time.monotonic()
    terminal.run("systemctl stop %s" % UNIT, 60)
    took = time.monotonic() - t0
    state, result = terminal.prop("ActiveState"), terminal.prop("Result")
    report.check(state == "inactive" and result == "success" and took <= 10,
                 "systemctl stop: %.1f s, state %s, result %s" % (took, state, result))
    log = terminal.journal("-t halvora")
    tail = log[log.rfind("Stopping on SIGTERM"):] if "Stopping on SIGTERM" in log else ""
    ordered = re.search(r"Attendance worker thread stopped\.[\s\S]*Worker thread stopped\.", tail)
    report.check(bool(ordered), "stopped in order on tty1: SIGTERM, attendance worker,"
                                " configuration worker")
    code, status, _ = terminal.machine.guest.run("/usr/bin/halvora --status")
    found = re.search(r"stopped [^)\n]*", status)
    report.check(bool(found), "halvora --status: %s" % (found.group(0) if found else status))


def main():
    parser = argparse.ArgumentParser()
    for name in ("out", "source", "kernel", "initrd", "disk"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--cuts", type=int, default=int(os.environ.get("HV_MACHINE_CUTS", 10)))
    args = parser.parse_args()
    report = Report(args.out)
    simulator = Simulator(args.source, args.out)
    simulator.start()
    machine = Machine(args.out, args.kernel, args.initrd, args.disk, simulator)
    report.log("booting with %s (%s)" % (machine.accelerator, "KVM" if machine.accelerator == "kvm"
               else "KVM does not run a guest here: multi-threaded TCG"))
    limit = 120 if machine.accelerator == "kvm" else 400
    try:
        machine.boot()
        terminal = Terminal(machine)
        screen = Screen(machine, args.out)
        first_frame = check_boot(report, machine, terminal, screen, limit)
        if first_frame is None:
            return 1
        ready_at = time.monotonic()
        check_scan(report, machine, terminal, screen, FIRST_SCAN, "scan")
        screen.wait_for("scan-gone", FIRST_SCAN[2], 60, present=False)
        check_touch(report, terminal, screen)
        check_replug(report, machine, terminal, screen)
        check_udev_rule(report, terminal)
        check_metrics(report, terminal)
        if time.monotonic() - ready_at < 120:
            report.log("waiting until the unit has run for 2 minutes")
            time.sleep(120 - (time.monotonic() - ready_at))
        restarts = terminal.prop("NRestarts")
        report.check(restarts == "0" and terminal.active(),
                     "NRestarts %s after 2 minutes" % restarts)
        check_watchdog(report, terminal)
        check_stop(report, terminal)
        boots = power_cuts(report, machine, Terminal, args.cuts, limit)
        if boots:
            report.log("boot figures (%s): the schedule's first frame %.0f s after QEMU started;"
                       " the unit ready after each of %d boots after a power cut: median %.0f s,"
                       " max %.0f s" % (machine.accelerator, first_frame, len(boots),
                                         statistics.median(boots), max(boots)))
        if machine.hung_boots:
            report.log("the guest's kernel hung in early boot %d of %d times (see the console"
                       " logs), and was started again" % (machine.hung_boots, machine.boots))
    finally:
        if machine.process and machine.process.poll() is None:
            machine.shut_down()
        simulator.stop()
    report.log("machine check: %s" % ("all passed" if report.failures == 0
                                      else "%d failed" % report.failures))
    with open(os.path.join(args.out, "machine-check.txt"), "w") as summary:
        summary.write("\n".join(report.lines) + "\n")
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
