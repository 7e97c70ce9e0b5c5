"""Keycloak's token endpoint: client-credentials and refresh-token grants, and
the tokens it has issued, which the other services check."""

import base64
import hmac
import secrets
import time
from urllib.parse import parse_qs

from .common import json_answer, method_not_allowed


class TokenStore:
    """The issued tokens and the lifetimes of new ones; every access holds the
    lock shared with the rest of the simulator's state."""

    def __init__(self, lock, args):
        self.lock = lock
        self.settings = {"expires_in": args.expires_in,
                         "refresh_expires_in": args.refresh_expires_in,
                         "refresh_token": not args.no_refresh_token}
        self.access_tokens = {}
        self.refresh_tokens = {}

    def issue(self):
        with self.lock:
            now = time.monotonic()
            self.prune(now)
            settings = dict(self.settings)
            access = secrets.token_urlsafe(32)
            self.access_tokens[access] = now + settings["expires_in"]
            answer = {"access_token": access, "expires_in": settings["expires_in"]}
            if settings["refresh_token"]:
                refresh = secrets.token_urlsafe(32)
                self.refresh_tokens[refresh] = now + settings["refresh_expires_in"]
                answer["refresh_token"] = refresh
                answer["refresh_expires_in"] = settings["refresh_expires_in"]
            else:
                answer["refresh_expires_in"] = 0
            answer.update({"token_type": "Bearer", "not-before-policy": 0,
                           "scope": "profile email"})
            return answer

    def prune(self, now):
        for table in (self.access_tokens, self.refresh_tokens):
            for token in [t for t, expiry in table.items() if expiry <= now]:
                del table[token]

    def refresh_token_state(self, token):
        with self.lock:
            expiry = self.refresh_tokens.get(token)
            if expiry is None:
                return "unknown"
            return "valid" if expiry > time.monotonic() else "expired"

    def bearer_valid(self, token):
        with self.lock:
            expiry = self.access_tokens.get(token)
            return expiry is not None and expiry > time.monotonic()

    def revoke(self):
        with self.lock:
            self.access_tokens.clear()
            self.refresh_tokens.clear()


def answer(handler, body):
    if handler.command != "POST":
        return method_not_allowed("POST")
    content_type = handler.headers.get("Content-Type", "").split(";")[0].strip().lower()
    if content_type != "application/x-www-form-urlencoded":
        return json_answer(400, {"error": "invalid_request",
                                 "error_description": "Wrong content type"})
    if not client_authenticated(handler):
        return json_answer(401, {"error": "unauthorized_client",
                                 "error_description":
                                     "Invalid client or Invalid client credentials"},
                           {"WWW-Authenticate": 'Basic realm="accountia"'})
    form = parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
    grant = form.get("grant_type", [""])[0]
    if grant == "client_credentials":
        return json_answer(200, handler.state.tokens.issue())
    if grant == "refresh_token":
        token = form.get("refresh_token", [""])[0]
        if not token:
            return json_answer(400, {"error": "invalid_request",
                                     "error_description": "Missing parameter: refresh_token"})
        validity = handler.state.tokens.refresh_token_state(token)
        if validity != "valid":
            description = "Token is not active" if validity == "expired" \
                else "Invalid refresh token"
            return json_answer(400, {"error": "invalid_grant",
                                     "error_description": description})
        return json_answer(200, handler.state.tokens.issue())
    return json_answer(400, {"error": "unsupported_grant_type",
                             "error_description": "Unsupported grant_type"})


def client_authenticated(handler):
    scheme, credentials = handler.authorization()
    if scheme != "Basic":
        return False
    try:
        decoded = base64.b64decode(credentials, validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return False
    client_id, sep, secret = decoded.partition(":")
    return bool(sep) and \
        hmac.compare_digest(client_id.encode(), handler.state.client_id.encode()) and \
        hmac.compare_digest(secret.encode(), handler.state.client_secret.encode())
