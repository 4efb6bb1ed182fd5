"""The daemon's route table and the request/reply objects handlers see.

Modules register handlers at import time:

    from kavri_agent.routes import route, json_reply, ApiError

    @route("GET", "/api/artifacts/{artifact_id}/slides")
    def slides(req):
        record = req.app.store.get_artifact(req.params["artifact_id"])
        if record is None:
            raise ApiError(404, "Artifact not found")
        return json_reply({"slides": []})

A `{name}` segment matches only an identifier (`ID_PATTERN`); any other text
in its place is no match, so the client gets a 404 JSON message and the
handler never sees it. Registering the same method and pattern again replaces
the earlier handler, except that a handler registered with `default=True`
(the placeholders the core keeps for endpoints another module owns) never
replaces, and is always replaced by, a normal one.
"""

import json
import math
import os
import re
import threading

from . import http_limits

ID_PATTERN = re.compile(r"[A-Za-z0-9_-]{1,64}")
RELEASE_BODY_BYTES = 1024 * 1024

_lock = threading.Lock()
# (method, pattern) -> (regex, param names, handler, is_default)
_table = {}
_ordered = None  # the table in matching order, rebuilt after a change


class ApiError(Exception):
    """Ends a request with `{"message": text}` and the given status."""

    def __init__(self, status, message, headers=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.headers = dict(headers or {})


class Reply:
    """A finished reply: status, headers and either bytes, a file or a
    server-sent-event runner. Build it with the helpers below."""

    def __init__(self, status=200, headers=None, body=b"", file_path=None, sse=None):
        self.status = status
        self.headers = dict(headers or {})
        self.body = body
        self.file_path = file_path
        self.sse = sse


def _refuse_constant(name):
    raise ValueError("%s is not a JSON number" % name)


def loads_strict(text):
    """JSON as RFC 8259 has it: NaN, Infinity and -Infinity, which Python
    reads by default, are refused like any other bad JSON."""
    return json.loads(text, parse_constant=_refuse_constant)


def _finite(value):
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


def dumps_strict(obj):
    """JSON any client can read. A number that is not finite (only a record
    stored before such bodies were refused can hold one) is sent as null:
    the reply stays readable instead of failing."""
    try:
        return json.dumps(obj, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
    except ValueError:
        return json.dumps(_finite(obj), ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def json_reply(obj, status=200, headers=None):
    # "replace": text that is not valid Unicode (a lone surrogate stored by
    # an older daemon) becomes "?" rather than a failed reply.
    body = dumps_strict(obj).encode("utf-8", "replace")
    hdrs = {"Content-Type": "application/json; charset=utf-8"}
    hdrs.update(headers or {})
    return Reply(status, hdrs, body)


def bytes_reply(data, content_type, status=200, headers=None):
    hdrs = {"Content-Type": content_type}
    hdrs.update(headers or {})
    return Reply(status, hdrs, bytes(data))


def file_reply(path, content_type, status=200, headers=None):
    """Sends a file from disk in pieces, with its length; the caller has
    already decided that this path is one of the daemon's own files."""
    hdrs = {"Content-Type": content_type}
    hdrs.update(headers or {})
    return Reply(status, hdrs, file_path=os.fspath(path))


def sse_reply(run):
    """A server-sent-event stream: `run(stream)` is called after the headers
    went out; `stream.send(event, data)` and `stream.comment(text)` return
    False once the client has gone. The connection closes when `run` returns."""
    return Reply(200, {"Content-Type": "text/event-stream; charset=utf-8",
                       "Cache-Control": "no-cache"}, sse=run)


class Request:
    """What a handler receives.

    method, path (without query), params (path identifiers), query (first
    value of each key), headers (case-insensitive mapping), body (bytes),
    app (the daemon: `app.store`, `app.events`, `app.data_dir`,
    `app.artifacts_dir`, ...)."""

    def __init__(self, app, method, path, params, query, headers, body):
        self.app = app
        self.method = method
        self.path = path
        self.params = params
        self.query = query
        self.headers = headers
        self.body = body
        self._parsed = None
        self._has_parsed = False

    def json(self):
        """The parsed JSON body; an empty body reads as an empty object.
        Bodies nested too deeply or holding lone surrogates are a 400. Once
        a body over RELEASE_BODY_BYTES is parsed, `body` is emptied."""
        if not self._has_parsed:
            if not self.body.strip():
                self._parsed = {}
            else:
                try:
                    text = self.body.decode("utf-8")
                    if len(self.body) > RELEASE_BODY_BYTES:
                        # A large upload is held once, as parsed, not three times.
                        self.body = b""
                    parsed = loads_strict(text)
                    del text
                except (UnicodeDecodeError, ValueError):
                    raise ApiError(400, "Request body is not valid JSON")
                except RecursionError:
                    raise ApiError(400, "JSON nested deeper than %d levels" % http_limits.MAX_JSON_DEPTH)
                try:
                    http_limits.check_json_value(parsed)
                except http_limits.Refusal as err:
                    raise ApiError(err.status, err.message)
                self._parsed = parsed
            self._has_parsed = True
        return self._parsed

    def json_object(self):
        body = self.json()
        if not isinstance(body, dict):
            raise ApiError(400, "Request body must be a JSON object")
        return body


def _compile(pattern):
    names = []
    parts = []
    for seg in pattern.strip("/").split("/"):
        if seg.startswith("{") and seg.endswith("}"):
            names.append(seg[1:-1])
            parts.append(r"([A-Za-z0-9_-]{1,64})")
        else:
            parts.append(re.escape(seg))
    return re.compile("^/" + "/".join(parts) + "$"), names


def route(method, pattern, default=False):
    """Decorator registering `handler(req) -> Reply` for method and pattern."""

    def register(handler):
        add_route(method, pattern, handler, default)
        return handler

    return register


def add_route(method, pattern, handler, default=False):
    key = (method.upper(), pattern)
    regex, names = _compile(pattern)
    with _lock:
        old = _table.get(key)
        if default and old is not None and not old[3]:
            return
        _table[key] = (regex, names, handler, default)
        global _ordered
        _ordered = None


def resolve(method, path):
    """Returns (handler, params) for a match, (None, allowed methods) when
    the path exists under other methods, (None, None) when it does not."""
    global _ordered
    allowed = set()
    entries = _ordered
    if entries is None:
        with _lock:
            # Literal segments win over identifiers: "/api/artifacts/generate"
            # is never read as an artifact id.
            entries = _ordered = sorted(_table.items(), key=lambda kv: len(kv[1][1]))
    for (m, _), (regex, names, handler, _) in entries:
        match = regex.match(path)
        if not match:
            continue
        if m == method:
            return handler, dict(zip(names, match.groups()))
        allowed.add(m)
    return None, (sorted(allowed) if allowed else None)
