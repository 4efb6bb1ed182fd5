"""The standing event feed (`GET /api/events`): every client gets
`connected` at once, then `agent_event` records as turns move through their
stages, and a keep-alive comment when nothing happened for a while. A client
that has gone, or reads so slowly that its queue fills, is dropped."""

import queue
import threading
import time

from .routes import dumps_strict

KEEPALIVE_SECONDS = 15.0
QUEUE_LIMIT = 512


class Subscription:
    def __init__(self, task_id):
        self.task_id = task_id
        self.queue = queue.Queue(maxsize=QUEUE_LIMIT)
        self.dropped = False


class EventHub:
    def __init__(self):
        self._lock = threading.Lock()
        self._subs = set()
        self.closing = threading.Event()

    def subscribe(self, task_id=None):
        sub = Subscription(task_id)
        with self._lock:
            self._subs.add(sub)
        return sub

    def unsubscribe(self, sub):
        with self._lock:
            self._subs.discard(sub)

    def count(self):
        with self._lock:
            return len(self._subs)

    def publish(self, event_type, task_id, semantic_label=None, **extra):
        """Hands one `AgentEvent` to every subscriber whose task filter
        matches (no filter matches everything)."""
        record = {"event_type": event_type, "task_id": task_id}
        if semantic_label is not None:
            record["semantic_label"] = semantic_label
        record["timestamp"] = time.time()
        record.update(extra)
        with self._lock:
            subs = list(self._subs)
        for sub in subs:
            if sub.task_id is not None and sub.task_id != task_id:
                continue
            try:
                sub.queue.put_nowait(record)
            except queue.Full:
                sub.dropped = True
                self.unsubscribe(sub)

    def close(self):
        """Wakes every feed so its connection ends (daemon shutting down)."""
        self.closing.set()
        with self._lock:
            subs = list(self._subs)
        for sub in subs:
            try:
                sub.queue.put_nowait(None)
            except queue.Full:
                pass

    def serve(self, stream, task_id=None):
        """Runs one client's feed until it leaves or the daemon stops."""
        sub = self.subscribe(task_id)
        try:
            if not stream.send("connected", {"status": "connected", "timestamp": time.time()}):
                return
            while not self.closing.is_set() and not sub.dropped:
                try:
                    record = sub.queue.get(timeout=KEEPALIVE_SECONDS)
                except queue.Empty:
                    if not stream.comment("keep-alive"):
                        return
                    continue
                if record is None:
                    return
                if not stream.send("agent_event", record):
                    return
        finally:
            self.unsubscribe(sub)


def sse_frame(event, data):
    return ("event: " + event + "\ndata: " + dumps_strict(data) + "\n\n").encode("utf-8")
