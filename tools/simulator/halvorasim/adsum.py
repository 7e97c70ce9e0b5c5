"""Adsum, the presence service: a person's status and the arrive/leave log."""

import datetime
import json

from .common import json_answer, method_not_allowed, parse_decimal


def answer(handler, query, body):
    if handler.command not in ("GET", "POST"):
        return method_not_allowed("GET", "POST")
    if not handler.bearer_ok():
        return json_answer(401, {"message": "Nicht angemeldet."})
    if handler.command == "GET":
        return status(handler, query)
    return log(handler, body)


def status(handler, query):
    transponder = parse_decimal(query.get("transponder", [None])[0])
    if transponder is None or parse_decimal(query.get("location", [None])[0]) is None:
        return json_answer(400, {"message": "transponder and location are required"})
    with handler.state.lock:
        name = handler.state.people.get(transponder)
        present, since = handler.state.presence.get(transponder, (False, None))
    if not name:
        return json_answer(200, {"message": "Dieser Transponder ist nicht bekannt."})
    message = "Sie sind seit %s Uhr anwesend." % since.strftime("%H:%M") if present \
        else "Sie sind derzeit nicht anwesend."
    return json_answer(200, {"name": name, "present": present, "message": message})


def log(handler, body):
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
    with handler.state.lock:
        was_present = handler.state.presence.get(entry["tid"], (False, None))[0]
        present = {1: True, 2: False}.get(entry["type"], not was_present)
        handler.state.presence[entry["tid"]] = (present, now)
    direction = "Ankunft" if present else "Abgang"
    return json_answer(200, {"message": "%s um %s Uhr erfasst."
                                        % (direction, now.strftime("%H:%M"))})
