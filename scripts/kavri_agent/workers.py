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

The parse cache (`cached_read_document`, installed in each worker around
`readers.read_document`) keeps a parsed document beside its upload as
`<upload>.parsed`. The file starts with its key: the cache format, a digest
of the daemon's own code (any change to the readers or the engine makes
every cached parse stale) and the SHA-256 of the upload's bytes, with the
name, type and id it was read under. A later turn over the same bytes loads
the document instead of parsing again; a key that differs is read afresh
and rewritten.
"""

import hashlib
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
PARSE_CACHE_FORMAT = 2
CACHE_SUFFIX = PARSE_CACHE_SUFFIX
POLL_SECONDS = 0.05
# Uploads read ahead at most at once, running or waiting for a worker; past
# this a burst of uploads is left to be read by the questions themselves,
# so that read-ahead never queues in front of a question for long.
PREPARE_QUEUE = 4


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


def cached_read_document(read, path, name, mime_type="", attachment_id=None):
    """`read(path, name, mime_type, attachment_id)` through the disk cache.
    Errors of the reader are not cached; a cache that cannot be read or
    written only costs a parse."""
    try:
        digest = file_sha256(path)
    except OSError:
        return read(path, name, mime_type, attachment_id)
    key = (PARSE_CACHE_FORMAT, code_digest(), digest, name, mime_type or "", attachment_id)
    cache = cache_path_for(path)
    try:
        with open(cache, "rb") as f:
            if pickle.load(f) == key:
                return pickle.load(f)
    except FileNotFoundError:
        pass
    except Exception:  # a torn or foreign file: parse again and replace it
        pass
    doc = read(path, name, mime_type, attachment_id)
    partial = "%s.%s.part" % (cache, secrets.token_hex(4))
    try:
        with open(partial, "wb") as f:
            pickle.dump(key, f, protocol=pickle.HIGHEST_PROTOCOL)
            pickler = pickle.Pickler(f, protocol=pickle.HIGHEST_PROTOCOL)
            # No memo: it would hold an entry for each of a large table's
            # cells while writing. A document is a tree; were it ever not,
            # the write fails here and only the cache is lost.
            pickler.fast = True
            pickler.dump(doc)
        os.replace(partial, cache)
    except Exception:
        try:
            os.remove(partial)
        except OSError:
            pass
    return doc


def install_parse_cache(readers):
    """Routes the module's `read_document` through the cache (once)."""
    original = readers.read_document
    if getattr(original, "_kavri_cached", False):
        return

    def read_document(path, name, mime_type="", attachment_id=None):
        return cached_read_document(original, path, name, mime_type, attachment_id)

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


def _run_job(conn, job, work, engine):
    """Runs one job and sends its outcome back; False once the daemon's end of the pipe is gone."""
    try:
        reply = ("done", job, *work())
    except BaseException as err:  # the server decides what the user sees
        reply = ("error", job, type(err).__name__, traceback.format_exc(), _peak_bytes(), engine.recent_files())
    try:
        conn.send(reply)
    except (OSError, ValueError):
        return False
    return True


def worker_main(conn, parent_pid):
    threading.Thread(target=_watch_parent, args=(parent_pid,), daemon=True).start()
    from kavri_agent.analysis import engine, readers

    try:
        install_parse_cache(readers)
    except AttributeError:  # no `read_document` to wrap: answers still work, uncached
        _log("The parse cache is off: the readers have no read_document")
    while True:
        try:
            message = conn.recv()
        except (EOFError, OSError):
            return
        if message[0] == "prepare":
            _, job, attachments = message

            def prepared():
                held = engine.prepare(attachments)
                return pickle.dumps(held), _peak_bytes(), held

            if not _run_job(conn, job, prepared, engine):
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

        if not _run_job(conn, job, analysed, engine):
            return


class _Worker:
    def __init__(self, ctx):
        parent_end, child_end = ctx.Pipe(duplex=True)
        self.conn = parent_end
        self.jobs = 0
        self.held = ()  # upload paths whose parse and profiles this process holds
        self.process = ctx.Process(target=worker_main, args=(child_end, os.getpid()), daemon=True,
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

    def __init__(self, size=ANALYSIS_WORKERS):
        self._ctx = multiprocessing.get_context("spawn")
        self._size = size
        self._slots = threading.BoundedSemaphore(size)
        self._lock = threading.Lock()
        self._idle = []
        self._busy = 0
        self._pending = {}  # upload path -> Event set when its preparation has ended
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
                worker = _Worker(self._ctx)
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
            return _Worker(self._ctx)
        except BaseException:
            with self._lock:
                self._busy -= 1
            raise

    def _give_back(self, worker, peak, held, idle_seconds=None):
        worker.held = tuple(held)
        with self._lock:
            self._busy -= 1
            if not self._closed and worker.alive() and len(self._idle) < self._size:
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
        try:
            while not self._slots.acquire(timeout=POLL_SECONDS):
                if self._closed:
                    return
            try:
                held = self._run(("prepare", attachments), set(events), lambda label: None,
                                 lambda: self._closed)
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
                event.set()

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
            return self._run(("analyse", prompt, attachments), _paths(attachments), progress, cancelled)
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
        while True:
            if cancel_deadline is None and cancelled():
                cancel_deadline = time.monotonic() + CANCEL_GRACE
                try:
                    worker.conn.send(("cancel", job))
                except (OSError, ValueError):
                    pass
            if cancel_deadline is not None and time.monotonic() > cancel_deadline:
                self._retire(worker)
                return None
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
            if kind == "progress":
                if cancel_deadline is None:
                    progress(message[2])
            elif kind == "done":
                self._give_back(worker, message[3], message[4],
                                PREPARED_IDLE_SECONDS if request[0] == "prepare" else None)
                if cancel_deadline is not None:
                    # The user pressed Stop: a result that raced the cancel is
                    # not theirs to see any more.
                    return None
                return pickle.loads(message[2])
            elif kind == "error":
                self._give_back(worker, message[4], message[5])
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
