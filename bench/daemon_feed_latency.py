"""Benchmark: health and conversation-list latency on the real daemon, idle
and with 50 event-feed clients connected. Prints the medians and their ratio
(target: with feeds <= 1.5 x idle).

    python3 bench/daemon_feed_latency.py
"""

import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402

SAMPLES = 300
FEEDS = 50
TARGET = 1.5


def measure(d, path):
    conn = d.connection()
    times = []
    try:
        for _ in range(SAMPLES):
            start = time.perf_counter()
            conn.request("GET", path, headers={"Content-Type": "application/json", "Origin": "kavri://localhost"})
            resp = conn.getresponse()
            resp.read()
            times.append(time.perf_counter() - start)
            assert resp.status == 200
    finally:
        conn.close()
    return statistics.median(times)


def main():
    with Daemon() as d:
        for i in range(20):
            cid = d.json("POST", "/api/conversations", {"title": "Engagement %d" % i})["conversation_id"]
            d.turn(cid, "hello")
        paths = ("/api/health", "/api/conversations")
        idle = {p: measure(d, p) for p in paths}
        feeds = []
        for _ in range(FEEDS):
            s = socket.create_connection(("127.0.0.1", d.port))
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: kavri://localhost\r\n\r\n")
            feeds.append(s)
        for s in feeds:
            got = b""
            while b"connected" not in got:
                got += s.recv(4096)
        health = d.json("GET", "/api/health")
        assert health["model_health"]["active_sessions"] == FEEDS, health
        busy = {p: measure(d, p) for p in paths}
        for s in feeds:
            s.close()
        worst = 0.0
        for p in paths:
            ratio = busy[p] / idle[p]
            worst = max(worst, ratio)
            print("%-20s idle %.3f ms, with %d feeds %.3f ms, ratio %.2f (target <= %.1f)" % (
                p, idle[p] * 1000, FEEDS, busy[p] * 1000, ratio, TARGET))
        print("worst ratio: %.2f" % worst)


if __name__ == "__main__":
    main()
