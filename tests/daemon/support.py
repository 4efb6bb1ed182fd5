"""Starts the real daemon (`scripts/desktop_daemon.py`) as a process on a free
loopback port with a fresh data folder, and talks to it the way the page,
the host and the launcher do. Shared by every daemon test module.

    with Daemon() as d:
        status, headers, body = d.request("GET", "/api/health")
        events = d.stream("/api/chat/stream", {...})
"""

import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "desktop_daemon.py")
PAGE_ORIGIN = "kavri://localhost"


def parse_sse(text):
    """Reads a chat stream body as the page does: lines trimmed, ":"
    comments skipped, "event:" names the event, each "data:" line is one JSON
    dispatch under the current name, a blank line resets the name to
    "message". Returns [(event, payload)] with bad JSON skipped."""
    out = []
    name = "message"
    for line in text.split("\n"):
        line = line.strip()
        if line == "":
            name = "message"
        elif line.startswith(":"):
            continue
        elif line.startswith("event:"):
            name = line[len("event:"):].strip()
        elif line.startswith("data:"):
            try:
                out.append((name, json.loads(line[len("data:"):].strip())))
            except ValueError:
                continue
    return out


class Daemon:
    def __init__(self, data_dir=None, env=None, port=0, command_prefix=()):
        # `command_prefix` runs the daemon under another program (e.g.
        # `unshare` to give it a small disk of its own).
        self.command_prefix = list(command_prefix)
        self._own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="kavri-daemon-test-")
        self.extra_env = env or {}
        self.requested_port = port
        self.proc = None
        self.port = None
        self.stderr_lines = []

    # -- lifetime --------------------------------------------------------------

    def start(self, timeout=15.0):
        env = dict(os.environ)
        env["KAVRI_DAEMON_DATA_DIR"] = self.data_dir
        # No test depends on a model server that may or may not run here.
        env.setdefault("KAVRI_DAEMON_MODEL_SERVER", "http://127.0.0.1:9")
        env.update(self.extra_env)
        self.proc = subprocess.Popen(self.command_prefix + [sys.executable, SCRIPT, "127.0.0.1",
                                                            str(self.requested_port)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, cwd=ROOT)
        self._readers = [threading.Thread(target=self._drain_stderr, daemon=True)]
        self._readers[0].start()
        deadline = time.time() + timeout
        line = b""
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.search(rb"Listening on http://[^:]+:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                break
        if self.port is None:
            self.kill()
            self._close_pipes()
            raise RuntimeError("daemon did not start: %r %s" % (line, "".join(self.stderr_lines)))
        out = threading.Thread(target=self.proc.stdout.read, daemon=True)
        out.start()
        self._readers.append(out)
        return self

    def _close_pipes(self):
        for t in getattr(self, "_readers", []):
            t.join(2)
        for pipe in (self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except (OSError, ValueError):
                pass

    def _drain_stderr(self):
        for raw in self.proc.stderr:
            self.stderr_lines.append(raw.decode("utf-8", "replace"))

    def stop(self, timeout=10.0):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            try:
                self.raw(b"POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n" % self.port, read=False)
            except OSError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._close_pipes()
        return self.proc.returncode

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        if self.proc is not None:
            self._close_pipes()

    def cleanup(self):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    # -- talking to it -------------------------------------------------------------

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def connection(self, timeout=30.0):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, raw_body=None, origin=PAGE_ORIGIN, timeout=30.0):
        """Sends one request like the page: JSON content type, the page's
        Origin. Returns (status, headers dict lower-cased, parsed JSON or bytes)."""
        hdrs = {"Content-Type": "application/json"}
        if origin is not None:
            hdrs["Origin"] = origin
        hdrs.update(headers or {})
        data = raw_body if raw_body is not None else (None if body is None else json.dumps(body).encode())
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=data, headers=hdrs)
            resp = conn.getresponse()
            payload = resp.read()
            h = {k.lower(): v for k, v in resp.getheaders()}
        finally:
            conn.close()
        if h.get("content-type", "").startswith("application/json"):
            return resp.status, h, json.loads(payload.decode("utf-8"))
        return resp.status, h, payload

    def json(self, method, path, body=None, expect=200, **kw):
        status, _, payload = self.request(method, path, body, **kw)
        if status != expect:
            raise AssertionError("%s %s -> %d %r" % (method, path, status, payload))
        return payload

    def stream(self, path, body, timeout=60.0, on_event=None):
        """Posts a chat turn and reads the whole event stream; returns the
        (event, payload) pairs and the raw text."""
        conn = self.connection(timeout)
        try:
            conn.request("POST", path, body=json.dumps(body).encode(),
                         headers={"Content-Type": "application/json", "Origin": PAGE_ORIGIN})
            resp = conn.getresponse()
            assert resp.status == 200, resp.status
            chunks = []
            buf = b""
            while True:
                piece = resp.read1(65536) if hasattr(resp, "read1") else resp.read(65536)
                if not piece:
                    break
                chunks.append(piece)
                if on_event is not None:
                    buf += piece
                    while b"\n\n" in buf:
                        frame, buf = buf.split(b"\n\n", 1)
                        for ev in parse_sse(frame.decode("utf-8") + "\n\n"):
                            on_event(*ev)
            text = b"".join(chunks).decode("utf-8")
        finally:
            conn.close()
        return parse_sse(text), text

    def raw(self, data, read=True, recv_size=65536, timeout=5.0):
        """Writes raw bytes and returns what ONE recv of `recv_size` brings."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            if not read:
                return b""
            return s.recv(recv_size)

    def upload(self, filename, data, conversation_id=None, mime="text/csv"):
        body = {"filename": filename, "content_base64": base64.b64encode(data).decode(), "claimed_mime": mime}
        if conversation_id:
            body["conversation_id"] = conversation_id
        return self.json("POST", "/api/attachments", body)

    def turn(self, conversation_id, content, attachment_ids=(), model="auto"):
        events, _ = self.stream("/api/chat/stream", {"conversation_id": conversation_id, "content": content,
                                                      "attachment_ids": list(attachment_ids),
                                                      "model_preference": model})
        return events


def stored_state(data_dir):
    """(upload files, artifact files, upload names the records name,
    artifact files the records name, conversation ids) of a data folder
    whose daemon is stopped."""
    uploads = os.path.join(data_dir, "uploads")
    artifacts = os.path.join(data_dir, "artifacts")
    conn = sqlite3.connect(os.path.join(data_dir, "daemon.db"))
    try:
        names = {r[0] for r in conn.execute("SELECT stored_name FROM attachments")}
        arts = {os.path.abspath(r[0]) for r in conn.execute("SELECT file_path FROM artifacts")}
        convs = {r[0] for r in conn.execute("SELECT conversation_id FROM conversations")}
    finally:
        conn.close()
    files = set(os.listdir(uploads))
    made = {os.path.abspath(os.path.join(root, n)) for root, _, ns in os.walk(artifacts) for n in ns}
    return files, made, names, arts, convs


def answers_health(d, deadline=30.0):
    """True once the daemon answers /api/health in under a second. Polled
    until the deadline, so a busy machine only makes the wait longer; a
    daemon that is dead or stuck never answers."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", d.port), timeout=1.0) as s:
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                data = b""
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    data += piece
            if data.startswith(b"HTTP/1.1 200 ") and b'"HEALTHY"' in data:
                return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
