"""The daemon under hostile requests and awkward clients: heads judged and
refused before any body is read, strict HTTP (HEAD, bodiless statuses, the
head cap), JSON depth and lone surrogates, connection limits and time-outs,
the shared body budget, loopback crowds, slow readers and the whole-reply
deadline, list replies with ETags. After each hostile case the daemon must
still answer health."""

import base64
import json
import os
import resource
import socket
import sys
import tempfile
import threading
import time
import types
import unittest
from unittest import mock

from tests.daemon.support import ROOT, Daemon, answers_health

if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent import http_limits, routes  # noqa: E402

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

    def next(self, bodiless=False):
        """(status, head, body); `bodiless` for a reply to HEAD, whose
        Content-Length announces a body that does not follow."""
        while b"\r\n\r\n" not in self.data:
            if not self._more():
                break
        head, _, rest = self.data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length" and not bodiless:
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
    # Each test gets a daemon of its own: what one hostile case leaves
    # behind (a held connection, a stored record) cannot decide another.
    def setUp(self):
        self.d = Daemon().start()
        self.addCleanup(self.d.cleanup)
        self.conv = self.d.json("POST", "/api/conversations", {"title": "Before"})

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
            # A space before the colon would let a proxy and us disagree on
            # where the body ends.
            ("space before colon", ["POST /api/conversations HTTP/1.1", host, "Content-Length : 17"], 400, "header"),
            ("tab before colon", ["POST /api/conversations HTTP/1.1", host, "Content-Length\t: 17"], 400, "header"),
            ("target naming another host", ["POST //evil.example/api/conversations HTTP/1.1", host, big],
             400, "target"),
            ("absolute target hiding another host", ["POST http://127.0.0.1//evil.example/api/conversations HTTP/1.1",
                                                     host, big], 400, "target"),
        ]
        for name, lines, status, word in cases:
            with self.subTest(name):
                got, head, body = self.exchange(self.head(lines))
                self.assertEqual(got, status, head)
                self.assertIn("application/json", head)
                self.assertIn("Connection: close", head)
                self.assertIn(word.lower(), json.loads(body)["message"].lower())
                self.assertEqual([c["title"] for c in self.d.json("GET", "/api/conversations")], ["Before"])
                self.assertTrue(answers_health(self.d))

    def test_space_before_colon_does_not_smuggle_a_request(self):
        """The body a lenient reader would take as a second request is never
        served as one."""
        smuggled = (b'POST /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n\r\n'
                    b'{"title":"evil"}\n')
        raw = self.head(["POST /api/conversations HTTP/1.1", "Host: 127.0.0.1",
                         "Content-Length : %d" % len(smuggled)]) + smuggled
        with socket.create_connection(("127.0.0.1", self.d.port), timeout=10) as s:
            s.sendall(raw)
            replies = Replies(s)
            status, head, _ = replies.next()
            self.assertEqual(status, 400, head)
            self.assertIn("Connection: close", head)
            self.assertEqual(replies.next()[0], 0)  # nothing more: the connection ended
        self.assertTrue(answers_health(self.d))
        self.assertEqual([c["title"] for c in self.d.json("GET", "/api/conversations")], ["Before"])

    def test_doubled_slash_target_is_not_served(self):
        status, head, body = self.exchange(self.head(["GET //evil.com/api/capabilities HTTP/1.1", "Host: 127.0.0.1"]))
        self.assertEqual(status, 400, head)
        self.assertNotIn("capabilities", body.decode())
        self.assertTrue(answers_health(self.d))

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


def header_of(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


class ProtocolTest(unittest.TestCase):
    """What RFC 9110 asks of heads, HEAD and bodiless statuses, checked on
    kept-alive connections: a wrong length shows as the next reply misread."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon().start()
        cls.conv = cls.d.json("POST", "/api/conversations", {"title": "Protocol"})

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.d.port), timeout=10)
        self.addCleanup(s.close)
        return s, Replies(s)

    def test_complete_heads_over_the_cap_are_refused(self):
        cases = [(200 * 1024, 200), (257 * 1024, 431), (300 * 1024, 431), (400 * 1024, 431)]
        for size, status in cases:
            with self.subTest(size=size):
                # Fewer headers than their limit, each long: only the size is wrong.
                filler = ["X-Filler-%02d: %s" % (i, "a" * (size // 90 - 16)) for i in range(90)]
                raw = ("\r\n".join(["GET /api/health HTTP/1.1", "Host: 127.0.0.1"] + filler) + "\r\n\r\n").encode()
                self.assertLess(abs(len(raw) - size), 200)
                s, replies = self.connect()
                s.sendall(raw)
                got, head, body = replies.next()
                self.assertEqual(got, status, head)
                if status != 200:
                    self.assertIn("too large", json.loads(body)["message"])
                self.assertTrue(answers_health(self.d))

    def test_head_is_get_without_a_body(self):
        cid = self.conv["conversation_id"]
        cases = [
            # (path, status, Allow when refused)
            ("/api/health", 200, None),
            ("/api/conversations", 200, None),
            ("/api/conversations/" + cid, 200, None),
            ("/api/capabilities", 200, None),
            ("/api/conversations/conv_unknown", 404, None),
            ("/api/nowhere", 404, None),
            ("/api/shutdown", 405, "POST, OPTIONS"),
        ]
        s, replies = self.connect()
        for path, status, allow in cases:
            with self.subTest(path=path):
                req = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: kavri://localhost\r\n\r\n"
                s.sendall((req % ("HEAD", path) + req % ("GET", path)).encode())
                got, head, body = replies.next(bodiless=True)
                self.assertEqual(got, status, head)
                self.assertEqual(body, b"")
                self.assertEqual(header_of(head, "Allow"), allow)
                got_get, head_get, body_get = replies.next()
                self.assertEqual(got_get, status, head_get)
                if path != "/api/health":  # its uptime changes the length between the two
                    self.assertEqual(header_of(head, "Content-Length"), str(len(body_get)))
                self.assertEqual(header_of(head, "Content-Type"), header_of(head_get, "Content-Type"))
                self.assertEqual(header_of(head, "Access-Control-Allow-Origin"), "kavri://localhost")
        # Where GET is allowed, a refused method names HEAD too.
        s.sendall(b"DELETE /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        got, head, _ = replies.next()
        self.assertEqual((got, header_of(head, "Allow")), (405, "GET, HEAD, OPTIONS"))
        self.assertTrue(answers_health(self.d))

    def test_bodiless_statuses_carry_no_length(self):
        status, headers, _ = self.d.request("GET", "/api/conversations")
        etag = headers["etag"]
        s, replies = self.connect()
        cases = [
            ("OPTIONS /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: kavri://localhost\r\n"
             "Access-Control-Request-Method: POST\r\n\r\n", 204),
            ("GET /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: %s\r\n\r\n" % etag, 304),
        ]
        for raw, status in cases:
            with self.subTest(status=status):
                # Followed on the same connection by a request whose reply
                # must be read where it begins.
                s.sendall(raw.encode() + b"GET /api/capabilities HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                got, head, body = replies.next()
                self.assertEqual(got, status, head)
                self.assertIsNone(header_of(head, "Content-Length"), head)
                self.assertEqual(body, b"")
                got, head, body = replies.next()
                self.assertEqual(got, 200, head)
                json.loads(body)
        self.assertTrue(answers_health(self.d))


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


def open_held(port, raw, count, rcvbuf=None):
    held = []
    for _ in range(count):
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(30)
        s.connect(("127.0.0.1", port))
        if raw:
            s.sendall(raw)
        held.append(s)
    return held


def page_call_answers(d):
    status, _, body = d.request("GET", "/api/conversations", timeout=20)
    return status == 200 and isinstance(body, list)


def big_register(d, rows):
    """A CSV deliverable of `rows` invoices (about 31 bytes each)."""
    table = [["INV-%06d" % i, "Vendor %d" % (i % 97), "%d.%02d" % (i * 7 % 100000, i % 100)] for i in range(rows)]
    columns = ["Invoice", "Vendor", "Amount"]
    return d.json("POST", "/api/artifacts/generate", {
        "prompt": "Invoice register", "output_format": "csv",
        "data_payload": {"title": "Register", "tables": [{"title": "Register", "columns": columns, "rows": table}]},
    }, timeout=600)


class CapacityTest(unittest.TestCase):
    """What other loopback clients hold cannot shut out health and the
    page: bodies share one budget, and at the connection caps the idle and
    the slowest make room."""

    def test_pending_bodies_share_one_budget(self):
        announce = ("POST /api/attachments HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: kavri://localhost\r\n"
                    "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: %d\r\n\r\n"
                    % http_limits.MAX_BODY_BYTES).encode()
        fits = http_limits.MAX_PENDING_BODY_BYTES // http_limits.MAX_BODY_BYTES
        with Daemon() as d:
            held = open_held(d.port, announce, fits)
            try:
                for s in held:
                    self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 100 "))
                with socket.create_connection(("127.0.0.1", d.port), timeout=10) as over:
                    over.sendall(announce)
                    status, head, body = read_reply(over)
                self.assertEqual(status, 503, head)
                self.assertEqual(header_of(head, "Retry-After"), str(http_limits.PENDING_RETRY_SECONDS))
                self.assertIn("too much at once", json.loads(body)["message"])
                # Small calls still fit beside them, and health answers.
                self.assertEqual(d.json("POST", "/api/conversations", {"title": "Beside"})["title"], "Beside")
                self.assertTrue(answers_health(d))
                # A body that ends gives its share back.
                held.pop().close()
                deadline = time.monotonic() + 30
                while True:
                    with socket.create_connection(("127.0.0.1", d.port), timeout=10) as again:
                        again.sendall(announce)
                        if again.recv(4096).startswith(b"HTTP/1.1 100 "):
                            break
                    self.assertLess(time.monotonic(), deadline, "the closed body's share never came back")
                    time.sleep(0.1)
            finally:
                for s in held:
                    s.close()
            self.assertTrue(answers_health(d))

    def test_a_loopback_crowd_leaves_room_for_health_and_the_page(self):
        crowd = http_limits.MAX_CONNECTIONS_PER_CLIENT + 40
        # (crowd, what it sends, what the oldest of it gets: made room of,
        # silently or with a 503, or still served)
        cases = [
            ("idle connections", b"", b""),
            ("trickled heads", b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"HTTP/1.1 503 "),
            ("trickled bodies", b"POST /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                b"Content-Length: 1000\r\n\r\n{\"title\": ", b"HTTP/1.1 503 "),
            ("idle event feeds", b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"HTTP/1.1 200 "),
        ]
        for name, raw, oldest in cases:
            with self.subTest(name), Daemon() as d:
                held = open_held(d.port, raw, crowd)
                trickling = threading.Event()
                if name == "trickled bodies":
                    # A byte now and then on each: they never stall, so no
                    # time-out would ever close them.
                    threading.Thread(target=self.trickle, args=(held, trickling), daemon=True).start()
                try:
                    self.assertTrue(answers_health(d))
                    self.assertTrue(page_call_answers(d))
                    # The page's own event feed still opens.
                    with socket.create_connection(("127.0.0.1", d.port), timeout=20) as feed:
                        feed.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     b"Origin: kavri://localhost\r\n\r\n")
                        got = b""
                        while b"connected" not in got:
                            piece = feed.recv(4096)
                            self.assertTrue(piece, got)
                            got += piece
                        self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got)
                    got = held[0].recv(4096)
                    self.assertEqual(got[:len(oldest)], oldest, got)
                    if oldest == b"HTTP/1.1 503 ":
                        self.assertIn(b"connections", got)
                finally:
                    trickling.set()
                    for s in held:
                        s.close()
                self.assertTrue(answers_health(d))

    @staticmethod
    def trickle(held, stop):
        while not stop.wait(0.5):
            for s in list(held):
                try:
                    s.send(b" ")
                except OSError:
                    pass


def address_space(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize for %d" % pid)


class OutOfMemoryTest(unittest.TestCase):
    def test_an_upload_that_runs_out_of_memory_is_a_503_and_the_daemon_lives_on(self):
        """With its address space held to 150 MiB above what it uses, the
        daemon cannot parse an upload of 60 MiB: the client is told to try
        again, and the daemon goes on answering and storing."""
        with Daemon() as d:
            d.json("GET", "/api/conversations")  # the handler threads are up
            limit = address_space(d.proc.pid) + 150 * 1024 * 1024
            resource.prlimit(d.proc.pid, resource.RLIMIT_AS, (limit, limit))
            content = base64.b64encode(os.urandom(60 * 1024 * 1024)).decode()
            body = json.dumps({"filename": "register.csv", "content_base64": content}).encode()
            del content
            status, headers, reply = d.request("POST", "/api/attachments", raw_body=body, timeout=120)
            del body
            self.assertEqual(status, 503, reply)
            self.assertIn("memory", reply["message"])
            self.assertEqual(headers["retry-after"], str(http_limits.PENDING_RETRY_SECONDS))
            self.assertTrue(answers_health(d))
            self.assertIsNone(d.proc.poll())
            made = d.upload("small.csv", b"invoice,amount\nINV-1,10.00\n")
            self.assertEqual(made["filename"], "small.csv")


class SlowReadersTest(unittest.TestCase):
    def test_slow_readers_of_a_deliverable_hold_no_handler_thread(self):
        """More readers than handler threads ask for a large deliverable and
        read nothing: every other route still answers."""
        with Daemon() as d:
            artifact = big_register(d, 120_000)
            self.assertGreater(artifact["size_bytes"], 2 * 1024 * 1024)
            ask = ("GET /api/artifacts/%s/content HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Origin: kavri://localhost\r\n\r\n" % artifact["artifact_id"]).encode()
            held = open_held(d.port, ask, http_limits.REQUEST_THREADS + 8, rcvbuf=4096)
            try:
                self.assertTrue(answers_health(d))
                self.assertTrue(page_call_answers(d))
                made = d.json("POST", "/api/conversations", {"title": "While they read"}, timeout=20)
                self.assertEqual(made["title"], "While they read")
                # A reader that does read gets every byte.
                status, headers, body = d.request("GET", "/api/artifacts/%s/content" % artifact["artifact_id"])
                self.assertEqual((status, len(body)), (200, artifact["size_bytes"]))
                self.assertEqual(headers["content-length"], str(artifact["size_bytes"]))
            finally:
                for s in held:
                    s.close()
            self.assertTrue(answers_health(d))


def serve_in_process(test):
    """The daemon's request loop in this process, over the route table only
    (no store): for faults and limits a test must provoke from inside."""
    from kavri_agent import server
    srv = server.Server(("127.0.0.1", 0), socket.AF_INET, types.SimpleNamespace(stopping=threading.Event()))
    loop = threading.Thread(target=srv.serve_forever, args=(0.05,), daemon=True)
    loop.start()
    test.addCleanup(lambda: (srv.shutdown(), srv.pool.shutdown(), srv.priority.shutdown(), srv.selector.close(),
                             srv.listener.close(), srv._wake_r.close(), srv._wake_w.close()))
    test.loop = loop
    return srv


class LoopFaultTest(unittest.TestCase):
    def test_a_fault_while_serving_one_connection_drops_only_that_connection(self):
        """A fault of ours in the loop (here: reading one client's head)
        closes that client's connection; the loop serves the next ones."""
        from kavri_agent import server
        routes.add_route("GET", "/api/test-ping", lambda req: routes.json_reply({"pong": True}))
        real = server.Server._advance

        def faulty(srv, conn, now):
            if b"X-Fault" in conn.buf:
                raise RuntimeError("a fault while reading this head")
            return real(srv, conn, now)

        with mock.patch.object(server.Server, "_advance", faulty), mock.patch.object(server, "log"):
            srv = serve_in_process(self)
            for fault in (True, False, True, False):
                with self.subTest(fault=fault), socket.create_connection(srv.server_address, timeout=30) as s:
                    s.sendall(b"GET /api/test-ping HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n"
                              % (b"X-Fault: 1\r\n" if fault else b""))
                    status, head, body = Replies(s, timeout=30).next()
                    if fault:
                        self.assertEqual(status, 0, head)  # closed without a reply
                    else:
                        self.assertEqual((status, json.loads(body)), (200, {"pong": True}))
                    self.assertTrue(self.loop.is_alive())
            # Every connection, the dropped ones included, leaves the table.
            deadline = time.monotonic() + 30
            while srv.count() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(srv.count(), 0)


class ReplyDeadlineTest(unittest.TestCase):
    """The whole-reply deadline, on an in-process server with a short write
    limit and a high minimum rate, so that it shows within seconds."""

    def setUp(self):
        from kavri_agent import server
        folder = tempfile.mkdtemp(prefix="kavri-reply-deadline-")
        self.size = 32 * 1024 * 1024
        self.path = os.path.join(folder, "register.csv")
        with open(self.path, "wb") as f:
            f.write(os.urandom(self.size))
        self.addCleanup(lambda: (os.remove(self.path), os.rmdir(folder)))
        routes.add_route("GET", "/api/test-register", lambda req: routes.file_reply(self.path, "text/csv"))
        # A reply of 32 MiB then has 5 + 4 seconds; a reader that keeps
        # reading never stalls it for the 5 seconds of the write limit.
        for name, value in (("WRITE_TIMEOUT", 5.0), ("MIN_TRANSFER_RATE", 8 * 1024 * 1024)):
            patcher = mock.patch.object(http_limits, name, value)
            patcher.start()
            self.addCleanup(patcher.stop)
        self.srv = serve_in_process(self)

    def read_all(self, pace):
        """Reads the reply, `pace` seconds between reads of 16 KiB; returns
        the announced length and the body bytes that came before the end."""
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.settimeout(60)
        s.connect(("127.0.0.1", self.srv.server_address[1]))
        with s:
            s.sendall(b"GET /api/test-register HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            replies = Replies(s, timeout=60)
            while b"\r\n\r\n" not in replies.data:
                self.assertTrue(replies._more())
            head, _, body = replies.data.partition(b"\r\n\r\n")
            length = int(header_of(head.decode("latin-1"), "Content-Length"))
            got = len(body)
            while got < length:
                piece = s.recv(16384)
                if not piece:
                    break
                got += len(piece)
                if pace:
                    time.sleep(pace)
        return length, got

    def test_a_reply_slower_than_the_minimum_rate_is_cut_off(self):
        cases = [(0.0, True), (0.02, False)]  # (pause between reads of 16 KiB, whole reply expected)
        for pace, whole in cases:
            with self.subTest(pace=pace):
                length, got = self.read_all(pace)
                self.assertEqual(length, self.size)
                if whole:
                    self.assertEqual(got, length)
                else:
                    self.assertLess(got, length)
                deadline = time.monotonic() + 30
                while self.srv.count() and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.srv.count(), 0)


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
