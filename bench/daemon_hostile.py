"""Benchmark: hostile attachments on the real daemon (run without
`pdftotext`, so PDFs go through the daemon's own reader) while a probe asks
`/api/health` every 50 ms. For each file: the time from its upload to the
answer that says it "could not be read" (or the answer, for files read
within their bounds; target < 10 s) and the analysis worker's peak memory
(target < 512 MB). Then the probe's latency percentiles over all of them
(target: p99 < 100 ms, none failed).

    python3 bench/daemon_hostile.py
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench.daemon_big_turn import children_of, rss_of  # noqa: E402
from tests.daemon import hostile  # noqa: E402
from tests.daemon.support import Daemon  # noqa: E402

TARGET_SECONDS = 10.0
TARGET_PEAK_MB = 512
TARGET_P99_MS = 100


def probe(d, stop, latencies, failures):
    while not stop.is_set():
        started = time.perf_counter()
        try:
            status, _, _ = d.request("GET", "/api/health", timeout=5)
            if status != 200:
                failures.append(status)
        except OSError as err:
            failures.append(type(err).__name__)
        latencies.append((time.perf_counter() - started) * 1000)
        stop.wait(0.05)


def watch_workers(pid, stop, peaks):
    """Peak resident memory of every analysis worker seen, by process id:
    a worker that is ended after its job is read while it runs."""
    while not stop.is_set():
        for child in children_of(pid):
            peaks[child] = max(peaks.get(child, 0), rss_of(child)[1])
        stop.wait(0.01)


def main():
    latencies, failures = [], []
    ok = True
    print("%-30s %10s %10s %12s  %s" % ("file", "bytes", "seconds", "worker MB", "outcome"))
    for label, filename, mime, build, told in hostile.HOSTILE:
        data = build()
        peaks = {}
        stop = threading.Event()
        # Each file on a daemon of its own: a worker's peak is that file's.
        with Daemon(env={"PATH": "/nonexistent"}) as d:
            threads = [threading.Thread(target=probe, args=(d, stop, latencies, failures), daemon=True),
                       threading.Thread(target=watch_workers, args=(d.proc.pid, stop, peaks), daemon=True)]
            for t in threads:
                t.start()
            cid = d.json("POST", "/api/conversations", {"title": label})["conversation_id"]
            # From the upload (which a worker reads at once) to the answer.
            started = time.perf_counter()
            att = d.upload(filename, data, cid, mime)
            events = d.turn(cid, "Check the totals", [att["attachment_id"]])
            seconds = time.perf_counter() - started
            stop.set()
            for t in threads:
                t.join(5)
        peak = max(peaks.values(), default=0)
        text = events[-1][1].get("accumulated", "") if events[-1][0] == "done" else str(events[-1])
        outcome = "could not be read" if "could not be read" in text else (
            "read" if events[-1][0] == "done" else "FAILED " + text[:60])
        good = seconds < TARGET_SECONDS and peak < TARGET_PEAK_MB << 20 and events[-1][0] == "done"
        good = good and (outcome == "could not be read") == (told is not None)
        ok = ok and good
        print("%-30s %10d %10.2f %12.1f  %s%s" % (label, len(data), seconds, peak / (1 << 20), outcome,
                                                 "" if good else "  <-- off target"))
    ordered = sorted(latencies)
    p50 = statistics.median(ordered)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    print("health while asked: %d probes, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed (target p99 < %d ms)"
          % (len(ordered), p50, p99, ordered[-1], len(failures), TARGET_P99_MS))
    ok = ok and p99 < TARGET_P99_MS and not failures
    print("targets: < %.0f s to could-not-be-read, worker peak < %d MB, health p99 < %d ms: %s" % (
        TARGET_SECONDS, TARGET_PEAK_MB, TARGET_P99_MS, "met" if ok else "NOT met"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
