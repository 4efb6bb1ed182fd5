"""The host's and launcher's raw exchanges (health read once, shutdown not
read at all) and what a killed daemon leaves behind."""

import base64
import json
import os
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

from tests.daemon.support import SCRIPT, Daemon, answers_health, stored_state

HEALTH = b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
SHUTDOWN = b"POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


class SecondStartTest(unittest.TestCase):
    def test_a_second_start_touches_nothing_of_the_running_daemon(self):
        """A second daemon on the same data folder, on the running one's port
        or on another, ends with an error before it cleans up leftovers or
        fails running tasks: those are the running daemon's live work."""
        with Daemon() as first:
            base = first.json("POST", "/api/tasks", {"objective": "running"})
            db = sqlite3.connect(os.path.join(first.data_dir, "daemon.db"), timeout=30)
            with db:
                db.execute("INSERT INTO tasks (task_id, conversation_id, record, created_at, updated_at) "
                           "VALUES (?, NULL, ?, 0, 0)",
                           ("task_live", json.dumps(dict(base, task_id="task_live", status="RUNNING"))))
            db.close()
            in_flight = [os.path.join(first.data_dir, "uploads", "att_live.csv.part"),
                         os.path.join(first.data_dir, "artifacts", ".deck.pptx.tmp")]
            for path in in_flight:
                with open(path, "wb") as f:
                    f.write(b"being written")
            env = dict(os.environ, KAVRI_DAEMON_DATA_DIR=first.data_dir, KAVRI_DAEMON_MODEL_SERVER="http://127.0.0.1:9")
            cases = [("the same port", str(first.port), "Cannot listen"),
                     ("another port", "0", "in use by another daemon")]
            for name, port, message in cases:
                with self.subTest(name):
                    done = subprocess.run([sys.executable, SCRIPT, "127.0.0.1", port], env=env,
                                          capture_output=True, timeout=60)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(message, done.stderr.decode())
                    self.assertNotIn(b"Listening", done.stdout)
                    for path in in_flight:
                        self.assertTrue(os.path.exists(path), path)
                    self.assertEqual(first.json("GET", "/api/tasks/task_live")["status"], "RUNNING")
                    self.assertTrue(answers_health(first))
            data_dir = first.data_dir
            first.stop()
            # Once it has ended, the next start may clean up after it.
            with Daemon(data_dir=data_dir) as after:
                self.assertEqual(after.json("GET", "/api/tasks/task_live")["status"], "FAILED")
                for path in in_flight:
                    self.assertFalse(os.path.exists(path), path)


LOOP_ENDS = """
import sys
sys.path.insert(0, sys.argv[1])
from kavri_agent import server

def broken(self, poll_interval=0.25):
    raise RuntimeError("the selector failed")

server.Server.serve_forever = broken
server.serve("127.0.0.1", 0, sys.argv[2])
"""


class LoopEndTest(unittest.TestCase):
    def test_a_request_loop_that_ends_ends_the_process_with_an_error(self):
        """Nothing would answer any more: the process must end with an
        error (so the supervisor starts another), not linger."""
        with Daemon() as d:  # only for its fresh data folder
            d.stop()
            done = subprocess.run([sys.executable, "-c", LOOP_ENDS, os.path.dirname(SCRIPT), d.data_dir],
                                  capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"the selector failed", done.stderr)
        self.assertIn(b"without a shutdown", done.stderr)


class RawExchangeTest(unittest.TestCase):
    def test_health_in_one_read(self):
        with Daemon() as d:
            request = HEALTH % d.port
            self.assertEqual(len(HEALTH % 8765), 69)
            for size, needs in ((256, (b"200 OK",)), (512, (b"200 OK", b"HEALTHY"))):
                # Many tries: a reply written in pieces would fail some of them.
                for _ in range(50):
                    got = d.raw(request, recv_size=size)
                    self.assertLessEqual(len(got), size)
                    for word in needs:
                        self.assertIn(word, got)
            # The launcher needs both words in its first 512 bytes, so the
            # whole reply must fit there.
            self.assertIn(b"HEALTHY", d.raw(request, recv_size=512)[:512])

    def test_shutdown_ends_promptly_with_status_0(self):
        for read_reply in (False, True):
            with self.subTest(read_reply=read_reply):
                d = Daemon().start()
                try:
                    self.assertEqual(len(SHUTDOWN % 8765), 91)
                    # An idle event-feed client must not hold the process up.
                    feed = socket.create_connection(("127.0.0.1", d.port))
                    feed.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    feed.recv(4096)
                    started = time.time()
                    d.raw(SHUTDOWN % d.port, read=read_reply, recv_size=512)
                    code = d.proc.wait(5)
                    self.assertEqual(code, 0)
                    self.assertLess(time.time() - started, 2.0)
                    feed.close()
                finally:
                    d.cleanup()

    def test_sigterm_exits_cleanly(self):
        d = Daemon().start()
        try:
            d.proc.terminate()
            self.assertEqual(d.proc.wait(5), 0)
        finally:
            d.cleanup()


class CrashTest(unittest.TestCase):
    def test_kill_during_turn_keeps_store_and_question(self):
        d = Daemon().start()
        try:
            rows = "\n".join("INV-%06d,2025-01-%02d,%d.%02d" % (i, i % 28 + 1, i, i % 100) for i in range(60000))
            a = d.upload("register.csv", ("Invoice,Date,Amount\n" + rows).encode())
            b = d.upload("ledger.csv", ("Reference,Posted,Amount\n" + rows).encode())
            conv = d.json("POST", "/api/conversations", {"title": "Crash"})
            first_token = threading.Event()

            def on_event(name, payload):
                if name == "token":
                    first_token.set()

            def run():
                try:
                    d.stream("/api/chat/stream", {"conversation_id": conv["conversation_id"],
                                                  "content": "reconcile these",
                                                  "attachment_ids": [a["attachment_id"], b["attachment_id"]],
                                                  "model_preference": "auto"}, on_event=on_event)
                except Exception:
                    pass

            t = threading.Thread(target=run, daemon=True)
            t.start()
            self.assertTrue(first_token.wait(20))
            d.kill()
            t.join(10)
            db = os.path.join(d.data_dir, "daemon.db")
            conn = sqlite3.connect(db)
            try:
                self.assertEqual(conn.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                rows = conn.execute("SELECT role, content, attachments FROM messages WHERE conversation_id = ?",
                                    (conv["conversation_id"],)).fetchall()
            finally:
                conn.close()
            self.assertEqual([r[0] for r in rows][:1], ["user"])
            self.assertEqual(rows[0][1], "reconcile these")
            # Restarted on the same folder, the daemon shows the question with its attachments.
            again = Daemon(data_dir=d.data_dir).start()
            try:
                got = again.json("GET", "/api/conversations/" + conv["conversation_id"])
                user = got["messages"][0]
                self.assertEqual(user["content"], "reconcile these")
                self.assertEqual([x["name"] for x in user["attachments"]], ["register.csv", "ledger.csv"])
                for m in got["messages"]:
                    self.assertIsNot((m.get("metadata") or {}).get("is_streaming"), True)
            finally:
                again.stop()
        finally:
            d.cleanup()


class LeftoversTest(unittest.TestCase):
    def test_kill_during_upload_leaves_no_partial_file(self):
        d = Daemon().start()
        try:
            kept = d.upload("kept.csv", b"Invoice,Amount\nINV-1,10.00\n")
            payload = base64.b64encode(os.urandom(48 * 1024 * 1024)).decode()
            body = json.dumps({"filename": "huge.bin", "content_base64": payload}).encode()
            uploads = os.path.join(d.data_dir, "uploads")
            artifacts = os.path.join(d.data_dir, "artifacts")

            def send():
                try:
                    d.request("POST", "/api/attachments", raw_body=body, timeout=60)
                except Exception:
                    pass

            t = threading.Thread(target=send, daemon=True)
            t.start()
            # Kill once the daemon has begun writing the file, under whatever
            # name it writes it.
            writing = lambda: [n for n in os.listdir(uploads) if not n.startswith(kept["attachment_id"])]  # noqa: E731
            deadline = time.time() + 120
            while time.time() < deadline and not writing():
                time.sleep(0.001)
            self.assertTrue(writing(), "the upload's write began")
            d.kill()
            t.join(10)
            # What other kills leave: a parse cache and a deliverable half written.
            for path in (os.path.join(uploads, kept["attachment_id"] + ".csv.parsed.1a2b.part"),
                         os.path.join(artifacts, ".0123abcd.tmp")):
                with open(path, "wb") as f:
                    f.write(b"half")
            again = Daemon(data_dir=d.data_dir).start()
            try:
                # Every file left is one a record names.
                files, made, names, arts, _ = stored_state(d.data_dir)
                self.assertEqual({n for n in files if not n.endswith(".parsed")}, names)
                self.assertEqual(made, arts)
                self.assertIn(kept["attachment_id"] + ".csv", files)
                self.assertEqual(again.json("GET", "/api/health")["status"], "HEALTHY")
            finally:
                again.stop()
        finally:
            d.cleanup()


if __name__ == "__main__":
    unittest.main()
