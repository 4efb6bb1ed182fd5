"""Who may talk to the daemon and what it refuses: loopback-only start,
CORS by allow-list, foreign Origin and Host refused before anything acts,
identifiers checked, bodies checked, uploads capped."""

import base64
import json
import os
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

from tests.daemon.support import SCRIPT, Daemon, answers_health

# Exact origins a harness adds for its static server; nothing else on this
# machine is trusted.
EXTRA_ORIGINS = "http://127.0.0.1:41234, http://localhost:5173"


class StartArgumentsTest(unittest.TestCase):
    def test_non_loopback_hosts_are_refused(self):
        for host in ("0.0.0.0", "192.168.1.10", "example.com", "::", "10.0.0.1"):
            with self.subTest(host=host):
                done = subprocess.run([sys.executable, SCRIPT, host, "0"], capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"non-loopback", done.stderr)
                self.assertNotIn(b"Listening", done.stdout)

    def test_bad_port_is_refused(self):
        for port in ("-1", "65536", "http", ""):
            with self.subTest(port=port):
                done = subprocess.run([sys.executable, SCRIPT, "127.0.0.1", port], capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"invalid port", done.stderr)


class RequestChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(env={"KAVRI_DAEMON_EXTRA_ORIGINS": EXTRA_ORIGINS}).start()
        cls.conv = cls.d.json("POST", "/api/conversations", {"title": "Security"})

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def test_cors_allow_list(self):
        """Only the app's own origins and the exactly named extra ones get
        CORS; any other page on this machine, whatever its port, is refused
        before anything acts, for reads, writes and deletes alike."""
        cases = [
            ("kavri://localhost", True),
            ("http://kavri.localhost", True),  # the same page under WebView2 on Windows
            ("http://127.0.0.1:41234", True),
            ("http://localhost:5173", True),
            ("http://localhost:3000", False),
            ("http://127.0.0.1:5173", False),
            ("http://localhost", False),
            ("http://127.0.0.1:41234/", False),
            ("http://127.0.0.1:4123", False),
            ("https://kavri.localhost", False),
            ("http://kavri.localhost:8080", False),
            ("http://kavri.localhost.evil.example", False),
            ("kavri://app", False),
            ("kavri://localhost.evil.example", False),
            ("KAVRI://LOCALHOST", False),
            ("null", False),
        ]
        cid = self.conv["conversation_id"]
        for origin, allowed in cases:
            with self.subTest(origin=origin):
                status, headers, _ = self.d.request("GET", "/api/conversations", origin=origin)
                self.assertEqual(status, 200 if allowed else 403)
                self.assertEqual(headers.get("access-control-allow-origin"), origin if allowed else None)
                status, headers, _ = self.d.request(
                    "OPTIONS", "/api/conversations/" + cid, origin=origin,
                    headers={"Access-Control-Request-Method": "PATCH",
                             "Access-Control-Request-Headers": "content-type"})
                self.assertEqual(status, 204 if allowed else 403)
                self.assertEqual(headers.get("access-control-allow-origin"), origin if allowed else None)
                if allowed:
                    for method in ("GET", "POST", "PATCH", "DELETE"):
                        self.assertIn(method, headers["access-control-allow-methods"])
                    self.assertIn("content-type", headers["access-control-allow-headers"].lower())
                    continue
                status, _, _ = self.d.request("PATCH", "/api/conversations/" + cid, {"title": "taken"}, origin=origin)
                self.assertEqual(status, 403)
                status, _, _ = self.d.request("DELETE", "/api/conversations/" + cid, origin=origin)
                self.assertEqual(status, 403)
        self.assertEqual(self.d.json("GET", "/api/conversations/" + cid)["title"], "Security")
        # Preflight works on paths that do not exist too.
        status, headers, _ = self.d.request("OPTIONS", "/api/anything/at/all")
        self.assertIn(status, (200, 204))
        # Without an Origin (the host's and launcher's raw requests) nothing CORS is added.
        status, headers, _ = self.d.request("GET", "/api/health", origin=None)
        self.assertEqual(status, 200)
        self.assertNotIn("access-control-allow-origin", headers)

    def test_foreign_origin_and_host_are_refused_before_acting(self):
        before = len(self.d.json("GET", "/api/conversations"))
        cases = [
            ({"Origin": "http://evil.example"}, None),
            ({"Origin": "null"}, None),
            ({"Origin": "https://127.0.0.1:5173"}, None),
            ({"Origin": "http://127.0.0.1.evil.example"}, None),
            ({"Host": "evil.example:8765"}, None),
            ({"Host": "attacker.example"}, None),
        ]
        for headers, _ in cases:
            with self.subTest(headers=headers):
                origin = headers.pop("Origin", None) if "Origin" in headers else None
                status, h, body = self.d.request("POST", "/api/conversations", {"title": "intruder"},
                                                 origin=origin, headers=headers)
                self.assertEqual(status, 403)
                self.assertIn("message", body)
                self.assertNotEqual(h.get("access-control-allow-origin"), "*")
                self.assertNotIn("access-control-allow-origin", h)
        status, _, _ = self.d.request("OPTIONS", "/api/conversations", origin="http://evil.example")
        self.assertEqual(status, 403)
        self.assertEqual(len(self.d.json("GET", "/api/conversations")), before)

    def test_bad_inputs(self):
        cid = self.conv["conversation_id"]
        big = base64.b64encode(b"\0" * (64 * 1024 * 1024 + 1)).decode()
        cases = [
            # (method, path, body or raw bytes, status)
            ("POST", "/api/conversations", b"{not json", 400),
            ("POST", "/api/conversations", b"[1,2]", 400),
            ("POST", "/api/conversations", {"title": 42}, 400),
            ("PATCH", "/api/conversations/" + cid, {}, 400),
            ("PATCH", "/api/conversations/" + cid, {"title": ["x"]}, 400),
            ("PATCH", "/api/conversations/conv_unknown", {"title": "x"}, 404),
            ("GET", "/api/conversations/bad.id", None, 404),
            ("GET", "/api/conversations/" + "a" * 65, None, 404),
            ("GET", "/api/conversations/%2e%2e", None, 404),
            ("GET", "/api/artifacts/..%2f..%2fetc", None, 404),
            ("GET", "/api/nowhere", None, 404),
            ("PUT", "/api/conversations", {}, 405),
            ("DELETE", "/api/health", None, 405),
            ("POST", "/api/attachments", {"filename": "a.csv"}, 400),
            ("POST", "/api/attachments", {"filename": "a.csv", "content_base64": "***"}, 400),
            ("POST", "/api/attachments", {"filename": "", "content_base64": "YQ=="}, 400),
            ("POST", "/api/attachments", {"filename": "a.csv", "content_base64": "YQ==",
                                          "conversation_id": "../x"}, 400),
            ("POST", "/api/attachments", {"filename": "big.bin", "content_base64": big}, 413),
            ("POST", "/api/chat/stream", b"{", 400),
            ("POST", "/api/chat/stream", {"content": "hi"}, 400),
            ("POST", "/api/chat/stream", {"conversation_id": "a/b", "content": "hi"}, 400),
            ("POST", "/api/chat/stream", {"conversation_id": cid, "content": 5}, 400),
            ("POST", "/api/chat/stream", {"conversation_id": cid, "content": "x", "attachment_ids": "att"}, 400),
            ("POST", "/api/chat/cancel", {}, 400),
            ("POST", "/api/chat/refine", {"conversation_id": cid, "action": "LOUDER"}, 400),
            ("POST", "/api/chat/refine", {"conversation_id": "conv_none", "action": "SHORTER"}, 404),
            ("POST", "/api/chat/refine", {"conversation_id": cid, "action": "SHORTER"}, 409),
            ("POST", "/api/tasks", {"objective": ""}, 400),
            ("POST", "/api/tasks", {"objective": "x", "permissions": "all"}, 400),
        ]
        for method, path, body, expected in cases:
            with self.subTest(method=method, path=path, body=str(body)[:60]):
                raw = body if isinstance(body, bytes) else None
                status, headers, reply = self.d.request(method, path, None if raw else body, raw_body=raw)
                self.assertEqual(status, expected, reply)
                self.assertTrue(headers["content-type"].startswith("application/json"))
                self.assertIsInstance(reply.get("message"), str)
                self.assertTrue(reply["message"])
        # Nothing from the refused uploads was kept.
        import os
        self.assertEqual([n for n in os.listdir(os.path.join(self.d.data_dir, "uploads"))
                          if n.endswith(".part")], [])

    def test_malformed_http_answers_json(self):
        cases = [
            (b"BLAH\r\n\r\n", b"400"),
            (b"GET /api/health HTTP/1.1\r\n" + b"X-A: b\r\n" * 120 + b"\r\n", b"431"),
            (b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n", b"414"),
            (b"POST /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n", b"400"),
            (b"POST /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"0\r\n\r\n", b"400"),
            (b"POST /api/conversations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 999999999\r\n\r\n", b"413"),
        ]
        for raw, status in cases:
            with self.subTest(request=raw[:60]):
                reply = self.d.raw(raw)
                head, _, body = reply.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 " + status), head)
                self.assertIn(b"application/json", head)
                self.assertIn(b'"message"', body)
        self.assertEqual(self.d.json("GET", "/api/health")["status"], "HEALTHY")

    def test_keep_alive_survives_errors(self):
        """Bodies are always consumed, so one connection carries requests on
        after a refused one."""
        conn = self.d.connection()
        try:
            for body, expected in ((b"{bad", 400), (b'{"title": "ok"}', 200), (b"[]", 400), (b"{}", 200)):
                conn.request("POST", "/api/conversations", body=body, headers={"Content-Type": "application/json"})
                resp = conn.getresponse()
                resp.read()
                self.assertEqual(resp.status, expected)
                self.assertIsNotNone(resp.getheader("Content-Length"))
        finally:
            conn.close()


class StrictJsonTest(unittest.TestCase):
    """JSON in and out is RFC 8259's: the constants Python would take (NaN,
    Infinity) are a 400, and a store that already holds one still starts,
    answers health and serves the record as valid JSON."""

    def test_non_finite_numbers_are_refused(self):
        with Daemon() as d:
            cid = d.json("POST", "/api/conversations", {"title": "Numbers"})["conversation_id"]
            cases = [
                ("POST", "/api/tasks", b'{"objective": "x", "initial_context": {"a": NaN}}'),
                ("POST", "/api/tasks", b'{"objective": "x", "initial_context": {"a": Infinity}}'),
                ("POST", "/api/tasks", b'{"objective": "x", "initial_context": {"a": [1, -Infinity]}}'),
                ("POST", "/api/conversations", b'{"title": "t", "extra": NaN}'),
                ("PATCH", "/api/conversations/" + cid, b'{"title": "t", "x": -Infinity}'),
                ("POST", "/api/chat/stream", b'{"conversation_id": "%s", "content": "x", "n": NaN}' % cid.encode()),
            ]
            for method, path, raw in cases:
                with self.subTest(body=raw):
                    status, headers, reply = d.request(method, path, raw_body=raw)
                    self.assertEqual(status, 400, reply)
                    self.assertIn("not valid JSON", reply["message"])
                    self.assertTrue(answers_health(d))
            # Finite numbers, however large or small, are fine.
            task = d.json("POST", "/api/tasks",
                          raw_body=b'{"objective": "x", "initial_context": {"a": 1e308, "b": -0.0}}')
            self.assertEqual(task["initial_context"], {"a": 1e308, "b": -0.0})
            self.assertEqual(d.json("GET", "/api/conversations/" + cid)["title"], "Numbers")

    def test_a_store_holding_a_non_finite_record_starts_and_answers(self):
        with Daemon() as first:
            data_dir = first.data_dir
            good = first.json("POST", "/api/tasks", {"objective": "keep", "initial_context": {"a": 1}})
            first.stop()
            # What an older daemon stored as it was sent.
            db = sqlite3.connect(os.path.join(data_dir, "daemon.db"))
            with db:
                record = dict(good, task_id="task_legacy", status="RUNNING", initial_context={"a": float("nan")})
                db.execute("INSERT INTO tasks (task_id, conversation_id, record, created_at, updated_at) "
                           "VALUES (?, NULL, ?, 0, 0)", ("task_legacy", json.dumps(record)))
                running = dict(good, task_id="task_running", status="RUNNING")
                db.execute("INSERT INTO tasks (task_id, conversation_id, record, created_at, updated_at) "
                           "VALUES (?, NULL, ?, 0, 0)", ("task_running", json.dumps(running)))
            db.close()
            with Daemon(data_dir=data_dir) as again:
                self.assertTrue(answers_health(again))
                status, headers, body = again.request("GET", "/api/health")
                self.assertEqual((status, body["status"]), (200, "HEALTHY"))
                status, headers, raw = again.request("GET", "/api/tasks/task_legacy",
                                                     headers={"Accept": "application/json"})
                self.assertEqual(status, 200)
                self.assertIsNone(raw["initial_context"]["a"])
                # A task that was running when the last daemon ended is still
                # reported as failed: start-up read past the unreadable record.
                self.assertEqual(again.json("GET", "/api/tasks/task_running")["status"], "FAILED")
                self.assertEqual(again.json("GET", "/api/tasks/" + good["task_id"])["objective"], "keep")


class DroppedClientsTest(unittest.TestCase):
    def test_clients_that_leave_before_their_refusal_do_not_stop_the_loop(self):
        """A refused request whose client closes at once (an aborted fetch,
        a beacon, a crashed program), over and over and mixed with new
        connections that reuse the descriptors, leaves the daemon answering
        and able to shut down cleanly."""
        refused = [
            b"POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:3000\r\n"
            b"Content-Length: 0\r\n\r\n",
            b"POST /api/conversations HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 5\r\n\r\n",
            b"GET /api/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            b"BLAH\r\n\r\n",
        ]
        with Daemon() as d:
            for round_ in range(40):
                for raw in refused:
                    for reset in (False, True):
                        s = socket.create_connection(("127.0.0.1", d.port), timeout=5)
                        if reset:
                            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                        s.sendall(raw)
                        s.close()  # gone at once, before any reply
                with socket.create_connection(("127.0.0.1", d.port), timeout=5) as keep:
                    keep.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    self.assertTrue(keep.recv(65536).startswith(b"HTTP/1.1 200 "), round_)
            self.assertTrue(answers_health(d))
            self.assertEqual(d.stop(), 0)
            self.assertNotIn("Traceback", "".join(d.stderr_lines))


if __name__ == "__main__":
    unittest.main()
