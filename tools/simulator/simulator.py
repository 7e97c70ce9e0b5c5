#!/usr/bin/env python3
"""Stand-in for the terminal's four outside services (Kalendo, Keycloak, Portix,
Adsum) on one local port, with control endpoints under /_sim/ for tests.

Listens on 127.0.0.1 only. Standard library only, one process. Each service
lives in a module of its own under halvorasim/; this file is the command line.
"""

import argparse
import base64
import json
import os
import sys

from halvorasim.common import (ADSUM_PATH, ATTENDANCE_PATH, CONFIG_PATH, HOST, PEOPLE,
                               QR_PREFIX, REGISTRATION_PREFIX, SCHEDULE_PREFIX, TOKEN_PATH)
from halvorasim.failures import FailureRule
from halvorasim.kalendo_schedule import schedule_xml
from halvorasim.server import make_server, serve
from halvorasim.settings_file import ini_escaped_string, write_settings

# What other tools and tests take from here.
__all__ = ["ADSUM_PATH", "ATTENDANCE_PATH", "CONFIG_PATH", "HOST", "PEOPLE", "QR_PREFIX",
           "REGISTRATION_PREFIX", "SCHEDULE_PREFIX", "TOKEN_PATH", "ini_escaped_string",
           "make_server", "main", "parse_arguments", "schedule_xml", "serve",
           "write_settings"]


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
