"""The models a turn can be routed to: the daemon's own grounded engine,
always there, and the models of a local model server speaking the Ollama API
on loopback (127.0.0.1:11434 unless `KAVRI_DAEMON_MODEL_SERVER` names another
loopback address), discovered in the background so no request waits on it."""

import http.client
import json
import os
import threading
import time
from urllib.parse import urlsplit

ENGINE_MODEL_ID = "deterministic-arithmetic-v1"
DEFAULT_SERVER = "http://127.0.0.1:11434"
REFRESH_SECONDS = 15.0

ENGINE_MODEL = {
    "model_id": ENGINE_MODEL_ID,
    "model_family": "rule-based",
    "version": "1.0",
    "status": "ACTIVE",
    "suitability": "Grounded reconciliation: recomputed totals, matched records and cited sources",
    "privacy_tier": "AIR_GAPPED_LOCAL",
    "routing_status": "ACTIVE",
    "context_window": 0,
}


def _loopback_server(url):
    """(host, port) of a plain-http loopback URL, else None: the documents
    never leave this machine."""
    try:
        parts = urlsplit(url)
    except ValueError:
        return None
    if parts.scheme != "http" or parts.hostname not in ("127.0.0.1", "localhost", "::1"):
        return None
    try:
        return parts.hostname, parts.port or 80
    except ValueError:
        return None


class ModelCatalog:
    def __init__(self):
        self.server = _loopback_server(os.environ.get("KAVRI_DAEMON_MODEL_SERVER") or DEFAULT_SERVER)
        self._lock = threading.Lock()
        self._names = []
        self._checked_at = 0.0
        self._refreshing = False

    # -- discovery ---------------------------------------------------------

    def _fetch_names(self):
        if self.server is None:
            return []
        try:
            conn = http.client.HTTPConnection(self.server[0], self.server[1], timeout=1.0)
            conn.request("GET", "/api/tags")
            resp = conn.getresponse()
            data = resp.read(1 << 20)
            conn.close()
            if resp.status != 200:
                return []
            models = json.loads(data.decode("utf-8")).get("models", [])
            return [m["name"] for m in models if isinstance(m, dict) and isinstance(m.get("name"), str)]
        except (OSError, ValueError, http.client.HTTPException, AttributeError):
            return []

    def refresh(self):
        names = self._fetch_names()
        with self._lock:
            self._names = names
            self._checked_at = time.time()
            self._refreshing = False
        return names

    def _refresh_soon(self):
        with self._lock:
            stale = time.time() - self._checked_at > REFRESH_SECONDS
            if not stale or self._refreshing:
                return
            self._refreshing = True
        threading.Thread(target=self.refresh, daemon=True).start()

    def cached_local_names(self):
        with self._lock:
            return list(self._names)

    # -- listing and routing -----------------------------------------------

    def list(self):
        self._refresh_soon()
        out = [dict(ENGINE_MODEL)]
        for name in self.cached_local_names():
            out.append({
                "model_id": name,
                "model_family": "ollama",
                "version": name.split(":", 1)[1] if ":" in name else "latest",
                "status": "ACTIVE",
                "suitability": "Narrative around the grounded figures (local model server)",
                "privacy_tier": "AIR_GAPPED_LOCAL",
                "routing_status": "ACTIVE",
            })
        return out

    def route(self, preference):
        """The local model that writes a turn's narrative, or None for the
        engine alone. "auto" and unknown names mean: a local model when one
        answers, preferring a gemma model."""
        names = self.cached_local_names()
        if preference == ENGINE_MODEL_ID:
            return None
        if preference in names:
            return preference
        if not names:
            return None
        for name in names:
            if name.startswith("gemma"):
                return name
        return names[0]

    def chat_stream(self, model, messages, cancelled, timeout=60.0):
        """Yields pieces of text from the local model server's chat API;
        raises OSError / ValueError when it fails."""
        if self.server is None:
            raise OSError("no local model server")
        conn = http.client.HTTPConnection(self.server[0], self.server[1], timeout=timeout)
        try:
            body = json.dumps({"model": model, "messages": messages, "stream": True,
                               "options": {"temperature": 0}})
            conn.request("POST", "/api/chat", body=body, headers={"Content-Type": "application/json"})
            resp = conn.getresponse()
            if resp.status != 200:
                raise OSError("model server answered %d" % resp.status)
            while not cancelled():
                line = resp.readline(1 << 20)
                if not line:
                    break
                line = line.strip()
                if not line:
                    continue
                item = json.loads(line.decode("utf-8"))
                if item.get("error"):
                    raise OSError(str(item["error"]))
                piece = (item.get("message") or {}).get("content") or ""
                if piece:
                    yield piece
                if item.get("done"):
                    break
        finally:
            conn.close()
