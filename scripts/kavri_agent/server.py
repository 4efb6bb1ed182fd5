"""HTTP/1.1 service of the local AI daemon: loopback only, CORS by allow-list,
strict request heads judged before any body is read, a route table that
modules extend, and a prompt, clean shutdown.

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

How connections are served
--------------------------
One loop thread owns every socket: it accepts, reads request heads and
bodies without blocking, judges each head (`http_limits.judge`, then the
route table) and answers a refusal at once, without reading the body. A
complete request goes to a fixed pool of handler threads (`/api/health` to
a small pool of its own), which writes what of the reply the socket takes at
once and hands the connection back to the loop; the loop sends the rest
(files included) as the client reads, within a whole-reply deadline, so a
slow reader holds no handler thread. Event streams run on threads of their
own, up to a limit with a share kept for the app's own page. Bodies being
received share one memory budget. Idle, slow and surplus connections are
closed by the loop, the idle and the slowest first when room is needed, and
a few connections beyond the caps serve only health and the app's page, so
no number of silent, trickling or vanishing clients can shut out the host's
probe or the page. A fault while serving one connection closes that
connection; the loop goes on. The limits are named in `http_limits`.
"""

import collections
import glob
import http
import importlib
import json
import os
import queue
import selectors
import signal
import socket
import sys
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import parse_qs, urlsplit

from . import http_limits as limits
from . import routes
from .events import EventHub, sse_frame
from .http_limits import Refusal, host_header_allowed, is_loopback_host, origin_allowed  # noqa: F401
from .routes import ApiError, Reply, json_reply
from .store import DiskFull, Store
from .workers import AnalysisPool

MAX_BODY_BYTES = limits.MAX_BODY_BYTES
BODILESS_STATUSES = (204, 304)
SEND_PIECE = 256 * 1024
TRANSFER_GRACE = 1.0       # seconds a body or reply moves before its rate counts
ALLOWED_METHODS = "GET, POST, PATCH, DELETE, OPTIONS"
TAG = "[desktop_daemon]"
LOCK_FILE = "daemon.lock"
LINGER_SECONDS = 1.0      # after a refusal, how long unread bytes are drained before closing
LINGER_BYTES = 256 * 1024  # and at most how many: a refused body is not taken in


def log(text):
    try:
        print(TAG + " " + text, file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


def default_data_dir():
    override = os.environ.get("KAVRI_DAEMON_DATA_DIR")
    if override:
        return override
    if os.name == "nt":
        base = os.environ.get("LOCALAPPDATA") or os.path.join(os.path.expanduser("~"), "AppData", "Local")
        return os.path.join(base, "KavriDaemon")
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "KavriDaemon")


def remove_leftovers(uploads_dir, artifacts_dir):
    """Files a killed daemon left half-written: uploads and parse caches
    still named `*.part`, deliverables still named `.*.tmp` or `*.part`.
    None of them was ever handed out, so none is missed."""
    removed = []
    for folder in (uploads_dir, artifacts_dir):
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith(".part") or (name.startswith(".") and name.endswith(".tmp")):
                    path = os.path.join(root, name)
                    try:
                        os.remove(path)
                        removed.append(path)
                    except OSError:
                        pass
    if removed:
        log("Removed %d half-written file%s left by an earlier run" % (len(removed), "" if len(removed) == 1 else "s"))
    return removed


class App:
    """The daemon: its store, event feed, running turns and folders."""

    def __init__(self, data_dir):
        self.data_dir = os.path.abspath(data_dir)
        self.uploads_dir = os.path.join(self.data_dir, "uploads")
        self.artifacts_dir = os.path.join(self.data_dir, "artifacts")
        self.work_dir = os.path.join(self.data_dir, "work")
        for folder in (self.data_dir, self.uploads_dir, self.artifacts_dir, self.work_dir):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        remove_leftovers(self.uploads_dir, self.artifacts_dir)
        self.store = Store(os.path.join(self.data_dir, "daemon.db"), self.uploads_dir)
        swept = self.store.sweep_unreferenced(self.artifacts_dir)
        if swept:
            log("Removed %d file%s no record names" % (len(swept), "" if len(swept) == 1 else "s"))
        self.events = EventHub()
        self.workers = AnalysisPool()
        self.workers.start()  # in the background: health answers before the workers are up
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
        self.workers.close()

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


class _SocketWriter:
    """What an event stream writes to: the connection, blocking, with the
    write time-out."""

    def __init__(self, sock):
        self._sock = sock

    def write(self, data):
        self._sock.sendall(data)


def _phrase(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


def reply_head(reply, cors, extra, close):
    lines = ["HTTP/1.1 %d %s" % (reply.status, _phrase(reply.status))]
    headers = dict(reply.headers)
    headers.update(extra)
    if cors is not None:
        headers["Access-Control-Allow-Origin"] = cors
        headers["Vary"] = "Origin"
        headers.setdefault("Access-Control-Expose-Headers", "Content-Disposition, Content-Length, ETag")
    if close:
        headers["Connection"] = "close"
    for name, value in headers.items():
        text = str(value)
        if "\r" in text or "\n" in text:
            continue
        lines.append("%s: %s" % (name, text))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1", "replace")


def simple_reply_bytes(reply, cors, close, method="GET"):
    """Status line, headers and body in one piece: a client that reads once
    (the launcher's 512-byte health read) sees all of it. A reply to HEAD
    names the length GET would send and sends nothing."""
    if reply.status in BODILESS_STATUSES:
        # No body, and no length either: a length on them is a protocol error.
        return reply_head(reply, cors, {}, close)
    head = reply_head(reply, cors, {"Content-Length": str(len(reply.body))}, close)
    return head + (b"" if method == "HEAD" else reply.body)


def preflight_reply():
    return Reply(204, {
        "Access-Control-Allow-Methods": ALLOWED_METHODS,
        "Access-Control-Allow-Headers": "Content-Type",
        "Access-Control-Max-Age": "600",
    })


def refusal_reply(err):
    return json_reply({"message": err.message}, err.status, err.headers)


class Connection:
    """One client socket as the loop sees it."""

    __slots__ = ("sock", "addr", "buf", "state", "head", "fresh", "got_bytes", "head_started", "last",
                 "linger_until", "linger_left", "reserved", "pending", "started", "out", "file", "file_left",
                 "send_total", "sent", "send_deadline", "keep", "after")

    def __init__(self, sock, addr, now, reserved=False):
        self.sock = sock
        self.addr = addr
        self.buf = bytearray()
        self.state = "head"   # head -> body -> busy -> (send ->) head ... ; linger before closing
        self.head = None
        self.fresh = True      # no request answered yet
        self.got_bytes = False  # a byte of the current request has arrived
        self.head_started = now
        self.last = now
        self.linger_until = 0.0
        self.linger_left = 0
        self.reserved = reserved  # admitted beyond the caps: health and the app's page only
        self.pending = 0          # body bytes counted against the shared budget
        self.started = now        # when the body or the reply began to move
        self.out = b""            # reply bytes the loop still has to send
        self.file = None          # and the file they continue with
        self.file_left = 0
        self.send_total = 0
        self.sent = 0
        self.send_deadline = 0.0
        self.keep = False
        self.after = None

    def rate(self, now):
        """Bytes per second of the body or reply under way."""
        done = len(self.buf) if self.state == "body" else self.sent
        return done / max(TRANSFER_GRACE, now - self.started)


class Outgoing:
    """A reply that did not fit the socket at once: the loop sends the rest
    as the client reads, so a slow reader holds no handler thread."""

    def __init__(self, data, file=None, file_left=0, keep=False, after=None):
        self.data = data
        self.file = file
        self.file_left = file_left
        self.keep = keep
        self.after = after


class Server:
    """The connection loop and its handler pools (see the module's notes)."""

    def __init__(self, address, family, app=None):
        self.app = app
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        try:
            if os.name == "nt":
                self.listener.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_EXCLUSIVEADDRUSE", -5), 1)
            else:
                self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(address)
            self.listener.listen(1024)
        except OSError:
            self.listener.close()
            raise
        self.listener.setblocking(False)
        self.server_address = self.listener.getsockname()
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, "listen")
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self.selector.register(self._wake_r, selectors.EVENT_READ, "wake")
        self.pool = ThreadPoolExecutor(limits.REQUEST_THREADS, thread_name_prefix="kavri-http")
        self.priority = ThreadPoolExecutor(limits.PRIORITY_THREADS, thread_name_prefix="kavri-health")
        self._streams_lock = threading.Lock()
        self._streams_open = 0
        self._pending_lock = threading.Lock()
        self._pending_bytes = 0
        self._returned = queue.SimpleQueue()
        self._conns = collections.OrderedDict()  # Connection -> None, least recently active first
        self._per_addr = collections.Counter()
        self._reserved_open = 0
        self._stop = threading.Event()
        self._stopped = threading.Event()
        self._emfile_logged = False

    # -- lifetime ------------------------------------------------------------

    def serve_forever(self, poll_interval=0.25):
        """Runs until `shutdown`. A fault while serving one connection closes
        that connection and is logged; the loop goes on."""
        try:
            next_sweep = 0.0
            while not self._stop.is_set():
                try:
                    events = self.selector.select(poll_interval)
                except InterruptedError:
                    events = []
                now = time.monotonic()
                for key, mask in events:
                    self._guarded(key.data, self._on_event, key.data, mask, now)
                self._guarded(None, self._take_returned, now)
                if now >= next_sweep:
                    self._guarded(None, self._sweep, now)
                    next_sweep = now + 0.25
        finally:
            self._stopped.set()

    def _guarded(self, conn, step, *args):
        try:
            step(*args)
        except Exception:  # MemoryError included: one connection's fault, not the daemon's
            try:
                log("Dropped a connection after an error in the request loop:\n" + traceback.format_exc())
            except Exception:
                pass
            if isinstance(conn, Connection):
                self._close(conn)

    def _on_event(self, data, mask, now):
        if data == "listen":
            self._accept(now)
        elif data == "wake":
            self._drain_wake()
        elif data.state == "send":
            if mask & selectors.EVENT_WRITE:
                self._on_writable(data, now)
        else:
            self._on_readable(data, now)

    def shutdown(self):
        self._stop.set()
        self._wake()
        self._stopped.wait(5.0)

    def _wake(self):
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass

    def _drain_wake(self):
        try:
            while self._wake_r.recv(4096):
                pass
        except OSError:
            pass

    # -- accepting ------------------------------------------------------------

    def _accept(self, now):
        # A few at a time, so that reads are served between bursts of
        # connections: a request that came with its connection is read at
        # once and is not made room for by a newer, idle one.
        for _ in range(64):
            try:
                sock, addr = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as err:  # out of descriptors: make room, or let the backlog wait
                if not self._emfile_logged:
                    log("Cannot accept more connections now: %s" % err)
                    self._emfile_logged = True
                if not self._evict(None, now):
                    time.sleep(0.01)  # the listener stays readable: do not spin on it
                return
            try:
                sock.setblocking(False)
                client = addr[0]
                room = self._make_room(client, now)
                if room is None:
                    self._refuse_and_close(sock, Refusal(503, "Too many open connections; try again shortly"))
                    continue
            except Exception:
                sock.close()
                raise
            conn = Connection(sock, client, now, reserved=room == "reserved")
            self._conns[conn] = None
            self._per_addr[client] += 1
            if conn.reserved:
                self._reserved_open += 1
            try:
                self.selector.register(sock, selectors.EVENT_READ, conn)
            except (OSError, ValueError, KeyError):
                self._close(conn)
                continue
            self._guarded(conn, self._on_readable, conn, now)

    def _make_room(self, client, now):
        """Room for one more connection from `client`: "normal", "reserved"
        (beyond the caps, for health and the app's own page only) or None.
        At a cap, the idle and the slowest connections make room first."""
        if self._per_addr[client] - self._reserved_of(client) >= limits.MAX_CONNECTIONS_PER_CLIENT:
            if not self._evict(client, now):
                return self._reserve()
        if len(self._conns) - self._reserved_open >= limits.MAX_CONNECTIONS:
            if not self._evict(None, now):
                return self._reserve()
        return "normal"

    def _reserved_of(self, client):
        if not self._reserved_open:
            return 0
        return sum(1 for c in self._conns if c.reserved and c.addr == client)

    def _reserve(self):
        return "reserved" if self._reserved_open < limits.RESERVED_CONNECTIONS else None

    def _evict(self, client, now):
        """Closes the connection that least deserves its place: an idle one
        (least recently active first), then a head still trickling in, then
        the slowest body or reply below the minimum rate. False when every
        connection is busy in earnest."""
        mine = [c for c in self._conns if client is None or c.addr == client]
        victim = next((c for c in mine if c.state == "head" and not c.got_bytes), None) or \
            next((c for c in mine if c.state == "head"), None)
        if victim is None:
            moving = [(c.rate(now), i, c) for i, c in enumerate(mine)
                      if c.state in ("body", "send") and now - c.started >= TRANSFER_GRACE]
            slow = min(moving, default=None)
            if slow is None or slow[0] >= limits.MIN_TRANSFER_RATE:
                return False
            victim = slow[2]
        # Closed at once (no lingering): the room is needed now. A client
        # that began a request learns why.
        if victim.state in ("head", "body") and victim.got_bytes:
            self._send_inline(victim, simple_reply_bytes(
                refusal_reply(Refusal(503, "Too many open connections; try again shortly")), None, True))
        self._close(victim)
        return True

    @staticmethod
    def _refuse_and_close(sock, err):
        try:
            sock.send(simple_reply_bytes(refusal_reply(err), None, True))
        except OSError:
            pass
        try:
            sock.close()
        except OSError:
            pass

    # -- reading ---------------------------------------------------------------

    def _on_readable(self, conn, now):
        try:
            data = conn.sock.recv(256 * 1024)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self._close(conn)
            return
        if not data:
            self._close(conn)
            return
        if conn.state == "linger":
            conn.linger_left -= len(data)
            if conn.linger_left <= 0:
                self._close(conn)
            return
        if conn.state not in ("head", "body"):
            return
        conn.last = now
        self._conns.move_to_end(conn)
        if not conn.got_bytes:
            conn.got_bytes = True
            conn.head_started = now
        conn.buf += data
        self._advance(conn, now)

    def _advance(self, conn, now):
        """Moves a connection on as far as its received bytes allow: a
        complete head, or a body complete after its head was accepted, goes
        to a handler thread."""
        if conn.state == "head":
            if not conn.buf:
                return
            try:
                found = limits.find_head_end(conn.buf)
            except Refusal as err:
                self._refuse(conn, err, now)
                return
            if found is None:
                return
            end, body_start = found
            raw = bytes(conn.buf[:end])
            del conn.buf[:body_start]
            self._dispatch(conn, raw)
        elif conn.state == "body":
            if len(conn.buf) >= conn.head.content_length:
                self._dispatch(conn, None)

    def _route(self, head):
        """Method and path against the route table, before the body. HEAD is
        answered wherever GET is, as GET without its body."""
        split = urlsplit(head.path_and_query)
        head.path = split.path
        head.query = split.query
        if head.method == "OPTIONS":
            return
        if self.app.stopping.is_set() and head.path != "/api/health":
            raise _keep(Refusal(503, "The daemon is shutting down"))
        handler, info = routes.resolve("GET" if head.method == "HEAD" else head.method, head.path)
        if handler is None:
            if info is None:
                raise _keep(Refusal(404, "Not found: " + head.path[:200]))
            if "GET" in info:
                info = sorted(info + ["HEAD"])
            raise _keep(Refusal(405, "Method not allowed", {"Allow": ", ".join(info + ["OPTIONS"])}))
        head.handler = handler
        head.params = info

    def _admit(self, conn, head):
        """What a connection admitted beyond the caps may ask, and the shared
        budget for bodies: a request refused here is answered 503 before a
        byte of its body is read."""
        if conn.reserved and head.path != "/api/health" and not limits.is_app_origin(head.origin):
            raise Refusal(503, "Too many open connections; try again shortly")
        need = head.content_length
        if need <= 0:
            return
        with self._pending_lock:
            if self._pending_bytes + need > limits.MAX_PENDING_BODY_BYTES:
                raise Refusal(503, "The daemon is receiving too much at once; try again shortly",
                              {"Retry-After": str(limits.PENDING_RETRY_SECONDS)})
            self._pending_bytes += need
        conn.pending = need

    def _release_pending(self, conn):
        # Called by the handler thread after its answer and by the loop on
        # closing: whichever comes first gives the bytes back, once.
        with self._pending_lock:
            self._pending_bytes -= conn.pending
            conn.pending = 0

    def pending_bytes(self):
        with self._pending_lock:
            return self._pending_bytes

    def _send_inline(self, conn, data):
        """A short reply written by the loop itself; False when the socket
        did not take all of it."""
        try:
            return conn.sock.send(data) == len(data)
        except OSError:
            return False

    def _refuse(self, conn, err, now, head=None):
        """A final refusal from the loop (time-outs, oversize heads, room
        for other connections); the connection closes after it."""
        cors = head.origin if head is not None else None
        self._send_inline(conn, simple_reply_bytes(refusal_reply(err), cors, True))
        self._linger(conn, now)

    def _linger(self, conn, now):
        """Half-closes after a final reply and drains a little of what the
        client still sends, so the reply is not lost to a reset; then the
        connection closes."""
        try:
            conn.sock.shutdown(socket.SHUT_WR)
        except OSError:
            self._close(conn)
            return
        conn.state = "linger"
        conn.buf = bytearray()
        conn.linger_until = now + LINGER_SECONDS
        conn.linger_left = LINGER_BYTES

    def _ready_for_next(self, conn, now):
        conn.state = "head"
        conn.head = None
        conn.fresh = False
        conn.got_bytes = bool(conn.buf)
        conn.head_started = now
        conn.last = now

    def _dispatch(self, conn, raw_head):
        """Hands the connection to a handler thread: with `raw_head` to judge
        a new request, with None when its accepted body is complete."""
        conn.state = "busy"
        try:
            self.selector.unregister(conn.sock)
        except (KeyError, ValueError, OSError):
            pass
        health = conn.head.path == "/api/health" if raw_head is None else \
            raw_head.startswith((b"GET /api/health ", b"GET /api/health?"))
        lane = self.priority if health else self.pool
        try:
            lane.submit(self._serve, conn, raw_head)
        except RuntimeError:  # pools already shut: the process is ending
            self._close(conn)

    # -- sending ------------------------------------------------------------------

    def _start_sending(self, conn, outgoing, now):
        conn.out = memoryview(outgoing.data) if outgoing.data else b""
        conn.file = outgoing.file
        conn.file_left = outgoing.file_left
        conn.keep = outgoing.keep
        conn.after = outgoing.after
        conn.send_total = len(outgoing.data) + outgoing.file_left
        conn.sent = 0
        conn.started = now
        # The whole reply has a deadline: a reader slower than the minimum
        # rate is cut off instead of holding its connection for hours.
        conn.send_deadline = now + limits.WRITE_TIMEOUT + conn.send_total / limits.MIN_TRANSFER_RATE
        conn.state = "send"
        conn.last = now
        self.selector.register(conn.sock, selectors.EVENT_WRITE, conn)
        self._on_writable(conn, now)

    def _on_writable(self, conn, now):
        for _ in range(64):  # a fast reader does not keep the loop to itself
            if not conn.out:
                if conn.file is None or conn.file_left <= 0:
                    self._sent_all(conn, now)
                    return
                piece = conn.file.read(min(SEND_PIECE, conn.file_left))
                if not piece:  # the file shrank under us: the length sent is wrong now
                    self._close(conn)
                    return
                conn.file_left -= len(piece)
                conn.out = memoryview(piece)
            try:
                n = conn.sock.send(conn.out)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                self._close(conn)
                return
            conn.out = conn.out[n:]
            conn.sent += n
            conn.last = now

    def _sent_all(self, conn, now):
        self._end_file(conn)
        after, conn.after = conn.after, None
        if not conn.keep:
            self._close(conn)
        else:
            self.selector.modify(conn.sock, selectors.EVENT_READ, conn)
            self._conns.move_to_end(conn)
            self._ready_for_next(conn, now)
            self._advance(conn, now)
        if after is not None:
            after()

    @staticmethod
    def _end_file(conn):
        conn.out = b""
        if conn.file is not None:
            try:
                conn.file.close()
            except OSError:
                pass
            conn.file = None

    # -- handing back and closing ---------------------------------------------------

    def _take_returned(self, now):
        while True:
            try:
                conn, action = self._returned.get_nowait()
            except queue.Empty:
                return
            self._guarded(conn, self._take_back, conn, action, now)

    def _take_back(self, conn, action, now):
        outgoing = None
        if isinstance(action, Outgoing):
            action, outgoing = "send", action
        if conn not in self._conns:
            if outgoing is not None and outgoing.file is not None:
                outgoing.file.close()
            return
        if action == "close" or self._stop.is_set():
            if outgoing is not None and outgoing.file is not None:
                outgoing.file.close()
            self._close(conn)
            return
        conn.sock.setblocking(False)
        self._conns.move_to_end(conn)
        if action == "send":
            self._start_sending(conn, outgoing, now)
            return
        self.selector.register(conn.sock, selectors.EVENT_READ, conn)
        if action == "linger":
            self._linger(conn, now)
        elif action == "body":
            conn.state = "body"
            conn.last = now
            conn.started = now
            self._advance(conn, now)
        else:
            self._ready_for_next(conn, now)
            self._advance(conn, now)

    def _hand_back(self, conn, action):
        """action: "next" (wait for the next request), "body" (collect the
        accepted request's body), "linger" (close after a final reply),
        "close", or an Outgoing reply for the loop to finish sending."""
        self._returned.put((conn, action))
        self._wake()

    def _close(self, conn):
        """Closes a connection in any state. The socket leaves the selector
        before it is closed, always: a descriptor closed while registered is
        reused by the next connection, which the selector then refuses."""
        try:
            self.selector.unregister(conn.sock)
        except (KeyError, ValueError, OSError):
            pass
        try:
            conn.sock.close()
        except OSError:
            pass
        self._end_file(conn)
        self._release_pending(conn)
        conn.state = "closed"
        if self._conns.pop(conn, "gone") is None:
            self._per_addr[conn.addr] -= 1
            if self._per_addr[conn.addr] <= 0:
                del self._per_addr[conn.addr]
            if conn.reserved:
                self._reserved_open -= 1

    def _sweep(self, now):
        """Time-outs: a head that takes too long, an idle kept-alive
        connection, a stalled body, a reply past its deadline, a lingering
        close."""
        for conn in list(self._conns):
            if conn.state == "head":
                if conn.got_bytes:
                    if now - conn.head_started > limits.HEADER_TIMEOUT:
                        self._refuse(conn, Refusal(408, "The request head did not arrive in time"), now)
                elif now - conn.last > (limits.HEADER_TIMEOUT if conn.fresh else limits.IDLE_TIMEOUT):
                    self._close(conn)
            elif conn.state == "body":
                if now - conn.last > limits.BODY_STALL_TIMEOUT:
                    self._refuse(conn, Refusal(408, "The request body stalled"), now, conn.head)
            elif conn.state == "send":
                if now > conn.send_deadline or now - conn.last > limits.WRITE_TIMEOUT:
                    self._close(conn)
            elif conn.state == "linger" and now >= conn.linger_until:
                self._close(conn)

    def count(self):
        return len(self._conns)

    # -- event streams ------------------------------------------------------------------

    def _acquire_stream(self, origin):
        """A place for one more event stream; the last APP_STREAMS places
        go only to the app's own page."""
        room = limits.STREAM_LIMIT if limits.is_app_origin(origin) else limits.STREAM_LIMIT - limits.APP_STREAMS
        with self._streams_lock:
            if self._streams_open >= room:
                return False
            self._streams_open += 1
            return True

    def _release_stream(self):
        with self._streams_lock:
            self._streams_open -= 1

    # -- handler threads ---------------------------------------------------------------

    def _serve(self, conn, raw_head):
        try:
            conn.sock.setblocking(True)
            conn.sock.settimeout(limits.WRITE_TIMEOUT)
            action = self._serve_requests(conn, raw_head)
        except Exception as err:
            action = "close"
            if not isinstance(err, OSError):
                log("Unhandled error while answering:\n" + traceback.format_exc())
        if action is not None:
            self._hand_back(conn, action)

    def _serve_requests(self, conn, raw_head):
        """Judges and answers requests on this connection while their bytes
        are here; returns what the loop does next with it (None: an event
        stream took it over)."""
        while True:
            if raw_head is not None:
                head = None
                try:
                    head = limits.parse_head(raw_head)
                    limits.judge(head)
                    self._route(head)
                    self._admit(conn, head)
                except Refusal as err:
                    # Nothing was announced to follow: the connection can
                    # carry on, as after any answered request.
                    keep = head is not None and getattr(err, "keep", False) and head.content_length == 0 \
                        and head.keep_alive and not self.app.stopping.is_set() and not conn.reserved
                    cors = head.origin if head is not None else None
                    method = head.method if head is not None else "GET"
                    conn.sock.sendall(simple_reply_bytes(refusal_reply(err), cors, not keep, method))
                    if not keep:
                        return "linger"
                    head = None
                if head is not None:
                    conn.head = head
                    if len(conn.buf) < head.content_length:
                        if "100-continue" in (head.headers.get("Expect") or "").lower():
                            conn.sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                        return "body"
            if conn.head is not None:
                head = conn.head
                need = head.content_length
                if len(conn.buf) == need:
                    body, conn.buf = conn.buf, bytearray()
                else:
                    body = bytes(conn.buf[:need])
                    del conn.buf[:need]
                # Only the request holds the body from here: a handler may
                # let a large one go once it has parsed it.
                req = make_request(self.app, head, body)
                del body
                try:
                    keep = self._answer(conn, head, req)
                finally:
                    del req
                    self._release_pending(conn)
                if keep is None:
                    return None
                if isinstance(keep, Outgoing):
                    conn.head = None
                    return keep
                if not keep:
                    return "close"
                conn.head = None
            # Another request already here (pipelined): carry on with it.
            try:
                found = limits.find_head_end(conn.buf) if conn.buf else None
            except Refusal:
                found = None
            if found is None:
                return "next"
            end, body_start = found
            raw_head = bytes(conn.buf[:end])
            del conn.buf[:body_start]

    def _answer(self, conn, head, req):
        """Runs the handler and writes what of its reply the socket takes at
        once. Returns whether the connection stays open, an Outgoing when
        the loop must send the rest, None when an event stream took it over."""
        keep = head.keep_alive and not conn.reserved
        reply = handle(head, req)
        if reply.sse is not None and head.method == "HEAD":
            reply.sse = None
            keep = False
        if reply.sse is not None:
            if self._acquire_stream(head.origin):
                threading.Thread(target=self._serve_stream, args=(conn, head, reply), daemon=True,
                                 name="kavri-stream").start()
                return None
            reply = json_reply({"message": "Too many open event streams; close one and try again"}, 503)
        if self.app.stopping.is_set():
            keep = False
        outgoing = self._write(conn.sock, head, reply, not keep)
        after = getattr(reply, "after", None)
        if outgoing is None:
            if after is not None:
                after()
            return keep
        outgoing.keep = keep
        outgoing.after = after
        return outgoing

    def _serve_stream(self, conn, head, reply):
        try:
            conn.sock.sendall(reply_head(reply, head.origin, {}, True))
            reply.sse(SseStream(_SocketWriter(conn.sock)))
        except OSError:
            pass
        except Exception:
            log("Unhandled error in an event stream:\n" + traceback.format_exc())
        finally:
            self._release_stream()
            self._hand_back(conn, "close")

    @staticmethod
    def _write(sock, head, reply, close):
        """Sends what the socket takes without waiting; returns None when the
        whole reply went, else an Outgoing with the rest (and the open file)."""
        cors = head.origin
        f = None
        size = 0
        if reply.file_path is not None:
            try:
                f = open(reply.file_path, "rb")
                size = os.fstat(f.fileno()).st_size
            except OSError:
                if f is not None:
                    f.close()
                f = None
                reply = json_reply({"message": "File is no longer available"}, 404)
        if f is not None:
            data = reply_head(reply, cors, {"Content-Length": str(size)}, close)
            if head.method == "HEAD":
                f.close()
                f, size = None, 0
        else:
            data = simple_reply_bytes(reply, cors, close, head.method)
        sock.setblocking(False)
        try:
            sent = sock.send(data)
        except (BlockingIOError, InterruptedError):
            sent = 0
        except BaseException:
            if f is not None:
                f.close()
            raise
        finally:
            sock.settimeout(limits.WRITE_TIMEOUT)
        if sent == len(data) and f is None:
            return None
        return Outgoing(data[sent:], f, size)


def _keep(err):
    """Marks a refusal after which the connection may carry on (when no body
    was announced)."""
    err.keep = True
    return err


def make_request(app, head, body):
    query = {k: v[0] for k, v in parse_qs(head.query, keep_blank_values=True).items()} if head.query else {}
    return routes.Request(app, head.method, head.path, getattr(head, "params", {}), query, head.headers, body)


def handle(head, req):
    """Runs the route's handler for a judged request; every failure becomes a
    JSON reply."""
    if head.method == "OPTIONS":
        return preflight_reply()
    try:
        return head.handler(req)
    except ApiError as err:
        return json_reply({"message": err.message}, err.status, err.headers)
    except DiskFull as err:
        return json_reply({"message": str(err)}, 507)
    except MemoryError:
        return json_reply({"message": "The daemon is short of memory for this request; try again shortly"}, 503,
                          {"Retry-After": str(limits.PENDING_RETRY_SECONDS)})
    except Exception:  # a fault of ours: answer it and keep serving
        log("Unhandled error for %s %s:\n%s" % (head.method, head.path[:200], traceback.format_exc()))
        return json_reply({"message": "Internal error in the daemon"}, 500)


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


def raise_descriptor_limit(wanted=limits.MAX_CONNECTIONS + 512):
    """Room for the connections the limits allow, the store and the
    workers, where the soft limit is lower (often 1024)."""
    try:
        import resource
    except ImportError:
        return
    try:
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft != resource.RLIM_INFINITY and soft < wanted:
            target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
            resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    except (OSError, ValueError):
        pass


def lock_data_dir(data_dir):
    """Holds the data folder for this process alone, for as long as it runs
    (the lock goes with the process, however it ends). Returns the open lock
    file, or raises OSError when another daemon holds the folder."""
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    f = open(os.path.join(data_dir, LOCK_FILE), "a+b")
    try:
        if os.name == "nt":
            import msvcrt
            f.seek(0)
            msvcrt.locking(f.fileno(), msvcrt.LK_NBLCK, 1)
        else:
            import fcntl
            fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        raise
    return f


def serve(host, port, data_dir=None):
    """Runs the daemon until shutdown; returns the process exit status.

    The port is taken first and then the data folder's lock, and nothing in
    the folder is touched before both are held: a second start must not
    clean up or fail the running daemon's work."""
    raise_descriptor_limit()
    data_dir = os.path.abspath(data_dir or default_data_dir())
    family = socket.AF_INET6 if ":" in host.strip("[]") else socket.AF_INET
    try:
        server = Server((host.strip("[]"), port), family)
    except OSError as err:
        log("Cannot listen on %s:%d: %s" % (host, port, err))
        return 1
    try:
        lock = lock_data_dir(data_dir)
    except OSError as err:
        log("The data folder %s is in use by another daemon (%s)" % (data_dir, err))
        return 1
    try:
        app = App(data_dir)
    except (OSError, Exception) as err:
        log("Cannot open the data folder: %s" % err)
        return 1
    app.lock = lock
    load_extensions(app)
    server.app = app
    app.server = server
    bound = server.server_address[1]
    print("%s Listening on http://%s:%d" % (TAG, host, bound), flush=True)

    def on_signal(signum, frame):
        app.shutdown()

    signal.signal(signal.SIGTERM, on_signal)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        app.stopping.set()
    except BaseException:
        log("The request loop ended:\n" + traceback.format_exc())
    if not app.stopping.is_set():
        # Nothing answers any more: end with an error, so the supervisor
        # starts a daemon that does.
        log("The request loop stopped without a shutdown; ending with an error")
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(1)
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
