"""The server core: one threaded HTTP server on 127.0.0.1, the request record
and the failure rules, and the routing of each path to its service."""

import datetime
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from . import (adsum, control, kalendo_attendance, kalendo_schedule, keycloak, portix_config,
               portix_registration)
from .common import (ADSUM_PATH, ATTENDANCE_PATH, CONFIG_PATH, HOST, QR_PREFIX,
                     REGISTRATION_PREFIX, SCHEDULE_PREFIX, TOKEN_PATH, Answer, not_found,
                     text_answer)
from .state import State

LOGGED_BODY_LIMIT = 65536
LOGGED_HEADERS = ("Content-Type", "Content-Length", "Accept", "Accept-Language",
                  "User-Agent", "X-Kalendo-Token")


def loggable_body(body):
    """The body as the request record keeps it: passwords of login requests
    are masked, since the record is handed to anyone who asks for it."""
    text = body[:LOGGED_BODY_LIMIT].decode("utf-8", "replace")
    try:
        document = json.loads(text)
    except ValueError:
        return text
    if isinstance(document, dict) and "password" in document:
        document["password"] = "***"
        return json.dumps(document, ensure_ascii=False)
    return text


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes; without this, delayed
    # acknowledgements hold every keep-alive answer back by some 40 ms.
    disable_nagle_algorithm = True
    server_version = "HalvoraSimulator/1.0"
    state = None  # set by make_server

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    def do_DELETE(self):
        self.handle_request()

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))

    def log_request(self, code="-", size="-"):
        """Replaced by the one line written once the answer is out."""

    # -- plumbing ------------------------------------------------------------

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            return b""
        return self.rfile.read(int(length))

    def send_answer(self, answer, cut_off=False):
        body = answer.body
        announced = len(body) if body else 64
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(announced if cut_off else len(body)))
        if cut_off:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body[:len(body) // 2] if cut_off else body)
        self.wfile.flush()

    def authorization(self):
        value = self.headers.get("Authorization", "")
        scheme, _, credentials = value.partition(" ")
        return (scheme or None), credentials.strip()

    def bearer_ok(self):
        scheme, token = self.authorization()
        return scheme == "Bearer" and self.state.tokens.bearer_valid(token)

    def handle_request(self):
        started = time.monotonic()
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query, keep_blank_values=True)
        body = self.read_body()
        if path.startswith("/_sim/"):
            answer = control.answer(self, path, query, body)
            self.send_answer(answer)
            self.log_line(answer.status, started, "")
            return
        rule = self.state.take_failure(self.command, path)
        if rule and rule.delay_ms:
            time.sleep(rule.delay_ms / 1000.0)
        if rule and rule.status is not None and not rule.cut_off:
            answer = text_answer(rule.status, "injected failure") if rule.body is None else \
                Answer(rule.status, rule.body.encode("utf-8"))
        else:
            answer = self.route(path, query, body)
            if rule and rule.cut_off and rule.status is not None:
                answer.status = rule.status
        # Recorded before the answer leaves: whoever has the answer may read the record at once.
        self.record(answer.status, body, rule)
        self.send_answer(answer, bool(rule and rule.cut_off))
        self.log_line(answer.status, started, " (injected)" if rule else "")

    def record(self, status, body, rule):
        scheme, credentials = self.authorization()
        bearer_valid = self.state.tokens.bearer_valid(credentials) if scheme == "Bearer" else None
        entry = {
            "time": datetime.datetime.now().isoformat(timespec="milliseconds"),
            "epoch": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": {name: self.headers[name] for name in LOGGED_HEADERS
                        if self.headers.get(name) is not None},
            "authorization": scheme,
            "bearerValid": bearer_valid,
            "status": status,
            "injected": rule is not None,
            "bodySize": len(body),
            "body": loggable_body(body),
        }
        self.state.record(entry)

    def log_line(self, status, started, note):
        sys.stderr.write("%s %s %s %d %dms%s\n" % (
            datetime.datetime.now().strftime("%H:%M:%S"), self.command, self.path, status,
            (time.monotonic() - started) * 1000, note))

    # -- services ------------------------------------------------------------

    def route(self, path, query, body):
        if path.startswith(SCHEDULE_PREFIX):
            return kalendo_schedule.answer(self, path[len(SCHEDULE_PREFIX):])
        if path == TOKEN_PATH:
            return keycloak.answer(self, body)
        if path == CONFIG_PATH:
            return portix_config.answer(self)
        if path == ATTENDANCE_PATH:
            return kalendo_attendance.answer(self, body)
        if path == ADSUM_PATH:
            return adsum.answer(self, query, body)
        if path.startswith(REGISTRATION_PREFIX):
            return portix_registration.answer(self, path[len(REGISTRATION_PREFIX):], body)
        if path.startswith(QR_PREFIX):
            return portix_registration.qr_image(self, path[len(QR_PREFIX):])
        return not_found()


def make_server(args):
    handler = type("BoundHandler", (Handler,), {"state": State(args)})
    server = ThreadingHTTPServer((HOST, args.port), handler)
    server.daemon_threads = True
    return server


def write_port_file(path, port):
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % port)
    os.replace(temporary, path)


def serve(args):
    server = make_server(args)
    port = server.server_address[1]

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    # Before the port is announced: whoever learns it may ask the simulator to stop at once.
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.port_file:
        write_port_file(args.port_file, port)
    print("listening on %s:%d" % (HOST, port), flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
