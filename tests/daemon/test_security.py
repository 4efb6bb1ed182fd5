"""Who may talk to the daemon and what it refuses: loopback-only start,
CORS by allow-list, foreign Origin and Host refused before anything acts,
identifiers checked, bodies checked, uploads capped."""

import base64
import subprocess
import sys
import unittest

from tests.daemon.support import SCRIPT, Daemon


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
        cls.d = Daemon().start()
        cls.conv = cls.d.json("POST", "/api/conversations", {"title": "Security"})

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def test_cors_allow_list(self):
        allowed = ("kavri://localhost", "kavri://app", "http://127.0.0.1:5173", "http://localhost:8765",
                   "http://localhost")
        for origin in allowed:
            with self.subTest(origin=origin):
                status, headers, _ = self.d.request("GET", "/api/health", origin=origin)
                self.assertEqual(status, 200)
                self.assertEqual(headers["access-control-allow-origin"], origin)
                status, headers, _ = self.d.request(
                    "OPTIONS", "/api/conversations/" + self.conv["conversation_id"], origin=origin,
                    headers={"Access-Control-Request-Method": "PATCH",
                             "Access-Control-Request-Headers": "content-type"})
                self.assertIn(status, (200, 204))
                self.assertEqual(headers["access-control-allow-origin"], origin)
                for method in ("GET", "POST", "PATCH", "DELETE"):
                    self.assertIn(method, headers["access-control-allow-methods"])
                self.assertIn("content-type", headers["access-control-allow-headers"].lower())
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


if __name__ == "__main__":
    unittest.main()
