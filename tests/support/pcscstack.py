#!/usr/bin/python3
"""A private PC/SC stack for the reader tests: Debian's pcscd with the vpcd virtual reader, on a
socket and ports of its own, and virtual cards (python3-virtualsmartcard) that answer the
"Get Data" command for the card identifier as a test wants.

Commands, one a line on standard input; each is answered by "ok" (or "error ...") on standard
output once it has taken effect:
  start            start pcscd, answered once it is ready
  stop             stop pcscd
  card HEX         present a card whose identifier is the bytes HEX
  status SW        present a card that answers with the status word SW (four hex digits)
  lift             lift the card presented last
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import types

# Debian installs the library outside the interpreter's path, and its crypto helpers, which no
# card here uses, fall back to a module of Python 2 when PyCrypto is missing: a stand-in lets the
# import pass.
sys.path.insert(0, "/usr/lib/python3/site-packages/virtualsmartcard")
sys.modules.setdefault("sha", types.ModuleType("sha"))
from virtualsmartcard.VirtualSmartcard import SmartcardOS, VirtualICC  # noqa: E402

GET_DATA_UID = bytes([0xFF, 0xCA, 0x00, 0x00])
# The answer to reset of a contactless card behind a PC/SC reader.
ATR = bytes.fromhex("3B8F8001804F0CA000000306030001000000006A")
VPCD_DRIVER = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"


class UidCard(SmartcardOS):
    """Answers "Get Data" with its identifier, or with a status word alone."""

    def __init__(self, uid=b"", status=0x9000):
        self.uid, self.status = uid, status

    def getATR(self):
        return ATR

    def execute(self, msg):
        if msg[:4] != GET_DATA_UID:
            return bytes([0x6D, 0x00])
        data = self.uid if self.status == 0x9000 else b""
        return data + self.status.to_bytes(2, "big")


class QuickAckSocket:
    """The card's connection to vpcd, acknowledging each segment at once. vpcd writes a message's
    length and its bytes separately, so without a quick acknowledgement every command to the card
    waits out the delayed acknowledgement (some 40 ms), which no USB reader has."""

    def __init__(self, sock):
        self.sock = sock

    def recv(self, size):
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        data = self.sock.recv(size)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        return data

    def __getattr__(self, name):
        return getattr(self.sock, name)


class Card:
    """A card on the reader: a connection to vpcd served in a thread of its own."""

    def __init__(self, port, os_):
        self.icc = VirtualICC.__new__(VirtualICC)
        self.icc.os, self.icc.host, self.icc.port = os_, "127.0.0.1", port
        self.icc.server_sock = None
        self.icc.sock = QuickAckSocket(VirtualICC.connectToPort("127.0.0.1", port))
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            self.icc.run()
        except (OSError, SystemExit):
            pass

    def lift(self):
        try:
            self.icc.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.icc.sock.close()
        self.thread.join(5)


# pcscd writes its pid file into /run/pcscd and cleans that directory at exit, which would take
# the files of the machine's own daemon (its socket among them). It runs in a mount namespace
# with an empty /run of its own; root needs no user namespace for that.
NAMESPACE = ["--mount"] if os.geteuid() == 0 else ["--mount", "--map-root-user"]
EMPTY_RUN = "mount -t tmpfs tmpfs /run && exec \"$@\""


def own_run():
    """The command prefix that gives pcscd a /run of its own. Where no namespace can be made (a
    chroot cannot change the propagation of a root that is no mount point), the machine's /run
    is used only while no daemon of the machine's own is there."""
    probe = subprocess.run(["unshare", *NAMESPACE, "sh", "-c", EMPTY_RUN, "sh", "true"],
                           capture_output=True)
    if probe.returncode == 0:
        return ["unshare", *NAMESPACE, "sh", "-c", EMPTY_RUN, "sh"]
    if os.path.exists("/run/pcscd/pcscd.comm") or os.path.exists("/run/pcscd/pcscd.pid"):
        raise RuntimeError("no mount namespace for the test's pcscd (%s), and the machine's own "
                           "pcscd uses /run/pcscd" % probe.stderr.decode().strip())
    return []


class Stack:
    def __init__(self, directory, socket_path, port):
        self.directory, self.socket_path, self.port = directory, socket_path, port
        self.pcscd = None
        self.card = None
        conf = os.path.join(directory, "reader.conf.d")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "vpcd"), "w") as f:
            f.write('FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:%d\nLIBPATH %s\n'
                    "CHANNELID %d\n" % (port, VPCD_DRIVER, port))
        self.conf = conf

    # pcscd is started as systemd starts it, with its listening socket handed over, so that it
    # serves this socket instead of the system's.
    def start(self):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.socket_path)
        listener.listen(16)
        handed = listener.fileno() != 3
        if handed:
            os.dup2(listener.fileno(), 3, inheritable=True)
        env = dict(os.environ, LISTEN_FDS="1")
        self.pcscd = subprocess.Popen(
            [*own_run(), "sh", "-c",
             'LISTEN_PID=$$ exec /usr/sbin/pcscd --foreground --info -c "$0"', self.conf],
            env=env, pass_fds=(3,), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if handed:
            os.close(3)
        listener.close()
        for line in self.pcscd.stdout:
            sys.stderr.write("pcscd: " + line)
            if "daemon ready" in line:
                break
        threading.Thread(target=self.echo, args=(self.pcscd.stdout,), daemon=True).start()
        self.wait_for_port()

    def echo(self, stream):
        for line in stream:
            sys.stderr.write("pcscd: " + line)

    def wait_for_port(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            out = subprocess.run(["ss", "-Hltn", "sport = :%d" % self.port],
                                 capture_output=True, text=True).stdout
            if out.strip():
                return
            time.sleep(0.05)
        raise RuntimeError("vpcd does not listen on port %d" % self.port)

    def stop(self):
        self.lift()
        if self.pcscd:
            self.pcscd.send_signal(signal.SIGTERM)
            self.pcscd.wait(20)
            self.pcscd = None

    def present(self, os_):
        self.lift()
        self.card = Card(self.port, os_)

    def lift(self):
        if self.card:
            self.card.lift()
            self.card = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--socket", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    stack = Stack(args.dir, args.socket, args.port)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            command = words[0]
            if command == "start":
                stack.start()
            elif command == "stop":
                stack.stop()
            elif command == "card":
                stack.present(UidCard(bytes.fromhex(words[1])))
            elif command == "status":
                stack.present(UidCard(status=int(words[1], 16)))
            elif command == "lift":
                stack.lift()
            else:
                raise ValueError("unknown command " + command)
            print("ok", flush=True)
        except Exception as e:  # the test reads the failure instead of a hanging stack
            print("error", e, flush=True)
    stack.stop()


if __name__ == "__main__":
    main()
