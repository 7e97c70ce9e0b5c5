"""Kalendo's schedule: one generated XML document per day, or a fixed one."""

import datetime
import xml.etree.ElementTree as ET

from .common import (demo_room_locations, iso_local, method_not_allowed, text_answer,
                     text_element, xml_answer, xml_document)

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


def floor_to_five_minutes(moment):
    return moment.replace(minute=moment.minute - moment.minute % 5, second=0, microsecond=0)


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


def answer(handler, date_text):
    if handler.command != "GET":
        return method_not_allowed("GET")
    try:
        day = datetime.datetime.strptime(date_text, "%Y-%m-%d").date()
    except ValueError:
        return text_answer(404, "no schedule for %r" % date_text)
    with handler.state.lock:
        override = handler.state.schedule_override
        schedule_file = handler.state.schedule_file
    if override is not None:
        return xml_answer(200, override)
    if schedule_file:
        try:
            with open(schedule_file, "rb") as source:
                return xml_answer(200, source.read())
        except OSError as error:
            return text_answer(500, "cannot read schedule file: %s" % error)
    return xml_answer(200, schedule_xml(day, datetime.datetime.now(), handler.state.room))
