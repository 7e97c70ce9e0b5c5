#!/usr/bin/env python3
"""The terminal's metrics as a fleet's Prometheus sees them: the real program writes its file,
Debian's node exporter reads it with its textfile collector, and Debian's Prometheus scrapes
the exporter every second and evaluates the shipped alert rules.

    realscrape.py PROGRAM UNPACKED_ROOT SOURCE_DIR WORK_DIR

Checks that the scan counter's rate rises after scans and that unplugging the virtual reader
makes the reader alert pending. Every server listens on 127.0.0.1 only; each wait is bounded and
ends as soon as the state it waits for is there. Prints "N passed, N failed".
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

WAIT_S = 90


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def wait_until(condition, what, seconds=WAIT_S):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.25)
    raise AssertionError("%s: not within %d s" % (what, seconds))


class Servers:
    def __init__(self, work):
        self.work = work
        self.procs = []

    def start(self, name, argv, env=None):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=env, cwd=self.work)
        self.procs.append(proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for proc in reversed(self.procs):
            self.stop(proc)


class Prometheus:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port

    def get(self, path, **query):
        url = self.base + path + ("?" + urllib.parse.urlencode(query) if query else "")
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                return json.loads(answer.read())["data"]
        except (OSError, ValueError, KeyError):
            return None

    def value(self, expr):
        """The single value of an instant query, or None without one."""
        data = self.get("/api/v1/query", query=expr)
        if not data or not data.get("result"):
            return None
        return float(data["result"][0]["value"][1])

    def alert_state(self, name):
        data = self.get("/api/v1/alerts")
        for alert in (data or {}).get("alerts", []):
            if alert["labels"].get("alertname") == name:
                return alert["state"]
        return None


def start_terminal(servers, program, source, work):
    simulator = os.path.join(source, "tools", "simulator")
    port_file = os.path.join(work, "simulator.port")
    servers.start("simulator", [sys.executable, os.path.join(simulator, "simulator.py"),
                                "--port", "0", "--port-file", port_file])
    port = int(wait_until(lambda: read(port_file).strip(), "the simulator's start"))
    home = os.path.join(work, "terminal")
    dirs = {n: os.path.join(home, n) for n in ("config", "data", "cache", "runtime", "metrics")}
    for d in dirs.values():
        os.makedirs(d)
    os.chmod(dirs["runtime"], 0o700)
    settings = os.path.join(dirs["config"], "Orvenhaus", "Halvora2.conf")
    os.makedirs(os.path.dirname(settings))
    subprocess.run([sys.executable, os.path.join(simulator, "simulator.py"), "--write-settings",
                    settings, "--port", str(port)], check=True)
    with open(settings, "a") as f:
        f.write("\n")
    # The metrics go where the node exporter's textfile collector reads.
    content = read(settings).replace("[General]\n", "[General]\nprometheusTextfileDir=\"%s\"\n"
                                     % dirs["metrics"], 1)
    with open(settings, "w") as f:
        f.write(content)
    os.chmod(settings, 0o600)
    fifo = os.path.join(home, "reader.fifo")
    reader = servers.start("reader", [sys.executable, os.path.join(simulator, "reader.py"),
                                      "--link", os.path.join(home, "reader"), "--fifo", fifo])
    wait_until(lambda: os.path.exists(fifo), "the virtual reader")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=dirs["config"],
               XDG_DATA_HOME=dirs["data"], XDG_CACHE_HOME=dirs["cache"],
               XDG_RUNTIME_DIR=dirs["runtime"], HOME=home,
               HV_READER_PORT=os.path.join(home, "reader"))
    env.pop("DISPLAY", None)
    servers.start("terminal", [program], env=env)
    return dirs["metrics"], reader, fifo


def start_scrape(servers, unpacked, source, work, metrics):
    exporter_port, prometheus_port = free_port(), free_port()
    servers.start("node-exporter", [
        os.path.join(unpacked, "usr", "bin", "prometheus-node-exporter"),
        "--web.listen-address=127.0.0.1:%d" % exporter_port,
        "--collector.disable-defaults", "--collector.textfile",
        "--collector.textfile.directory=" + metrics])
    rules = os.path.join(source, "packaging", "halvora.alerts.yml")
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - %s\n"
                "scrape_configs:\n  - job_name: halvora\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % (rules, exporter_port))
    servers.start("prometheus", [
        os.path.join(unpacked, "usr", "bin", "prometheus"), "--config.file=" + config,
        "--storage.tsdb.path=" + os.path.join(work, "tsdb"),
        "--web.listen-address=127.0.0.1:%d" % prometheus_port])
    return Prometheus(prometheus_port)


def main():
    program, unpacked, source, work = (os.path.abspath(a) for a in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    servers = Servers(work)
    passed, failed = 0, 0
    try:
        metrics, reader, fifo = start_terminal(servers, program, source, work)
        prometheus = start_scrape(servers, unpacked, source, work, metrics)

        def check(name, fn):
            nonlocal passed, failed
            try:
                fn()
                passed += 1
                print("PASS %s" % name)
            except AssertionError as error:
                failed += 1
                print("FAIL %s: %s" % (name, error))

        def scans_raise_the_rate():
            wait_until(lambda: prometheus.value('halvora_reader_connected{required="true"}')
                       == 1, "the reader connected, as scraped")
            wait_until(lambda: prometheus.value("rate(halvora_scans_total[10s])") == 0,
                       "a scan rate of 0 before any scan")
            for tid in ("12345678", "DEADBEEF", "ABCDEF12"):
                with open(fifo, "w") as f:
                    f.write(tid + "\n")
                time.sleep(1.5)
            wait_until(lambda: (prometheus.value("rate(halvora_scans_total[10s])") or 0) > 0,
                       "the scan rate risen")
            wait_until(lambda: prometheus.value("halvora_scans_total") == 3,
                       "three scans counted")

        def unplugged_reader_alert_pending():
            assert prometheus.alert_state("HalvoraReaderGone") is None, "alert before unplugging"
            Servers.stop(reader)
            wait_until(lambda: prometheus.value('halvora_reader_connected{required="true"}')
                       == 0, "the reader gone, as scraped")
            wait_until(lambda: prometheus.alert_state("HalvoraReaderGone") == "pending",
                       "HalvoraReaderGone pending")

        check("scans raise the scan counter's rate", scans_raise_the_rate)
        check("an unplugged reader makes its alert pending", unplugged_reader_alert_pending)
    finally:
        servers.stop_all()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
