"""The model hub: downloads, verifies, activates and rolls back the local
model package.

A package is described by a manifest at the configured package source (the
environment variable `KAVRI_DAEMON_MODEL_SOURCE`, else `"source"` in
`model_hub/settings.json` of the data folder; there is none by default):

    {"package_id": "kavri-neural-pack", "version": "1.1.0",
     "components": [{"component_id": "weights", "name": "Specialist Weights",
                     "size": 123456, "sha256": "<64 hex>", "url": "weights.bin"}]}

Component URLs may be relative to the manifest's. `download` fetches every
component into a staging folder; each request asks with HTTP Range for the
bytes it does not have yet, so a pause, a dropped connection or a restart
of the daemon continues where the file on disk ends. When all bytes are
there each component is hashed: a mismatch ends in CORRUPTED (the bad
files are deleted, nothing is activated); a match moves the staging folder
into `packages/` and switches the active version by atomically replacing
`state.json`, which also keeps the version before it for `rollback`.

States: NOT_INSTALLED, DOWNLOADING, PAUSED, VERIFYING, STAGING, INSTALLED,
FAILED, CORRUPTED. Commands that do not fit the current state raise
`HubError` with status 409. The state, the active and previous versions and
the download in progress live in `state.json`; the bytes already fetched
are the staging files themselves.

Folder `model_hub/` of the data folder:
    state.json            the hub's state (replaced atomically)
    settings.json         optional {"source": "<manifest URL>"}
    staging/<key>/        components being fetched, "<component_id>.part"
    packages/<dir>/       installed versions: the active and the previous one
"""

import collections
import hashlib
import http.client
import json
import os
import re
import secrets
import shutil
import socket
import threading
import time
from urllib.parse import urljoin, urlsplit

SOURCE_ENV = "KAVRI_DAEMON_MODEL_SOURCE"
DEFAULT_PACKAGE_ID = "kavri-neural-pack"

NOT_INSTALLED = "NOT_INSTALLED"
DOWNLOADING = "DOWNLOADING"
PAUSED = "PAUSED"
VERIFYING = "VERIFYING"
STAGING = "STAGING"
INSTALLED = "INSTALLED"
FAILED = "FAILED"
CORRUPTED = "CORRUPTED"
BUSY_STATES = (DOWNLOADING, PAUSED, VERIFYING, STAGING)

MAX_MANIFEST_BYTES = 1024 * 1024
MAX_COMPONENTS = 256
CHUNK = 64 * 1024
CONNECT_TIMEOUT = 15.0
PERSIST_EVERY = 1.0  # seconds between saves of progress while downloading
SPEED_WINDOW = 3.0  # seconds of samples behind `speed_bps`
MAX_REDIRECTS = 5

_ID = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$")
_HEX64 = re.compile(r"^[0-9a-fA-F]{64}$")


class HubError(Exception):
    """A command the hub refuses: `status` is the HTTP status to answer."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class _TransferError(Exception):
    """A download attempt that may succeed when tried again."""


class _PermanentError(Exception):
    """A download that trying again will not fix."""


# --- manifest ---------------------------------------------------------------


def _http_url(url):
    parts = urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError(f"not an http or https address: {url!r}")
    return parts


def parse_manifest(data, manifest_url):
    """The manifest's package as a plain record; ValueError says why a
    manifest is refused."""
    try:
        doc = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise ValueError(f"not JSON ({e})")
    if not isinstance(doc, dict):
        raise ValueError("not a JSON object")
    version = doc.get("version")
    if not isinstance(version, str) or not _ID.match(version):
        raise ValueError("missing or unusable version")
    package_id = doc.get("package_id", DEFAULT_PACKAGE_ID)
    if not isinstance(package_id, str) or not _ID.match(package_id):
        raise ValueError("unusable package_id")
    comps = doc.get("components")
    if not isinstance(comps, list) or not comps or len(comps) > MAX_COMPONENTS:
        raise ValueError("components must be a non-empty list")
    out = []
    seen = set()
    for n, c in enumerate(comps, start=1):
        if not isinstance(c, dict):
            raise ValueError(f"component {n} is not an object")
        name = c.get("name")
        if not isinstance(name, str) or not name.strip():
            raise ValueError(f"component {n} has no name")
        cid = c.get("component_id")
        if cid is None:
            cid = re.sub(r"[^A-Za-z0-9._-]+", "-", name.strip()).strip("-.")[:64] or f"component-{n}"
        # The id names the file on disk, so it must be a plain file name.
        if not isinstance(cid, str) or not _ID.match(cid) or cid in (".", ".."):
            raise ValueError(f"component {n} has an unusable component_id")
        if cid.lower() in seen:
            raise ValueError(f"component_id {cid!r} appears twice")
        seen.add(cid.lower())
        size = c.get("size")
        if isinstance(size, bool) or not isinstance(size, int) or size < 0:
            raise ValueError(f"component {cid!r} has no valid size")
        digest = c.get("sha256")
        if not isinstance(digest, str) or not _HEX64.match(digest):
            raise ValueError(f"component {cid!r} has no valid sha256")
        url = c.get("url")
        if not isinstance(url, str) or not url.strip():
            raise ValueError(f"component {cid!r} has no url")
        url = urljoin(manifest_url, url.strip())
        _http_url(url)
        out.append({"component_id": cid, "name": name.strip(), "size": size, "sha256": digest.lower(), "url": url})
    canonical = json.dumps([package_id, version, out], sort_keys=True).encode()
    return {
        "key": hashlib.sha256(canonical).hexdigest()[:24],
        "package_id": package_id,
        "version": version,
        "manifest_url": manifest_url,
        "components": out,
    }


def _open_url(url, headers=None, timeout=CONNECT_TIMEOUT):
    """(connection, response) for a GET, following redirects between http
    and https addresses only."""
    for _ in range(MAX_REDIRECTS + 1):
        parts = _http_url(url)
        cls = http.client.HTTPSConnection if parts.scheme == "https" else http.client.HTTPConnection
        conn = cls(parts.hostname, parts.port, timeout=timeout)
        target = parts.path or "/"
        if parts.query:
            target += "?" + parts.query
        try:
            conn.request("GET", target, headers=dict(headers or {}, **{"User-Agent": "KavriDaemon"}))
            resp = conn.getresponse()
        except BaseException:
            conn.close()
            raise
        if resp.status in (301, 302, 303, 307, 308) and resp.getheader("Location"):
            url = urljoin(url, resp.getheader("Location"))
            conn.close()
            continue
        return conn, resp
    raise _PermanentError("too many redirects")


def fetch_manifest(url):
    conn, resp = _open_url(url)
    try:
        if resp.status != 200:
            raise _TransferError(f"HTTP {resp.status}")
        data = resp.read(MAX_MANIFEST_BYTES + 1)
        if len(data) > MAX_MANIFEST_BYTES:
            raise ValueError("the manifest is larger than 1 MiB")
        return data
    finally:
        conn.close()


# --- files ------------------------------------------------------------------


def _fsync_dir(path):
    if os.name != "posix":
        return
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _write_json_atomically(path, value):
    tmp = f"{path}.{secrets.token_hex(4)}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, sort_keys=True)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
    _fsync_dir(os.path.dirname(path))


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _sha256_file(path, stop):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            if stop.is_set():
                return None
            block = f.read(1024 * 1024)
            if not block:
                return h.hexdigest()
            h.update(block)


# --- the hub ----------------------------------------------------------------


class ModelHub:
    """One package's life on this machine; see the module text. Thread-safe:
    commands come from request threads, the download runs on a worker."""

    def __init__(self, data_dir, source=None, retry_delays=(0.5, 1, 2, 4, 8), read_timeout=30.0):
        self.root = os.path.join(os.path.abspath(data_dir), "model_hub")
        self.staging_root = os.path.join(self.root, "staging")
        self.packages_root = os.path.join(self.root, "packages")
        for folder in (self.root, self.staging_root, self.packages_root):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.state_path = os.path.join(self.root, "state.json")
        self._source = source
        self.retry_delays = tuple(retry_delays)
        self.read_timeout = read_timeout
        self._lock = threading.RLock()  # guards everything below
        self._command_lock = threading.Lock()  # one command at a time
        self._worker = None
        self._stop = threading.Event()
        self._conn = None  # connection of the running download, closed on pause
        self._current = None  # component_id being worked on
        self._samples = collections.deque()  # (time, bytes) for the speed
        self._last_persist = 0.0
        self.corrupted = []  # component ids of the last failed verification
        self._load()

    # -- configuration ------------------------------------------------------

    def source(self):
        """The manifest URL, or None when no package source is configured."""
        if self._source:
            return self._source
        env = os.environ.get(SOURCE_ENV, "").strip()
        if env:
            return env
        try:
            with open(os.path.join(self.root, "settings.json"), encoding="utf-8") as f:
                value = json.load(f).get("source")
        except (OSError, ValueError, AttributeError):
            return None
        return value.strip() if isinstance(value, str) and value.strip() else None

    # -- persisted state ----------------------------------------------------

    def _load(self):
        st = None
        try:
            with open(self.state_path, encoding="utf-8") as f:
                st = json.load(f)
        except FileNotFoundError:
            pass
        except (OSError, ValueError):
            # An unreadable state file must not cost the installed package:
            # keep it for inspection and start from what is on disk.
            try:
                os.replace(self.state_path, self.state_path + ".unreadable")
            except OSError:
                pass
        if not isinstance(st, dict):
            st = {}
        self.state = st.get("state") if isinstance(st.get("state"), str) else None
        self.active = st.get("active")
        self.previous = st.get("previous")
        self.pending = st.get("pending")
        self.error_message = st.get("error_message")
        self.last_updated = st.get("last_updated") or time.time()
        if self.state not in (DOWNLOADING, PAUSED, VERIFYING, STAGING, INSTALLED, FAILED, CORRUPTED, NOT_INSTALLED):
            self.state = INSTALLED if self.active else NOT_INSTALLED
        if self.state in BUSY_STATES and not self.pending:
            self.state = INSTALLED if self.active else NOT_INSTALLED
        self.verified = set(self.pending.get("verified", [])) if self.pending else set()

    def _persist(self):
        self.last_updated = time.time()
        if self.pending is not None:
            self.pending["verified"] = sorted(self.verified)
        _write_json_atomically(
            self.state_path,
            {
                "state": self.state,
                "active": self.active,
                "previous": self.previous,
                "pending": self.pending,
                "error_message": self.error_message,
                "last_updated": self.last_updated,
            },
        )
        self._last_persist = time.monotonic()

    def _set(self, state, error=None):
        self.state = state
        self.error_message = error
        self._persist()

    # -- background work ----------------------------------------------------

    def start(self):
        """Continues what a previous run of the daemon left in progress."""
        with self._lock:
            if self.state in (DOWNLOADING, VERIFYING, STAGING):
                self._start_worker()

    def close(self, timeout=5.0):
        """Stops the worker without changing the saved state, so the next
        start continues the download."""
        with self._lock:
            worker = self._worker
            self._stop.set()
            self._abort_connection()
        if worker is not None:
            worker.join(timeout)

    def _start_worker(self):
        self._stop = threading.Event()
        self._samples.clear()
        stop = self._stop
        self._worker = threading.Thread(target=self._run, args=(stop,), name="model-hub-download", daemon=True)
        self._worker.start()

    def _abort_connection(self):
        conn = self._conn
        self._conn = None
        if conn is not None and conn.sock is not None:
            try:
                conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _staging_dir(self):
        return os.path.join(self.staging_root, self.pending["key"])

    def _part_path(self, comp):
        return os.path.join(self._staging_dir(), comp["component_id"] + ".part")

    def _run(self, stop):
        try:
            with self._lock:
                if stop.is_set():
                    return
                pending = self.pending
                os.makedirs(self._staging_dir(), mode=0o700, exist_ok=True)
            if self.state == DOWNLOADING:
                for comp in pending["components"]:
                    if comp["component_id"] in self.verified:
                        continue
                    if not self._fetch(comp, stop):
                        return
                with self._lock:
                    if stop.is_set():
                        return
                    self._current = None
                    self._set(VERIFYING)
            if self.state == VERIFYING:
                if not self._verify(pending, stop):
                    return
            if self.state == STAGING:
                self._activate(pending, stop)
        except _PermanentError as e:
            self._fail(stop, str(e))
        except Exception as e:  # a fault here must show as FAILED, not hang in a busy state
            self._fail(stop, f"{type(e).__name__}: {e}")

    def _fail(self, stop, message):
        with self._lock:
            if stop.is_set():
                return
            self._current = None
            self._set(FAILED, message)

    def _fetch(self, comp, stop):
        """Fetches one component to its full size; False when stopped."""
        path = self._part_path(comp)
        failures = 0
        while True:
            with self._lock:
                if stop.is_set():
                    return False
                self._current = comp["component_id"]
                have = _size(path)
                if have > comp["size"]:
                    # More bytes than the manifest promises: start over.
                    open(path, "wb").close()
                    have = 0
            if have == comp["size"]:
                return True
            try:
                self._fetch_once(comp, path, have, stop)
                if stop.is_set():
                    return False
                if _size(path) < comp["size"]:
                    raise _TransferError("the connection closed before the component was complete")
            except (_TransferError, OSError, http.client.HTTPException) as e:
                if stop.is_set():
                    return False
                # Attempts count only while no byte arrives, so a long file
                # over a flaky line still gets there.
                failures = 1 if _size(path) > have else failures + 1
                if failures > len(self.retry_delays):
                    raise _PermanentError(
                        f"Download of {comp['name']} failed after {failures} attempts: {e}"
                    )
                # Wait before trying again; a pause ends the wait at once.
                if stop.wait(self.retry_delays[failures - 1]):
                    return False

    def _fetch_once(self, comp, path, have, stop):
        """One request for the missing bytes; True when bytes arrived."""
        headers = {"Range": f"bytes={have}-"} if have else {}
        conn, resp = _open_url(comp["url"], headers)
        got = False
        try:
            with self._lock:
                if stop.is_set():
                    return False
                self._conn = conn
            if conn.sock is not None:
                conn.sock.settimeout(self.read_timeout)
            if resp.status == 206:
                m = re.match(r"bytes (\d+)-", resp.getheader("Content-Range", ""))
                if not m or int(m.group(1)) != have:
                    raise _TransferError("the server answered a different byte range")
                offset = have
            elif resp.status == 200:
                offset = 0  # the server sends the whole file again
            elif 400 <= resp.status < 500 and resp.status not in (408, 429):
                raise _PermanentError(f"Download of {comp['name']} refused: HTTP {resp.status}")
            else:
                raise _TransferError(f"HTTP {resp.status}")
            with self._lock:
                if stop.is_set():
                    return False
                # Unbuffered: the file's size is always every byte counted,
                # so a pause leaves nothing behind to land later.
                f = open(path, "r+b" if os.path.exists(path) else "wb", buffering=0)
                f.seek(offset)
                f.truncate()
            with f:
                while offset < comp["size"]:
                    chunk = resp.read(min(CHUNK, comp["size"] - offset))
                    if not chunk:
                        break
                    with self._lock:
                        # Checked under the lock: once pause returns, not
                        # one more byte is written or counted.
                        if stop.is_set():
                            return got
                        view = memoryview(chunk)
                        while view:
                            view = view[f.write(view):]
                        offset += len(chunk)
                        got = True
                        self._sample(len(chunk))
                        if time.monotonic() - self._last_persist >= PERSIST_EVERY:
                            self._persist()
                os.fsync(f.fileno())
            return got
        finally:
            with self._lock:
                if self._conn is conn:
                    self._conn = None
            conn.close()

    def _sample(self, n):
        now = time.monotonic()
        total = (self._samples[-1][1] if self._samples else 0) + n
        self._samples.append((now, total))
        while self._samples and now - self._samples[0][0] > SPEED_WINDOW:
            self._samples.popleft()

    def _speed(self):
        if self.state != DOWNLOADING or len(self._samples) < 2:
            return 0
        (t0, b0), (t1, b1) = self._samples[0], self._samples[-1]
        now = time.monotonic()
        if now - t1 > SPEED_WINDOW:
            return 0
        return int((b1 - b0) / max(now - t0, 0.001))

    def _verify(self, pending, stop):
        bad = []
        for comp in pending["components"]:
            if comp["component_id"] in self.verified:
                continue
            with self._lock:
                self._current = comp["component_id"]
            path = self._part_path(comp)
            digest = _sha256_file(path, stop) if os.path.exists(path) else ""
            if digest is None:
                return False
            size = _size(path)
            with self._lock:
                if stop.is_set():
                    return False
                if size == comp["size"] and digest == comp["sha256"]:
                    self.verified.add(comp["component_id"])
                    self._persist()
                else:
                    bad.append((comp, size, digest))
        with self._lock:
            if stop.is_set():
                return False
            self._current = None
            if bad:
                # The bad files go, so the next download fetches them anew;
                # verified ones stay. Nothing is activated.
                lines = []
                for comp, size, digest in bad:
                    try:
                        os.unlink(self._part_path(comp))
                    except OSError:
                        pass
                    if size != comp["size"]:
                        lines.append(f"{comp['name']}: expected {comp['size']} bytes, got {size}")
                    else:
                        lines.append(f"{comp['name']}: SHA-256 {digest} does not match the manifest's {comp['sha256']}")
                self.corrupted = [c["component_id"] for c, _, _ in bad]
                self._set(CORRUPTED, "Verification failed; the package was not activated. " + "; ".join(lines))
                return False
            self._set(STAGING)
            return True

    def _activate(self, pending, stop):
        with self._lock:
            if stop.is_set():
                return
            if not pending.get("dir"):
                pending["dir"] = f"{pending['version']}-{secrets.token_hex(4)}"
                self._persist()
            target = os.path.join(self.packages_root, pending["dir"])
            staging = self._staging_dir()
            if os.path.isdir(staging):
                for comp in pending["components"]:
                    final = os.path.join(staging, comp["component_id"])
                    # After a restart some parts may already carry their names.
                    if os.path.exists(self._part_path(comp)) or not os.path.exists(final):
                        os.replace(self._part_path(comp), final)
                with open(os.path.join(staging, "manifest.json"), "w", encoding="utf-8") as f:
                    json.dump({k: pending[k] for k in ("package_id", "version", "components")}, f, indent=1)
                    f.flush()
                    os.fsync(f.fileno())
                _fsync_dir(staging)
                os.replace(staging, target)
                _fsync_dir(self.packages_root)
            elif not os.path.isdir(target):
                raise _PermanentError("the staged package is missing; download it again")
            installed = {
                "package_id": pending["package_id"],
                "version": pending["version"],
                "key": pending["key"],
                "dir": pending["dir"],
                "components": pending["components"],
                "installed_at": time.time(),
            }
            # The one switch: replacing state.json makes the new version
            # active and the old one the rollback target, together.
            self.previous, self.active = self.active, installed
            self.pending = None
            self.verified = set()
            self._current = None
            self._set(INSTALLED)
            self._prune()

    def _prune(self):
        keep = {v["dir"] for v in (self.active, self.previous) if v}
        for name in os.listdir(self.packages_root):
            if name not in keep:
                shutil.rmtree(os.path.join(self.packages_root, name), ignore_errors=True)

    # -- commands -------------------------------------------------------------

    def download(self):
        """Fetches the manifest and starts (or continues) its download."""
        with self._command_lock:
            with self._lock:
                if self.state in BUSY_STATES:
                    raise HubError(409, f"Cannot start a download while the package is {self.state}")
            url = self.source()
            if not url:
                raise HubError(
                    503,
                    f"No model package source is configured; set {SOURCE_ENV} to the address of a package manifest",
                )
            try:
                package = parse_manifest(fetch_manifest(url), url)
            except ValueError as e:
                raise HubError(502, f"The package manifest at {url} is not valid: {e}")
            except (_TransferError, _PermanentError, OSError, http.client.HTTPException) as e:
                raise HubError(502, f"Could not fetch the package manifest from {url}: {e}")
            with self._lock:
                if self.state in BUSY_STATES:
                    raise HubError(409, f"Cannot start a download while the package is {self.state}")
                if self.active and self.active.get("key") == package["key"]:
                    raise HubError(409, f"Version {package['version']} is already installed")
                if not (self.pending and self.pending.get("key") == package["key"]):
                    # A different package than the one left unfinished: its
                    # staged bytes are of no use any more.
                    if self.pending:
                        shutil.rmtree(self._staging_dir(), ignore_errors=True)
                    self.pending = package
                    self.verified = set()
                self.corrupted = []
                self._set(DOWNLOADING)
                self._start_worker()
                return self._status()

    def pause(self):
        with self._command_lock, self._lock:
            if self.state != DOWNLOADING:
                raise HubError(409, f"Only a running download can be paused; the package is {self.state}")
            self._stop.set()
            self._abort_connection()
            self._set(PAUSED)
            return self._status()

    def resume(self):
        with self._command_lock, self._lock:
            if self.state not in (PAUSED, FAILED) or not self.pending:
                raise HubError(409, f"There is no paused or failed download to resume; the package is {self.state}")
            self._stop.set()
            self._set(DOWNLOADING)
            self._start_worker()
            return self._status()

    def rollback(self):
        with self._command_lock, self._lock:
            if self.state in BUSY_STATES:
                raise HubError(409, f"Cannot roll back while the package is {self.state}")
            if not self.previous or not os.path.isdir(os.path.join(self.packages_root, self.previous["dir"])):
                raise HubError(409, "There is no previous version to roll back to")
            self.active, self.previous = self.previous, self.active
            self._set(INSTALLED)
            return self._status()

    # -- status ---------------------------------------------------------------

    def status(self):
        with self._lock:
            return self._status()

    def active_folder(self):
        """Folder of the active version's files, or None."""
        with self._lock:
            return os.path.join(self.packages_root, self.active["dir"]) if self.active else None

    def _status(self):
        comps = {}
        total = done = 0
        if self.pending and self.state != INSTALLED:
            package = self.pending
            corrupted = set(self.corrupted)
            for c in package["components"]:
                cid = c["component_id"]
                have = c["size"] if cid in self.verified else min(_size(self._part_path(c)), c["size"])
                if cid in self.verified:
                    status = "VERIFIED"
                elif cid in corrupted and self.state == CORRUPTED:
                    status = "CORRUPTED"
                elif cid == self._current and self.state in (DOWNLOADING, VERIFYING):
                    status = self.state
                elif have >= c["size"]:
                    status = "DOWNLOADED"
                elif self.state == PAUSED and have > 0:
                    status = "PAUSED"
                else:
                    status = "PENDING"
                comps[cid] = self._component(c, have, status)
                total += c["size"]
                done += have
        elif self.active:
            package = self.active
            for c in package["components"]:
                comps[c["component_id"]] = self._component(c, c["size"], "VERIFIED")
                total += c["size"]
                done += c["size"]
        else:
            package = None
        current = None
        if self._current and package:
            current = next((c["name"] for c in package["components"] if c["component_id"] == self._current), None)
        percentage = round(100.0 * done / total, 1) if total else (100.0 if self.state == INSTALLED else 0.0)
        sha_ok = self.state == INSTALLED or (
            bool(self.pending) and len(self.verified) == len(self.pending["components"])
        )
        return {
            "package_id": (package or {}).get("package_id", DEFAULT_PACKAGE_ID),
            "active_version": self.active["version"] if self.active else None,
            "available_version": self.pending["version"] if self.pending else (self.active or {}).get("version"),
            "state": self.state,
            "current_component": current,
            "total_downloaded_bytes": done,
            "total_package_bytes": total,
            "overall_percentage": percentage,
            "speed_bps": self._speed(),
            # Only the hash is checked here; the package carries no
            # signature, compatibility or evaluation results to report.
            "verification_checks": {
                "sha256_match": sha_ok,
                "signature_valid": False,
                "compatibility_pass": False,
                "evaluation_pass": False,
            },
            "components_progress": comps,
            "error_message": self.error_message,
            "last_updated": self.last_updated,
        }

    @staticmethod
    def _component(c, have, status):
        return {
            "component_id": c["component_id"],
            "name": c["name"],
            "downloaded_bytes": have,
            "total_bytes": c["size"],
            "percentage": round(100.0 * have / c["size"], 1) if c["size"] else 100.0,
            "status": status,
        }
