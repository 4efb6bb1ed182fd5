"""Benchmark: 3,000 half-open connections (a request head begun and never
finished) against the real daemon, held for a while and then closed all at
once, while a probe asks `/api/health` every 50 ms on a fresh connection as
the host does. Prints the probe's worst and p99 latency and its failures
(target: every probe answered within 1 s), and how the surplus connections
were turned away.

    python3 bench/daemon_half_open.py [CONNECTIONS [HOLD_SECONDS]]
"""

import http.client
import json
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402

TARGET_MS = 1000


def raise_fd_limit(wanted):
    try:
        import resource
    except ImportError:
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


class Probe:
    def __init__(self, port):
        self.port = port
        self.samples = []  # (phase, seconds)
        self.failures = []
        self.phase = "idle"
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            begin = time.perf_counter()
            phase = self.phase
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                conn.request("GET", "/api/health")
                resp = conn.getresponse()
                body = resp.read()
                conn.close()
                if resp.status != 200 or json.loads(body)["status"] != "HEALTHY":
                    raise RuntimeError("status %d" % resp.status)
                self.samples.append((phase, time.perf_counter() - begin))
            except Exception as err:
                self.failures.append((phase, repr(err)))
            self.stop.wait(max(0.0, 0.05 - (time.perf_counter() - begin)))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    hold = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    raise_fd_limit(count + 256)
    with Daemon() as d:
        probe = Probe(d.port)
        probe.thread.start()
        time.sleep(0.5)
        probe.phase = "opening"
        sockets = []
        begin = time.perf_counter()
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", d.port))
            except BlockingIOError:
                pass
            sockets.append(s)
        time.sleep(0.2)
        for s in sockets:
            try:
                s.send(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            except OSError:
                pass
        opened = time.perf_counter() - begin
        probe.phase = "holding"
        time.sleep(hold)
        # How each was treated: turned away with a 503, or still held.
        turned_away = held = closed = 0
        for s in sockets:
            try:
                data = s.recv(4096)
                if data.startswith(b"HTTP/1.1 503"):
                    turned_away += 1
                elif not data:
                    closed += 1
            except BlockingIOError:
                held += 1
            except OSError:
                closed += 1
        probe.phase = "closing"
        begin = time.perf_counter()
        for s in sockets:
            s.close()
        closing = time.perf_counter() - begin
        time.sleep(3.0)
        probe.stop.set()
        probe.thread.join()
        print("%d half-open connections opened in %.2f s; after %.0f s: %d held by the daemon, %d turned away "
              "with 503, %d closed; all closed at once in %.3f s" % (
                  count, opened, hold, held, turned_away, closed, closing))
        for phase in ("idle", "opening", "holding", "closing"):
            values = sorted(v for p, v in probe.samples if p == phase)
            if values:
                print("health while %-8s %3d probes: median %.1f ms, p99 %.1f ms, worst %.1f ms" % (
                    phase, len(values), statistics.median(values) * 1000,
                    values[min(len(values) - 1, int(len(values) * 0.99))] * 1000, values[-1] * 1000))
        worst = max(v for _, v in probe.samples) * 1000 if probe.samples else float("nan")
        print("worst health latency %.1f ms, %d probes failed (target: every probe within %d ms)%s" % (
            worst, len(probe.failures), TARGET_MS, "; first: %s" % (probe.failures[0],) if probe.failures else ""))
        return 1 if probe.failures else 0


if __name__ == "__main__":
    sys.exit(main())
