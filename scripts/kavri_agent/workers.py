"""Heavy work off the server's interpreter: the analysis of a turn runs in a
pool of worker processes, and what the readers parsed is cached on disk.

`AnalysisPool.analyse(prompt, attachments, progress, cancelled)` has the
shape of `engine.analyse` and gives its result, but the reading and the
arithmetic happen in another process: the HTTP threads keep the
interpreter, so a health probe is answered while a 60 MB file is read.
Progress labels come back over the worker's pipe and are passed to
`progress` in the calling thread. When `cancelled()` turns true the worker
is told; if its job has not ended within CANCEL_GRACE (a long parse does
not look up), its process is ended and replaced, so cancelled work never
runs on.

Workers are started with "spawn": each imports the engine afresh, never a
copy of the server's memory. A worker whose peak memory passed
RECYCLE_PEAK_BYTES is ended once it has been idle for
BIG_WORKER_IDLE_SECONDS (PREPARED_IDLE_SECONDS when its last job was reading
an upload ahead of its question), so one large file does not keep its
memory for the life of the daemon.

The pool's processes are started with the daemon (`start`), in the
background, so the first question does not wait for one. When an upload
arrives, `prepare` has a worker read and profile it at once; the worker
then holds the document and its profiles (the engine keeps the last few it
read), and a question over that upload is given to the worker that holds
it. A question that comes while its upload is still being prepared waits
for that read instead of reading the file a second time. A preparation
that fails is only logged: the question reads the file again and reports
what is wrong with it.

Every job has budgets. A worker's address space is limited to
MEMORY_BUDGET_BYTES: a file whose reading passes it is reported as too large
to read, and the worker is ended after its reply. Each file's reading is
announced to the pool; one that runs past READ_SECONDS has its worker ended
and is reported as taking too long, and the turn is run again without it
(the other files are read as usual). A job that runs past JOB_SECONDS ends
its worker and fails. Whatever a reader raises becomes that file's "could
not be read" reason, never the whole turn's failure. A read started at
upload is cancelled by `forget` (its conversation was deleted).

The parse cache (`cached_read_document`, installed in each worker around
`readers.read_document`) keeps a parsed document beside its upload as
`<upload>.parsed`, as data only: a first line of JSON holding the key and
the SHA-256 and length of the rest, then the document as JSON with tagged
values (decimals, dates, tuples, the analysis package's own classes by
name; nothing that runs code of the file's choosing). The key holds the
cache format, a digest of the daemon's own code (any change to the readers
or the engine makes every cached parse stale) and the SHA-256 of the
upload's bytes, with the name, type and id it was read under. The key is
compared before the rest is read and the digest before it is decoded; a
later turn over the same bytes loads the document instead of parsing
again, and a key, digest or content that does not hold is read afresh and
rewritten. A worker writes the parses it made once it is idle, after the
job that read them: a question waiting for its upload's read is not kept
waiting for the write too.
"""

import array
import copy
import dataclasses
import datetime
import decimal
import hashlib
import json
import multiprocessing
import os
import pickle
import secrets
import sys
import threading
import time
import traceback

from .store import PARSE_CACHE_SUFFIX

ANALYSIS_WORKERS = 2
CANCEL_GRACE = 0.5
# A worker that has read a register of a few hundred thousand rows (a CSV
# of 60 MB peaks near 150 MB) passes this; one that read a few small files
# stays well under it.
RECYCLE_PEAK_BYTES = 112 * 1024 * 1024
BIG_WORKER_IDLE_SECONDS = 60.0
# A large upload read ahead and not yet asked about is kept ready longer:
# the question is still being written.
PREPARED_IDLE_SECONDS = 600.0
PARSE_CACHE_FORMAT = 3
# The address space a worker may take: about five times what the largest
# register (60 MB, 250,000 rows) needs at its peak, above the interpreter's
# own reservations.
MEMORY_BUDGET_BYTES = 1024 * 1024 * 1024
# One file's reading; the largest register reads in a few seconds.
READ_SECONDS = 60.0
# A whole job: reading, profiling and every check of a turn.
JOB_SECONDS = 300.0
CACHE_SUFFIX = PARSE_CACHE_SUFFIX
POLL_SECONDS = 0.05
# Uploads read ahead at most at once, running or waiting for a worker; past
# this a burst of uploads is left to be read by the questions themselves,
# so that read-ahead never queues in front of a question for long.
PREPARE_QUEUE = 4
# A worker writes the parses it made to the cache once no job has come for
# this long: a question sent the moment its upload was read ahead is
# answered first (the pool hands it over within a few milliseconds).
CACHE_WRITE_IDLE_SECONDS = 0.25


class _ReadTooLong(Exception):
    """A file's reading passed READ_SECONDS; its worker has been ended."""


class WorkerError(Exception):
    """The analysis failed inside its worker, or the worker died."""

    def __init__(self, message, kind="WorkerError"):
        super().__init__(message)
        self.kind = kind


def _log(text):
    try:
        print("[desktop_daemon] " + text, file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


# -- the parse cache -------------------------------------------------------------------

_code_digest = None


def code_digest():
    """A digest of every Python file of the daemon's package: a cached parse
    made by other code is never served."""
    global _code_digest
    if _code_digest is None:
        here = os.path.dirname(os.path.abspath(__file__))
        h = hashlib.sha256()
        for folder, dirs, files in os.walk(here):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                if name.endswith(".py"):
                    path = os.path.join(folder, name)
                    h.update(os.path.relpath(path, here).encode("utf-8") + b"\0")
                    with open(path, "rb") as f:
                        h.update(f.read())
                    h.update(b"\0")
        _code_digest = h.hexdigest()
    return _code_digest


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1024 * 1024)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def cache_path_for(path):
    return os.fspath(path) + CACHE_SUFFIX


class CacheFormatError(ValueError):
    """A cached value this format cannot hold or give back."""


# The classes a cached document may hold are the analysis package's own.
_CLASS_PACKAGE = "kavri_agent.analysis."
_ARRAY_CODES = frozenset("bBhHiIlLqQ")
# What JSON holds as it is (floats are not: an infinity is tagged).
_PLAIN_TYPES = frozenset((str, int, bool, type(None)))


def _class_name(obj):
    cls = type(obj)
    if not cls.__module__.startswith(_CLASS_PACKAGE):
        raise CacheFormatError("a %s.%s cannot be cached" % (cls.__module__, cls.__qualname__))
    return "%s:%s" % (cls.__module__, cls.__qualname__)


def _class_of(name):
    module, _, qualname = name.partition(":")
    # Only a module already loaded: a name in the file never imports code.
    found = sys.modules.get(module) if module.startswith(_CLASS_PACKAGE) else None
    for part in qualname.split("."):
        found = getattr(found, part, None)
    if not isinstance(found, type) or found.__module__ != module:
        raise CacheFormatError("unknown class %r" % name)
    return found


def encode_value(value):
    """A plain JSON value for `value`: str, bool, None, int and finite
    floats as they are; lists; dicts of text keys; everything else tagged
    ({"$dec": "12.50"}, {"$date": ...}, {"$tuple": [...]}, {"$obj": class,
    "state": ...} for the analysis package's classes)."""
    if value is None or isinstance(value, (str, bool, int)):
        return value
    if isinstance(value, float):
        return value if value == value and value not in (float("inf"), float("-inf")) else {"$float": repr(value)}
    if isinstance(value, list):
        if set(map(type, value)) <= _PLAIN_TYPES:
            return value  # a column of texts or whole numbers: as it is, without a call per cell
        return [encode_value(v) for v in value]
    if isinstance(value, tuple):
        return {"$tuple": [encode_value(v) for v in value]}
    if isinstance(value, dict):
        if all(isinstance(k, str) and not k.startswith("$") for k in value):
            return {k: encode_value(v) for k, v in value.items()}
        return {"$map": [[encode_value(k), encode_value(v)] for k, v in value.items()]}
    if isinstance(value, decimal.Decimal):
        return {"$dec": str(value)}
    if isinstance(value, datetime.datetime):
        return {"$datetime": value.isoformat()}
    if isinstance(value, datetime.date):
        return {"$date": value.isoformat()}
    if isinstance(value, range):
        return {"$range": [value.start, value.stop, value.step]}
    if isinstance(value, array.array) and value.typecode in _ARRAY_CODES:
        return {"$array": value.typecode, "items": value.tolist()}
    if isinstance(value, (set, frozenset)):
        return {"$set" if isinstance(value, set) else "$frozenset": [encode_value(v) for v in value]}
    name = _class_name(value)
    if hasattr(value, "__getstate__") and type(value).__getstate__ is not object.__getstate__:
        state = value.__getstate__()
    elif dataclasses.is_dataclass(value):
        state = {f.name: getattr(value, f.name) for f in dataclasses.fields(value)}
    else:
        state = vars(value)
    return {"$obj": name, "state": encode_value(state)}


def _decode_object(d):
    if len(d) == 1 or "$obj" in d or "$array" in d:
        for tag, decode in _DECODERS.items():
            if tag in d:
                return decode(d)
    return d


def _decode_instance(d):
    cls = _class_of(d["$obj"])
    state = d["state"]
    if not isinstance(state, dict):
        raise CacheFormatError("the state of %s is not a mapping" % d["$obj"])
    obj = cls.__new__(cls)
    if hasattr(cls, "__setstate__") and getattr(cls, "__setstate__") is not getattr(object, "__setstate__", None):
        obj.__setstate__(state)
    elif hasattr(obj, "__dict__"):
        obj.__dict__.update(state)
    else:
        for k, v in state.items():
            object.__setattr__(obj, k, v)
    return obj


def _decode_array(d):
    if d["$array"] not in _ARRAY_CODES:
        raise CacheFormatError("unknown array type %r" % d["$array"])
    return array.array(d["$array"], d["items"])


_DECODERS = {
    "$tuple": lambda d: tuple(d["$tuple"]),
    "$map": lambda d: dict(d["$map"]),
    "$dec": lambda d: decimal.Decimal(d["$dec"]),
    "$date": lambda d: datetime.date.fromisoformat(d["$date"]),
    "$datetime": lambda d: datetime.datetime.fromisoformat(d["$datetime"]),
    "$range": lambda d: range(*d["$range"]),
    "$float": lambda d: float(d["$float"]),
    "$set": lambda d: set(d["$set"]),
    "$frozenset": lambda d: frozenset(d["$frozenset"]),
    "$array": _decode_array,
    "$obj": _decode_instance,
}


def decode_value(text):
    """The value `encode_value` made, from its JSON text."""
    try:
        return json.loads(text, object_hook=_decode_object)
    except (KeyError, TypeError, decimal.InvalidOperation) as err:
        raise CacheFormatError("not a cached value (%s)" % err)


# The key line is short; a longer first line is not a cache of this format.
MAX_KEY_LINE = 64 * 1024


def load_cached(cache, key):
    """The document cached under `key`, or None when the file is missing,
    made for another key, torn or altered since it was written."""
    try:
        with open(cache, "rb") as f:
            head = json.loads(f.readline(MAX_KEY_LINE))
            if not isinstance(head, dict) or head.get("key") != list(key):
                return None
            body = f.read(int(head["length"]) + 1)
    except FileNotFoundError:
        return None
    except (OSError, ValueError, KeyError, TypeError):
        return None
    if len(body) != head["length"] or hashlib.sha256(body).hexdigest() != head.get("sha256"):
        return None
    try:
        return decode_value(body)
    except (ValueError, RecursionError):
        return None


def store_cached(cache, key, doc):
    """Writes `doc` under `key`, whole or not at all (a partial file named
    `.part` is renamed into place)."""
    body = json.dumps(encode_value(doc), ensure_ascii=False, allow_nan=False, separators=(",", ":")).encode()
    head = json.dumps({"key": list(key), "sha256": hashlib.sha256(body).hexdigest(), "length": len(body)})
    partial = "%s.%s.part" % (cache, secrets.token_hex(4))
    try:
        with open(partial, "wb") as f:
            f.write(head.encode() + b"\n")
            f.write(body)
        os.replace(partial, cache)
    except BaseException:
        try:
            os.remove(partial)
        except OSError:
            pass
        raise


def cached_read_document(read, path, name, mime_type="", attachment_id=None, unwritten=None):
    """`read(path, name, mime_type, attachment_id)` through the disk cache.
    Errors of the reader are not cached; a cache that cannot be read or
    written only costs a parse. With a list `unwritten`, a new parse is
    added to it for `write_unwritten` instead of being written now."""
    try:
        digest = file_sha256(path)
    except OSError:
        return read(path, name, mime_type, attachment_id)
    key = (PARSE_CACHE_FORMAT, code_digest(), digest, name, mime_type or "", attachment_id)
    cache = cache_path_for(path)
    doc = load_cached(cache, key)
    if doc is not None:
        return doc
    doc = read(path, name, mime_type, attachment_id)
    if unwritten is not None:
        # A shallow copy: what the analysis adds to the document later (its
        # typed model) is no part of the parse.
        unwritten.append((path, cache, key, copy.copy(doc)))
        return doc
    _store(cache, key, doc)
    return doc


def _store(cache, key, doc):
    try:
        store_cached(cache, key, doc)
    except (OSError, ValueError, TypeError, RecursionError, MemoryError) as err:
        _log("A parse could not be cached (%s)" % type(err).__name__)


def write_unwritten(unwritten):
    """Writes the parses `cached_read_document` left in `unwritten`, but
    none beside an upload that has gone since it was read (its conversation
    deleted): no cache outlives its upload."""
    while unwritten:
        path, cache, key, doc = unwritten.pop(0)
        if not os.path.exists(path):
            continue
        _store(cache, key, doc)
        if not os.path.exists(path):
            try:
                os.remove(cache)
            except OSError:
                pass


def _size_text(n):
    return "%d MB" % (n >> 20) if n < 1 << 30 else "%g GB" % round(n / (1 << 30), 1)


# This worker's current job: the files the pool has found unreadable (by
# path, with the reason) and whether the worker must end after its reply.
_job = {"unreadable": {}, "retire": False, "announce": None, "budget": MEMORY_BUDGET_BYTES}
# The parses this worker has made and not yet written to the cache.
_unwritten = []


def guarded_read(read, readers, path, name, mime_type="", attachment_id=None):
    """`read(...)` as one file's reading: announced to the pool (which
    holds its time budget), and any failure of the reader turned into that
    file's ReadError, so the turn goes on with the other files."""
    known = _job["unreadable"].get(path)
    if known:
        raise readers.ReadError(known)
    announce = _job["announce"]
    if announce:
        announce(path)
    try:
        return read(path, name, mime_type, attachment_id)
    except (readers.ReadError, OSError):
        raise
    except MemoryError:
        # What the reader held is released as this unwinds; the worker is
        # still ended after its reply, its heap no longer what it was.
        _job["retire"] = True
        raise readers.ReadError("it is too large to read within the %s the analysis may use" %
                                _size_text(_job["budget"]))
    except RecursionError:
        raise readers.ReadError("it is nested too deeply to read")
    except Exception as err:
        _log("The reader failed on %s:\n%s" % (name, traceback.format_exc()))
        raise readers.ReadError("the reader failed on it (%s)" % type(err).__name__)
    finally:
        if announce:
            announce(None)


def install_parse_cache(readers):
    """Routes the module's `read_document` through the cache and the
    per-file guard (once)."""
    original = readers.read_document
    if getattr(original, "_kavri_cached", False):
        return

    def read_document(path, name, mime_type="", attachment_id=None):
        return guarded_read(lambda *args: cached_read_document(original, *args, unwritten=_unwritten), readers,
                            path, name, mime_type, attachment_id)

    read_document._kavri_cached = True
    read_document.__doc__ = original.__doc__
    readers.read_document = read_document


# -- the worker process ----------------------------------------------------------------

def _peak_bytes():
    try:
        import resource
    except ImportError:
        return 0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak if sys.platform == "darwin" else peak * 1024


def _watch_parent(parent_pid):
    # A worker must not outlive a daemon that was killed mid-job.
    while True:
        time.sleep(1.0)
        if os.getppid() != parent_pid:
            os._exit(0)


def _limit_memory(budget):
    _job["budget"] = budget
    try:
        import resource
    except ImportError:  # no such limit here: the readers' own bounds hold
        return
    try:
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        limit = budget if hard == resource.RLIM_INFINITY else min(budget, hard)
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    except (ValueError, OSError) as err:
        _log("The analysis memory budget could not be set (%s)" % err)


def _run_job(conn, job, work, engine, attachments):
    """Runs one job and sends its outcome back; False once the daemon's end
    of the pipe is gone, or when this worker must end after it."""
    _job["unreadable"] = {a.get("file_path"): a["unreadable"] for a in attachments if a.get("unreadable")}
    _job["retire"] = False

    def announce(path):
        conn.send(("reading", job, path))

    _job["announce"] = announce
    try:
        reply = ("done", job, *work())
    except MemoryError:
        _job["retire"] = True
        reply = ("error", job, "MemoryError", "", _peak_bytes(), ())
    except BaseException as err:  # the server decides what the user sees
        reply = ("error", job, type(err).__name__, traceback.format_exc(), _peak_bytes(), engine.recent_files())
    finally:
        _job["announce"] = None
    try:
        conn.send(reply + (_job["retire"],))
    except (OSError, ValueError):
        return False
    return not _job["retire"]


def worker_main(conn, parent_pid, memory_budget=MEMORY_BUDGET_BYTES):
    threading.Thread(target=_watch_parent, args=(parent_pid,), daemon=True).start()
    _limit_memory(memory_budget)
    from kavri_agent.analysis import engine, readers

    try:
        install_parse_cache(readers)
    except AttributeError:  # no `read_document` to wrap: answers still work, uncached
        _log("The parse cache is off: the readers have no read_document")
    while True:
        try:
            if _unwritten and not conn.poll(CACHE_WRITE_IDLE_SECONDS):
                write_unwritten(_unwritten)
            message = conn.recv()
        except (EOFError, OSError):
            return
        if message[0] == "prepare":
            _, job, attachments = message

            def prepared():
                held = engine.prepare(attachments)
                return pickle.dumps(held), _peak_bytes(), held

            if not _run_job(conn, job, prepared, engine, attachments):
                return
            continue
        if message[0] != "analyse":
            continue  # a cancel for a job that has already ended
        _, job, prompt, attachments = message
        state = {"cancelled": False}

        def cancelled():
            while not state["cancelled"] and conn.poll():
                incoming = conn.recv()
                if incoming[0] == "cancel" and incoming[1] == job:
                    state["cancelled"] = True
            return state["cancelled"]

        def progress(label):
            conn.send(("progress", job, label))

        def analysed():
            result = engine.analyse(prompt, attachments, progress=progress, cancelled=cancelled)
            return pickle.dumps(result, protocol=pickle.HIGHEST_PROTOCOL), _peak_bytes(), engine.recent_files()

        if not _run_job(conn, job, analysed, engine, attachments):
            return


class _Worker:
    def __init__(self, ctx, memory_budget):
        parent_end, child_end = ctx.Pipe(duplex=True)
        self.conn = parent_end
        self.jobs = 0
        self.held = ()  # upload paths whose parse and profiles this process holds
        self.process = ctx.Process(target=worker_main, args=(child_end, os.getpid(), memory_budget), daemon=True,
                                   name="kavri-analysis")
        self.process.start()
        child_end.close()

    def alive(self):
        return self.process.is_alive()

    def stop(self):
        try:
            self.conn.close()
        except OSError:
            pass
        if self.process.is_alive():
            self.process.terminate()
            self.process.join(1.0)
        if self.process.is_alive():
            self.process.kill()
            self.process.join(1.0)


def _paths(attachments):
    return {a.get("file_path") for a in attachments if a.get("file_path")}


class AnalysisPool:
    """Up to `size` worker processes, started by `start` (or when first
    needed) and kept for the next turn."""

    def __init__(self, size=ANALYSIS_WORKERS, memory_budget=MEMORY_BUDGET_BYTES):
        self._ctx = multiprocessing.get_context("spawn")
        self.memory_budget = memory_budget
        self._size = size
        self._slots = threading.BoundedSemaphore(size)
        self._lock = threading.Lock()
        self._idle = []
        self._busy = 0
        self._pending = {}  # upload path -> Event set when its preparation has ended
        self._forgotten = set()  # upload paths whose running preparation is to stop
        self._unreadable = {}  # upload path -> why its reading was stopped
        self._preparing = 0
        self._closed = False
        self.started = 0   # processes started, for tests and benchmarks
        self.stopped = 0   # processes ended by cancellation, recycling or failure
        self.prepared = 0  # preparations that ended with the upload held by a worker

    # -- processes -----------------------------------------------------------------

    def start(self):
        """Starts the pool's processes in the background: the caller (the
        daemon starting up) does not wait for them."""
        t = threading.Thread(target=self._fill, name="kavri-analysis-start", daemon=True)
        t.start()
        return t

    def _fill(self):
        while True:
            with self._lock:
                if self._closed or len(self._idle) + self._busy >= self._size:
                    return
                self._busy += 1  # counted while it starts, so no one else starts it too
                self.started += 1
            try:
                worker = _Worker(self._ctx, self.memory_budget)
            except Exception as err:  # the first question will try again and report
                with self._lock:
                    self._busy -= 1
                _log("An analysis process could not be started (%s)" % err)
                return
            with self._lock:
                self._busy -= 1
                if not self._closed:
                    self._idle.append(worker)
                    continue
            worker.stop()
            return

    def _take(self, paths):
        """An idle worker, the one holding most of `paths` first; among
        equals, the one holding least, so that preparing one upload does
        not push another out of the worker that holds it."""
        with self._lock:
            for worker in [w for w in self._idle if not w.alive()]:
                self._idle.remove(worker)
                worker.stop()
            if self._idle:
                worker = max(reversed(self._idle), key=lambda w: (len(paths.intersection(w.held)), -len(w.held)))
                self._idle.remove(worker)
                self._busy += 1
                return worker
            self._busy += 1
            self.started += 1
        try:
            return _Worker(self._ctx, self.memory_budget)
        except BaseException:
            with self._lock:
                self._busy -= 1
            raise

    def _give_back(self, worker, peak, held, idle_seconds=None, retire=False):
        worker.held = tuple(held)
        with self._lock:
            self._busy -= 1
            if not retire and not self._closed and worker.alive() and len(self._idle) < self._size:
                self._idle.append(worker)
                if peak >= RECYCLE_PEAK_BYTES:
                    # Kept for a follow-up question on the same large file,
                    # but not for the life of the daemon.
                    wait = BIG_WORKER_IDLE_SECONDS if idle_seconds is None else idle_seconds
                    timer = threading.Timer(wait, self._retire_if_idle, (worker, worker.jobs))
                    timer.daemon = True
                    timer.start()
                return
            self.stopped += 1
        worker.stop()

    def _retire_if_idle(self, worker, jobs):
        with self._lock:
            if worker.jobs != jobs or worker not in self._idle:
                return  # it has worked since; its latest job decides
            self._idle.remove(worker)
            self.stopped += 1
        worker.stop()

    def _retire(self, worker):
        with self._lock:
            self._busy -= 1
            self.stopped += 1
        worker.stop()

    # -- work ----------------------------------------------------------------------

    def prepare(self, attachments):
        """Has a worker read and profile `attachments` in the background,
        so that a question over them finds them ready. Returns at once."""
        attachments = list(attachments)
        with self._lock:
            if self._closed or self._preparing >= PREPARE_QUEUE:
                return None
            events = {}
            for path in _paths(attachments):
                if path not in self._pending:
                    events[path] = self._pending[path] = threading.Event()
            if not events:
                return None
            self._preparing += 1
        t = threading.Thread(target=self._prepare, args=(attachments, events), name="kavri-prepare", daemon=True)
        try:
            t.start()
        except RuntimeError as err:  # no thread to spare: the question reads the file itself
            _log("An upload could not be read ahead (%s)" % err)
            self._end_preparation(events)
            return None
        return t

    def _prepare(self, attachments, events):
        paths = set(events)

        def stopped():
            with self._lock:
                return self._closed or bool(paths & self._forgotten)

        try:
            while not self._slots.acquire(timeout=POLL_SECONDS):
                if stopped():
                    return
            try:
                held = self._run(("prepare", self._marked(attachments)), paths, lambda label: None, stopped)
            finally:
                self._slots.release()
            if held is not None and set(events) <= set(held):
                with self._lock:
                    self.prepared += 1
        except Exception as err:  # the question reads the file itself and reports
            _log("Reading an upload ahead of its question failed (%s)" % err)
        finally:
            self._end_preparation(events)

    def _end_preparation(self, events):
        with self._lock:
            self._preparing -= 1
            for path, event in events.items():
                if self._pending.get(path) is event:
                    del self._pending[path]
                    self._forgotten.discard(path)
                event.set()

    def forget(self, paths):
        """The uploads at `paths` are gone (their conversation was deleted):
        a preparation still reading them is stopped, and what was learnt
        about them is dropped."""
        with self._lock:
            for path in paths:
                self._unreadable.pop(path, None)
                if path in self._pending:
                    self._forgotten.add(path)

    def _marked(self, attachments):
        """`attachments` with the reason of each the pool found unreadable."""
        with self._lock:
            return [dict(a, unreadable=self._unreadable[a.get("file_path")])
                    if a.get("file_path") in self._unreadable else a for a in attachments]

    def wait_prepared(self, attachments, cancelled=lambda: False):
        """Waits for any preparation of `attachments` still running. Returns
        False if `cancelled()` turned true first."""
        paths = _paths(attachments)
        while True:
            with self._lock:
                waiting = [self._pending[p] for p in paths if p in self._pending]
            if not waiting:
                return True
            if not waiting[0].wait(POLL_SECONDS) and cancelled():
                return False

    def analyse(self, prompt, attachments, progress=lambda label: None, cancelled=lambda: False):
        """The analysis of `engine.analyse`, run in a worker. Returns None
        when the work was cancelled before it produced a result."""
        attachments = list(attachments)
        if not self.wait_prepared(attachments, cancelled):
            return None
        while not self._slots.acquire(timeout=POLL_SECONDS):
            if cancelled():
                return None
        try:
            while True:
                try:
                    return self._run(("analyse", prompt, self._marked(attachments)), _paths(attachments), progress,
                                     cancelled)
                except _ReadTooLong:
                    # That file is now marked; the turn is run again and
                    # reports it beside the others.
                    continue
        finally:
            self._slots.release()

    def _run(self, request, paths, progress, cancelled):
        job = secrets.token_hex(6)
        worker = self._take(paths)
        worker.jobs += 1
        try:
            worker.conn.send((request[0], job) + tuple(request[1:]))
        except (OSError, ValueError) as err:
            self._retire(worker)
            raise WorkerError("The analysis process could not be reached (%s)" % err)
        cancel_deadline = None
        job_deadline = time.monotonic() + JOB_SECONDS
        reading = None  # (path, when its reading must end)
        while True:
            if cancel_deadline is None and cancelled():
                cancel_deadline = time.monotonic() + CANCEL_GRACE
                try:
                    worker.conn.send(("cancel", job))
                except (OSError, ValueError):
                    pass
            now = time.monotonic()
            if cancel_deadline is not None and now > cancel_deadline:
                self._retire(worker)
                return None
            if cancel_deadline is None and reading is not None and now > reading[1]:
                self._retire(worker)
                with self._lock:
                    self._unreadable[reading[0]] = "it took longer than %g seconds to read" % READ_SECONDS
                _log("Reading %s passed its time budget; its worker was ended" % reading[0])
                if request[0] == "prepare":
                    return None
                raise _ReadTooLong()
            if cancel_deadline is None and now > job_deadline:
                self._retire(worker)
                raise WorkerError("The analysis took longer than %g seconds and was stopped" % JOB_SECONDS,
                                  "TimeBudget")
            try:
                ready = worker.conn.poll(POLL_SECONDS)
                message = worker.conn.recv() if ready else None
            except (EOFError, OSError):
                self._retire(worker)
                if cancel_deadline is not None:
                    return None
                raise WorkerError("The analysis process stopped unexpectedly")
            if message is None:
                if not worker.alive():
                    self._retire(worker)
                    if cancel_deadline is not None:
                        return None
                    raise WorkerError("The analysis process stopped unexpectedly")
                continue
            kind, their_job = message[0], message[1]
            if their_job != job:
                continue
            if kind == "reading":
                reading = None if message[2] is None else (message[2], time.monotonic() + READ_SECONDS)
            elif kind == "progress":
                if cancel_deadline is None:
                    progress(message[2])
            elif kind == "done":
                self._give_back(worker, message[3], message[4],
                                PREPARED_IDLE_SECONDS if request[0] == "prepare" else None, retire=message[5])
                if cancel_deadline is not None:
                    # The user pressed Stop: a result that raced the cancel is
                    # not theirs to see any more.
                    return None
                return pickle.loads(message[2])
            elif kind == "error":
                self._give_back(worker, message[4], message[5], retire=message[6])
                if cancel_deadline is not None:
                    return None
                _log("Analysis failed in its worker:\n" + message[3])
                raise WorkerError("The analysis failed (%s)" % message[2], message[2])

    def close(self):
        with self._lock:
            self._closed = True
            idle, self._idle = self._idle, []
        for worker in idle:
            worker.stop()
