"""The machine of the machine check: QEMU with its monitor (QMP), the guest agent (QGA), the
reader's other end and the service simulator on this host's loopback.

Standard library only. Every wait polls a state with a deadline; nothing sleeps for a result.
"""

import base64
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import time
import urllib.request

# The guest's address whose connections QEMU hands to the simulator (see machine-check).
FORWARD_ADDRESS = "10.0.2.100"
FORWARD_PORT = 8080
# QEMU's absolute pointer axes run from 0 to this.
AXIS_MAX = 0x7FFF


def wait_until(what, limit, probe, interval=0.2):
    """Polls probe() until it returns something true, and returns that; raises after limit s."""
    deadline = time.monotonic() + limit
    while True:
        try:
            value = probe()
        except (OSError, GuestError, QmpError, ValueError):
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("%s: not within %d s" % (what, limit))
        time.sleep(interval)


class QmpError(Exception):
    pass


class GuestError(Exception):
    pass


class JsonSocket:
    """One JSON object per line over a Unix socket."""

    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, message):
        self.sock.sendall(json.dumps(message).encode() + b"\n")

    def receive(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        # The guest agent's sync answer may follow a 0xff byte sent to flush the channel.
        line = line.lstrip(b"\xff").strip()
        return json.loads(line) if line else self.receive()

    def close(self):
        self.sock.close()


class Qmp:
    """The QEMU monitor: commands and their answers; events are skipped."""

    def __init__(self, path):
        self.channel = JsonSocket(path, 30)
        self.channel.receive()
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.channel.send(message)
        while True:
            answer = self.channel.receive()
            if "event" in answer:
                continue
            if "error" in answer:
                raise QmpError("%s: %s" % (command, answer["error"].get("desc")))
            return answer.get("return")

    def screendump(self, path):
        self.execute("screendump", filename=path, format="png")
        return path

    def tap(self, x, y, width, height):
        """A touch at pixel (x, y) of a screen of width x height: the tablet moves, presses, lifts."""
        position = [{"type": "abs", "data": {"axis": "x", "value": x * AXIS_MAX // (width - 1)}},
                    {"type": "abs", "data": {"axis": "y", "value": y * AXIS_MAX // (height - 1)}}]
        self.execute("input-send-event", events=position)
        self.execute("input-send-event",
                     events=[{"type": "btn", "data": {"down": True, "button": "left"}}])
        self.execute("input-send-event",
                     events=[{"type": "btn", "data": {"down": False, "button": "left"}}])

    def close(self):
        self.channel.close()


class Guest:
    """The QEMU guest agent: commands run in the guest, with their output."""

    def __init__(self, path):
        self.channel = JsonSocket(path, 10)
        self.sync()

    def sync(self):
        token = random.randint(1, 2 ** 31)
        self.channel.sock.sendall(b"\xff")
        self.channel.send({"execute": "guest-sync-delimited", "arguments": {"id": token}})
        while self.channel.receive().get("return") != token:
            pass

    def call(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.channel.send(message)
        answer = self.channel.receive()
        if "error" in answer:
            raise GuestError("%s: %s" % (command, answer["error"].get("desc")))
        return answer.get("return")

    def run(self, script, limit=60):
        """Runs a shell script in the guest as root; returns (exit code, stdout, stderr)."""
        pid = self.call("guest-exec", path="/bin/sh", arg=["-c", script],
                        **{"capture-output": True})["pid"]
        deadline = time.monotonic() + limit
        while True:
            status = self.call("guest-exec-status", pid=pid)
            if status.get("exited"):
                break
            if time.monotonic() >= deadline:
                raise GuestError("%r still running after %d s" % (script, limit))
            time.sleep(0.05)

        def text(key):
            return base64.b64decode(status.get(key, "")).decode("utf-8", "replace")
        return status.get("exitcode", -1), text("out-data"), text("err-data")

    def output(self, script, limit=60):
        """The output of a script that has to succeed."""
        code, out, err = self.run(script, limit)
        if code != 0:
            raise GuestError("%r: exit code %d: %s" % (script, code, err.strip()))
        return out

    def close(self):
        self.channel.close()


class Simulator:
    """The service simulator on 127.0.0.1, on the same port across its restarts."""

    def __init__(self, source, out):
        self.script = os.path.join(source, "tools", "simulator", "simulator.py")
        self.out = out
        self.port = 0
        self.process = None

    def start(self):
        port_file = os.path.join(self.out, "simulator.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        log = open(os.path.join(self.out, "simulator.log"), "a")
        self.process = subprocess.Popen(
            ["python3", self.script, "--port", str(self.port), "--port-file", port_file,
             "--default-view", "1"], stdout=log, stderr=log)
        self.port = int(wait_until("simulator listening", 10,
                                   lambda: open(port_file).read().strip()))

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)
            self.process = None

    def control(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            text = answer.read()
        return json.loads(text) if text else None

    def requests(self, path):
        answer = self.control("GET", "/_sim/requests?path=" + path)
        return answer["requests"] if isinstance(answer, dict) else answer


class Machine:
    """One QEMU process booting the kernel, the initrd and the disk image."""

    def __init__(self, out, kernel, initrd, disk, simulator):
        self.out = out
        self.kernel = kernel
        self.initrd = initrd
        self.disk = disk
        self.simulator = simulator
        self.process = None
        self.started = None
        self.qmp = None
        self.guest = None
        self.boots = 0
        self.hung_boots = 0
        self.accelerator = "kvm" if kvm_works(kernel) else "tcg"

    def socket(self, name):
        return os.path.join(self.out, name + ".sock")

    def command(self):
        accel = (["-accel", "kvm", "-cpu", "host"] if self.accelerator == "kvm"
                 else ["-accel", "tcg,thread=multi", "-cpu", "max"])
        forward = "tcp:%s:%d-cmd:%s - TCP:127.0.0.1:%d" % (
            FORWARD_ADDRESS, FORWARD_PORT, shutil.which("socat"), self.simulator.port)
        return ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-name", "halvora-machine",
                *accel, "-smp", "4", "-m", "2048",
                "-kernel", self.kernel, "-initrd", self.initrd,
                "-append", "root=/dev/vda rw console=ttyS0 systemd.show_status=0",
                "-drive", "file=%s,format=raw,if=virtio" % self.disk,
                "-device", "virtio-vga", "-display", "none",
                "-device", "qemu-xhci,id=xhci",
                "-device", "usb-kbd,bus=xhci.0", "-device", "usb-tablet,bus=xhci.0",
                "-chardev", "socket,id=reader,path=%s,server=on,wait=off" % self.socket("reader"),
                "-device", "usb-serial,id=reader,chardev=reader,bus=xhci.0",
                "-device", "virtio-serial",
                "-chardev", "socket,id=qga,path=%s,server=on,wait=off" % self.socket("qga"),
                "-device", "virtserialport,chardev=qga,name=org.qemu.guest_agent.0",
                "-netdev", "user,id=net,restrict=on,guestfwd=%s" % forward,
                "-device", "virtio-net-pci,netdev=net",
                "-qmp", "unix:%s,server=on,wait=off" % self.socket("qmp"),
                "-serial", "file:%s" % os.path.join(self.out, "console-%d.log" % self.boots)]

    def boot(self):
        """Starts QEMU and waits for the guest agent. A guest whose kernel hangs before the
        agent runs (emulation under TCG can stall a CPU in early boot) is cut off and started
        once more; hung_boots counts those, and their console logs stay."""
        try:
            self.start()
        except TimeoutError:
            self.hung_boots += 1
            self.cut_power()
            self.start()

    def start(self):
        for name in ("reader", "qga", "qmp"):
            if os.path.exists(self.socket(name)):
                os.unlink(self.socket(name))
        self.boots += 1
        log = open(os.path.join(self.out, "qemu.log"), "a")
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command(), stdout=log, stderr=log)
        self.qmp = wait_until("QEMU monitor", 30, lambda: Qmp(self.socket("qmp")))
        self.reader = wait_until("reader socket", 30, lambda: connect(self.socket("reader")))
        self.guest = wait_until("guest agent", 180, lambda: Guest(self.socket("qga")), 1)

    def since_start(self):
        return time.monotonic() - self.started

    def cut_power(self):
        """SIGKILL of QEMU: no shutdown in the guest, the disk image as it stands."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.close()

    def shut_down(self):
        try:
            if self.guest:
                self.guest.run("systemctl poweroff", 10)
        except (GuestError, OSError):
            pass
        try:
            self.process.wait(120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.close()

    def close(self):
        for channel in (self.qmp, self.guest, getattr(self, "reader", None)):
            if channel:
                try:
                    channel.close()
                except OSError:
                    pass
        self.qmp = self.guest = self.reader = None

    def scan(self, transponder):
        """A transponder held to the reader: its line on the reader's serial line."""
        self.reader.sendall(("%s\r\n" % transponder).encode())

    def unplug_reader(self):
        self.qmp.execute("device_del", id="reader")

    def plug_reader(self):
        self.qmp.execute("device_add", driver="usb-serial", id="reader", chardev="reader",
                         bus="xhci.0")


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    return sock


def kvm_works(kernel):
    """Whether KVM runs a guest here: /dev/kvm opens and the kernel prints its first line under
    it. A /dev/kvm that opens may still hang every guest (nested virtualisation that lacks a
    feature), so QEMU starting is not enough."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    probe = subprocess.Popen(["qemu-system-x86_64", "-nodefaults", "-accel", "kvm", "-cpu", "host",
                              "-m", "512", "-kernel", kernel, "-append", "console=ttyS0",
                              "-display", "none", "-serial", "stdio"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.set_blocking(probe.stdout.fileno(), False)
    seen = b""
    deadline = time.monotonic() + 20
    try:
        while b"Linux version" not in seen and time.monotonic() < deadline:
            if probe.poll() is not None:
                break
            seen += probe.stdout.read() or b""
            time.sleep(0.1)
    finally:
        probe.kill()
        probe.wait()
    return b"Linux version" in seen
