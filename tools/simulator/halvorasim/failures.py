"""Failure rules: answers replaced, delayed or cut off on purpose."""


class FailureRule:
    def __init__(self, path, status=None, delay_ms=0, cut_off=False, count=None,
                 method=None, body=None):
        self.path = path
        self.status = status
        self.delay_ms = delay_ms
        self.cut_off = cut_off
        self.count = count
        self.method = method
        self.body = body

    @classmethod
    def from_json(cls, obj):
        if not isinstance(obj, dict):
            raise ValueError("failure rule must be a JSON object")
        path = obj.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ValueError('"path" must be a string starting with "/"')
        status = obj.get("status")
        if status is not None and (type(status) is not int or not 100 <= status <= 599):
            raise ValueError('"status" must be null or an integer from 100 to 599')
        delay_ms = obj.get("delay_ms", 0) or 0
        if type(delay_ms) is not int or not 0 <= delay_ms <= 600000:
            raise ValueError('"delay_ms" must be an integer from 0 to 600000')
        cut_off = obj.get("cut_off", False)
        if type(cut_off) is not bool:
            raise ValueError('"cut_off" must be a boolean')
        count = obj.get("count")
        if count is not None and (type(count) is not int or count < 1):
            raise ValueError('"count" must be null or a positive integer')
        method = obj.get("method")
        if method is not None and not isinstance(method, str):
            raise ValueError('"method" must be null or a string')
        body = obj.get("body")
        if body is not None and not isinstance(body, str):
            raise ValueError('"body" must be null or a string')
        return cls(path, status, delay_ms, cut_off, count, method.upper() if method else None,
                   body)

    @classmethod
    def from_option(cls, text):
        path, sep, status = text.rpartition(":")
        if not sep or not path.startswith("/") or not status.isdigit():
            raise ValueError("--fail expects PATH:STATUS, e.g. /halvoras/api/config/:500")
        return cls.from_json({"path": path, "status": int(status)})

    def matches(self, method, path):
        return path.startswith(self.path) and (self.method is None or self.method == method)

    def to_json(self):
        return {"path": self.path, "status": self.status, "delay_ms": self.delay_ms,
                "cut_off": self.cut_off, "count": self.count, "method": self.method,
                "body": self.body}
