"""Portix's remote configuration: the document, for a current bearer token."""

import json

from .common import Answer, location_name, method_not_allowed, unauthorized


def answer(handler):
    if handler.command != "GET":
        return method_not_allowed("GET")
    if not handler.bearer_ok():
        return unauthorized()
    with handler.state.lock:
        document = handler.state.config
    return Answer(200, document, "application/json; charset=utf-8")


def initial_document(args):
    """The document of --config, or one for the demo room."""
    if args.config:
        with open(args.config, "rb") as source:
            data = source.read()
        json.loads(data.decode("utf-8"))
        return data
    document = {"locationId": 17, "locationName": location_name(args.room),
                "kalendoLocationId": args.room,
                "settings": {"defaultView": args.default_view}}
    return json.dumps(document, ensure_ascii=False, indent=2).encode("utf-8")
