"""Benchmark: the cost of the typed table model on the 60 MB register of
`daemon_big_turn.py`. Each measurement runs in a fresh process, as an
analysis worker does: the read alone (the readers' table, what the engine
read before the model existed), then the read with the typed model made from
it, then the whole worker's work (read, model, profiles), with the cycle
collector paused as the worker pauses it while it reads (the engine's bulk
allocation). Prints the times (medians of three), the ratio of the read with
the model to the read alone (target: at most 1.2x), the same ratio with the
collector running, and the worker's peak memory against the file's size
(target: at most 2.5x).

    python3 bench/daemon_typed_model.py [MEGABYTES]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from daemon_big_turn import make_csv  # noqa: E402

TARGET_RATIO = 1.2
TARGET_MEMORY_RATIO = 2.5
RUNS = 3

CHILD = r"""
import gc, json, sys, time
sys.path.insert(0, sys.argv[1])
from kavri_agent.analysis import readers, table, profiling
path, mode, paused = sys.argv[2], sys.argv[3], sys.argv[4] == "paused"
gc.collect()
if paused:
    gc.disable()
t0 = time.perf_counter()
doc = readers.read_document(path, "register.csv")
t1 = time.perf_counter()
if mode in ("model", "worker"):
    typed = table.typed_tables(doc)
t2 = time.perf_counter()
if mode == "worker":
    profiles = profiling.doc_profiles(doc)
t3 = time.perf_counter()
peak = 0
with open("/proc/self/status") as f:
    for line in f:
        if line.startswith("VmHWM:"):
            peak = int(line.split()[1]) * 1024
rows = len(doc.tables[0].rows)
print(json.dumps({"read": t1 - t0, "model": t2 - t1, "profiles": t3 - t2, "peak": peak, "rows": rows}))
"""


def measure(path, mode, collector="paused"):
    out = subprocess.run([sys.executable, "-c", CHILD, os.path.join(ROOT, "scripts"), path, mode, collector],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    folder = tempfile.mkdtemp(prefix="kavri-typed-bench-")
    path = os.path.join(folder, "register.csv")
    with open(path, "wb") as f:
        f.write(make_csv(megabytes))
    size = os.path.getsize(path)
    try:
        alone = [measure(path, "read") for _ in range(RUNS)]
        model = [measure(path, "model") for _ in range(RUNS)]
        worker = [measure(path, "worker") for _ in range(RUNS)]
        running = [(measure(path, "read", "running"), measure(path, "model", "running")) for _ in range(RUNS)]
    finally:
        os.remove(path)
        os.rmdir(folder)
    read_alone = statistics.median(r["read"] for r in alone)
    with_model = statistics.median(r["read"] + r["model"] for r in model)
    model_only = statistics.median(r["model"] for r in model)
    profiles = statistics.median(r["profiles"] for r in worker)
    peak = max(r["peak"] for r in worker)
    peak_read = max(r["peak"] for r in alone)
    ratio = with_model / read_alone
    ratio_running = statistics.median(m["read"] + m["model"] for _, m in running) / statistics.median(
        r["read"] for r, _ in running)
    print("file: %.1f MB, %d rows read" % (size / 1e6, alone[0]["rows"]))
    print("read alone: %.2f s; read with the typed model: %.2f s (model %.2f s); profiles after it: %.2f s" % (
        read_alone, with_model, model_only, profiles))
    print("typed model reading cost: %.2fx the read alone (target <= %.1fx); with the collector running: %.2fx" % (
        ratio, TARGET_RATIO, ratio_running))
    print("worker peak memory: %.0f MB = %.2fx the file (read alone %.2fx; target <= %.1fx)" % (
        peak / 1e6, peak / size, peak_read / size, TARGET_MEMORY_RATIO))


if __name__ == "__main__":
    main()
