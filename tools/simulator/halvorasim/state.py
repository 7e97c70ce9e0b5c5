"""What the handler threads share."""

import base64
import collections
import threading

from . import keycloak, portix_config
from .common import PEOPLE
from .failures import FailureRule

REQUEST_LOG_LIMIT = 10000


class State:
    """Everything the handler threads share; every access holds `lock`."""

    def __init__(self, args):
        self.lock = threading.RLock()
        self.room = args.room
        self.client_id = args.client_id
        self.client_secret = args.client_secret
        self.token_key = base64.b64decode(args.token_key) if args.token_key else None
        self.tokens = keycloak.TokenStore(self.lock, args)
        self.schedule_file = args.schedule
        self.schedule_override = None
        self.config = portix_config.initial_document(args)
        self.failures = [FailureRule.from_option(text) for text in args.fail]
        self.requests = collections.deque(maxlen=REQUEST_LOG_LIMIT)
        self.sequence = 0
        self.people = dict(PEOPLE)
        self.presence = {}

    def take_failure(self, method, path):
        with self.lock:
            for rule in self.failures:
                if rule.matches(method, path):
                    if rule.count is not None:
                        rule.count -= 1
                        if rule.count == 0:
                            self.failures.remove(rule)
                    return rule
        return None

    def record(self, entry):
        with self.lock:
            self.sequence += 1
            entry["seq"] = self.sequence
            self.requests.append(entry)

    def recorded(self, since, prefix):
        with self.lock:
            return [e for e in self.requests
                    if e["seq"] > since and e["path"].startswith(prefix)]
