"""HTTP/1.1 service of the local AI daemon: loopback only, CORS by allow-list,
Host and Origin checks before anything acts, a route table that modules
extend, and a prompt, clean shutdown.

How to add endpoints (for the deliverable and model-hub modules)
-----------------------------------------------------------------
Register handlers at import time with `kavri_agent.routes`:

    from kavri_agent.routes import route, json_reply, file_reply, ApiError

    @route("GET", "/api/artifacts/{artifact_id}/content")
    def content(req):
        path = req.app.store.artifact_file(req.params["artifact_id"])
        if path is None:
            raise ApiError(404, "Artifact not found")
        return file_reply(path, "application/pdf", headers={"X-Content-Type-Options": "nosniff"})

On start the server imports, when present, `kavri_agent.deliverables`,
`kavri_agent.modelhub` and every module `kavri_agent/*_routes.py`; a module
may also define `register(app)`, called once with the daemon before serving
(start background work there). An import error in such a module is printed
and the daemon serves without it.

Handler signature: `handler(req) -> Reply`. `req` (routes.Request) carries
`method`, `path`, `params` (path identifiers, already checked against
`[A-Za-z0-9_-]{1,64}`), `query` (first value per key), `headers`, `body`
(bytes, always fully read), `json()` / `json_object()` (parsed body, 400 on
bad JSON) and `app`. Reply helpers: `json_reply(obj, status, headers)`,
`bytes_reply(data, content_type, status, headers)`, `file_reply(path,
content_type, status, headers)`, `sse_reply(run)`; `raise ApiError(status,
message)` answers `{"message": ...}`. The server adds Content-Length, CORS and
connection headers itself.

`app` (the `App` below): `app.store` (store.Store; its docstring lists the
artifact API: `add_artifact(record, file_path, extra=None)` once the file is
complete on disk, `get_artifact`, `get_artifact_extra`, `artifact_file`,
`list_artifacts`), `app.events.publish(event_type, task_id, semantic_label)`,
`app.data_dir`, `app.artifacts_dir` (where deliverable files go, one folder
the daemon owns), `app.stopping` (a threading.Event set at shutdown).

Placeholders registered here with `default=True` keep the deliverable and
model-hub paths answering (404 JSON) until their module registers the real
handler, which always takes precedence.
"""

import glob
import http
import importlib
import ipaddress
import os
import re
import signal
import socket
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from . import routes
from .events import EventHub, sse_frame
from .routes import ApiError, Reply, json_reply
from .store import Store

MAX_BODY_BYTES = 96 * 1024 * 1024  # a 64 MiB upload in Base64 plus its JSON
ALLOWED_METHODS = "GET, POST, PATCH, DELETE, OPTIONS"
ORIGIN_PATTERNS = (
    re.compile(r"^kavri://[^\s/]*$", re.IGNORECASE),
    re.compile(r"^http://127\.0\.0\.1(:\d{1,5})?$", re.IGNORECASE),
    re.compile(r"^http://localhost(:\d{1,5})?$", re.IGNORECASE),
)
TAG = "[desktop_daemon]"


def log(text):
    try:
        print(TAG + " " + text, file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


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


def origin_allowed(origin):
    return any(p.match(origin) for p in ORIGIN_PATTERNS)


def host_header_allowed(value):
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


def default_data_dir():
    override = os.environ.get("KAVRI_DAEMON_DATA_DIR")
    if override:
        return override
    if os.name == "nt":
        base = os.environ.get("LOCALAPPDATA") or os.path.join(os.path.expanduser("~"), "AppData", "Local")
        return os.path.join(base, "KavriDaemon")
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "KavriDaemon")


class App:
    """The daemon: its store, event feed, running turns and folders."""

    def __init__(self, data_dir):
        self.data_dir = os.path.abspath(data_dir)
        self.uploads_dir = os.path.join(self.data_dir, "uploads")
        self.artifacts_dir = os.path.join(self.data_dir, "artifacts")
        self.work_dir = os.path.join(self.data_dir, "work")
        for folder in (self.data_dir, self.uploads_dir, self.artifacts_dir, self.work_dir):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.store = Store(os.path.join(self.data_dir, "daemon.db"), self.uploads_dir)
        self.events = EventHub()
        self.stopping = threading.Event()
        self.started_at = time.time()
        self.server = None
        self.extensions = {}
        from .chat import TurnRegistry
        from .models import ModelCatalog
        self.turns = TurnRegistry()
        self.models = ModelCatalog()
        self.models.list()  # starts discovering a local model server

    def shutdown(self):
        """Stops serving and ends the process with status 0, promptly."""
        if self.stopping.is_set():
            return
        self.stopping.set()
        self.turns.cancel_all()
        self.events.close()

        def stop():
            if self.server is not None:
                self.server.shutdown()

        threading.Thread(target=stop, daemon=True).start()
        # If anything holds the serve loop up, the process still ends.
        timer = threading.Timer(1.5, lambda: os._exit(0))
        timer.daemon = True
        timer.start()


class SseStream:
    def __init__(self, wfile):
        self._wfile = wfile
        self._lock = threading.Lock()
        self.closed = False

    def _write(self, data):
        if self.closed:
            return False
        with self._lock:
            try:
                self._wfile.write(data)
                return True
            except (OSError, ValueError):
                self.closed = True
                return False

    def send(self, event, data):
        return self._write(sse_frame(event, data))

    def comment(self, text):
        return self._write((": " + text + "\n\n").encode("utf-8"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KavriDaemon"
    timeout = 120

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if os.environ.get("KAVRI_DAEMON_LOG_REQUESTS"):
            log("%s %s" % (self.address_string(), format % args))

    # Every method the daemon knows goes through one dispatcher; the others
    # get a JSON 405 from there as well.
    def do_GET(self):
        self._dispatch()

    do_POST = do_PATCH = do_DELETE = do_PUT = do_HEAD = do_OPTIONS = do_GET

    def send_error(self, code, message=None, explain=None):
        """Errors raised by the base class (bad request line, headers too
        long) answer JSON like every other failure."""
        self.close_connection = True
        try:
            self._write_reply(json_reply({"message": message or http.HTTPStatus(code).phrase}, code), None)
        except OSError:
            pass

    # -- request handling --------------------------------------------------

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.close_connection = True
            raise ApiError(400, "Chunked request bodies are not supported; send Content-Length")
        raw = self.headers.get("Content-Length")
        if raw is None or raw.strip() == "":
            return b""
        if not raw.strip().isdigit():
            self.close_connection = True
            raise ApiError(400, "Invalid Content-Length")
        length = int(raw)
        if length > MAX_BODY_BYTES:
            # Not worth reading: answer and drop the connection.
            self.close_connection = True
            raise ApiError(413, "Request body too large")
        data = self.rfile.read(length) if length else b""
        if len(data) != length:
            self.close_connection = True
            raise ApiError(400, "Request body ended early")
        return data

    def _dispatch(self):
        app = self.server.app
        origin = self.headers.get("Origin")
        cors = origin if origin is not None and origin_allowed(origin) else None
        try:
            body = self._read_body()
            host = self.headers.get("Host")
            if host is not None and not host_header_allowed(host):
                raise ApiError(403, "Host not allowed")
            if origin is not None and cors is None:
                raise ApiError(403, "Origin not allowed")
            split = urlsplit(self.path)
            path = split.path
            if self.command == "OPTIONS":
                reply = Reply(204, {
                    "Access-Control-Allow-Methods": ALLOWED_METHODS,
                    "Access-Control-Allow-Headers": "Content-Type",
                    "Access-Control-Max-Age": "600",
                })
                self._write_reply(reply, cors)
                return
            if app.stopping.is_set() and path != "/api/health":
                raise ApiError(503, "The daemon is shutting down")
            handler, info = routes.resolve(self.command, path)
            if handler is None:
                if info is None:
                    raise ApiError(404, "Not found: " + path[:200])
                raise ApiError(405, "Method not allowed", {"Allow": ", ".join(info + ["OPTIONS"])})
            query = {k: v[0] for k, v in parse_qs(split.query, keep_blank_values=True).items()}
            req = routes.Request(app, self.command, path, info, query, self.headers, body)
            reply = handler(req)
        except ApiError as err:
            reply = json_reply({"message": err.message}, err.status, err.headers)
        except Exception:  # a fault of ours: answer it and keep serving
            log("Unhandled error for %s %s:\n%s" % (self.command, self.path[:200], traceback.format_exc()))
            reply = json_reply({"message": "Internal error in the daemon"}, 500)
        try:
            self._write_reply(reply, cors)
        finally:
            after = getattr(reply, "after", None)
            if after is not None:
                after()

    def _head(self, reply, cors, extra):
        status = reply.status
        try:
            phrase = http.HTTPStatus(status).phrase
        except ValueError:
            phrase = ""
        lines = ["HTTP/1.1 %d %s" % (status, phrase)]
        headers = dict(reply.headers)
        headers.update(extra)
        if cors is not None:
            headers["Access-Control-Allow-Origin"] = cors
            headers["Vary"] = "Origin"
            headers.setdefault("Access-Control-Expose-Headers", "Content-Disposition, Content-Length")
        if self.close_connection:
            headers["Connection"] = "close"
        for name, value in headers.items():
            text = str(value)
            if "\r" in text or "\n" in text:
                continue
            lines.append("%s: %s" % (name, text))
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1", "replace")

    def _write_reply(self, reply, cors):
        if reply.sse is not None:
            self.close_connection = True
            self.wfile.write(self._head(reply, cors, {}))
            reply.sse(SseStream(self.wfile))
            return
        if reply.file_path is not None:
            try:
                f = open(reply.file_path, "rb")
            except OSError:
                reply = json_reply({"message": "File is no longer available"}, 404)
            else:
                with f:
                    size = os.fstat(f.fileno()).st_size
                    self.wfile.write(self._head(reply, cors, {"Content-Length": str(size)}))
                    if self.command != "HEAD":
                        while True:
                            chunk = f.read(256 * 1024)
                            if not chunk:
                                break
                            self.wfile.write(chunk)
                return
        body = reply.body if reply.status not in (204, 304) else b""
        # Status line, headers and body in one write: a client that reads
        # once (the launcher's 512-byte health read) sees all of it.
        head = self._head(reply, cors, {"Content-Length": str(len(body))})
        self.wfile.write(head + (b"" if self.command == "HEAD" else body))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 512
    allow_reuse_address = True

    def __init__(self, address, app, family):
        self.address_family = family
        self.app = app
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        # A client that went away mid-reply is routine, not worth a trace.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, TimeoutError, socket.timeout)):
            return
        super().handle_error(request, client_address)


def load_extensions(app):
    names = ["kavri_agent.api", "kavri_agent.chat", "kavri_agent.deliverables", "kavri_agent.modelhub"]
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "*_routes.py"))):
        names.append("kavri_agent." + os.path.splitext(os.path.basename(path))[0])
    for name in names:
        try:
            module = importlib.import_module(name)
        except ModuleNotFoundError as err:
            if err.name == name:
                continue
            log("Could not load %s: %s" % (name, err))
            continue
        except Exception as err:  # a broken extension must not stop the daemon
            log("Could not load %s: %s" % (name, err))
            continue
        app.extensions[name] = module
        register = getattr(module, "register", None)
        if callable(register):
            try:
                register(app)
            except Exception:
                log("Could not start %s:\n%s" % (name, traceback.format_exc()))


def serve(host, port, data_dir=None):
    """Runs the daemon until shutdown; returns the process exit status."""
    try:
        app = App(data_dir or default_data_dir())
    except (OSError, Exception) as err:
        log("Cannot open the data folder: %s" % err)
        return 1
    load_extensions(app)
    family = socket.AF_INET6 if ":" in host.strip("[]") else socket.AF_INET
    try:
        server = Server((host.strip("[]"), port), app, family)
    except OSError as err:
        log("Cannot listen on %s:%d: %s" % (host, port, err))
        return 1
    app.server = server
    bound = server.server_address[1]
    print("%s Listening on http://%s:%d" % (TAG, host, bound), flush=True)

    def on_signal(signum, frame):
        app.shutdown()

    signal.signal(signal.SIGTERM, on_signal)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    app.stopping.set()
    app.turns.cancel_all()
    # Running turns store their "cancelled" answer before the process ends.
    app.turns.wait_idle(1.0)
    try:
        app.store.checkpoint()
    except Exception:
        pass
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    finally:
        os._exit(0)
