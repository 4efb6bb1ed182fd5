"""Benchmark: a chat turn over a 60 MB CSV on the real daemon while a probe
asks `/api/health` every 100 ms (as the host and the page do). Prints the
probe's latency percentiles and failures (target: p99 < 100 ms, none
failed), the turn's time, the peak memory of the daemon and of its analysis
worker against the file's size (target: under 4x), and the time of a second
turn over the same file. The first turn is sent as soon as the upload is
stored, while a worker reads the file ahead of it; the second finds the
parse and profiles held by that worker.

    python3 bench/daemon_big_turn.py [MEGABYTES]
"""

import base64
import http.client
import json
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402

TARGET_P99_MS = 100
TARGET_MEMORY_RATIO = 4.0


def make_csv(megabytes):
    rows = []
    size = 0
    i = 0
    rows.append("Invoice No,Date,Customer,Description,Amount\n")
    while size < megabytes * 1024 * 1024:
        line = "INV-%08d,2025-%02d-%02d,Customer %05d,Services rendered for period %d,%d.%02d\n" % (
            i, i % 12 + 1, i % 28 + 1, i % 9973, i % 97, i % 100000, i % 100)
        rows.append(line)
        size += len(line)
        i += 1
    return "".join(rows).encode()


def rss_of(pid):
    """(current, peak) resident bytes of a process, from /proc."""
    cur = peak = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    cur = int(line.split()[1]) * 1024
                elif line.startswith("VmHWM:"):
                    peak = int(line.split()[1]) * 1024
    except OSError:
        pass
    return cur, peak


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


class Probe:
    def __init__(self, port):
        self.port = port
        self.latencies = []
        self.failures = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            begin = time.perf_counter()
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                conn.request("GET", "/api/health", headers={"Origin": "kavri://localhost"})
                resp = conn.getresponse()
                body = resp.read()
                conn.close()
                if resp.status != 200 or json.loads(body)["status"] != "HEALTHY":
                    raise RuntimeError("status %d" % resp.status)
                self.latencies.append(time.perf_counter() - begin)
            except Exception as err:
                self.failures.append(repr(err))
            self.stop.wait(max(0.0, 0.1 - (time.perf_counter() - begin)))


class MemoryWatch:
    """Samples the daemon's and its children's resident memory."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_daemon = 0
        self.peak_worker = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.peak_daemon = max(self.peak_daemon, rss_of(self.pid)[0])
            for child in children_of(self.pid):
                self.peak_worker = max(self.peak_worker, rss_of(child)[1])
            self.stop.wait(0.02)


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))] * 1000 if values else float("nan")


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    data = make_csv(megabytes)
    with Daemon() as d:
        conv = d.json("POST", "/api/conversations", {"title": "Big file"})["conversation_id"]
        body = json.dumps({"filename": "register.csv", "content_base64": base64.b64encode(data).decode(),
                           "claimed_mime": "text/csv", "conversation_id": conv}).encode()
        begin = time.perf_counter()
        status, _, receipt = d.request("POST", "/api/attachments", raw_body=body, timeout=120)
        upload_s = time.perf_counter() - begin
        del body
        assert status == 200, receipt
        baseline = rss_of(d.proc.pid)[0]
        watch = MemoryWatch(d.proc.pid)
        watch.thread.start()
        probe = Probe(d.port)
        probe.thread.start()
        time.sleep(0.5)
        turns = []
        for _ in range(2):
            begin = time.perf_counter()
            events = d.turn(conv, "Check the stated totals", [receipt["attachment_id"]])
            turns.append((time.perf_counter() - begin, events[-1][0]))
        time.sleep(0.3)
        idle_workers = [rss_of(pid)[0] for pid in children_of(d.proc.pid)]
        probe.stop.set()
        probe.thread.join()
        watch.stop.set()
        watch.thread.join()
        size = len(data)
        print("file %.1f MB, upload %.2f s" % (size / 1e6, upload_s))
        print("turn 1, sent while the upload is read ahead, %.2f s (%s); turn 2 %.2f s (%s)" % (
            turns[0][0], turns[0][1], turns[1][0], turns[1][1]))
        print("health probe every 100 ms during the turns: %d answered, median %.1f ms, p99 %.1f ms, max %.1f ms, "
              "%d failed (target p99 < %d ms, none failed)" % (
                  len(probe.latencies), statistics.median(probe.latencies) * 1000 if probe.latencies else 0,
                  pct(probe.latencies, 0.99), max(probe.latencies) * 1000 if probe.latencies else 0,
                  len(probe.failures), TARGET_P99_MS))
        print("memory: daemon %.0f MB before the turn, peak %.0f MB during it; analysis worker peak %.0f MB" % (
            baseline / 1e6, watch.peak_daemon / 1e6, watch.peak_worker / 1e6))
        print("peak memory / file size: daemon %.2fx, worker %.2fx (target < %.0fx each)" % (
            watch.peak_daemon / size, watch.peak_worker / size, TARGET_MEMORY_RATIO))
        print("analysis workers kept after the turns: %s" % (
            ", ".join("%.0f MB" % (r / 1e6) for r in idle_workers) or "none"))
        print("daemon's peak over its whole life, the Base64 upload included: %.0f MB (%.2fx)" % (
            rss_of(d.proc.pid)[1] / 1e6, rss_of(d.proc.pid)[1] / size))
        return 0 if not probe.failures else 1


if __name__ == "__main__":
    sys.exit(main())
