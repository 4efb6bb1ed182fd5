"""Benchmark: 200 loopback clients x 50 requests each (health, conversation
list, a conversation, models, preflights) against the real daemon. Prints
throughput, latency percentiles and the error count (target: 0 errors).

    python3 bench/daemon_load.py [CLIENTS [REQUESTS]]
"""

import http.client
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    per_client = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    with Daemon() as d:
        cid = d.json("POST", "/api/conversations", {"title": "Load"})["conversation_id"]
        d.turn(cid, "hello")
        plan = [("GET", "/api/health"), ("GET", "/api/conversations"), ("GET", "/api/conversations/" + cid),
                ("GET", "/api/models"), ("OPTIONS", "/api/conversations")]
        errors = []
        latencies = []
        lock = threading.Lock()
        barrier = threading.Barrier(clients)

        def client(n):
            conn = http.client.HTTPConnection("127.0.0.1", d.port, timeout=60)
            mine = []
            try:
                barrier.wait()
                for k in range(per_client):
                    method, path = plan[(n + k) % len(plan)]
                    start = time.perf_counter()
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
                        conn = http.client.HTTPConnection("127.0.0.1", d.port, timeout=60)
                        continue
                    mine.append(time.perf_counter() - start)
            finally:
                conn.close()
                with lock:
                    latencies.extend(mine)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - start
        total = clients * per_client
        latencies.sort()
        print("%d clients x %d requests = %d in %.2f s: %.0f requests/s" % (
            clients, per_client, total, elapsed, total / elapsed))
        if latencies:
            print("latency median %.1f ms, p95 %.1f ms, p99 %.1f ms" % (
                statistics.median(latencies) * 1000, latencies[int(len(latencies) * 0.95)] * 1000,
                latencies[int(len(latencies) * 0.99)] * 1000))
        print("errors: %d (target 0)%s" % (len(errors), "; first: " + errors[0] if errors else ""))
        return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
