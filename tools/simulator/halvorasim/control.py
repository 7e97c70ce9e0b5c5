"""The control endpoints under /_sim/ with which tests read the request record
and change the simulator's behaviour; neither authenticated nor recorded."""

import json

from .common import Answer, json_answer, method_not_allowed, not_found, parse_decimal
from .failures import FailureRule


def answer(handler, path, query, body):
    endpoints = {
        "/_sim/requests": control_requests,
        "/_sim/config": control_config,
        "/_sim/fail": control_fail,
        "/_sim/reset": control_reset,
        "/_sim/keycloak": control_keycloak,
        "/_sim/tokens": control_tokens,
        "/_sim/schedule": control_schedule,
    }
    endpoint = endpoints.get(path.rstrip("/"))
    if endpoint is None:
        return not_found()
    try:
        return endpoint(handler, query, body)
    except ValueError as error:
        return json_answer(400, {"error": str(error)})


def json_body(body):
    try:
        return json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        raise ValueError("body is not JSON: %s" % error)


def control_requests(handler, query, body):
    if handler.command == "DELETE":
        with handler.state.lock:
            handler.state.requests.clear()
        return json_answer(200, [])
    if handler.command != "GET":
        return method_not_allowed("GET", "DELETE")
    since = parse_decimal(query.get("since", ["0"])[0]) or 0
    prefix = query.get("path", [""])[0]
    return json_answer(200, handler.state.recorded(since, prefix))


def control_config(handler, query, body):
    if handler.command == "GET":
        with handler.state.lock:
            return Answer(200, handler.state.config, "application/json; charset=utf-8")
    if handler.command != "PUT":
        return method_not_allowed("GET", "PUT")
    if query.get("raw", ["0"])[0] != "1":
        json_body(body)
    with handler.state.lock:
        handler.state.config = body
    return Answer(200, body, "application/json; charset=utf-8")


def failure_list(handler):
    with handler.state.lock:
        return json_answer(200, [rule.to_json() for rule in handler.state.failures])


def control_fail(handler, query, body):
    if handler.command == "GET":
        return failure_list(handler)
    if handler.command == "DELETE":
        return control_reset(handler, query, body)
    if handler.command != "POST":
        return method_not_allowed("GET", "POST", "DELETE")
    rule = FailureRule.from_json(json_body(body))
    with handler.state.lock:
        handler.state.failures.append(rule)
    return failure_list(handler)


def control_reset(handler, query, body):
    if handler.command not in ("POST", "DELETE"):
        return method_not_allowed("POST")
    with handler.state.lock:
        handler.state.failures.clear()
    return json_answer(200, [])


def control_keycloak(handler, query, body):
    if handler.command == "PUT":
        changes = json_body(body)
        if not isinstance(changes, dict):
            raise ValueError("body must be a JSON object")
        for key in ("expires_in", "refresh_expires_in"):
            if key in changes and type(changes[key]) is not int:
                raise ValueError('"%s" must be an integer' % key)
        if "refresh_token" in changes and type(changes["refresh_token"]) is not bool:
            raise ValueError('"refresh_token" must be a boolean')
        settings = handler.state.tokens.settings
        with handler.state.lock:
            settings.update({k: v for k, v in changes.items() if k in settings})
    elif handler.command != "GET":
        return method_not_allowed("GET", "PUT")
    with handler.state.lock:
        return json_answer(200, dict(handler.state.tokens.settings))


def control_tokens(handler, query, body):
    if handler.command != "DELETE":
        return method_not_allowed("DELETE")
    handler.state.tokens.revoke()
    return json_answer(200, {"revoked": True})


def control_schedule(handler, query, body):
    if handler.command not in ("PUT", "DELETE"):
        return method_not_allowed("PUT", "DELETE")
    with handler.state.lock:
        handler.state.schedule_override = body if handler.command == "PUT" else None
    return json_answer(200, {"override": handler.command == "PUT"})
