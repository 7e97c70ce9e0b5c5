"""What every simulated service shares: the address, the served paths, the
rooms and people all services know, and the building blocks of answers."""

import json
import xml.etree.ElementTree as ET

HOST = "127.0.0.1"

SCHEDULE_PREFIX = "/rs/ov/hvschedule/"
ATTENDANCE_PATH = "/rs/ov/attendancelog"
ADSUM_PATH = "/rs/log/v2"
TOKEN_PATH = "/auth/realms/accountia/protocol/openid-connect/token"
CONFIG_PATH = "/halvoras/api/config/"
REGISTRATION_PREFIX = "/iddb/api/transponder-registration/"
QR_PREFIX = "/iddb/qr/"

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

# Transponders known to the simulated services (identifier -> holder).
PEOPLE = {
    0x12345678: "Jane Doe",
    0xDEADBEEF: "Max Mustermann",
    0xABCDEF12: "Jürgen Weiß",
}

# Simulated accounts for the registration login: user name -> (password, name).


def iso_local(moment):
    return moment.replace(microsecond=0).isoformat()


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


def text_element(parent, name, text):
    element = ET.SubElement(parent, name)
    element.text = text
    return element


def xml_document(root):
    return XML_DECLARATION + ET.tostring(root, encoding="unicode").encode("utf-8") + b"\n"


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
