#!/usr/bin/env python3
"""Stand-in for the terminal's four outside services (Kalendo, Keycloak, Portix,
Adsum) on one local port, with control endpoints under /_sim/ for tests.

Listens on 127.0.0.1 only. Standard library only, one process.
"""

import argparse
import base64
import collections
import datetime
import hashlib
import hmac
import json
import os
import secrets
import signal
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HOST = "127.0.0.1"

SCHEDULE_PREFIX = "/rs/ov/hvschedule/"
ATTENDANCE_PATH = "/rs/ov/attendancelog"
ADSUM_PATH = "/rs/log/v2"
TOKEN_PATH = "/auth/realms/accountia/protocol/openid-connect/token"
CONFIG_PATH = "/halvoras/api/config/"
REGISTRATION_PREFIX = "/iddb/api/transponder-registration/"
QR_PREFIX = "/iddb/qr/"

REQUEST_LOG_LIMIT = 10000
LOGGED_BODY_LIMIT = 65536
LOGGED_HEADERS = ("Content-Type", "Content-Length", "Accept", "Accept-Language",
                  "User-Agent", "X-Kalendo-Token")
KALENDO_TOKEN_SIZE = 56
XML_DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>\n'

# (id, displayOrder, shortName, name). Listed out of display order on purpose,
# so that a reader which forgets to sort shows the rooms in the wrong order.
LOCATIONS = [
    (1, 10, "HS 1", "Hörsaal 1"),
    (2, 20, "HS 2", "Hörsaal 2"),
    (3, 30, "HS 3", "Hörsaal 3"),
    (4, 40, "SR 1.07", "Seminarraum 1.07"),
    (5, 50, "Lab 0.12", "Rechnerlabor 0.12"),
    (6, -10, "Aula", "Aula am Schlossgarten"),
]

AUDIENCES = [
    (3, 3, "Wirtschaftsinformatik B.Sc., 3. Semester"),
    (1, 1, "Informatik B.Sc., 1. Semester"),
    (2, 2, "Mathematik B.Sc., 3. Semester"),
    (4, 4, "Informatik M.Sc."),
    (5, 5, "Gasthörerinnen und Gasthörer"),
]

LONG_DESCRIPTION = (
    "Die Vorlesung führt in das algorithmische Denken und in die Programmierung "
    "mit einer modernen, objektorientierten Sprache ein. Im Mittelpunkt stehen "
    "Datentypen, Kontrollstrukturen, Funktionen und die Zerlegung von Problemen "
    "in überschaubare Teile.\n\n"
    "Heute: Rekursion und Induktion. Wir sehen uns an, wie rekursive Funktionen "
    "ausgewertet werden, warum jede Rekursion eine Abbruchbedingung braucht und "
    "wie man die Korrektheit mit vollständiger Induktion beweist. Beispiele sind "
    "die Türme von Hanoi, die Fakultät und die binäre Suche.\n\n"
    "Bitte bringen Sie Ihren Laptop mit: Im zweiten Teil programmieren wir "
    "gemeinsam live, und die Übungsaufgaben für die nächste Woche bauen direkt "
    "auf den Beispielen auf.\n\n"
    "Die Folien und der Quelltext stehen nach der Vorlesung im Lernportal bereit. "
    "Fragen können jederzeit im Forum oder in der Sprechstunde am Donnerstag "
    "gestellt werden."
)

# Events of the demo room on the requested day: minutes relative to "now"
# (rounded down to five minutes) for start and end, so that one event is
# always running and another one follows.
DEMO_TODAY = [
    (-270, -180, dict(title="Lineare Algebra I", shortTitle="LA I", subTitle="Vorlesung",
                      speakers=["Prof. Dr. Jürgen Müller"], audiences=[(1, True), (2, False)],
                      description="Vektorräume, lineare Abbildungen und Matrizen.")),
    (-165, -50, dict(title="Übung zur Linearen Algebra I", shortTitle="Ü LA I",
                     subTitle="Übung", speakers=["Lena Schäfer", "Tobias Kröger"],
                     audiences=[(1, True)])),
    (-35, 40, dict(title="Einführung in die Programmierung", shortTitle="EidP",
                   subTitle="Vorlesung mit Live-Coding", speakers=["Prof. Dr. Anna Weiß"],
                   audiences=[(1, True), (3, False)], description=LONG_DESCRIPTION)),
    (55, 145, dict(title="Theoretische Informatik", shortTitle="ThI", subTitle="Vorlesung",
                   speakers=["Prof. Dr. Sören Bäcker"], audiences=[(2, True), (1, False)],
                   description="Endliche Automaten und reguläre Sprachen.")),
    (160, 250, dict(title="Datenbanksysteme", shortTitle="DBS", subTitle="Vorlesung",
                    speakers=["Dr. Miriam Öztürk"], audiences=[(3, True)],
                    description="Relationale Algebra und SQL.")),
    (265, 340, dict(title="Kolloquium: Maschinelles Lernen in der Praxis",
                    shortTitle="Kolloquium", subTitle="Gastvortrag",
                    speakers=["Dr. Jonas Hoffmann", "María García"],
                    audiences=[(4, False), (5, False)],
                    description="Ein Erfahrungsbericht aus der Industrie, mit "
                                "anschließender Diskussion.")),
]

# Events of the demo room on the following day, as (start, end) clock times.
DEMO_TOMORROW = [
    ((8, 15), (9, 45), dict(title="Analysis II", shortTitle="Ana II", subTitle="Vorlesung",
                            speakers=["Prof. Dr. Katrin Vogel"],
                            audiences=[(2, True), (1, False)])),
    ((10, 0), (11, 30), dict(title="Übung zur Analysis II", shortTitle="Ü Ana II",
                             subTitle="Übung", speakers=["Felix Bär"],
                             audiences=[(2, True)])),
    ((12, 30), (14, 0), dict(title="Rechnernetze", shortTitle="RN", subTitle="Vorlesung",
                             speakers=["Prof. Dr. Emre Yılmaz"],
                             audiences=[(1, True), (3, True)],
                             description="Schichtenmodelle, Ethernet und IP.")),
    ((14, 15), (15, 45), dict(title="Seminar: Verteilte Systeme", subTitle="Seminar")),
]

# Events in the other rooms: (day offset, start, end, details); the room is
# assigned round-robin among the rooms that are not the demo room.
OTHER_ROOMS = [
    (0, (8, 0), (9, 30), dict(title="Grundlagen der Elektrotechnik", subTitle="Vorlesung",
                              speakers=["Prof. Dr. Ralf Kühn"], audiences=[(4, False)])),
    (0, (10, 0), (12, 0), dict(title="Softwaretechnik-Praktikum", subTitle="Praktikum",
                               speakers=["Sabine Groß", "Ömer Demir"],
                               audiences=[(3, True)])),
    (0, (13, 0), (14, 30), dict(title="Statistik für Wirtschaftsinformatik",
                                subTitle="Vorlesung", speakers=["Dr. Petra Lange"],
                                audiences=[(3, True)])),
    (0, (16, 0), (17, 30), dict(title="Tutorium Programmierung", subTitle="Tutorium",
                                speakers=["Nils Färber"], audiences=[(1, False)])),
    (1, (9, 0), (10, 30), dict(title="Mathematische Logik", subTitle="Vorlesung",
                               speakers=["Prof. Dr. Jürgen Müller"],
                               audiences=[(2, False), (4, False)])),
]

# An event that belongs to no room (it carries no locationId element).
CAMPUS_EVENT = ((12, 0), (13, 0), dict(title="Sommerfest der Fachschaft",
                                       subTitle="Campusveranstaltung"))

# Transponders known to the simulated services (identifier -> holder).
PEOPLE = {
    0x12345678: "Jane Doe",
    0xDEADBEEF: "Max Mustermann",
    0xABCDEF12: "Jürgen Weiß",
}

# Simulated accounts for the registration login: user name -> (password, name).
# Fixture data of the simulator, never credentials of any real system.
ACCOUNTS = {
    "demo": ("demo", "Dana Demo"),
    "jdoe": ("demo", "Jane Doe"),
}


def iso_local(moment):
    return moment.replace(microsecond=0).isoformat()


def floor_to_five_minutes(moment):
    return moment.replace(minute=moment.minute - moment.minute % 5, second=0, microsecond=0)


def demo_room_locations(room):
    locations = list(LOCATIONS)
    if all(loc[0] != room for loc in locations):
        locations.append((room, 35, "R %d" % room, "Raum %d" % room))
    return locations


def location_name(room):
    for loc in demo_room_locations(room):
        if loc[0] == room:
            return loc[3]
    return ""


def schedule_events(day, now, room):
    """The (start, end, locationId or None, details) tuples of the schedule for `day`.

    For today the demo room's events surround `now`; for any other date they
    surround eleven o'clock of that date. Past events that would start on the
    day before are left out, so that shortly after midnight the list shows a
    third day only for the event that is still running.
    """
    anchor = floor_to_five_minutes(now) if day == now.date() else \
        datetime.datetime.combine(day, datetime.time(11, 0))
    midnight = datetime.datetime.combine(day, datetime.time())
    tomorrow = day + datetime.timedelta(days=1)

    def at(date, hm):
        return datetime.datetime.combine(date, datetime.time(*hm))

    events = []
    for start, end, details in DEMO_TODAY:
        begin = anchor + datetime.timedelta(minutes=start)
        finish = anchor + datetime.timedelta(minutes=end)
        if begin >= midnight or finish > anchor:
            events.append((begin, finish, room, details))
    for start, end, details in DEMO_TOMORROW:
        events.append((at(tomorrow, start), at(tomorrow, end), room, details))
    others = [loc[0] for loc in demo_room_locations(room) if loc[0] != room]
    for index, (offset, start, end, details) in enumerate(OTHER_ROOMS):
        date = day + datetime.timedelta(days=offset)
        events.append((at(date, start), at(date, end), others[index % len(others)], details))
    start, end, details = CAMPUS_EVENT
    events.append((at(day, start), at(day, end), None, details))
    return events


def text_element(parent, name, text):
    element = ET.SubElement(parent, name)
    element.text = text
    return element


def xml_document(root):
    return XML_DECLARATION + ET.tostring(root, encoding="unicode").encode("utf-8") + b"\n"


def schedule_xml(day, now, room):
    root = ET.Element("schedule")
    locations = ET.SubElement(root, "locations")
    for loc_id, order, short_name, name in demo_room_locations(room):
        location = ET.SubElement(locations, "location",
                                 id=str(loc_id), displayOrder=str(order))
        text_element(location, "shortName", short_name)
        text_element(location, "name", name)
    audiences = ET.SubElement(root, "audiences")
    for aud_id, order, name in AUDIENCES:
        audience = ET.SubElement(audiences, "audience", id=str(aud_id), displayOrder=str(order))
        text_element(audience, "name", name)
    events = ET.SubElement(root, "events")
    first_id = day.toordinal() % 100000 * 100 + 1
    for index, (start, end, loc_id, details) in enumerate(schedule_events(day, now, room)):
        event = ET.SubElement(events, "event", id=str(first_id + index))
        text_element(event, "start", iso_local(start))
        text_element(event, "end", iso_local(end))
        if loc_id is not None:
            text_element(event, "locationId", str(loc_id))
        text_element(event, "title", details["title"])
        for key in ("shortTitle", "subTitle", "description"):
            if key in details:
                text_element(event, key, details[key])
        speakers = ET.SubElement(event, "speakers")
        for speaker in details.get("speakers", []):
            text_element(speakers, "speaker", speaker)
        attached = ET.SubElement(event, "audiences")
        for aud_id, mandatory in details.get("audiences", []):
            audience = ET.SubElement(attached, "audience")
            text_element(audience, "id", str(aud_id))
            text_element(audience, "mandatory", "true" if mandatory else "false")
    ET.indent(root)
    return xml_document(root)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + \
        struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def qr_like_png(seed, modules=25, scale=8, quiet=4):
    """A grey-scale PNG that looks like a QR code (finder and timing patterns,
    pseudo-random data modules derived from `seed`); it is not decodable."""
    stream = hashlib.sha256(seed).digest()
    while len(stream) * 8 < modules * modules:
        stream += hashlib.sha256(stream).digest()
    dark = [[(stream[(r * modules + c) // 8] >> ((r * modules + c) % 8)) & 1 == 1
             for c in range(modules)] for r in range(modules)]
    for row0, col0 in ((0, 0), (0, modules - 7), (modules - 7, 0)):
        for r in range(-1, 8):
            for c in range(-1, 8):
                rr, cc = row0 + r, col0 + c
                if 0 <= rr < modules and 0 <= cc < modules:
                    ring = max(abs(r - 3), abs(c - 3))
                    dark[rr][cc] = ring in (0, 1, 3) and 0 <= r <= 6 and 0 <= c <= 6
    for i in range(8, modules - 8):
        dark[6][i] = dark[i][6] = i % 2 == 0
    size = (modules + 2 * quiet) * scale
    rows = []
    for y in range(size):
        r = y // scale - quiet
        line = bytearray(b"\x00")
        for x in range(size):
            c = x // scale - quiet
            inside = 0 <= r < modules and 0 <= c < modules
            line.append(0 if inside and dark[r][c] else 255)
        rows.append(bytes(line))
    header = struct.pack(">IIBBBBB", size, size, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + \
        png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + png_chunk(b"IEND", b"")


# ---------------------------------------------------------------------------
# Settings file


def ini_escaped_string(value):
    """The INI form in which QSettings stores a string, always double-quoted.

    QSettings itself quotes only values holding ';', ',' or '=' (a bare comma
    would otherwise make the value a string list) or leading/trailing blanks,
    but reads any quoted value back unchanged; quoting everything keeps URLs
    and date patterns safe whatever they contain. Characters outside printable
    ASCII are written as \\x escapes, as QSettings does without a codec, and a
    hexadecimal digit right after such an escape is escaped as well so that it
    does not extend it.
    """
    if value.startswith("@"):
        value = "@" + value
    out = []
    escape_next_if_hex = False
    units = value.encode("utf-16-le", "surrogatepass")
    for index in range(0, len(units), 2):
        code = units[index] | units[index + 1] << 8
        ch = chr(code)
        if escape_next_if_hex and ch in "0123456789abcdefABCDEF":
            out.append("\\x%x" % code)
            continue
        escape_next_if_hex = False
        simple = {"\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
                  "\t": "\\t", "\v": "\\v", '"': '\\"', "\\": "\\\\"}
        if ch in simple:
            out.append(simple[ch])
        elif code == 0:
            out.append("\\0")
            escape_next_if_hex = True
        elif code <= 0x1F or code >= 0x7F:
            out.append("\\x%x" % code)
            escape_next_if_hex = True
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def ini_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return ini_escaped_string(value)


def settings_entries(args):
    base = "http://%s:%d" % (HOST, args.port)
    token_key = args.token_key or base64.b64encode(secrets.token_bytes(32)).decode("ascii")
    general = {
        "adsumLogUrl": base + ADSUM_PATH,
        "attendanceLogUrl": base + ATTENDANCE_PATH,
        "attendanceTokenKey": token_key,
        "defaultView": args.default_view,
        "eventDataUrlTemplate": "'%s%s'yyyy-MM-dd" % (base, SCHEDULE_PREFIX),
        "hideMouseCursor": False,
        "kalendoLocationId": args.room,
        "portixUrl": base,
    }
    keycloak = {
        "clientId": args.client_id,
        "clientSecret": args.client_secret,
        "url": base + TOKEN_PATH,
    }
    return {"General": general, "Keycloak": keycloak}


def write_settings(args):
    lines = []
    for group, entries in settings_entries(args).items():
        if lines:
            lines.append("")
        lines.append("[%s]" % group)
        for key in sorted(entries, key=str.lower):
            lines.append("%s=%s" % (key, ini_value(entries[key])))
    data = ("\n".join(lines) + "\n").encode("ascii")
    directory = os.path.dirname(os.path.abspath(args.write_settings))
    os.makedirs(directory, mode=0o700, exist_ok=True)
    fd = os.open(args.write_settings, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as out:
        os.fchmod(out.fileno(), 0o600)
        out.write(data)


# ---------------------------------------------------------------------------
# Shared state


class FailureRule:
    def __init__(self, path, status=None, delay_ms=0, cut_off=False, count=None,
                 method=None, body=None):
        self.path = path
        self.status = status
        self.delay_ms = delay_ms
        self.cut_off = cut_off
        self.count = count
        self.method = method
        self.body = body

    @classmethod
    def from_json(cls, obj):
        if not isinstance(obj, dict):
            raise ValueError("failure rule must be a JSON object")
        path = obj.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ValueError('"path" must be a string starting with "/"')
        status = obj.get("status")
        if status is not None and (type(status) is not int or not 100 <= status <= 599):
            raise ValueError('"status" must be null or an integer from 100 to 599')
        delay_ms = obj.get("delay_ms", 0) or 0
        if type(delay_ms) is not int or not 0 <= delay_ms <= 600000:
            raise ValueError('"delay_ms" must be an integer from 0 to 600000')
        cut_off = obj.get("cut_off", False)
        if type(cut_off) is not bool:
            raise ValueError('"cut_off" must be a boolean')
        count = obj.get("count")
        if count is not None and (type(count) is not int or count < 1):
            raise ValueError('"count" must be null or a positive integer')
        method = obj.get("method")
        if method is not None and not isinstance(method, str):
            raise ValueError('"method" must be null or a string')
        body = obj.get("body")
        if body is not None and not isinstance(body, str):
            raise ValueError('"body" must be null or a string')
        return cls(path, status, delay_ms, cut_off, count, method.upper() if method else None,
                   body)

    @classmethod
    def from_option(cls, text):
        path, sep, status = text.rpartition(":")
        if not sep or not path.startswith("/") or not status.isdigit():
            raise ValueError("--fail expects PATH:STATUS, e.g. /halvoras/api/config/:500")
        return cls.from_json({"path": path, "status": int(status)})

    def matches(self, method, path):
        return path.startswith(self.path) and (self.method is None or self.method == method)

    def to_json(self):
        return {"path": self.path, "status": self.status, "delay_ms": self.delay_ms,
                "cut_off": self.cut_off, "count": self.count, "method": self.method,
                "body": self.body}


class State:
    """Everything the handler threads share; every access holds `lock`."""

    def __init__(self, args):
        self.lock = threading.RLock()
        self.room = args.room
        self.client_id = args.client_id
        self.client_secret = args.client_secret
        self.token_key = base64.b64decode(args.token_key) if args.token_key else None
        self.keycloak = {"expires_in": args.expires_in,
                         "refresh_expires_in": args.refresh_expires_in,
                         "refresh_token": not args.no_refresh_token}
        self.access_tokens = {}
        self.refresh_tokens = {}
        self.schedule_file = args.schedule
        self.schedule_override = None
        self.config = self.initial_config(args)
        self.failures = [FailureRule.from_option(text) for text in args.fail]
        self.requests = collections.deque(maxlen=REQUEST_LOG_LIMIT)
        self.sequence = 0
        self.people = dict(PEOPLE)
        self.presence = {}

    def initial_config(self, args):
        if args.config:
            with open(args.config, "rb") as source:
                data = source.read()
            json.loads(data.decode("utf-8"))
            return data
        document = {"locationId": 17, "locationName": location_name(args.room),
                    "kalendoLocationId": args.room,
                    "settings": {"defaultView": args.default_view}}
        return json.dumps(document, ensure_ascii=False, indent=2).encode("utf-8")

    def take_failure(self, method, path):
        with self.lock:
            for rule in self.failures:
                if rule.matches(method, path):
                    if rule.count is not None:
                        rule.count -= 1
                        if rule.count == 0:
                            self.failures.remove(rule)
                    return rule
        return None

    def issue_tokens(self):
        with self.lock:
            now = time.monotonic()
            self.prune_tokens(now)
            settings = dict(self.keycloak)
            access = secrets.token_urlsafe(32)
            self.access_tokens[access] = now + settings["expires_in"]
            answer = {"access_token": access, "expires_in": settings["expires_in"]}
            if settings["refresh_token"]:
                refresh = secrets.token_urlsafe(32)
                self.refresh_tokens[refresh] = now + settings["refresh_expires_in"]
                answer["refresh_token"] = refresh
                answer["refresh_expires_in"] = settings["refresh_expires_in"]
            else:
                answer["refresh_expires_in"] = 0
            answer.update({"token_type": "Bearer", "not-before-policy": 0,
                           "scope": "profile email"})
            return answer

    def prune_tokens(self, now):
        for table in (self.access_tokens, self.refresh_tokens):
            for token in [t for t, expiry in table.items() if expiry <= now]:
                del table[token]

    def refresh_token_state(self, token):
        with self.lock:
            expiry = self.refresh_tokens.get(token)
            if expiry is None:
                return "unknown"
            return "valid" if expiry > time.monotonic() else "expired"

    def bearer_valid(self, token):
        with self.lock:
            expiry = self.access_tokens.get(token)
            return expiry is not None and expiry > time.monotonic()

    def revoke_tokens(self):
        with self.lock:
            self.access_tokens.clear()
            self.refresh_tokens.clear()

    def record(self, entry):
        with self.lock:
            self.sequence += 1
            entry["seq"] = self.sequence
            self.requests.append(entry)

    def recorded(self, since, prefix):
        with self.lock:
            return [e for e in self.requests
                    if e["seq"] > since and e["path"].startswith(prefix)]


# ---------------------------------------------------------------------------
# HTTP


class Answer:
    def __init__(self, status, body=b"", content_type="text/plain; charset=utf-8",
                 headers=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}


def json_answer(status, obj, headers=None):
    body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
    return Answer(status, body, "application/json; charset=utf-8", headers)


def text_answer(status, text):
    return Answer(status, (text + "\n").encode("utf-8"))


def xml_answer(status, body):
    return Answer(status, body, "application/xml; charset=utf-8")


def not_found():
    return text_answer(404, "not found")


def method_not_allowed(*allowed):
    answer = text_answer(405, "method not allowed")
    answer.headers["Allow"] = ", ".join(allowed)
    return answer


def unauthorized():
    return json_answer(401, {"detail": "Authentication credentials were not provided."},
                       {"WWW-Authenticate": 'Bearer realm="portix"'})


def parse_decimal(text):
    if text is None or "_" in text:
        return None
    try:
        return int(text, 10)
    except (TypeError, ValueError):
        return None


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
        return scheme == "Bearer" and self.state.bearer_valid(token)

    def handle_request(self):
        started = time.monotonic()
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query, keep_blank_values=True)
        body = self.read_body()
        if path.startswith("/_sim/"):
            answer = self.control(path, query, body)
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
        cut_off = bool(rule and rule.cut_off)
        self.send_answer(answer, cut_off)
        self.record(answer.status, body, rule)
        self.log_line(answer.status, started, " (injected)" if rule else "")

    def record(self, status, body, rule):
        scheme, credentials = self.authorization()
        entry = {
            "time": datetime.datetime.now().isoformat(timespec="milliseconds"),
            "epoch": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": {name: self.headers[name] for name in LOGGED_HEADERS
                        if self.headers.get(name) is not None},
            "authorization": scheme,
            "bearerValid": self.state.bearer_valid(credentials) if scheme == "Bearer" else None,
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
            return self.schedule(path[len(SCHEDULE_PREFIX):])
        if path == TOKEN_PATH:
            return self.token(body)
        if path == CONFIG_PATH:
            return self.portix_config()
        if path == ATTENDANCE_PATH:
            return self.attendance(body)
        if path == ADSUM_PATH:
            return self.adsum(query, body)
        if path.startswith(REGISTRATION_PREFIX):
            return self.registration(path[len(REGISTRATION_PREFIX):], body)
        if path.startswith(QR_PREFIX):
            return self.qr_image(path[len(QR_PREFIX):])
        return not_found()

    def schedule(self, date_text):
        if self.command != "GET":
            return method_not_allowed("GET")
        try:
            day = datetime.datetime.strptime(date_text, "%Y-%m-%d").date()
        except ValueError:
            return text_answer(404, "no schedule for %r" % date_text)
        with self.state.lock:
            override = self.state.schedule_override
            schedule_file = self.state.schedule_file
        if override is not None:
            return xml_answer(200, override)
        if schedule_file:
            try:
                with open(schedule_file, "rb") as source:
                    return xml_answer(200, source.read())
            except OSError as error:
                return text_answer(500, "cannot read schedule file: %s" % error)
        return xml_answer(200, schedule_xml(day, datetime.datetime.now(), self.state.room))

    def token(self, body):
        if self.command != "POST":
            return method_not_allowed("POST")
        content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if content_type != "application/x-www-form-urlencoded":
            return json_answer(400, {"error": "invalid_request",
                                     "error_description": "Wrong content type"})
        if not self.client_authenticated():
            return json_answer(401, {"error": "unauthorized_client",
                                     "error_description":
                                         "Invalid client or Invalid client credentials"},
                               {"WWW-Authenticate": 'Basic realm="accountia"'})
        form = parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        grant = form.get("grant_type", [""])[0]
        if grant == "client_credentials":
            return json_answer(200, self.state.issue_tokens())
        if grant == "refresh_token":
            token = form.get("refresh_token", [""])[0]
            if not token:
                return json_answer(400, {"error": "invalid_request",
                                         "error_description": "Missing parameter: refresh_token"})
            validity = self.state.refresh_token_state(token)
            if validity != "valid":
                description = "Token is not active" if validity == "expired" \
                    else "Invalid refresh token"
                return json_answer(400, {"error": "invalid_grant",
                                         "error_description": description})
            return json_answer(200, self.state.issue_tokens())
        return json_answer(400, {"error": "unsupported_grant_type",
                                 "error_description": "Unsupported grant_type"})

    def client_authenticated(self):
        scheme, credentials = self.authorization()
        if scheme != "Basic":
            return False
        try:
            decoded = base64.b64decode(credentials, validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return False
        client_id, sep, secret = decoded.partition(":")
        return bool(sep) and \
            hmac.compare_digest(client_id.encode(), self.state.client_id.encode()) and \
            hmac.compare_digest(secret.encode(), self.state.client_secret.encode())

    def portix_config(self):
        if self.command != "GET":
            return method_not_allowed("GET")
        if not self.bearer_ok():
            return unauthorized()
        with self.state.lock:
            document = self.state.config
        return Answer(200, document, "application/json; charset=utf-8")

    def attendance(self, body):
        if self.command != "POST":
            return method_not_allowed("POST")
        token_problem = self.kalendo_token_problem(body)
        if token_problem:
            return text_answer(401, token_problem)
        try:
            request = ET.fromstring(body)
        except ET.ParseError as error:
            return text_answer(400, "malformed attendance document: %s" % error)
        client_time = request.findtext("clientTime")
        location_id = parse_decimal(request.findtext("locationId"))
        transponder = parse_decimal(request.findtext("transponderId"))
        if request.tag != "attendance" or not client_time or location_id is None \
                or transponder is None or transponder < 0:
            return text_answer(400, "incomplete attendance document")
        now = datetime.datetime.now()
        response = ET.Element("attendanceResponse")
        text_element(response, "serverTime", iso_local(now))
        text_element(response, "clientTime", client_time)
        with self.state.lock:
            name = self.state.people.get(transponder)
        room = location_name(location_id) or "Raum %d" % location_id
        if name:
            text_element(response, "name", name)
            text_element(response, "notificationType", "CONFIRMATION")
            text_element(response, "title", name)
            text_element(response, "message", "Ihre Anwesenheit in %s wurde um %s Uhr erfasst."
                         % (room, now.strftime("%H:%M")))
        else:
            text_element(response, "notificationType", "WARNING")
            text_element(response, "title", "Unbekannter Transponder")
            text_element(response, "message", "Dieser Transponder ist keinem Konto zugeordnet. "
                                              "Bitte registrieren Sie ihn über das Menü.")
        text_element(response, "timeout", "5000")
        return xml_answer(200, xml_document(response))

    def kalendo_token_problem(self, body):
        """Why the "X-Kalendo-Token" header is not acceptable, or None.

        Without a configured key only its form is checked, since the signature
        cannot be verified.
        """
        value = self.headers.get("X-Kalendo-Token")
        if not value:
            return "missing X-Kalendo-Token"
        try:
            token = base64.b64decode(value, validate=True)
        except ValueError:
            return "X-Kalendo-Token is not Base64"
        if len(token) != KALENDO_TOKEN_SIZE:
            return "X-Kalendo-Token has %d bytes instead of %d" % (len(token),
                                                                   KALENDO_TOKEN_SIZE)
        if self.state.token_key is None:
            return None
        expected = hmac.new(self.state.token_key, token[:8] + body + token[8:24],
                            hashlib.sha256).digest()
        if not hmac.compare_digest(expected, token[24:]):
            return "X-Kalendo-Token signature mismatch"
        return None

    def adsum(self, query, body):
        if self.command not in ("GET", "POST"):
            return method_not_allowed("GET", "POST")
        if not self.bearer_ok():
            return json_answer(401, {"message": "Nicht angemeldet."})
        if self.command == "GET":
            return self.adsum_status(query)
        return self.adsum_log(body)

    def adsum_status(self, query):
        transponder = parse_decimal(query.get("transponder", [None])[0])
        if transponder is None or parse_decimal(query.get("location", [None])[0]) is None:
            return json_answer(400, {"message": "transponder and location are required"})
        with self.state.lock:
            name = self.state.people.get(transponder)
            present, since = self.state.presence.get(transponder, (False, None))
        if not name:
            return json_answer(200, {"message": "Dieser Transponder ist nicht bekannt."})
        message = "Sie sind seit %s Uhr anwesend." % since.strftime("%H:%M") if present \
            else "Sie sind derzeit nicht anwesend."
        return json_answer(200, {"name": name, "present": present, "message": message})

    def adsum_log(self, body):
        try:
            entry = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return json_answer(400, {"message": "Ungültige Anfrage."})
        valid = isinstance(entry, dict) and \
            all(type(entry.get(k)) is int for k in ("locationId", "tid", "type")) and \
            isinstance(entry.get("time"), str) and entry["locationId"] > 0 and \
            0 <= entry["type"] <= 3
        if not valid:
            return json_answer(400, {"message": "Ungültige Anfrage."})
        now = datetime.datetime.now()
        with self.state.lock:
            was_present = self.state.presence.get(entry["tid"], (False, None))[0]
            present = {1: True, 2: False}.get(entry["type"], not was_present)
            self.state.presence[entry["tid"]] = (present, now)
        direction = "Ankunft" if present else "Abgang"
        return json_answer(200, {"message": "%s um %s Uhr erfasst."
                                            % (direction, now.strftime("%H:%M"))})

    def registration(self, rest, body):
        if not self.bearer_ok():
            return unauthorized()
        if rest == "":
            if self.command != "POST":
                return method_not_allowed("POST")
            return self.register(body)
        if self.command != "GET":
            return method_not_allowed("GET")
        tid_text = rest[:-1] if rest.endswith("/") else None
        transponder = self.parse_tid(tid_text)
        if transponder is None:
            return json_answer(400, {"detail": "invalid transponder id"})
        with self.state.lock:
            owner = self.state.people.get(transponder)
        if owner:
            return json_answer(200, {"owned": True, "owner": owner})
        host = self.headers.get("Host", "%s:%d" % self.server.server_address[:2])
        return json_answer(200, {"owned": False,
                                 "qrCode": "http://%s%s%s.png" % (host, QR_PREFIX, tid_text)})

    @staticmethod
    def parse_tid(text):
        if not text or len(text) > 16 or any(c not in "0123456789abcdefABCDEF" for c in text):
            return None
        return int(text, 16)

    def register(self, body):
        try:
            request = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return json_answer(400, {"detail": "body is not JSON"})
        if not isinstance(request, dict) or \
                not all(isinstance(request.get(k), str) for k in ("username", "password", "tid")):
            return json_answer(400, {"detail": "username, password and tid are required"})
        transponder = self.parse_tid(request["tid"])
        if transponder is None:
            return json_answer(400, {"detail": "invalid transponder id"})
        account = ACCOUNTS.get(request["username"])
        if account is None or not hmac.compare_digest(account[0].encode(),
                                                      request["password"].encode()):
            return json_answer(200, {"error": "login",
                                     "message": "Benutzername oder Passwort ist falsch."})
        with self.state.lock:
            if transponder in self.state.people:
                return json_answer(200, {"error": "owned",
                                         "message": "Dieser Transponder ist bereits vergeben."})
            self.state.people[transponder] = account[1]
        return json_answer(200, {"error": None, "name": account[1],
                                 "message": "Der Transponder wurde Ihrem Konto zugeordnet."})

    def qr_image(self, name):
        if self.command != "GET":
            return method_not_allowed("GET")
        if not name.endswith(".png") or self.parse_tid(name[:-4]) is None:
            return not_found()
        return Answer(200, qr_like_png(name[:-4].encode()), "image/png")

    # -- control -------------------------------------------------------------

    def control(self, path, query, body):
        handlers = {
            "/_sim/requests": self.control_requests,
            "/_sim/config": self.control_config,
            "/_sim/fail": self.control_fail,
            "/_sim/reset": self.control_reset,
            "/_sim/keycloak": self.control_keycloak,
            "/_sim/tokens": self.control_tokens,
            "/_sim/schedule": self.control_schedule,
        }
        handler = handlers.get(path.rstrip("/"))
        if handler is None:
            return not_found()
        try:
            return handler(query, body)
        except ValueError as error:
            return json_answer(400, {"error": str(error)})

    @staticmethod
    def json_body(body):
        try:
            return json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as error:
            raise ValueError("body is not JSON: %s" % error)

    def control_requests(self, query, body):
        if self.command == "DELETE":
            with self.state.lock:
                self.state.requests.clear()
            return json_answer(200, [])
        if self.command != "GET":
            return method_not_allowed("GET", "DELETE")
        since = parse_decimal(query.get("since", ["0"])[0]) or 0
        prefix = query.get("path", [""])[0]
        return json_answer(200, self.state.recorded(since, prefix))

    def control_config(self, query, body):
        if self.command == "GET":
            with self.state.lock:
                return Answer(200, self.state.config, "application/json; charset=utf-8")
        if self.command != "PUT":
            return method_not_allowed("GET", "PUT")
        if query.get("raw", ["0"])[0] != "1":
            self.json_body(body)
        with self.state.lock:
            self.state.config = body
        return Answer(200, body, "application/json; charset=utf-8")

    def failure_list(self):
        with self.state.lock:
            return json_answer(200, [rule.to_json() for rule in self.state.failures])

    def control_fail(self, query, body):
        if self.command == "GET":
            return self.failure_list()
        if self.command == "DELETE":
            return self.control_reset(query, body)
        if self.command != "POST":
            return method_not_allowed("GET", "POST", "DELETE")
        rule = FailureRule.from_json(self.json_body(body))
        with self.state.lock:
            self.state.failures.append(rule)
        return self.failure_list()

    def control_reset(self, query, body):
        if self.command not in ("POST", "DELETE"):
            return method_not_allowed("POST")
        with self.state.lock:
            self.state.failures.clear()
        return json_answer(200, [])

    def control_keycloak(self, query, body):
        if self.command == "PUT":
            changes = self.json_body(body)
            if not isinstance(changes, dict):
                raise ValueError("body must be a JSON object")
            for key in ("expires_in", "refresh_expires_in"):
                if key in changes and type(changes[key]) is not int:
                    raise ValueError('"%s" must be an integer' % key)
            if "refresh_token" in changes and type(changes["refresh_token"]) is not bool:
                raise ValueError('"refresh_token" must be a boolean')
            with self.state.lock:
                self.state.keycloak.update({k: v for k, v in changes.items()
                                            if k in self.state.keycloak})
        elif self.command != "GET":
            return method_not_allowed("GET", "PUT")
        with self.state.lock:
            return json_answer(200, dict(self.state.keycloak))

    def control_tokens(self, query, body):
        if self.command != "DELETE":
            return method_not_allowed("DELETE")
        self.state.revoke_tokens()
        return json_answer(200, {"revoked": True})

    def control_schedule(self, query, body):
        if self.command not in ("PUT", "DELETE"):
            return method_not_allowed("PUT", "DELETE")
        with self.state.lock:
            self.state.schedule_override = body if self.command == "PUT" else None
        return json_answer(200, {"override": self.command == "PUT"})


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


def token_key_argument(text):
    try:
        key = base64.b64decode(text, validate=True)
    except ValueError:
        raise argparse.ArgumentTypeError("not Base64")
    if len(key) != 32:
        raise argparse.ArgumentTypeError("must stand for 32 bytes")
    return text


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Simulates Kalendo, Keycloak, Portix and "
                                                 "Adsum for the Halvora terminal on one port "
                                                 "of 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0,
                        help="port to listen on; 0 picks a free one (default)")
    parser.add_argument("--port-file", help="write the port to this file once listening")
    parser.add_argument("--room", type=int, default=3,
                        help="Kalendo location id of the demo room (default 3)")
    parser.add_argument("--default-view", type=int, default=1, choices=(0, 1),
                        help="defaultView in the settings file and the configuration")
    parser.add_argument("--schedule", metavar="FILE",
                        help="serve this file for every schedule date")
    parser.add_argument("--config", metavar="FILE",
                        help="JSON configuration document served by Portix")
    parser.add_argument("--client-id", default="halvora-demo")
    parser.add_argument("--client-secret", default="demo-secret")
    parser.add_argument("--expires-in", type=int, default=300,
                        help="access token validity in seconds (default 300)")
    parser.add_argument("--refresh-expires-in", type=int, default=1800,
                        help="refresh token validity in seconds (default 1800)")
    parser.add_argument("--no-refresh-token", action="store_true",
                        help="answer token requests without a refresh token")
    parser.add_argument("--token-key", type=token_key_argument, metavar="BASE64",
                        help="attendance token key (32 bytes in Base64); when given the "
                             "attendance signature is verified and the settings carry it")
    parser.add_argument("--fail", action="append", default=[], metavar="PATH:STATUS",
                        help="answer requests under PATH with STATUS until reset "
                             "(may be repeated)")
    parser.add_argument("--write-settings", metavar="FILE",
                        help="write a terminal settings file for this simulator and exit")
    args = parser.parse_args(argv)
    if args.room < 1:
        parser.error("--room must be at least 1")
    if not 0 <= args.port <= 65535:
        parser.error("--port must be from 0 to 65535")
    if args.write_settings and args.port == 0:
        parser.error("--write-settings needs the simulator's --port")
    for text in args.fail:
        try:
            FailureRule.from_option(text)
        except ValueError as error:
            parser.error(str(error))
    if args.schedule and not os.path.isfile(args.schedule):
        parser.error("--schedule: no such file: %s" % args.schedule)
    if args.config:
        try:
            with open(args.config, "rb") as source:
                json.loads(source.read().decode("utf-8"))
        except (OSError, ValueError, UnicodeDecodeError) as error:
            parser.error("--config: %s" % error)
    return args


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    if args.write_settings:
        write_settings(args)
        return 0
    serve(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
