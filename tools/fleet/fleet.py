#!/usr/bin/env python3
"""Runs a fleet of terminals against one set of services and measures what reaches them.

N terminals of the real program, each with its own settings, XDG directories and the offscreen
platform, start in the same second against one identity provider (the interoperability suite's
OpenID provider), one portal and one schedule server (nginx, whose access log is the record),
and the service simulator for attendance. A few terminals get a virtual reader with scans at a
human rate. In the middle of the run, the portal and the provider are down for a while (503).
Then the figures are read from the servers' logs and a plot is drawn.

    fleet.py --build BUILD --out DIR [--terminals N] [--minutes M] [--outage-seconds S]
             [--program PATH] [--label NAME]

Only 127.0.0.1 is ever contacted. Every process started here is ended before it returns.
"""

import argparse
import base64
import json
import os
import grp
import pwd
import random
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIMULATOR = os.path.join(ROOT, "tools", "simulator", "simulator.py")
READER = os.path.join(ROOT, "tools", "simulator", "reader.py")
INTEROP = os.path.join(ROOT, "tests", "interop")
CLIENT_ID = "halvora-demo"
CLIENT_SECRET = "demo-secret"
TOKEN_TTL = 300
SCANNING_READERS = 3
SCAN_EVERY_S = 20

sys.path.insert(0, HERE)
import fleetreport  # noqa: E402


def log(text):
    print("== %s" % text, file=sys.stderr, flush=True)


class Processes:
    """The processes of one run; all of them are ended when the run ends."""

    def __init__(self):
        self.all = []

    def start(self, argv, logfile, **kwargs):
        out = open(logfile, "wb")
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, **kwargs)
        self.all.append(proc)
        return proc

    def stop(self, proc, timeout=10):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for proc in reversed(self.all):
            self.stop(proc)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise SystemExit("fleet: %s did not happen within %d s" % (what, seconds))


def read_file(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def provider_dir(out):
    """The provider with its npm packages, installed once per output directory."""
    target = os.path.join(out, "provider")
    os.makedirs(target, exist_ok=True)
    for name in ("package.json", "package-lock.json", "provider.mjs"):
        shutil.copy(os.path.join(INTEROP, name), target)
    if not os.path.isdir(os.path.join(target, "node_modules")):
        log("installing the OpenID provider (npm ci) into %s" % target)
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=target, check=True,
                       stdout=subprocess.DEVNULL)
    return target


def start_provider(procs, out, run):
    target = provider_dir(out)
    logfile = os.path.join(run, "provider.log")
    procs.start(["node", os.path.join(target, "provider.mjs"), "0", CLIENT_ID, CLIENT_SECRET,
                 str(TOKEN_TTL)], logfile, cwd=target)
    # The provider's warnings share the log; its port comes on a line of its own.
    line = wait_for(lambda: next((l for l in read_file(logfile).splitlines()
                                  if l.startswith("listening ")), None), 30,
                    "the provider's start")
    return int(line.split()[1])


def start_simulator(procs, run, token_key):
    port_file = os.path.join(run, "simulator.port")
    procs.start([sys.executable, SIMULATOR, "--port", "0", "--port-file", port_file,
                 "--token-key", token_key, "--client-id", CLIENT_ID,
                 "--client-secret", CLIENT_SECRET], os.path.join(run, "simulator.log"))
    return int(wait_for(lambda: read_file(port_file).strip(), 30, "the simulator's start"))


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.read()


def prepare_www(run, sim_port):
    """The documents nginx serves: the simulator's schedule of today and its configuration."""
    www = os.path.join(run, "www")
    os.makedirs(www, exist_ok=True)
    base = "http://127.0.0.1:%d" % sim_port
    schedule = fetch(base + "/rs/ov/hvschedule/" + time.strftime("%Y-%m-%d"))
    with open(os.path.join(www, "schedule.xml"), "wb") as f:
        f.write(schedule)
    with open(os.path.join(www, "config.json"), "wb") as f:
        f.write(fetch(base + "/_sim/config"))
    return len(schedule)


def start_nginx(procs, run, provider_port, sim_port):
    port = free_port()
    for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        os.makedirs(os.path.join(run, "tmp", sub), exist_ok=True)
    user = pwd.getpwuid(os.getuid()).pw_name
    group = grp.getgrgid(os.getgid()).gr_name
    with open(os.path.join(HERE, "nginx.conf")) as f:
        conf = f.read()
    for key, value in (("@DIR@", run), ("@USER@", user), ("@GROUP@", group),
                       ("@PORT@", str(port)), ("@PROVIDER_PORT@", str(provider_port)),
                       ("@SIMULATOR_PORT@", str(sim_port))):
        conf = conf.replace(key, value)
    path = os.path.join(run, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    procs.start(["nginx", "-c", path, "-p", run], os.path.join(run, "nginx.out"))
    wait_for(lambda: os.path.exists(os.path.join(run, "nginx.pid")), 30, "nginx's start")
    return port


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def terminal_home(run, index, nginx_port, token_key):
    home = os.path.join(run, "t%03d" % index)
    dirs = {name: os.path.join(home, name) for name in ("config", "data", "cache", "runtime")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    os.chmod(dirs["runtime"], 0o700)
    settings = os.path.join(dirs["config"], "Orvenhaus", "Halvora2.conf")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    subprocess.run([sys.executable, SIMULATOR, "--write-settings", settings, "--port",
                    str(nginx_port), "--token-key", token_key, "--client-id", CLIENT_ID,
                    "--client-secret", CLIENT_SECRET], check=True)
    os.chmod(settings, 0o600)
    return home, dirs


def start_terminals(procs, args, run, nginx_port, token_key):
    terminals = []
    homes = [terminal_home(run, i, nginx_port, token_key) for i in range(args.terminals)]
    readers = []
    for i, (home, dirs) in enumerate(homes[:SCANNING_READERS]):
        fifo = os.path.join(home, "reader.fifo")
        procs.start([sys.executable, READER, "--link", os.path.join(home, "reader"),
                     "--fifo", fifo], os.path.join(home, "reader.log"))
        readers.append(fifo)
    for fifo in readers:
        wait_for(lambda: os.path.exists(fifo), 30, "the virtual reader")
    env_base = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env_base.pop("DISPLAY", None)
    started = time.time()
    for home, dirs in homes:
        env = dict(env_base, XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"],
                   XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["runtime"], HOME=home,
                   HV_READER_PORT=os.path.join(home, "reader"))
        terminals.append(procs.start([args.program], os.path.join(home, "terminal.log"),
                                     env=env, cwd=home))
    log("%d terminals started in %.2f s" % (len(terminals), time.time() - started))
    return terminals, readers, started


def cpu_seconds(pid):
    try:
        fields = read_file("/proc/%d/stat" % pid).rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (IndexError, ValueError):
        return 0.0


def rss_kib(pid):
    for line in read_file("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def pss_kib(pid):
    """The process's share of the memory: pages shared with the other terminals (the program's
    libraries) count in part."""
    for line in read_file("/proc/%d/smaps_rollup" % pid).splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def scan_loop(readers, started, end, outage, run_dir, events):
    """Scans at a human rate on each reader (one every SCAN_EVERY_S ± 50 %), each a transponder
    of its own so that a lost or duplicated one can be told; the outage file is laid and taken
    away on time."""
    rng = random.Random()
    next_scan = [started + 30 + rng.uniform(0, SCAN_EVERY_S) for _ in readers]
    scans = []
    outage_file = os.path.join(run_dir, "outage")
    outage_on = False
    while time.time() < end:
        now = time.time()
        if not outage_on and outage[0] <= now < outage[1]:
            open(outage_file, "w").close()
            outage_on = True
            events.append(("outage start", now))
            log("outage of the portal and the provider begins")
        if outage_on and now >= outage[1]:
            os.unlink(outage_file)
            outage_on = False
            events.append(("outage end", now))
            log("outage ends")
        for i, fifo in enumerate(readers):
            if now >= next_scan[i]:
                tid = rng.randrange(0x10000000, 0xFFFFFFFF)
                with open(fifo, "w") as f:
                    f.write("%08X\n" % tid)
                scans.append({"time": now, "reader": i, "transponder": tid})
                next_scan[i] = now + SCAN_EVERY_S * rng.uniform(0.5, 1.5)
        time.sleep(0.2)
    if outage_on:
        os.unlink(outage_file)
    return scans


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--terminals", type=int, default=50)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--outage-seconds", type=int, default=300)
    parser.add_argument("--program", help="the terminal program (default: BUILD/halvora)")
    parser.add_argument("--label", default="fleet")
    parser.add_argument("--settle-seconds", type=int, default=90,
                        help="time after the last scan for the spools to empty")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program or os.path.join(args.build, "halvora"))
    out = os.path.abspath(args.out)
    run = os.path.join(out, args.label)
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)

    procs = Processes()
    token_key = base64.b64encode(secrets.token_bytes(32)).decode("ascii")
    try:
        provider_port = start_provider(procs, out, run)
        sim_port = start_simulator(procs, run, token_key)
        schedule_bytes = prepare_www(run, sim_port)
        nginx_port = start_nginx(procs, run, provider_port, sim_port)
        log("provider :%d, simulator :%d, nginx :%d" % (provider_port, sim_port, nginx_port))
        terminals, readers, started = start_terminals(procs, args, run, nginx_port, token_key)
        duration = args.minutes * 60
        outage_start = started + max(60.0, duration / 2 - args.outage_seconds / 2)
        outage = (outage_start, outage_start + args.outage_seconds)
        events = [("power on", started)]
        scans = scan_loop(readers, started, started + duration, outage, run, events)
        # No more scans; the spools get time to empty before the count.
        time.sleep(args.settle_seconds)
        end = time.time()
        usage = [{"rss_kib": rss_kib(p.pid), "pss_kib": pss_kib(p.pid), "cpu_s": cpu_seconds(p.pid),
                  "alive": p.poll() is None} for p in terminals]
        received = json.loads(fetch("http://127.0.0.1:%d/_sim/requests?path=/rs/ov/attendancelog"
                                    % sim_port))
    finally:
        procs.stop_all()

    record = {
        "label": args.label, "terminals": args.terminals, "program": args.program,
        "started": started, "end": end, "scans_until": started + duration,
        "outage": outage, "events": events, "schedule_bytes": schedule_bytes,
        "usage": usage, "scans": scans,
        "attendance": [{"status": r.get("status"), "body": r.get("body", "")} for r in received],
    }
    with open(os.path.join(run, "record.json"), "w") as f:
        json.dump(record, f)
    text = fleetreport.report(record, os.path.join(run, "access.log"),
                              os.path.join(run, "requests.png"))
    with open(os.path.join(run, "report.txt"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
