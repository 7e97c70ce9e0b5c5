"""The terminal's settings file for a simulator on a given port."""

import base64
import os
import secrets

from .common import ADSUM_PATH, ATTENDANCE_PATH, HOST, SCHEDULE_PREFIX, TOKEN_PATH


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
