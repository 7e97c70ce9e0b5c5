"""Portix's transponder registration: status, login and binding, and the
QR-like picture of an unbound transponder."""

import hashlib
import hmac
import json
import struct
import zlib

from .common import QR_PREFIX, Answer, json_answer, method_not_allowed, not_found, unauthorized

# Simulated accounts for the registration login: user name -> (password, name).
# Fixture data of the simulator, never credentials of any real system.
ACCOUNTS = {
    "demo": ("demo", "Dana Demo"),
    "jdoe": ("demo", "Jane Doe"),
}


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


def answer(handler, rest, body):
    if not handler.bearer_ok():
        return unauthorized()
    if rest == "":
        if handler.command != "POST":
            return method_not_allowed("POST")
        return register(handler, body)
    if handler.command != "GET":
        return method_not_allowed("GET")
    tid_text = rest[:-1] if rest.endswith("/") else None
    transponder = parse_tid(tid_text)
    if transponder is None:
        return json_answer(400, {"detail": "invalid transponder id"})
    with handler.state.lock:
        owner = handler.state.people.get(transponder)
    if owner:
        return json_answer(200, {"owned": True, "owner": owner})
    host = handler.headers.get("Host", "%s:%d" % handler.server.server_address[:2])
    return json_answer(200, {"owned": False,
                             "qrCode": "http://%s%s%s.png" % (host, QR_PREFIX, tid_text)})


def parse_tid(text):
    if not text or len(text) > 16 or any(c not in "0123456789abcdefABCDEF" for c in text):
        return None
    return int(text, 16)


def register(handler, body):
    try:
        request = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return json_answer(400, {"detail": "body is not JSON"})
    if not isinstance(request, dict) or \
            not all(isinstance(request.get(k), str) for k in ("username", "password", "tid")):
        return json_answer(400, {"detail": "username, password and tid are required"})
    transponder = parse_tid(request["tid"])
    if transponder is None:
        return json_answer(400, {"detail": "invalid transponder id"})
    account = ACCOUNTS.get(request["username"])
    if account is None or not hmac.compare_digest(account[0].encode(),
                                                  request["password"].encode()):
        return json_answer(200, {"error": "login",
                                 "message": "Benutzername oder Passwort ist falsch."})
    with handler.state.lock:
        if transponder in handler.state.people:
            return json_answer(200, {"error": "owned",
                                     "message": "Dieser Transponder ist bereits vergeben."})
        handler.state.people[transponder] = account[1]
    return json_answer(200, {"error": None, "name": account[1],
                             "message": "Der Transponder wurde Ihrem Konto zugeordnet."})


def qr_image(handler, name):
    if handler.command != "GET":
        return method_not_allowed("GET")
    if not name.endswith(".png") or parse_tid(name[:-4]) is None:
        return not_found()
    return Answer(200, qr_like_png(name[:-4].encode()), "image/png")
