"""Benchmark: 200 loopback clients x 50 requests each (health, conversation
list, a conversation, models, preflights) against the real daemon. Prints
throughput, latency percentiles and the error count (target: 0 errors, p99
under 500 ms).

The clients are threads spread over a few processes, so what is measured is
the daemon and not the client's own interpreter lock.

    python3 bench/daemon_load.py [CLIENTS [REQUESTS [PROCESSES]]]
"""

import http.client
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402

import client_processes  # noqa: E402

TARGET_P99_MS = 500


def client_process(port, plan, first, count, per_client, start_at, out):
    latencies = []
    errors = []
    lock = threading.Lock()

    def client(n):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        mine = []
        try:
            time.sleep(max(0.0, start_at - time.time()))
            for k in range(per_client):
                method, path = plan[(n + k) % len(plan)]
                begin = time.perf_counter()
                try:
                    conn.request(method, path, headers={"Content-Type": "application/json",
                                                        "Origin": "kavri://localhost",
                                                        "Access-Control-Request-Method": "GET"})
                    resp = conn.getresponse()
                    resp.read()
                    if resp.status not in (200, 204):
                        raise RuntimeError("%s %s -> %d" % (method, path, resp.status))
                except Exception as err:  # counted, and the client reconnects
                    with lock:
                        errors.append(repr(err))
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
                    continue
                mine.append(time.perf_counter() - begin)
        finally:
            conn.close()
            with lock:
                latencies.extend(mine)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(first, first + count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put((latencies, errors))


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    per_client = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    processes = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    with Daemon() as d:
        cid = d.json("POST", "/api/conversations", {"title": "Load"})["conversation_id"]
        d.turn(cid, "hello")
        plan = [("GET", "/api/health"), ("GET", "/api/conversations"), ("GET", "/api/conversations/" + cid),
                ("GET", "/api/models"), ("OPTIONS", "/api/conversations")]
        start_at = time.time() + 1.0
        procs, out = client_processes.start(client_process, clients, processes,
                                            lambda first, count: (d.port, plan, first, count, per_client, start_at))
        latencies, errors = client_processes.gather(procs, out)
        elapsed = time.time() - start_at
        total = clients * per_client
        latencies.sort()
        print("%d clients (%d processes) x %d requests = %d in %.2f s: %.0f requests/s" % (
            clients, len(procs), per_client, total, elapsed, total / elapsed))
        if latencies:
            p99 = latencies[int(len(latencies) * 0.99)] * 1000
            print("latency median %.1f ms, p95 %.1f ms, p99 %.1f ms (target p99 < %d ms)" % (
                statistics.median(latencies) * 1000, latencies[int(len(latencies) * 0.95)] * 1000, p99,
                TARGET_P99_MS))
        print("errors: %d (target 0)%s" % (len(errors), "; first: " + errors[0] if errors else ""))
        return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
