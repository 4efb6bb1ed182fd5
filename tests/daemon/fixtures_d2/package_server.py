"""A model package source for the model-hub tests: a real HTTP server on
127.0.0.1 serving a manifest and its component files, slowly on request,
with HTTP Range, and with the faults a real network has (a connection
dropped mid-file, a file that is not what the manifest says, a missing
file). It records every request so a test can see the Range it was asked.
"""

import hashlib
import json
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def blob(seed, size):
    """Deterministic bytes that differ from seed to seed."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


class PackageServer:
    def __init__(self, chunk=8192, delay=0.0):
        self.files = {}  # path -> bytes actually served
        self.manifests = {}  # path -> manifest object
        self.requests = []  # (path, Range header or None)
        self.chunk = chunk
        self.delay = delay  # seconds between chunks: a slow line
        self.drop_after = {}  # path -> bytes after which the next response is cut (once)
        self.missing = set()  # paths answered 404
        self.ignore_range = False
        self._lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server._serve(self)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def publish(self, version, components, path="/manifest.json", tamper=()):
        """Serves a package: `components` maps component id to its bytes.
        Ids in `tamper` are served with one byte changed, unlike the hash
        the manifest states."""
        entries = []
        for cid, data in components.items():
            file_path = f"/files/{version}/{cid}.bin"
            served = data
            if cid in tamper:
                served = bytes([data[0] ^ 0xFF]) + data[1:]
            self.files[file_path] = served
            entries.append(
                {
                    "component_id": cid,
                    "name": f"Component {cid}",
                    "size": len(data),
                    "sha256": hashlib.sha256(data).hexdigest(),
                    # relative to the manifest, as a real source may write it
                    "url": file_path.lstrip("/"),
                }
            )
        self.manifests[path] = {"package_id": "kavri-neural-pack", "version": version, "components": entries}
        return self.url(path)

    def ranges(self, path=None):
        with self._lock:
            return [r for p, r in self.requests if r and (path is None or p == path)]

    def _serve(self, h):
        path = h.path.split("?")[0]
        rng = h.headers.get("Range")
        with self._lock:
            self.requests.append((path, rng))
        if path in self.manifests:
            body = json.dumps(self.manifests[path]).encode()
            h.send_response(200)
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Length", str(len(body)))
            h.end_headers()
            h.wfile.write(body)
            return
        if path not in self.files or path in self.missing:
            h.send_response(404)
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        data = self.files[path]
        start = 0
        m = re.fullmatch(r"bytes=(\d+)-", rng or "")
        if m and not self.ignore_range:
            start = int(m.group(1))
            if start >= len(data):
                h.send_response(416)
                h.send_header("Content-Range", f"bytes */{len(data)}")
                h.send_header("Content-Length", "0")
                h.end_headers()
                return
            h.send_response(206)
            h.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        else:
            h.send_response(200)
        h.send_header("Content-Length", str(len(data) - start))
        h.send_header("Accept-Ranges", "bytes")
        h.end_headers()
        with self._lock:
            cut = self.drop_after.pop(path, None)
        pos = start
        try:
            while pos < len(data):
                end = min(pos + self.chunk, len(data))
                if cut is not None and end > cut:
                    end = max(cut, pos)
                    h.wfile.write(data[pos:end])
                    h.wfile.flush()
                    h.close_connection = True
                    return  # the line goes dead mid-file
                h.wfile.write(data[pos:end])
                h.wfile.flush()
                pos = end
                if self.delay:
                    time.sleep(self.delay)
        except (BrokenPipeError, ConnectionResetError):
            pass
