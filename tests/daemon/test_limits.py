"""The daemon under hostile requests and awkward clients: heads judged and
refused before any body is read, strict HTTP, JSON depth and lone
surrogates, connection limits and time-outs, list replies with ETags."""

import json
import os
import socket
import sys
import threading
import time
import unittest

from tests.daemon.support import ROOT, Daemon

if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent import http_limits  # noqa: E402

PAGE = "kavri://localhost"


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class Replies:
    """Reads replies one after another from a raw socket, keeping bytes
    that belong to the next one."""

    def __init__(self, sock, timeout=10.0):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.data = b""

    def _more(self):
        piece = self.sock.recv(65536)
        self.data += piece
        return bool(piece)

    def next(self):
        while b"\r\n\r\n" not in self.data:
            if not self._more():
                break
        head, _, rest = self.data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        self.data = rest
        while len(self.data) < length and self._more():
            pass
        body, self.data = self.data[:length], self.data[length:]
        status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
        return status, head.decode("latin-1"), body


def read_reply(sock, timeout=10.0):
    """Reads one reply (head and a Content-Length body) from a raw socket."""
    return Replies(sock, timeout).next()


class HostileRequestsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon().start()
        cls.conv = cls.d.json("POST", "/api/conversations", {"title": "Before"})

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def head(self, lines, body=b""):
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body

    def exchange(self, raw):
        with socket.create_connection(("127.0.0.1", self.d.port), timeout=10) as s:
            s.sendall(raw)
            return read_reply(s)

    def test_refused_from_the_head_alone(self):
        """Each request announces a body it never sends: the reply must come
        from the head alone, as JSON, and nothing may be stored."""
        port = self.d.port
        host = "Host: 127.0.0.1:%d" % port
        big = "Content-Length: %d" % (90 * 1024 * 1024)
        cases = [
            ("no Host", ["POST /api/conversations HTTP/1.1", big], 400, "Host"),
            ("two Host", ["POST /api/conversations HTTP/1.1", host, "Host: evil.example", big], 400, "Host"),
            ("two loopback Host", ["POST /api/conversations HTTP/1.1", host, host, big], 400, "Host"),
            ("foreign Host", ["POST /api/conversations HTTP/1.1", "Host: evil.example", big], 403, "Host"),
            ("two Content-Length", ["POST /api/conversations HTTP/1.1", host, "Content-Length: 20",
                                    "Content-Length: 20"], 400, "Content-Length"),
            ("two Origin", ["POST /api/conversations HTTP/1.1", host, "Origin: " + PAGE,
                            "Origin: http://evil.example", big], 400, "Origin"),
            ("foreign Origin", ["POST /api/conversations HTTP/1.1", host, "Origin: http://evil.example", big],
             403, "Origin"),
            ("absolute target elsewhere", ["POST http://evil.example/api/conversations HTTP/1.1", host, big],
             400, "host"),
            ("superscript length", ["POST /api/conversations HTTP/1.1", host, "Content-Length: \u00b2"],
             400, "Content-Length"),
            ("signed length", ["POST /api/conversations HTTP/1.1", host, "Content-Length: +20"],
             400, "Content-Length"),
            ("chunked", ["POST /api/conversations HTTP/1.1", host, "Transfer-Encoding: chunked"], 400, "chunked"),
            ("too large", ["POST /api/attachments HTTP/1.1", host, "Content-Length: 999999999"], 413, "large"),
            ("unknown path", ["POST /api/nowhere HTTP/1.1", host, big], 404, "Not found"),
            ("wrong method", ["PUT /api/conversations HTTP/1.1", host, big], 405, "Method"),
            ("folded header", ["POST /api/conversations HTTP/1.1", host, " folded: yes", big], 400, "Folded"),
            ("bad header line", ["POST /api/conversations HTTP/1.1", host, "no colon here", big], 400, "header"),
            ("other HTTP version", ["POST /api/conversations HTTP/2.0", host, big], 505, "version"),
        ]
        for name, lines, status, word in cases:
            with self.subTest(name):
                got, head, body = self.exchange(self.head(lines))
                self.assertEqual(got, status, head)
                self.assertIn("application/json", head)
                self.assertIn("Connection: close", head)
                self.assertIn(word.lower(), json.loads(body)["message"].lower())
        self.assertEqual([c["title"] for c in self.d.json("GET", "/api/conversations")], ["Before"])

    def test_loopback_absolute_target_is_served(self):
        status, _, body = self.exchange(self.head(
            ["GET http://127.0.0.1:%d/api/health HTTP/1.1" % self.d.port, "Host: 127.0.0.1"]))
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["status"], "HEALTHY")

    def test_refused_bodies_are_not_taken_in(self):
        """Six foreign-Origin POSTs that each try to send 90 MB leave the
        daemon's memory where it was."""
        before = rss_bytes(self.d.proc.pid)
        chunk = b"x" * (1024 * 1024)
        for _ in range(6):
            with socket.create_connection(("127.0.0.1", self.d.port), timeout=10) as s:
                s.sendall(self.head(["POST /api/attachments HTTP/1.1", "Host: 127.0.0.1",
                                     "Origin: http://evil.example", "Content-Length: %d" % (90 << 20)]))
                try:
                    for _ in range(90):
                        s.sendall(chunk)
                except OSError:
                    pass  # the daemon closed the connection: what we want
                try:
                    s.recv(4096)
                except OSError:
                    pass
        grown = rss_bytes(self.d.proc.pid) - before
        self.assertLess(grown, 32 * 1024 * 1024, "daemon grew by %d bytes" % grown)
        self.assertEqual(self.d.json("GET", "/api/health")["status"], "HEALTHY")

    def test_json_depth_and_lone_surrogates(self):
        cid = self.conv["conversation_id"]
        deep = '{"title": "x", "extra": ' + "[" * 1000 + "]" * 1000 + "}"
        just_over = '{"title": "x", "extra": ' + "[" * 64 + "]" * 64 + "}"
        just_within = '{"title": "x", "extra": ' + "[" * 63 + "]" * 63 + "}"
        cases = [
            ("POST", "/api/conversations", deep, 400, "nested"),
            ("POST", "/api/conversations", just_over, 400, "64"),
            ("POST", "/api/conversations", '{"title": "\\ud800"}', 400, "'title'"),
            ("PATCH", "/api/conversations/" + cid, '{"title": "a\\udfffb"}', 400, "'title'"),
            ("POST", "/api/chat/stream", '{"conversation_id": "%s", "content": "x\\ud83d"}' % cid, 400, "'content'"),
            ("POST", "/api/chat/stream", '{"conversation_id": "%s", "content": "x", "attachment_ids": ["\\udc00"]}'
             % cid, 400, "attachment_ids[0]"),
            ("POST", "/api/conversations", '{"\\ud800": 1}', 400, "field name"),
        ]
        for method, path, body, status, word in cases:
            with self.subTest(body=body[:50]):
                got, _, reply = self.d.request(method, path, raw_body=body.encode())
                self.assertEqual(got, status, reply)
                self.assertIn(word.lower(), reply["message"].lower())
        # A well-formed pair is one character, and 63 levels are fine.
        made = self.d.json("POST", "/api/conversations", raw_body='{"title": "\\ud83d\\ude00 ok"}'.encode())
        self.assertEqual(made["title"], "\U0001F600 ok")
        within = self.d.json("POST", "/api/conversations", raw_body=just_within.encode())
        self.assertEqual(within["title"], "x")
        for c in (made, within):
            self.d.json("DELETE", "/api/conversations/" + c["conversation_id"])
        titles = [c["title"] for c in self.d.json("GET", "/api/conversations")]
        self.assertNotIn("a\udfffb", titles)


class ConnectionLimitsTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon().start()
        self.addCleanup(self.d.cleanup)

    def health_ok(self):
        status, _, body = self.d.request("GET", "/api/health", timeout=5)
        return status == 200 and body["status"] == "HEALTHY"

    def test_surplus_connections_make_room_and_health_answers(self):
        partial = b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        held = []
        try:
            for _ in range(http_limits.MAX_CONNECTIONS_PER_CLIENT + 40):
                s = socket.create_connection(("127.0.0.1", self.d.port), timeout=10)
                s.sendall(partial)
                held.append(s)
            self.assertTrue(self.health_ok())
            # The oldest half-sent requests were answered 503 and closed.
            status, head, body = read_reply(held[0])
            self.assertEqual(status, 503, head)
            self.assertIn("connections", json.loads(body)["message"])
            # Closing them all at once leaves the daemon answering.
            for s in held:
                s.close()
            held = []
            self.assertTrue(self.health_ok())
        finally:
            for s in held:
                s.close()

    def test_head_and_idle_time_outs(self):
        results = {}

        def slow_head():
            with socket.create_connection(("127.0.0.1", self.d.port), timeout=60) as s:
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                start = time.monotonic()
                status, _, body = read_reply(s, timeout=60)
                results["head"] = (status, time.monotonic() - start, body)

        def idle():
            with socket.create_connection(("127.0.0.1", self.d.port), timeout=60) as s:
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                status, _, _ = read_reply(s)
                start = time.monotonic()
                s.settimeout(60)
                results["idle"] = (status, s.recv(10), time.monotonic() - start)

        threads = [threading.Thread(target=slow_head), threading.Thread(target=idle)]
        for t in threads:
            t.start()
        # Neither connection holds a thread that health needs meanwhile.
        self.assertTrue(self.health_ok())
        for t in threads:
            t.join(90)
        status, waited, body = results["head"]
        self.assertEqual(status, 408)
        self.assertIn("message", json.loads(body))
        self.assertGreaterEqual(waited, http_limits.HEADER_TIMEOUT - 0.5)
        status, tail, waited = results["idle"]
        self.assertEqual((status, tail), (200, b""))  # closed without a word
        self.assertGreaterEqual(waited, http_limits.IDLE_TIMEOUT - 0.5)

    def test_pipelined_requests_and_keep_alive_after_refusal(self):
        with socket.create_connection(("127.0.0.1", self.d.port), timeout=10) as s:
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      b"GET /api/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      b"POST /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 15\r\n\r\n"
                      b'{"title": "p"}\n')
            replies = Replies(s)
            self.assertEqual(replies.next()[0], 200)
            self.assertEqual(replies.next()[0], 404)
            status, _, body = replies.next()
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)["title"], "p")


class ListRevalidationTest(unittest.TestCase):
    def test_etag_cycle_across_a_rename(self):
        with Daemon() as d:
            conv = d.json("POST", "/api/conversations", {"title": "First"})
            for path in ("/api/conversations", "/api/artifacts", "/api/artifacts?task_id=task_x"):
                with self.subTest(path=path):
                    status, headers, body = d.request("GET", path)
                    self.assertEqual(status, 200)
                    etag = headers["etag"]
                    self.assertTrue(etag.startswith('"') and etag.endswith('"'), etag)
                    self.assertEqual(headers["cache-control"], "no-cache")
                    self.assertIn("ETag", headers["access-control-expose-headers"])
                    for match in (etag, "W/" + etag, '"other", ' + etag, "*"):
                        status, headers2, body2 = d.request("GET", path, headers={"If-None-Match": match})
                        self.assertEqual(status, 304, match)
                        self.assertEqual(body2, b"")
                        self.assertEqual(headers2["etag"], etag)
                    status, _, _ = d.request("GET", path, headers={"If-None-Match": '"stale"'})
                    self.assertEqual(status, 200)
            status, headers, _ = d.request("GET", "/api/conversations")
            old = headers["etag"]
            self.assertNotEqual(old, d.request("GET", "/api/artifacts")[1]["etag"])
            d.json("PATCH", "/api/conversations/" + conv["conversation_id"], {"title": "Renamed"})
            status, headers, body = d.request("GET", "/api/conversations", headers={"If-None-Match": old})
            self.assertEqual(status, 200)
            self.assertNotEqual(headers["etag"], old)
            self.assertEqual(body[0]["title"], "Renamed")
            new = headers["etag"]
            self.assertEqual(d.request("GET", "/api/conversations", headers={"If-None-Match": new})[0], 304)
            data_dir = d.data_dir
            d.stop()
            # A restarted daemon never confirms a tag of the previous run.
            with Daemon(data_dir=data_dir) as again:
                status, headers, body = again.request("GET", "/api/conversations", headers={"If-None-Match": new})
                self.assertEqual(status, 200)
                self.assertEqual(body[0]["title"], "Renamed")


if __name__ == "__main__":
    unittest.main()
