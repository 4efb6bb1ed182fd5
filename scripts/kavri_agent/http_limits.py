"""The daemon's HTTP limits and the strict reading of a request head.

Everything here is judged from the request line and the headers alone, so a
request that will be refused is answered before a byte of its body is read.
Pure functions: the connection loop in `server.py` feeds them bytes.

The limits, in one place:
    REQUEST_THREADS            threads that run handlers (a fixed pool)
    PRIORITY_THREADS           threads kept for `/api/health` alone, so the
                               host's probe is answered while the pool works
    STREAM_LIMIT               event streams (chat answers, event feeds) open
                               at once; each holds a thread of its own
    APP_STREAMS                of those, kept for requests from the app's own
                               page, so other clients cannot take them all
    HEADER_TIMEOUT             seconds for a whole request head to arrive
    IDLE_TIMEOUT               seconds a kept-alive connection may sit idle
    BODY_STALL_TIMEOUT         seconds a body may stall between two reads
    WRITE_TIMEOUT              seconds a reply may stall while being sent
    MIN_TRANSFER_RATE          bytes per second a reply must average, past
                               WRITE_TIMEOUT (its whole-reply deadline); at
                               a cap, bodies and replies slower than this
                               make room for new connections
    MAX_CONNECTIONS_PER_CLIENT open connections per client address
    MAX_CONNECTIONS            open connections in all
    RESERVED_CONNECTIONS       connections beyond both caps that serve only
                               health and the app's own page
    MAX_PENDING_BODY_BYTES     request bodies announced by all connections
                               together, held until their replies are out
    MAX_JSON_DEPTH             nesting of arrays and objects in a JSON body
"""

import ipaddress
import os
import re

REQUEST_THREADS = 16
PRIORITY_THREADS = 2
STREAM_LIMIT = 64
APP_STREAMS = 16
HEADER_TIMEOUT = 10.0
IDLE_TIMEOUT = 15.0
BODY_STALL_TIMEOUT = 30.0
WRITE_TIMEOUT = 30.0
MIN_TRANSFER_RATE = 64 * 1024
MAX_CONNECTIONS_PER_CLIENT = 256
# select(), the only poller on Windows, takes at most 512 sockets there.
MAX_CONNECTIONS = 1024 if os.name != "nt" else 448
RESERVED_CONNECTIONS = 32
MAX_JSON_DEPTH = 64

MAX_BODY_BYTES = 96 * 1024 * 1024  # a 64 MiB upload in Base64 plus its JSON
# Two whole uploads at once and room for the page's small calls; a body is
# held about three times over while it is parsed and stored.
MAX_PENDING_BODY_BYTES = 2 * MAX_BODY_BYTES + 16 * 1024 * 1024
PENDING_RETRY_SECONDS = 5
MAX_REQUEST_LINE = 65536
MAX_HEAD_BYTES = 256 * 1024
MAX_HEADERS = 100

KNOWN_METHODS = ("GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS")
# The page's own origins: the framework's scheme, and the form WebView2 gives
# that scheme on Windows. Any other page, on any port of this machine, is a
# stranger that must not read or change the user's data.
APP_ORIGINS = ("kavri://localhost", "http://kavri.localhost")
EXTRA_ORIGINS_VARIABLE = "KAVRI_DAEMON_EXTRA_ORIGINS"
TOKEN = re.compile(r"^[!#$%&'*+.^_`|~0-9A-Za-z-]+$")
DIGITS = re.compile(r"^[0-9]+$")  # ASCII digits only; str.isdigit() also takes "²"
HEAD_END = re.compile(rb"\r?\n\r?\n")
ABSOLUTE_TARGET = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)([^#]*)$")


class Refusal(Exception):
    """A request refused from its head: status, `{"message": ...}`, extra
    reply headers. The connection closes after the reply."""

    def __init__(self, status, message, headers=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.headers = dict(headers or {})


class Headers:
    """Request headers in the order sent; names compare without case."""

    def __init__(self, pairs):
        self._pairs = list(pairs)

    def get_all(self, name):
        key = name.lower()
        return [v for n, v in self._pairs if n.lower() == key]

    def get(self, name, default=None):
        values = self.get_all(name)
        return values[0] if values else default

    def __getitem__(self, name):
        return self.get(name)

    def __contains__(self, name):
        return bool(self.get_all(name))

    def items(self):
        return list(self._pairs)

    def keys(self):
        return [n for n, _ in self._pairs]


class Head:
    """A parsed request head: method, target path (with query), version,
    headers, and what the body will be."""

    def __init__(self, method, target, version, headers):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers
        self.content_length = 0
        self.origin = None

    @property
    def keep_alive(self):
        connection = ",".join(self.headers.get_all("Connection")).lower()
        tokens = {t.strip() for t in connection.split(",")}
        if self.version == "HTTP/1.0":
            return "keep-alive" in tokens
        return "close" not in tokens


def is_loopback_host(host):
    """True for "localhost", an address in 127.0.0.0/8 or ::1."""
    h = host.strip().lower()
    if h.startswith("[") and h.endswith("]"):
        h = h[1:-1]
    if h == "localhost":
        return True
    try:
        return ipaddress.ip_address(h).is_loopback
    except ValueError:
        return False


def extra_origins(environ=None):
    """Exact origins a developer or a test harness adds, comma-separated
    (e.g. the static server that serves the built page in end-to-end
    runs). Nothing is a pattern: "http://127.0.0.1:*" names no origin."""
    raw = (os.environ if environ is None else environ).get(EXTRA_ORIGINS_VARIABLE, "")
    return tuple(o.strip() for o in raw.split(",") if o.strip())


_allowed_origins = None


def allowed_origins():
    global _allowed_origins
    if _allowed_origins is None:
        _allowed_origins = frozenset(APP_ORIGINS + extra_origins())
    return _allowed_origins


def origin_allowed(origin):
    return origin in allowed_origins()


def is_app_origin(origin):
    return origin in APP_ORIGINS


_host_verdicts = {}


def host_header_allowed(value):
    """True for a loopback name or address with an optional port. Verdicts
    are remembered: a client sends the same few values again and again."""
    verdict = _host_verdicts.get(value)
    if verdict is None:
        verdict = _judge_host(value)
        if len(_host_verdicts) > 256:
            _host_verdicts.clear()
        _host_verdicts[value] = verdict
    return verdict


def _judge_host(value):
    value = value.strip()
    if value.startswith("["):
        end = value.find("]")
        if end < 0:
            return False
        name, rest = value[:end + 1], value[end + 1:]
    else:
        name, _, port = value.partition(":")
        rest = ":" + port if port else ""
    if rest and not re.fullmatch(r":\d{1,5}", rest):
        return False
    return is_loopback_host(name)


def find_head_end(buffer):
    """(end of head, start of body) in the received bytes, or None while the
    head is incomplete. Raises Refusal when it can no longer be a head."""
    match = HEAD_END.search(buffer)
    if match is None:
        first_line_end = buffer.find(b"\n")
        if first_line_end < 0 and len(buffer) > MAX_REQUEST_LINE:
            raise Refusal(414, "Request line too long")
        if len(buffer) > MAX_HEAD_BYTES:
            raise Refusal(431, "Request headers too large")
        return None
    # A head that arrived whole in one read is held to the same cap.
    if match.start() > MAX_HEAD_BYTES:
        raise Refusal(431, "Request headers too large")
    return match.start(), match.end()


def parse_head(raw):
    """Reads the request line and headers (bytes up to the blank line).
    Raises Refusal for anything malformed."""
    text = raw.decode("latin-1")
    lines = re.split(r"\r?\n", text)
    # A client may send blank lines before a request; they carry nothing.
    while lines and lines[0] == "":
        lines.pop(0)
    if not lines:
        raise Refusal(400, "Empty request")
    request_line = lines[0]
    if len(request_line) > MAX_REQUEST_LINE:
        raise Refusal(414, "Request line too long")
    parts = request_line.split(" ")
    if len(parts) != 3 or not all(parts):
        raise Refusal(400, "Malformed request line")
    method, target, version = parts
    if not TOKEN.match(method):
        raise Refusal(400, "Malformed request line")
    if version not in ("HTTP/1.1", "HTTP/1.0"):
        if re.fullmatch(r"HTTP/\d+\.\d+", version):
            raise Refusal(505, "HTTP version not supported (use HTTP/1.1)")
        raise Refusal(400, "Malformed request line")
    if len(lines) - 1 > MAX_HEADERS:
        raise Refusal(431, "Too many request headers")
    pairs = []
    for line in lines[1:]:
        if line[:1] in (" ", "\t"):
            raise Refusal(400, "Folded header lines are not accepted")
        name, sep, value = line.partition(":")
        if not sep or not TOKEN.match(name):
            raise Refusal(400, "Malformed header line")
        pairs.append((name, value.strip(" \t")))
    return Head(method, target, version, Headers(pairs))


def _single(headers, name):
    values = headers.get_all(name)
    if len(values) > 1:
        raise Refusal(400, "More than one %s header" % name)
    return values[0] if values else None


def judge(head):
    """Checks what can be checked before the body: Host, Origin, target,
    Content-Length and Transfer-Encoding. Sets `head.origin` (the allowed
    Origin, echoed in CORS replies), `head.path` and `head.content_length`.
    Method and path against the route table are the caller's next step."""
    headers = head.headers
    host = _single(headers, "Host")
    if host is None:
        raise Refusal(400, "Missing Host header")
    if not host_header_allowed(host):
        raise Refusal(403, "Host not allowed")
    origin = _single(headers, "Origin")
    if origin is not None and not origin_allowed(origin):
        raise Refusal(403, "Origin not allowed")
    head.origin = origin
    target = head.target
    absolute = ABSOLUTE_TARGET.match(target)
    if absolute is not None:
        authority = absolute.group(1).rpartition("@")[2]
        if not authority or not host_header_allowed(authority):
            raise Refusal(400, "A request target naming another host is not served")
        target = absolute.group(2) or "/"
        if not target.startswith("/"):
            target = "/" + target
    elif target == "*":
        if head.method != "OPTIONS":
            raise Refusal(400, "Malformed request target")
    elif not target.startswith("/"):
        raise Refusal(400, "Malformed request target")
    if target.startswith("//"):
        # Read as a URL this names another host ("//evil.com/api/..."):
        # never served as one of our paths.
        raise Refusal(400, "Malformed request target")
    head.path_and_query = target
    if headers.get_all("Transfer-Encoding"):
        raise Refusal(400, "Chunked request bodies are not supported; send Content-Length")
    length = _single(headers, "Content-Length")
    if length is None or length == "":
        head.content_length = 0
    elif not DIGITS.match(length) or len(length) > 12:
        raise Refusal(400, "Invalid Content-Length")
    else:
        head.content_length = int(length)
    if head.content_length > MAX_BODY_BYTES:
        raise Refusal(413, "Request body too large")
    return head


# -- JSON bodies ------------------------------------------------------------------

LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def check_json_value(value):
    """Refuses JSON nested deeper than MAX_JSON_DEPTH and text holding lone
    surrogates (they cannot be stored or sent as UTF-8). Raises Refusal(400)
    naming the field."""
    stack = [(value, 0, "")]
    while stack:
        item, depth, where = stack.pop()
        if isinstance(item, str):
            if not item.isascii() and LONE_SURROGATE.search(item):
                raise Refusal(400, "%s holds a lone surrogate, which is not valid Unicode text" % _field(where))
            continue
        if isinstance(item, dict):
            children = []
            for key, child in item.items():
                path = where + "." + key if where else key
                if not key.isascii() and LONE_SURROGATE.search(key):
                    raise Refusal(400, "A field name holds a lone surrogate, which is not valid Unicode text")
                children.append((child, path))
        elif isinstance(item, list):
            children = [(child, "%s[%d]" % (where, i)) for i, child in enumerate(item)]
        else:
            continue
        if depth + 1 > MAX_JSON_DEPTH:
            raise Refusal(400, "JSON nested deeper than %d levels" % MAX_JSON_DEPTH)
        for child, path in children:
            stack.append((child, depth + 1, path))


def _field(where):
    return "Field '%s'" % where if where else "The body"
