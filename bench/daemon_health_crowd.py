"""Benchmark: `/api/health` and a page call (`GET /api/conversations` with the
page's Origin) asked every 50 ms on fresh connections, as the host and the
page do, while other loopback clients crowd the real daemon:

    quiet            nothing else
    idle sockets     256 connections that never send a byte (re-opened as the
                     daemon closes them)
    idle feeds       256 event feeds that are never read from
    slow readers     16 clients reading a ~19 MB deliverable at 16 KB/s

Prints p50, p99 and worst latency per phase and call, failures, and the p99
as a ratio of the 100 ms target (target: every ratio < 1, no failure).

    python3 bench/daemon_health_crowd.py [SECONDS_PER_PHASE]
"""

import http.client
import os
import socket
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from bench.daemon_half_open import raise_fd_limit  # noqa: E402
from tests.daemon.support import PAGE_ORIGIN, Daemon  # noqa: E402
from tests.daemon.test_limits import big_register  # noqa: E402

TARGET_MS = 100.0
CROWD = 256
SLOW_READERS = 16
READ_RATE = 16 * 1024  # bytes per second for each slow reader
REGISTER_ROWS = 640_000  # about 19 MB of CSV


def ask(port, path, origin):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path, headers={"Origin": origin} if origin else {})
        resp = conn.getresponse()
        resp.read()
        if resp.status != 200:
            raise RuntimeError("status %d" % resp.status)
    finally:
        conn.close()


def probe(port, path, origin, seconds, out):
    """Appends (latency or None, error) pairs to `out` for `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        begin = time.perf_counter()
        try:
            ask(port, path, origin)
            out.append((time.perf_counter() - begin, None))
        except Exception as err:
            out.append((None, repr(err)))
        time.sleep(max(0.0, 0.05 - (time.perf_counter() - begin)))


def measure(port, seconds):
    results = {"health": [], "page call": []}
    threads = [threading.Thread(target=probe, args=(port, "/api/health", None, seconds, results["health"])),
               threading.Thread(target=probe, args=(port, "/api/conversations", PAGE_ORIGIN, seconds,
                                                    results["page call"]))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class Crowd:
    """Keeps `count` connections that send `raw` (and then nothing) open,
    opening new ones as the daemon closes old ones."""

    def __init__(self, port, raw, count):
        self.port, self.raw, self.count = port, raw, count
        self.stop = threading.Event()
        self.opened = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        held = []
        while not self.stop.is_set():
            alive = []
            for s in held:
                try:
                    gone = s.recv(65536, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    s.close()
                else:
                    alive.append(s)
            held = alive
            while len(held) < self.count and not self.stop.is_set():
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                try:
                    s.connect(("127.0.0.1", self.port))
                    if self.raw:
                        s.sendall(self.raw)
                except OSError:
                    s.close()
                    break
                held.append(s)
                self.opened += 1
            self.stop.wait(0.2)
        for s in held:
            s.close()


class SlowReaders:
    def __init__(self, port, artifact_id, count):
        self.port, self.path, self.count = port, "/api/artifacts/%s/content" % artifact_id, count
        self.stop = threading.Event()
        self.received = [0] * count
        self.errors = []
        self.threads = [threading.Thread(target=self.read, args=(i,), daemon=True) for i in range(count)]

    def read(self, i):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.settimeout(30)
        try:
            s.connect(("127.0.0.1", self.port))
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\n\r\n" % (self.path, PAGE_ORIGIN)).encode())
            while not self.stop.wait(1.0):
                piece = s.recv(READ_RATE)
                if not piece:
                    self.errors.append("closed by the daemon")
                    return
                self.received[i] += len(piece)
        except OSError as err:
            self.errors.append(repr(err))
        finally:
            s.close()


def report(phase, results):
    for call, samples in results.items():
        values = sorted(v for v, _ in samples if v is not None)
        failures = [e for v, e in samples if v is None]
        if not values:
            print("%-13s %-9s no answer at all; %d failures (%s)" % (phase, call, len(failures), failures[:1]))
            continue
        p99 = values[min(len(values) - 1, int(len(values) * 0.99))] * 1000
        print("%-13s %-9s %3d calls: p50 %6.1f ms, p99 %6.1f ms, worst %6.1f ms, failures %d; p99/target %.2f%s" % (
            phase, call, len(samples), statistics.median(values) * 1000, p99, values[-1] * 1000, len(failures),
            p99 / TARGET_MS, "; first failure: " + failures[0] if failures else ""))
        yield p99, failures


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    raise_fd_limit(CROWD * 2 + 256)
    worst = 0.0
    failed = 0
    with Daemon() as d:
        artifact = big_register(d, REGISTER_ROWS)
        print("deliverable: %.1f MB; %.0f s per phase" % (artifact["size_bytes"] / 1e6, seconds))
        phases = [
            ("quiet", None),
            ("idle sockets", lambda: Crowd(d.port, b"", CROWD)),
            ("idle feeds", lambda: Crowd(d.port, b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", CROWD)),
            ("slow readers", lambda: SlowReaders(d.port, artifact["artifact_id"], SLOW_READERS)),
        ]
        for phase, make in phases:
            load = make() if make else None
            if isinstance(load, Crowd):
                load.thread.start()
                time.sleep(1.0)
            elif isinstance(load, SlowReaders):
                for t in load.threads:
                    t.start()
                time.sleep(1.0)
            results = measure(d.port, seconds)
            for p99, failures in report(phase, results):
                worst = max(worst, p99)
                failed += len(failures)
            if isinstance(load, Crowd):
                print("%-13s %d connections opened to keep %d in place" % ("", load.opened, CROWD))
                load.stop.set()
                load.thread.join()
            elif isinstance(load, SlowReaders):
                load.stop.set()
                for t in load.threads:
                    t.join()
                print("%-13s each reader got %.0f-%.0f KB; %d reader errors%s" % (
                    "", min(load.received) / 1e3, max(load.received) / 1e3, len(load.errors),
                    " (%s)" % load.errors[0] if load.errors else ""))
            time.sleep(1.0)
    print("worst p99 %.1f ms = %.2f of the %.0f ms target; %d failed calls (target: < 1.00 and none)" % (
        worst, worst / TARGET_MS, TARGET_MS, failed))
    return 0 if worst < TARGET_MS and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
