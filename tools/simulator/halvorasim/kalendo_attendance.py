"""Kalendo's attendance log: checks the signed token and the attendance
document, answers with the notification the terminal shows."""

import base64
import datetime
import hashlib
import hmac
import xml.etree.ElementTree as ET

from .common import (iso_local, location_name, method_not_allowed, parse_decimal, text_answer,
                     text_element, xml_answer, xml_document)

KALENDO_TOKEN_SIZE = 56


def answer(handler, body):
    if handler.command != "POST":
        return method_not_allowed("POST")
    problem = token_problem(handler, body)
    if problem:
        return text_answer(401, problem)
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
    with handler.state.lock:
        name = handler.state.people.get(transponder)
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


def token_problem(handler, body):
    """Why the "X-Kalendo-Token" header is not acceptable, or None.

    Without a configured key only its form is checked, since the signature
    cannot be verified.
    """
    value = handler.headers.get("X-Kalendo-Token")
    if not value:
        return "missing X-Kalendo-Token"
    try:
        token = base64.b64decode(value, validate=True)
    except ValueError:
        return "X-Kalendo-Token is not Base64"
    if len(token) != KALENDO_TOKEN_SIZE:
        return "X-Kalendo-Token has %d bytes instead of %d" % (len(token),
                                                               KALENDO_TOKEN_SIZE)
    if handler.state.token_key is None:
        return None
    expected = hmac.new(handler.state.token_key, token[:8] + body + token[8:24],
                        hashlib.sha256).digest()
    if not hmac.compare_digest(expected, token[24:]):
        return "X-Kalendo-Token signature mismatch"
    return None
