"""Tests of the service simulator, run against the real process on 127.0.0.1.

Run from this directory with `python3 -m unittest`.
"""

import base64
import datetime
import hashlib
import hmac
import http.client
import io
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR = os.path.join(HERE, "simulator.py")
sys.path.insert(0, HERE)
import simulator  # noqa: E402
from halvorasim import server  # noqa: E402

TOKEN_PATH = simulator.TOKEN_PATH
CONFIG_PATH = simulator.CONFIG_PATH
BASIC_OK = "Basic " + base64.b64encode(b"halvora-demo:demo-secret").decode()
FORM = "application/x-www-form-urlencoded"


class Simulator:
    """One simulator child process with a helper for requests to it."""

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [sys.executable, SIMULATOR, "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
        if not match:
            self.stop()
            raise RuntimeError("simulator did not start: %r" % line)
        self.port = int(match.group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        self.process.stdout.close()

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def json(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def grant(self):
        status, answer = self.json("POST", TOKEN_PATH, "grant_type=client_credentials",
                                   {"Authorization": BASIC_OK, "Content-Type": FORM})
        assert status == 200, answer
        return answer

    def bearer(self):
        return {"Authorization": "Bearer " + self.grant()["access_token"]}


class SimulatorTestCase(unittest.TestCase):
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.request("POST", "/_sim/reset")


class ScheduleTest(SimulatorTestCase):
    def fetch(self, day):
        status, headers, body = self.sim.request("GET", "/rs/ov/hvschedule/" + day.isoformat())
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("application/xml"))
        return ET.fromstring(body)

    def test_today_has_running_and_next_event_in_demo_room(self):
        now = datetime.datetime.now()
        root = self.fetch(now.date())
        events = [(datetime.datetime.fromisoformat(e.findtext("start")),
                   datetime.datetime.fromisoformat(e.findtext("end")), e)
                  for e in root.iter("event") if e.findtext("locationId") == "3"]
        self.assertTrue(any(start <= now <= end for start, end, _ in events))
        self.assertTrue(any(start > now for start, _, _ in events))
        days = {start.date() for start, _, _ in events}
        self.assertIn(now.date() + datetime.timedelta(days=1), days)
        self.assertTrue(any("\n\n" in (e.findtext("description") or "") for _, _, e in events))

    def test_document_satisfies_the_reader_checks(self):
        root = self.fetch(datetime.date(2024, 2, 29))
        self.assertEqual(root.tag, "schedule")
        locations = root.findall("locations/location")
        self.assertGreaterEqual(len(locations), 4)
        for location in locations:
            self.assertGreaterEqual(int(location.get("id")), 1)
            int(location.get("displayOrder"))
            self.assertTrue(location.findtext("shortName") and location.findtext("name"))
        self.assertTrue(all(a.findtext("name") for a in root.findall("audiences/audience")))
        events = root.findall("events/event")
        self.assertTrue(10 <= len(events) <= 20)
        self.assertEqual(len({e.get("id") for e in events}), len(events))
        for event in events:
            self.assertTrue(event.findtext("title"))
            datetime.datetime.fromisoformat(event.findtext("start"))
            datetime.datetime.fromisoformat(event.findtext("end"))
            for attached in event.findall("audiences/audience"):
                self.assertGreaterEqual(int(attached.findtext("id")), 1)
                self.assertIn(attached.findtext("mandatory"), ("true", "false"))

    def test_bad_date_is_not_found(self):
        for path in ("2024-13-01", "today", ""):
            with self.subTest(path=path):
                status, _, _ = self.sim.request("GET", "/rs/ov/hvschedule/" + path)
                self.assertEqual(status, 404)


class ScheduleFileTest(unittest.TestCase):
    def test_file_is_served_verbatim_for_every_date(self):
        with tempfile.NamedTemporaryFile(suffix=".xml") as source:
            source.write(b"<schedule><broken>")
            source.flush()
            sim = Simulator("--schedule", source.name)
            try:
                for day in ("2020-01-01", "2031-07-15"):
                    _, _, body = sim.request("GET", "/rs/ov/hvschedule/" + day)
                    self.assertEqual(body, b"<schedule><broken>")
            finally:
                sim.stop()


class TokenTest(SimulatorTestCase):
    ARGS = ("--refresh-expires-in", "1")

    def post(self, body, authorization=BASIC_OK, content_type=FORM):
        headers = {"Content-Type": content_type}
        if authorization:
            headers["Authorization"] = authorization
        return self.sim.json("POST", TOKEN_PATH, body, headers)

    def test_client_credentials_grant(self):
        status, answer = self.post("grant_type=client_credentials")
        self.assertEqual(status, 200)
        self.assertEqual(answer["token_type"], "Bearer")
        self.assertEqual(answer["expires_in"], 300)
        self.assertEqual(answer["refresh_expires_in"], 1)
        self.assertTrue(answer["access_token"] and answer["refresh_token"])

    def test_refused_requests(self):
        wrong = "Basic " + base64.b64encode(b"halvora-demo:wrong").decode()
        cases = [
            ("no authentication", "grant_type=client_credentials", None, FORM, 401,
             "unauthorized_client"),
            ("wrong secret", "grant_type=client_credentials", wrong, FORM, 401,
             "unauthorized_client"),
            ("not Base64", "grant_type=client_credentials", "Basic %%%", FORM, 401,
             "unauthorized_client"),
            ("JSON body", '{"grant_type": "client_credentials"}', BASIC_OK,
             "application/json", 400, "invalid_request"),
            ("password grant", "grant_type=password", BASIC_OK, FORM, 400,
             "unsupported_grant_type"),
            ("unknown refresh token", "grant_type=refresh_token&refresh_token=abc", BASIC_OK,
             FORM, 400, "invalid_grant"),
        ]
        for name, body, authorization, content_type, status, error in cases:
            with self.subTest(name):
                got_status, answer = self.post(body, authorization, content_type)
                self.assertEqual((got_status, answer["error"]), (status, error))

    def test_refresh_grant_until_the_refresh_token_expires(self):
        refresh = self.sim.grant()["refresh_token"]
        status, answer = self.post("grant_type=refresh_token&refresh_token=" + refresh)
        self.assertEqual(status, 200)
        self.assertNotEqual(answer["refresh_token"], refresh)
        time.sleep(1.1)
        status, answer = self.post("grant_type=refresh_token&refresh_token=" + refresh)
        self.assertEqual((status, answer["error"]), (400, "invalid_grant"))

    def test_lifetimes_change_while_running(self):
        status, _ = self.sim.json("PUT", "/_sim/keycloak", {"expires_in": 45,
                                                            "refresh_token": False})
        self.assertEqual(status, 200)
        try:
            answer = self.sim.grant()
            self.assertEqual(answer["expires_in"], 45)
            self.assertNotIn("refresh_token", answer)
        finally:
            self.sim.json("PUT", "/_sim/keycloak", {"expires_in": 300, "refresh_token": True})


class NoRefreshTokenTest(SimulatorTestCase):
    ARGS = ("--no-refresh-token", "--client-id", "kiosk", "--client-secret", "s3cret")

    def test_grant_without_refresh_token(self):
        basic = "Basic " + base64.b64encode(b"kiosk:s3cret").decode()
        status, answer = self.sim.json("POST", TOKEN_PATH, "grant_type=client_credentials",
                                       {"Authorization": basic, "Content-Type": FORM})
        self.assertEqual(status, 200)
        self.assertNotIn("refresh_token", answer)
        self.assertEqual(answer["refresh_expires_in"], 0)


class ConfigTest(SimulatorTestCase):
    ARGS = ("--room", "5", "--expires-in", "1")

    def test_bearer_token_is_required_and_must_be_current(self):
        headers = self.sim.bearer()
        status, document = self.sim.json("GET", CONFIG_PATH, headers=headers)
        self.assertEqual(status, 200)
        self.assertEqual(document["kalendoLocationId"], 5)
        self.assertEqual(document["locationName"], "Rechnerlabor 0.12")
        refused = [{}, {"Authorization": "Bearer made-up"}, {"Authorization": BASIC_OK}]
        for refused_headers in refused:
            with self.subTest(headers=refused_headers):
                self.assertEqual(self.sim.request("GET", CONFIG_PATH,
                                                  headers=refused_headers)[0], 401)
        time.sleep(1.1)
        self.assertEqual(self.sim.request("GET", CONFIG_PATH, headers=headers)[0], 401)

    def test_revoked_tokens_are_refused(self):
        headers = self.sim.bearer()
        self.sim.request("DELETE", "/_sim/tokens")
        self.assertEqual(self.sim.request("GET", CONFIG_PATH, headers=headers)[0], 401)

    def test_document_is_replaced_while_running(self):
        self.addCleanup(self.sim.request, "PUT", "/_sim/config", {"kalendoLocationId": 5})
        replacement = {"locationName": "Hörsaal 9", "settings": {"adsumMode": 0}}
        self.assertEqual(self.sim.request("PUT", "/_sim/config", replacement)[0], 200)
        _, _, body = self.sim.request("GET", CONFIG_PATH, headers=self.sim.bearer())
        self.assertEqual(json.loads(body), replacement)
        self.assertEqual(self.sim.request("PUT", "/_sim/config", "not json")[0], 400)
        self.assertEqual(self.sim.request("PUT", "/_sim/config?raw=1", "not json")[0], 200)
        _, _, body = self.sim.request("GET", CONFIG_PATH, headers=self.sim.bearer())
        self.assertEqual(body, b"not json")


class FailureTest(SimulatorTestCase):
    def schedule(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.sim.port, timeout=10)
        try:
            connection.request("GET", "/rs/ov/hvschedule/2024-05-06")
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_command_line_failure_lasts_until_reset(self):
        sim = Simulator("--fail", "/iddb/:503")
        try:
            for _ in range(2):
                self.assertEqual(sim.request("GET", "/iddb/qr/12345678.png")[0], 503)
            sim.request("POST", "/_sim/reset")
            self.assertEqual(sim.request("GET", "/iddb/qr/12345678.png")[0], 200)
        finally:
            sim.stop()

    def test_counted_status_failure(self):
        self.sim.request("POST", "/_sim/fail", {"path": "/rs/ov/", "status": 500, "count": 2})
        self.assertEqual([self.schedule()[0] for _ in range(3)], [500, 500, 200])

    def test_method_filter(self):
        self.sim.request("POST", "/_sim/fail", {"path": "/rs/ov/", "status": 500,
                                                "method": "post"})
        self.assertEqual(self.schedule()[0], 200)
        status, _, _ = self.sim.request("POST", "/rs/ov/attendancelog", "<attendance/>")
        self.assertEqual(status, 500)

    def test_cut_off_announces_more_than_it_sends(self):
        self.sim.request("POST", "/_sim/fail", {"path": "/rs/ov/", "cut_off": True,
                                                "count": 1})
        with self.assertRaises(http.client.IncompleteRead):
            self.schedule()
        self.assertEqual(self.schedule()[0], 200)

    def test_delay(self):
        self.sim.request("POST", "/_sim/fail", {"path": "/rs/ov/", "delay_ms": 400,
                                                "count": 1})
        started = time.monotonic()
        self.assertEqual(self.schedule()[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.4)

    def test_invalid_rules_are_refused(self):
        rules = [{"status": 500}, {"path": "x", "status": 500}, {"path": "/", "status": 99},
                 {"path": "/", "count": 0}, {"path": "/", "cut_off": "yes"}, []]
        for rule in rules:
            with self.subTest(rule=rule):
                self.assertEqual(self.sim.request("POST", "/_sim/fail", rule)[0], 400)
        self.assertEqual(self.sim.json("GET", "/_sim/fail"), (200, []))


class RequestLogTest(SimulatorTestCase):
    def test_records_requests_without_credentials(self):
        _, before = self.sim.json("GET", "/_sim/requests")
        since = before[-1]["seq"] if before else 0
        self.sim.grant()
        self.sim.request("GET", CONFIG_PATH, headers={"Authorization": "Bearer nope",
                                                      "Accept-Language": "de"})
        _, log = self.sim.json("GET", "/_sim/requests?since=%d" % since)
        self.assertEqual([(e["method"], e["path"], e["status"]) for e in log],
                         [("POST", TOKEN_PATH, 200), ("GET", CONFIG_PATH, 401)])
        self.assertEqual(log[0]["authorization"], "Basic")
        self.assertEqual(log[0]["body"], "grant_type=client_credentials")
        self.assertEqual((log[1]["authorization"], log[1]["bearerValid"]), ("Bearer", False))
        self.assertEqual(log[1]["headers"]["Accept-Language"], "de")
        self.assertNotIn("demo-secret", json.dumps(log))
        _, filtered = self.sim.json("GET", "/_sim/requests?path=/halvoras/")
        self.assertTrue(filtered and all(e["path"] == CONFIG_PATH for e in filtered))


class RecordBeforeAnswerTest(unittest.TestCase):
    """A test reads the record right after the answer, on a connection of its
    own: the request must be there by then, however long recording it takes.
    Runs the server in this process so that recording can be slowed down."""

    def test_answered_request_is_already_recorded(self):
        recorded_body = server.loggable_body

        def slow_recording(body):
            time.sleep(0.3)
            return recorded_body(body)

        with mock.patch.object(server, "loggable_body", slow_recording), \
                mock.patch("sys.stderr", io.StringIO()):
            httpd = simulator.make_server(simulator.parse_arguments(["--port", "0"]))
            thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05})
            thread.start()
            try:
                port = httpd.server_address[1]
                self.assertEqual(self.request(port, "GET", "/nothing/here")[0], 404)
                status, record = self.request(port, "GET", "/_sim/requests")
            finally:
                httpd.shutdown()
                thread.join()
                httpd.server_close()
        self.assertEqual(status, 200)
        self.assertEqual([e["path"] for e in json.loads(record)], ["/nothing/here"])

    @staticmethod
    def request(port, method, path):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()


class AttendanceTest(SimulatorTestCase):
    KEY = base64.b64encode(bytes(range(32))).decode()
    ARGS = ("--token-key", KEY)

    def post(self, tid, key=None):
        body = ('<?xml version="1.0" encoding="UTF-8"?><attendance>'
                '<clientTime>2024-05-06T10:00:00</clientTime><locationId>3</locationId>'
                '<transponderId>%d</transponderId></attendance>\n' % tid).encode()
        stamp = (int(time.time() * 1000)).to_bytes(8, "little", signed=True)
        nonce = os.urandom(16)
        mac = hmac.new(key or base64.b64decode(self.KEY), stamp + body + nonce,
                       hashlib.sha256).digest()
        token = base64.b64encode(stamp + nonce + mac).decode()
        return self.sim.request("POST", "/rs/ov/attendancelog", body,
                                {"Content-Type": "application/xml", "X-Kalendo-Token": token})

    def test_answers(self):
        cases = [(0x12345678, "CONFIRMATION", "Jane Doe"), (42, "WARNING", None)]
        for tid, kind, name in cases:
            with self.subTest(tid=tid):
                status, _, body = self.post(tid)
                self.assertEqual(status, 200)
                answer = ET.fromstring(body)
                self.assertEqual(answer.tag, "attendanceResponse")
                self.assertEqual(answer.findtext("notificationType"), kind)
                self.assertEqual(answer.findtext("name"), name)
                self.assertEqual(answer.findtext("clientTime"), "2024-05-06T10:00:00")
                datetime.datetime.fromisoformat(answer.findtext("serverTime"))
                self.assertTrue(answer.findtext("title") and answer.findtext("message"))
                int(answer.findtext("timeout"))

    def test_wrong_signature_and_body(self):
        self.assertEqual(self.post(1, key=b"\0" * 32)[0], 401)
        status, _, _ = self.sim.request("POST", "/rs/ov/attendancelog", "<attendance/>",
                                        {"X-Kalendo-Token": "AAAA"})
        self.assertEqual(status, 401)


class PresenceTest(SimulatorTestCase):
    def test_status_and_log(self):
        headers = self.sim.bearer()
        self.assertEqual(self.sim.request("GET", "/rs/log/v2?transponder=1&location=17")[0],
                         401)
        status, answer = self.sim.json("GET", "/rs/log/v2?transponder=3735928559&location=17",
                                       headers=headers)
        self.assertEqual((status, answer["name"], answer["present"]),
                         (200, "Max Mustermann", False))
        entry = {"locationId": 17, "logDelay": 800, "tid": 3735928559,
                 "time": "2024-05-06T10:00:00", "transmissionDelay": 0, "type": 0}
        status, answer = self.sim.json("POST", "/rs/log/v2", entry, headers)
        self.assertEqual(status, 200)
        self.assertIn("Ankunft", answer["message"])
        _, answer = self.sim.json("GET", "/rs/log/v2?transponder=3735928559&location=17",
                                  headers=headers)
        self.assertTrue(answer["present"])
        _, answer = self.sim.json("GET", "/rs/log/v2?transponder=7&location=17",
                                  headers=headers)
        self.assertNotIn("present", answer)
        self.assertEqual(self.sim.json("POST", "/rs/log/v2", dict(entry, type=4),
                                       headers)[0], 400)


class RegistrationTest(SimulatorTestCase):
    PREFIX = simulator.REGISTRATION_PREFIX

    def test_status_and_registration(self):
        headers = self.sim.bearer()
        self.assertEqual(self.sim.request("GET", self.PREFIX + "0000ABCD/")[0], 401)
        status, answer = self.sim.json("GET", self.PREFIX + "12345678/", headers=headers)
        self.assertEqual(answer, {"owned": True, "owner": "Jane Doe"})
        status, answer = self.sim.json("GET", self.PREFIX + "0000ABCD/", headers=headers)
        self.assertFalse(answer["owned"])
        qr_path = answer["qrCode"].split(str(self.sim.port), 1)[1]
        status, qr_headers, image = self.sim.request("GET", qr_path)
        self.assertEqual((status, qr_headers["Content-Type"]), (200, "image/png"))
        self.assertTrue(image.startswith(b"\x89PNG\r\n\x1a\n"))

        attempts = [({"username": "demo", "password": "wrong", "tid": "0000ABCD"}, "login"),
                    ({"username": "demo", "password": "demo", "tid": "0000ABCD"}, None),
                    ({"username": "jdoe", "password": "demo", "tid": "0000ABCD"}, "owned")]
        for body, error in attempts:
            with self.subTest(body=body):
                status, answer = self.sim.json("POST", self.PREFIX, body, headers)
                self.assertEqual((status, answer["error"]), (200, error))
                self.assertTrue(answer["message"])
        _, answer = self.sim.json("GET", self.PREFIX + "0000abcd/", headers=headers)
        self.assertEqual(answer, {"owned": True, "owner": "Dana Demo"})
        _, log = self.sim.json("GET", "/_sim/requests?path=" + self.PREFIX)
        posted = [json.loads(e["body"]) for e in log if e["method"] == "POST"]
        self.assertEqual({p["password"] for p in posted}, {"***"})
        self.assertEqual(posted[0]["username"], "demo")


class SettingsFileTest(unittest.TestCase):
    def test_written_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "Orvenhaus", "Halvora2.conf")
            subprocess.run([sys.executable, SIMULATOR, "--write-settings", path,
                            "--port", "4711", "--room", "4", "--default-view", "0",
                            "--token-key", AttendanceTest.KEY], check=True)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            with open(path) as source:
                text = source.read()
        base = "http://127.0.0.1:4711"
        self.assertEqual(text, "\n".join([
            "[General]",
            'adsumLogUrl="%s/rs/log/v2"' % base,
            'attendanceLogUrl="%s/rs/ov/attendancelog"' % base,
            'attendanceTokenKey="%s"' % AttendanceTest.KEY,
            "defaultView=0",
            "eventDataUrlTemplate=\"'%s/rs/ov/hvschedule/'yyyy-MM-dd\"" % base,
            "hideMouseCursor=false",
            "kalendoLocationId=4",
            'portixUrl="%s"' % base,
            "",
            "[Keycloak]",
            'clientId="halvora-demo"',
            'clientSecret="demo-secret"',
            'url="%s%s"' % (base, TOKEN_PATH),
            ""]))

    def test_string_escaping(self):
        cases = [
            ("plain", '"plain"'),
            ("a,b;c=d", '"a,b;c=d"'),
            ('say "hi" \\', '"say \\"hi\\" \\\\"'),
            ("Hörsaal", '"H\\xf6rsaal"'),
            ("ü1", '"\\xfc\\x31"'),
            ("line\nbreak\ttab", '"line\\nbreak\\ttab"'),
            ("\U0001F600", '"\\xd83d\\xde00"'),
            ("@at", '"@@at"'),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(simulator.ini_escaped_string(value), expected)


class LifecycleTest(unittest.TestCase):
    def test_port_file_and_clean_exit_on_sigterm(self):
        with tempfile.TemporaryDirectory() as directory:
            port_file = os.path.join(directory, "port")
            sim = Simulator("--port-file", port_file)
            with open(port_file) as source:
                self.assertEqual(int(source.read()), sim.port)
            sim.process.send_signal(signal.SIGTERM)
            self.assertEqual(sim.process.wait(5), 0)
            sim.stop()


if __name__ == "__main__":
    unittest.main()
