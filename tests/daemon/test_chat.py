"""Chat turns on the real daemon: the stream as the page reads it, what is
stored before `done`, chat-level failures as `error` events, cancel, refine,
the event feed."""

import base64
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

from tests.daemon.support import ROOT, Daemon, parse_sse, stored_state

if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

INVOICES = b"""Invoice No,Date,Customer,Amount
INV-1001,2025-03-01,Acme Ltd,"1,200.00"
INV-1002,2025-03-02,Birch Co,850.50
INV-1003,2025-03-03,Cedar plc,99.99
"""
LEDGER = b"""Reference,Posted,Description,Debit,Credit
INV1001,2025-03-01,Acme Ltd receivable,1200.00,
INV-1002,2025-03-02,Birch Co receivable,850.50,
INV-1003,2025-03-05,Cedar receivable,99.99,
"""


def big_csv(header, rows=20000):
    body = "\n".join("INV-%06d,%d.%02d" % (i, i, i % 100) for i in range(rows))
    return (header + "\n" + body + "\n").encode()


class ChatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon().start()

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def new_conversation(self, title="Chat"):
        return self.d.json("POST", "/api/conversations", {"title": title})["conversation_id"]

    def test_turn_stream_and_stored_answer_agree(self):
        d = self.d
        cid = self.new_conversation()
        a = d.upload("invoices.csv", INVOICES, cid)
        b = d.upload("ledger.csv", LEDGER, cid)
        events, raw = d.stream("/api/chat/stream", {"conversation_id": cid, "content": "Reconcile these",
                                                     "attachment_ids": [a["attachment_id"], b["attachment_id"]],
                                                     "model_preference": "auto"})
        names = [e for e, _ in events]
        self.assertEqual(names[-1], "done")
        self.assertEqual(names.count("done"), 1)
        self.assertNotIn("error", names)
        self.assertTrue(set(names[:-1]) == {"token"})
        # Every token carries the whole answer so far.
        previous = ""
        for name, payload in events[:-1]:
            self.assertTrue(payload["accumulated"].startswith(previous))
            self.assertEqual(payload["accumulated"], previous + payload["delta"])
            previous = payload["accumulated"]
        done = events[-1][1]
        self.assertEqual(done["accumulated"], previous)
        self.assertIs(done["is_verified"], True)
        self.assertIsInstance(done["response_spec"], dict)
        # Framing: "event:" line, one "data:" line, blank line.
        for frame in raw.strip("\n").split("\n\n"):
            lines = frame.split("\n")
            self.assertEqual(len(lines), 2, frame)
            self.assertTrue(lines[0].startswith("event: "))
            self.assertTrue(lines[1].startswith("data: "))
            json.loads(lines[1][6:])
        conv = d.json("GET", "/api/conversations/" + cid)
        user, agent = conv["messages"][-2:]
        self.assertEqual((user["role"], user["content"]), ("user", "Reconcile these"))
        self.assertEqual([(x["name"], x["size"], x["type"]) for x in user["attachments"]],
                         [("invoices.csv", len(INVOICES), "text/csv"), ("ledger.csv", len(LEDGER), "text/csv")])
        self.assertEqual(agent["message_id"], done["message_id"])
        self.assertEqual(agent["content"], done["accumulated"])
        self.assertIs(agent["is_verified"], done["is_verified"])
        self.assertEqual(agent["metadata"]["response_spec"], done["response_spec"])
        self.assertIs(agent["metadata"]["is_streaming"], False)
        self.assertIn(agent["task_id"], conv["tasks"])
        listed = d.json("GET", "/api/conversations")
        self.assertEqual(listed[0]["conversation_id"], cid, "the answered conversation is the newest")
        self.assertEqual(listed[0]["messages"], conv["messages"])

    def test_offline_conversation_id_is_created_on_first_use(self):
        prompt = "What can you do with my ledger exports today?"
        events = self.d.turn("conv_ab12cd34", prompt, model="no-such-model")
        self.assertEqual(events[-1][0], "done")
        conv = self.d.json("GET", "/api/conversations/conv_ab12cd34")
        self.assertEqual(conv["title"], prompt[:32])
        self.assertEqual([m["role"] for m in conv["messages"]], ["user", "agent"])
        self.assertEqual(events[-1][1]["model"], "deterministic-arithmetic-v1")

    def test_deleted_conversation_stays_deleted(self):
        """The page streams to ids it made offline (kept above); an id the
        user deleted is not brought back by a late turn."""
        cid = self.new_conversation("Doomed")
        att = self.d.upload("invoices.csv", INVOICES, conversation_id=cid)
        self.assertEqual(self.d.turn(cid, "Check the totals", [att["attachment_id"]])[-1][0], "done")
        uploads = os.path.join(self.d.data_dir, "uploads")
        mine = lambda: [n for n in os.listdir(uploads) if n.startswith(att["attachment_id"])]  # noqa: E731
        deadline = time.monotonic() + 30
        while len(mine()) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)  # the worker writes the parse once it is idle
        self.assertEqual(sorted(mine()), [att["attachment_id"] + ".csv", att["attachment_id"] + ".csv.parsed"])
        self.assertEqual(self.d.json("DELETE", "/api/conversations/" + cid), {"success": True})
        self.assertEqual(mine(), [], "the upload and its parsed copy go with the conversation")
        for attempt in range(2):
            status, headers, body = self.d.request("DELETE", "/api/conversations/" + cid)
            self.assertEqual(status, 404)
            self.assertTrue(headers["content-type"].startswith("application/json"))
            self.assertTrue(body["message"])
        events = self.d.turn(cid, "Are you still there?")
        self.assertEqual([e for e, _ in events], ["error"])
        self.assertEqual(events[0][1]["error"], "Conversation %s does not exist" % cid)
        status, _, body = self.d.request("POST", "/api/conversations/%s/messages" % cid,
                                         {"content": "And now?", "attachment_ids": []})
        self.assertEqual(status, 404, body)
        self.assertEqual(self.d.request("GET", "/api/conversations/" + cid)[0], 404)
        self.assertNotIn(cid, [c["conversation_id"] for c in self.d.json("GET", "/api/conversations")])
        status, _, _ = self.d.request("DELETE", "/api/conversations/conv_neverissued")
        self.assertEqual(status, 404)

    def test_attachment_of_another_conversation_is_used_and_stays_there(self):
        d = self.d
        first, second = self.new_conversation("A"), self.new_conversation("B")
        theirs = d.upload("invoices.csv", INVOICES, conversation_id=first)
        ours = d.upload("ledger.csv", LEDGER, conversation_id=second)
        events = d.turn(second, "Reconcile invoices.csv against ledger.csv",
                        [theirs["attachment_id"], ours["attachment_id"]])
        self.assertEqual(events[-1][0], "done", events[-1])
        done = events[-1][1]
        # Both files are read: invoices 1,200.00 + 850.50 + 99.99 = 2,150.49,
        # the ledger's debits the same.
        self.assertEqual(sorted(doc["name"] for doc in done["response_spec"]["documents"]),
                         ["invoices.csv", "ledger.csv"])
        self.assertIn("2,150.49", done["accumulated"])
        listed = d.json("GET", "/api/conversations/" + second)["messages"][-2]["attachments"]
        self.assertEqual([a["attachment_id"] for a in listed], [theirs["attachment_id"], ours["attachment_id"]])
        # It stays A's: B's next turn without naming it does not read it,
        # and deleting B leaves A's file and A's answers.
        events = d.turn(second, "Check the totals")
        self.assertEqual([doc["name"] for doc in events[-1][1]["response_spec"]["documents"]], ["ledger.csv"])
        uploads = os.path.join(d.data_dir, "uploads")
        d.json("DELETE", "/api/conversations/" + second)
        self.assertTrue(any(n.startswith(theirs["attachment_id"]) for n in os.listdir(uploads)))
        self.assertFalse(any(n.startswith(ours["attachment_id"]) for n in os.listdir(uploads)))
        events = d.turn(first, "Check the totals", [theirs["attachment_id"]])
        self.assertEqual(events[-1][0], "done")
        self.assertIn("2,150.49", events[-1][1]["accumulated"])

    def test_chat_level_failures_are_error_events(self):
        cid = self.new_conversation()
        cases = [
            ({"conversation_id": cid, "content": "   ", "attachment_ids": []}, "question"),
            ({"conversation_id": cid, "content": "Reconcile", "attachment_ids": ["att_never_issued"]},
             "att_never_issued"),
        ]
        for body, word in cases:
            with self.subTest(body=body):
                events, _ = self.d.stream("/api/chat/stream", dict(body, model_preference="auto"))
                self.assertEqual([e for e, _ in events], ["error"])
                self.assertIn(word, events[0][1]["error"])
        self.assertEqual(self.d.json("GET", "/api/conversations/" + cid)["messages"], [],
                         "a refused turn stores nothing")

    def test_cancel_mid_answer(self):
        d = self.d
        cid = self.new_conversation()
        a = d.upload("a.csv", big_csv("Invoice,Amount"), cid)
        b = d.upload("b.csv", big_csv("Invoice,Amount"), cid)
        replies = []

        def on_event(name, payload):
            if name == "token" and not replies:
                replies.append(d.json("POST", "/api/chat/cancel", {"conversation_id": cid}))

        events, _ = d.stream("/api/chat/stream", {"conversation_id": cid, "content": "reconcile",
                                                   "attachment_ids": [a["attachment_id"], b["attachment_id"]],
                                                   "model_preference": "auto"}, on_event=on_event)
        self.assertEqual(replies[0]["cancelled"], True)
        self.assertEqual(events[-1][0], "error")
        self.assertNotIn("done", [e for e, _ in events])
        agent = d.json("GET", "/api/conversations/" + cid)["messages"][-1]
        self.assertEqual(agent["role"], "agent")
        self.assertTrue(agent["content"].endswith("*(Generation cancelled by user)*"))
        self.assertIs(agent["metadata"]["is_cancelled"], True)
        self.assertIs(agent["metadata"]["is_streaming"], False)
        # Nothing runs any more: a second cancel finds nothing, a new turn may start.
        self.assertEqual(d.json("POST", "/api/chat/cancel", {"conversation_id": cid})["cancelled"], False)
        self.assertEqual(d.turn(cid, "totals please")[-1][0], "done")

    def test_second_turn_while_one_runs_is_refused(self):
        d = self.d
        cid = self.new_conversation()
        a = d.upload("a.csv", big_csv("Invoice,Amount", 30000), cid)
        b = d.upload("b.csv", big_csv("Invoice,Amount", 30000), cid)
        started = threading.Event()
        results = {}

        def first():
            results["first"] = d.stream("/api/chat/stream", {
                "conversation_id": cid, "content": "reconcile", "model_preference": "auto",
                "attachment_ids": [a["attachment_id"], b["attachment_id"]]},
                on_event=lambda n, p: started.set())[0]

        t = threading.Thread(target=first)
        t.start()
        self.assertTrue(started.wait(20))
        second = d.turn(cid, "and again")
        t.join(60)
        self.assertEqual([e for e, _ in second], ["error"])
        self.assertIn("already", second[0][1]["error"])
        self.assertEqual(results["first"][-1][0], "done")

    def test_refine_is_stored_before_reply(self):
        d = self.d
        cid = self.new_conversation()
        a = d.upload("invoices.csv", INVOICES, cid)
        b = d.upload("ledger.csv", LEDGER, cid)
        d.turn(cid, "reconcile", [a["attachment_id"], b["attachment_id"]])
        before = d.json("GET", "/api/conversations/" + cid)["messages"]
        for action in ("SHORTER", "TABLE", "MORE_DETAILED", "SIMPLER", "FORMAL", "EXECUTIVE_SUMMARY", "REWRITE"):
            with self.subTest(action=action):
                reply = d.json("POST", "/api/chat/refine", {"conversation_id": cid, "action": action})
                last = d.json("GET", "/api/conversations/" + cid)["messages"][-1]
                self.assertEqual(last["message_id"], reply["message_id"])
                self.assertEqual(last["metadata"]["refine_action"], action)
                self.assertEqual(last["metadata"]["refined_from"], before[-1]["message_id"])
                self.assertTrue(last["content"].strip())
        table = [m for m in d.json("GET", "/api/conversations/" + cid)["messages"]
                 if (m.get("metadata") or {}).get("refine_action") == "TABLE"][0]
        self.assertIn("| Measure | Count | Amount |", table["content"])

    def test_event_feed_reports_turn_stages(self):
        d = self.d
        cid = self.new_conversation()
        a = d.upload("invoices.csv", INVOICES, cid)
        b = d.upload("ledger.csv", LEDGER, cid)
        feed = socket.create_connection(("127.0.0.1", d.port), timeout=10)
        feed.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: kavri://localhost\r\n"
                     b"Content-Type: application/json\r\n\r\n")
        received = b""
        while b"event: connected" not in received:
            received += feed.recv(4096)
        head = received.split(b"\r\n\r\n", 1)[0]
        self.assertIn(b"text/event-stream", head)
        self.assertIn(b"Access-Control-Allow-Origin: kavri://localhost", head)
        d.turn(cid, "reconcile", [a["attachment_id"], b["attachment_id"]])
        deadline = time.time() + 10
        while b"TURN_FINISHED" not in received and time.time() < deadline:
            received += feed.recv(65536)
        feed.close()
        body = received.split(b"\r\n\r\n", 1)[1].decode()
        events = parse_sse(body)
        self.assertEqual(events[0][0], "connected")
        labels = [p.get("semantic_label") for n, p in events if n == "agent_event"]
        for stage in ("Reading attachments...", "Extracting figures...", "Calculating totals...",
                      "Verifying arithmetic...", "Writing answer..."):
            self.assertIn(stage, labels)
        last = [p for n, p in events if n == "agent_event"][-1]
        self.assertNotIn("semantic_label", last, "the final event leaves no status label behind")

    def test_message_endpoint_answers_without_streaming(self):
        cid = self.new_conversation()
        a = self.d.upload("invoices.csv", INVOICES, cid)
        reply = self.d.json("POST", "/api/conversations/%s/messages" % cid,
                            {"content": "check the totals", "attachment_ids": [a["attachment_id"]],
                             "model_preference": "auto"})
        self.assertEqual(reply["user_message"]["content"], "check the totals")
        self.assertEqual(reply["agent_message"]["role"], "agent")
        status, _, body = self.d.request("POST", "/api/conversations/%s/messages" % cid, {"content": ""})
        self.assertEqual(status, 400)


class CrashTest(unittest.TestCase):
    """kill -9 at each point where a file and its record are written or
    deleted, then a start: the store, the files and the lists agree."""

    def check_agreement(self, d):
        files, made, names, arts, convs = stored_state(d.data_dir)
        self.assertEqual({f for f in files if not f.endswith(".parsed")}, names, "every upload has its record")
        self.assertTrue({f[:-len(".parsed")] for f in files if f.endswith(".parsed")} <= names)
        self.assertEqual(made, arts, "every deliverable has its record")
        listed = {c["conversation_id"] for c in d.json("GET", "/api/conversations")}
        self.assertEqual(listed, convs)
        for artifact in d.json("GET", "/api/artifacts"):
            self.assertEqual(d.request("GET", "/api/artifacts/%s/content" % artifact["artifact_id"])[0], 200)
        return names, arts

    def test_kill_at_each_write_point(self):
        cases = [
            # point, what the user does there, (uploads, deliverables) after the start
            ("upload-writing", "upload", (1, 0)),
            ("upload-written", "upload", (1, 0)),
            ("deliverable-written", "turn", (1, 0)),
            ("conversation-deleted", "delete", (0, 0)),
        ]
        for point, action, (uploads, deliverables) in cases:
            with self.subTest(point):
                first = Daemon().start()
                try:
                    cid = first.json("POST", "/api/conversations", {"title": point})["conversation_id"]
                    first.upload("ledger.csv", LEDGER, cid)
                    first.stop()
                    d = Daemon(data_dir=first.data_dir, env={"KAVRI_DAEMON_CRASH_AT": point}).start()
                    try:
                        if action == "upload":
                            d.upload("invoices.csv", INVOICES, cid)
                        elif action == "turn":
                            d.turn(cid, "Check the totals")
                        else:
                            d.request("DELETE", "/api/conversations/" + cid)
                    except Exception:
                        pass  # the connection dies with the daemon
                    self.assertEqual(d.proc.wait(30), -9, "the daemon was killed at %s" % point)
                    d._close_pipes()
                    again = Daemon(data_dir=first.data_dir).start()
                    try:
                        names, arts = self.check_agreement(again)
                        self.assertEqual((len(names), len(arts)), (uploads, deliverables))
                        if action == "delete":
                            self.assertEqual(again.request("GET", "/api/conversations/" + cid)[0], 404)
                        else:
                            messages = again.json("GET", "/api/conversations/" + cid)["messages"]
                            self.assertEqual([m["role"] for m in messages], ["user"] if action == "turn" else [])
                        self.assertEqual(again.json("GET", "/api/health")["status"], "HEALTHY")
                    finally:
                        again.stop()
                finally:
                    first.cleanup()


class UploadToDeletedConversationTest(unittest.TestCase):
    def test_refused_and_nothing_kept(self):
        with Daemon() as d:
            cid = d.json("POST", "/api/conversations", {"title": "Gone"})["conversation_id"]
            d.json("DELETE", "/api/conversations/" + cid)
            status, _, body = d.request("POST", "/api/attachments", {
                "filename": "late.csv", "content_base64": base64.b64encode(INVOICES).decode(),
                "conversation_id": cid})
            self.assertEqual(status, 404, body)
            self.assertEqual(body["message"], "Conversation %s does not exist" % cid)
            self.assertEqual(os.listdir(os.path.join(d.data_dir, "uploads")), [])
            # An id the page made offline is still accepted.
            self.assertTrue(d.upload("early.csv", INVOICES, "conv_0123456789abcdef")["attachment_id"])

    def test_deleted_while_the_file_was_written(self):
        # The check before the write passed; the deletion came before the
        # record: the store refuses it in the same transaction.
        from kavri_agent.store import ConversationGone, Store
        folder = tempfile.mkdtemp(prefix="kavri-store-")
        self.addCleanup(shutil.rmtree, folder, True)
        store = Store(os.path.join(folder, "daemon.db"), folder)
        cid = store.create_conversation("Gone")["conversation_id"]
        store.add_attachment("att_1", cid, None, "a.csv", "text/csv", 10, "0" * 64, "att_1.csv")
        self.assertTrue(store.delete_conversation(cid))
        with self.assertRaises(ConversationGone):
            store.add_attachment("att_2", cid, None, "b.csv", "text/csv", 10, "0" * 64, "att_2.csv")
        self.assertIsNone(store.get_attachment("att_2"))
        # Another conversation's, and one not linked to any, are recorded.
        other = store.create_conversation("Kept")["conversation_id"]
        self.assertEqual(store.add_attachment("att_3", other, None, "c.csv", "text/csv", 10, "0" * 64,
                                              "att_3.csv")["conversation_id"], other)
        self.assertIsNone(store.add_attachment("att_4", None, None, "d.csv", "text/csv", 10, "0" * 64,
                                               "att_4.csv")["conversation_id"])


# The daemon's data folder on a disk of its own, 24 MB, in a mount
# namespace of the daemon's: the test fills it through /proc.
SMALL_DISK = ["unshare", "--mount", "sh", "-c",
              'mount -t tmpfs -o size=24m tmpfs "$KAVRI_DAEMON_DATA_DIR" && exec "$@"', "sh"]


class DiskFullTest(unittest.TestCase):
    def test_full_disk(self):
        with Daemon(command_prefix=SMALL_DISK) as d:
            inside = "/proc/%d/root%s" % (d.proc.pid, d.data_dir)
            self.assertTrue(os.path.exists(os.path.join(inside, "daemon.db")))
            cid = d.json("POST", "/api/conversations", {"title": "Full"})["conversation_id"]
            att = d.upload("invoices.csv", INVOICES, cid)
            self.assertEqual(d.turn(cid, "Check the totals", [att["attachment_id"]])[-1][0], "done")
            filler = os.path.join(inside, "filler")
            with open(filler, "wb") as f:
                try:
                    while True:
                        f.write(b"\0" * (1 << 20))
                        f.flush()
                except OSError:
                    pass
            for label, call in (
                    ("upload", lambda: d.request("POST", "/api/attachments", {
                        "filename": "more.csv", "content_base64": base64.b64encode(INVOICES * 2000).decode(),
                        "conversation_id": cid})),
                    ("new conversation", lambda: d.request("POST", "/api/conversations", {"title": "x" * 200})),
                    ("deliverable", lambda: d.request("POST", "/api/artifacts/generate", {
                        "prompt": "Findings of the review. " * 800, "output_format": "docx"})),
                    ("message", lambda: d.request("POST", "/api/conversations/%s/messages" % cid,
                                                  {"content": "Check the totals " + "x" * 100_000}))):
                with self.subTest(label):
                    status, _, body = call()
                    self.assertEqual((status, body), (507, {"message": "The disk is full"}))
            events = d.turn(cid, "Check the totals " + "y" * 100_000, [att["attachment_id"]])
            self.assertEqual(events[-1], ("error", {"error": "The disk is full", "conversation_id": cid,
                                                    "disk_full": True}))
            self.assertEqual([n for n in os.listdir(os.path.join(inside, "uploads")) if n.endswith(".part")], [])
            # Deleting works on the full disk and frees the conversation's files.
            self.assertEqual(d.json("DELETE", "/api/conversations/" + cid), {"success": True})
            self.assertEqual(os.listdir(os.path.join(inside, "uploads")), [])
            self.assertEqual(d.request("GET", "/api/conversations/" + cid)[0], 404)
            os.remove(filler)
            # With room again, everything works, and the reserve is back.
            cid = d.json("POST", "/api/conversations", {"title": "Room"})["conversation_id"]
            att = d.upload("invoices.csv", INVOICES, cid)
            self.assertEqual(d.turn(cid, "Check the totals", [att["attachment_id"]])[-1][0], "done")
            d.json("DELETE", "/api/conversations/" + cid)
            self.assertTrue(os.path.exists(os.path.join(inside, "reserve.bin")))


if __name__ == "__main__":
    unittest.main()
