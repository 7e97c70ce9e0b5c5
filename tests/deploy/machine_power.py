"""Power cuts of the machine check: scans arrive every 100 ms while Kalendo refuses them, so each
goes into the spool; at a random moment QEMU is killed (no shutdown, the disk image as it
stands), the machine boots again with the service back, and the spool has to deliver every scan
whose spool file was complete before the cut, none twice, with no file left that cannot be read.
"""

import base64
import io
import random
import re
import tarfile
import threading
import time
import xml.etree.ElementTree as ET
import json

from machine_qemu import GuestError, wait_until

UNIT = "halvora.service"
ATTENDANCE_PATH = "/rs/ov/attendancelog"
SPOOL = "/var/lib/halvora/data/Orvenhaus/Halvora2/spool"
# The directories whose files must survive a cut whole: spool, kept schedule, name cache.
KEPT = ("var/lib/halvora/data", "var/cache/halvora")
SCAN_INTERVAL = 0.1
# A spool file seen in a listing this long before the cut has had its directory synced.
SETTLED = 0.5


class Scanner(threading.Thread):
    """Writes a new transponder id into the reader every 100 ms until stopped."""

    def __init__(self, machine, first):
        super().__init__(daemon=True)
        self.machine = machine
        self.next = first
        self.sent = []
        self.running = True

    def run(self):
        while self.running:
            try:
                self.machine.scan("%08X" % self.next)
            except OSError:
                return
            self.sent.append(self.next)
            self.next += 1
            time.sleep(SCAN_INTERVAL)


def spooled(terminal):
    """The transponder ids of the attendance spool files, as the guest lists them now."""
    out = terminal.run("grep -rho '<transponderId>[0-9]*' %s 2>/dev/null || true" % SPOOL)
    return {int(n) for n in re.findall(r"<transponderId>(\d+)", out)}


def unreadable_files(terminal):
    """The kept files that do not parse: XML and JSON by their suffix or, for spool files (XML for
    Kalendo, JSON for Adsum), by their first byte."""
    data = terminal.machine.guest.output("tar -C / -cf - %s | base64 -w0" % " ".join(KEPT), 120)
    archive = tarfile.open(fileobj=io.BytesIO(base64.b64decode(data)))
    bad = []
    for member in archive.getmembers():
        if not member.isfile():
            continue
        content = archive.extractfile(member).read()
        base = member.name.rsplit("/", 1)[-1]
        try:
            if base.startswith("."):
                bad.append(member.name + " (temporary file left)")
            elif member.name.endswith(".json") or content.startswith(b"{"):
                json.loads(content)
            elif member.name.endswith(".xml") or "/spool/" in member.name:
                ET.fromstring(content)
        except (ValueError, ET.ParseError) as error:
            bad.append("%s (%s)" % (member.name, error))
    return bad


def accepted(simulator):
    ids = []
    for request in simulator.requests(ATTENDANCE_PATH):
        found = re.search(r"<transponderId>(\d+)<", request.get("body") or "")
        if found and request["status"] == 200:
            ids.append(int(found.group(1)))
    return ids


def boot_ready(machine, terminal, limit):
    machine.boot()
    wait_until("unit active", limit, terminal.active, 1)
    ready = machine.since_start()
    wait_until("reader open", 60, lambda: terminal.status()["reader"]["connected"], 0.5)
    return ready


def power_cuts(report, machine, terminal_class, rounds, limit):
    """Returns the seconds from QEMU's start to the unit's readiness, one per boot."""
    simulator = machine.simulator
    terminal = terminal_class(machine)
    terminal.run("systemctl start %s" % UNIT, 120)
    wait_until("unit active", limit, terminal.active, 1)
    wait_until("reader open", 60, lambda: terminal.status()["reader"]["connected"], 0.5)
    written = delivered = lost = duplicated = 0
    boots = []
    required = set()
    sent_all = set()
    next_id = 0x70000000
    for n in range(1, rounds + 1):
        simulator.control("POST", "/_sim/fail", {"path": ATTENDANCE_PATH, "status": 503})
        scanner = Scanner(machine, next_id)
        listings = []
        cut_after = random.uniform(2.0, 8.0)
        scanner.start()
        t0 = time.monotonic()
        while time.monotonic() - t0 < cut_after:
            try:
                listings.append((time.monotonic(), spooled(terminal)))
            except GuestError:
                pass
        scanner.running = False
        machine.cut_power()
        cut = time.monotonic()
        scanner.join()
        next_id = scanner.next
        seen = set().union(*[ids for at, ids in listings if at <= cut - SETTLED] or [set()])
        required |= seen
        sent_all |= set(scanner.sent)
        written += len(seen)
        simulator.control("POST", "/_sim/reset")
        boots.append(boot_ready(machine, terminal, limit))
        try:
            wait_until("spool empty", 300, lambda: not spooled(terminal), 1)
        except TimeoutError:
            pass
        ids = accepted(simulator)
        bad = unreadable_files(terminal)
        counts = {}
        for i in ids:
            counts[i] = counts.get(i, 0) + 1
        round_lost = sorted(required - set(ids))
        round_dups = sorted(i for i, c in counts.items() if c > 1)
        strangers = sorted(set(ids) - sent_all - {305419896, 3735928559})
        report.check(not round_lost and not round_dups and not bad and not strangers,
                     "power cut %d after %.1f s: %d scans sent, %d spooled before the cut, all"
                     " delivered so far %d, lost %d, twice %d, unreadable files %s"
                     % (n, cut_after, len(scanner.sent), len(seen), len(set(ids) & sent_all),
                        len(round_lost), len(round_dups), bad or "none"))
        lost, duplicated = len(round_lost), len(round_dups)
        delivered = len(set(ids) & sent_all)
    report.log("power cuts: %d rounds, %d scans sent, %d spool writes complete before a cut,"
               " %d delivered, %d lost, %d duplicated" % (rounds, len(sent_all), written,
                                                          delivered, lost, duplicated))
    return boots
