"""Benchmark: 1,000 conversations of 20 messages, 100 clients polling
`GET /api/conversations` with `If-None-Match` as a browser revalidates, for
10 s, after each has loaded the list once. Prints the latency percentiles
of the polls and the bytes of an unchanged poll's reply (targets: p99 <
200 ms, < 1 KB per unchanged poll). With RENAME_EVERY seconds, a
conversation is renamed that often, and every client fetches the whole
list again after each rename.

    python3 bench/daemon_poll.py [CLIENTS [SECONDS [PAUSE_MS [RENAME_EVERY]]]]
"""

import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from tests.daemon.support import Daemon  # noqa: E402
from kavri_agent.store import Store  # noqa: E402

import client_processes  # noqa: E402

CONVERSATIONS = 1000
MESSAGES = 20
TARGET_P99_MS = 200
TARGET_BYTES = 1024


def seed(data_dir):
    os.makedirs(os.path.join(data_dir, "uploads"), exist_ok=True)
    store = Store(os.path.join(data_dir, "daemon.db"), os.path.join(data_dir, "uploads"))
    now = time.time() - 10 * CONVERSATIONS
    for c in range(CONVERSATIONS):
        conv = store.create_conversation("Engagement %04d" % c, now=now + c)
        cid = conv["conversation_id"]
        for m in range(MESSAGES):
            role = "user" if m % 2 == 0 else "agent"
            store.add_message(cid, role, "Message %d of engagement %d: the ledger total is 1,234.%02d" % (m, c, m),
                              classification="USER_INPUT" if role == "user" else "CONVERSATIONAL",
                              timestamp=now + c + m / 100.0)
    store.checkpoint()


def read_reply(sock, buf):
    """One reply off a kept-alive socket: (status, header bytes + body bytes,
    etag, leftover)."""
    while b"\r\n\r\n" not in buf:
        piece = sock.recv(262144)
        if not piece:
            raise ConnectionError("closed")
        buf += piece
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    etag = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip())
        elif name == b"etag":
            etag = value.strip().decode()
    while len(rest) < length:
        piece = sock.recv(262144)
        if not piece:
            raise ConnectionError("closed")
        rest += piece
    status = int(head.split(b" ")[1])
    return status, len(head) + 4 + length, etag, rest[length:]


def poller(port, count, seconds, pause, start_at, out):
    results = []
    errors = []
    lock = threading.Lock()

    def client():
        mine = []
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=60)
            # The page's first load: the whole list and its tag, not timed.
            sock.sendall(("GET /api/conversations HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                          "Origin: kavri://localhost\r\n\r\n" % port).encode())
            _, _, etag, buf = read_reply(sock, b"")
            time.sleep(max(0.0, start_at - time.time()))
            end = start_at + seconds
            while time.time() < end:
                lines = ["GET /api/conversations HTTP/1.1", "Host: 127.0.0.1:%d" % port,
                         "Origin: kavri://localhost", "Content-Type: application/json"]
                if etag:
                    lines.append("If-None-Match: " + etag)
                begin = time.perf_counter()
                sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
                status, size, new_tag, buf = read_reply(sock, buf)
                mine.append((time.perf_counter() - begin, status, size))
                etag = new_tag or etag
                time.sleep(pause)
            sock.close()
        except Exception as err:
            with lock:
                errors.append(repr(err))
        with lock:
            results.extend(mine)

    threads = [threading.Thread(target=client) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put((results, errors))


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q))] * 1000 if values else float("nan")


def main():
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    pause = (float(sys.argv[3]) if len(sys.argv) > 3 else 100) / 1000.0
    rename_every = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
    data_dir = tempfile.mkdtemp(prefix="kavri-poll-bench-")
    begin = time.perf_counter()
    seed(data_dir)
    print("seeded %d conversations x %d messages in %.1f s" % (CONVERSATIONS, MESSAGES, time.perf_counter() - begin))
    with Daemon(data_dir=data_dir) as d:
        conn = d.connection()
        conn.request("GET", "/api/conversations", headers={"Origin": "kavri://localhost"})
        body = conn.getresponse().read()
        conn.close()
        print("full list reply: %d bytes" % len(body))
        ids = [c["conversation_id"] for c in json.loads(body)][:5]
        start_at = time.time() + 8.0
        procs, out = client_processes.start(poller, clients, 4,
                                            lambda first, count: (d.port, count, seconds, pause, start_at))
        renames = 0
        time.sleep(max(0.0, start_at - time.time()))
        while rename_every and time.time() < start_at + seconds - rename_every:
            time.sleep(rename_every)
            d.json("PATCH", "/api/conversations/" + ids[renames % len(ids)], {"title": "Renamed %d" % renames})
            renames += 1
        results, errors = client_processes.gather(procs, out)
    unchanged = [r for r in results if r[1] == 304]
    changed = [r for r in results if r[1] == 200]
    print("%d clients polling for %.0f s (%.0f ms pause), %d renames: %d polls, %d answered 304, %d answered 200, "
          "%d other" % (clients, seconds, pause * 1000, renames, len(results), len(unchanged), len(changed),
                        len(results) - len(unchanged) - len(changed)))
    print("all polls: median %.1f ms, p99 %.1f ms (target p99 < %d ms)" % (
        statistics.median([r[0] for r in results]) * 1000, pct([r[0] for r in results], 0.99), TARGET_P99_MS))
    if unchanged:
        print("unchanged polls: median %.1f ms, p99 %.1f ms; reply bytes per unchanged poll: %.0f (target < %d)" % (
            statistics.median([r[0] for r in unchanged]) * 1000, pct([r[0] for r in unchanged], 0.99),
            statistics.mean([r[2] for r in unchanged]), TARGET_BYTES))
    if changed:
        print("changed polls (full list): median %.1f ms, p99 %.1f ms, %.0f bytes" % (
            statistics.median([r[0] for r in changed]) * 1000, pct([r[0] for r in changed], 0.99),
            statistics.mean([r[2] for r in changed])))
    print("errors: %d%s" % (len(errors), "; first: " + errors[0] if errors else ""))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
