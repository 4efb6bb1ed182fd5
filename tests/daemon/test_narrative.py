"""A local model server speaking the Ollama chat API (a small one written
here, on loopback) may write the narrative around the grounded figures; a
narrative that brings figures of its own is thrown away."""

import json
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from tests.daemon.support import Daemon
from tests.daemon.test_engine import LEDGER, REGISTER


class FakeModelServer:
    def __init__(self):
        self.reply = ""
        self.requests = []
        # The word HOLD in a reply makes the server wait here before the
        # rest: a model still writing when the user presses Stop.
        self.hold = threading.Event()
        self.holding = threading.Event()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                body = json.dumps({"models": [{"name": "gemma3:latest"}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                outer.requests.append((self.path, json.loads(self.rfile.read(length))))
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ndjson")
                self.send_header("Connection", "close")
                self.end_headers()
                for word in outer.reply.split(" "):
                    if word == "HOLD":
                        outer.holding.set()
                        outer.hold.wait(60)
                        continue
                    self.wfile.write(json.dumps({"message": {"role": "assistant", "content": word + " "},
                                                 "done": False}).encode() + b"\n")
                    self.wfile.flush()
                self.wfile.write(json.dumps({"done": True}).encode() + b"\n")
                self.close_connection = True

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class NarrativeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = FakeModelServer()
        cls.d = Daemon(env={"KAVRI_DAEMON_MODEL_SERVER": "http://127.0.0.1:%d" % cls.model.port}).start()
        deadline = time.time() + 10
        while time.time() < deadline:
            if "gemma3:latest" in [m["model_id"] for m in cls.d.json("GET", "/api/models")]:
                break
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()
        cls.model.close()

    def reconcile(self, preference="auto"):
        d = self.d
        cid = d.json("POST", "/api/conversations", {})["conversation_id"]
        ids = [d.upload("register.csv", REGISTER, cid)["attachment_id"],
               d.upload("ledger.csv", LEDGER, cid)["attachment_id"]]
        return d.turn(cid, "Reconcile these", ids, model=preference)

    def test_model_is_listed(self):
        models = [m["model_id"] for m in self.d.json("GET", "/api/models")]
        self.assertEqual(models[0], "deterministic-arithmetic-v1")
        self.assertIn("gemma3:latest", models)

    def test_grounded_narrative_is_kept(self):
        self.model.reply = "The ledger exceeds the register by 165.01 across 2 matched records."
        events = self.reconcile()
        done = events[-1][1]
        self.assertEqual(done["model"], "gemma3:latest")
        self.assertIn("The ledger exceeds the register by 165.01", done["accumulated"])
        # The grounded figures follow the narrative, unchanged.
        self.assertEqual(done["accumulated"].count("Only in `ledger.csv`"), 1)
        path, body = self.model.requests[-1]
        self.assertEqual(path, "/api/chat")
        self.assertEqual(body["model"], "gemma3:latest")
        self.assertIn("165.01", body["messages"][-1]["content"])

    def test_narrative_with_invented_figures_is_replaced(self):
        self.model.reply = "Revenue grew to 9,999,999.99 which explains the gap."
        events = self.reconcile()
        done = events[-1][1]
        self.assertNotIn("9,999,999.99", done["accumulated"])
        self.assertEqual(done["model"], "deterministic-arithmetic-v1")
        self.assertIn("not in the documents", done["accumulated"])
        self.assertEqual(done["accumulated"].count("Only in `ledger.csv`"), 1)
        stored = self.d.json("GET", "/api/conversations/" + done["conversation_id"])["messages"][-1]
        self.assertEqual(stored["content"], done["accumulated"])

    def test_sentences_are_released_only_once_checked(self):
        # Every figure of the register and ledger reconciliation the engine
        # states may be narrated; 9,999.99 is nobody's.
        cases = [
            ("every sentence grounded",
             "The ledger exceeds the register by 165.01. Two records match.",
             ["The ledger exceeds the register by 165.01.", "Two records match."], None),
            ("stray in the second sentence ends the narrative there",
             "The ledger exceeds the register by 165.01. The true total is 9,999.99. Two records match.",
             ["The ledger exceeds the register by 165.01."], "9,999.99"),
            ("stray in the first sentence: nothing of the model is shown",
             "Revenue grew to 9,999.99 overall. The ledger exceeds the register by 165.01.",
             [], "9,999.99"),
            ("a last sentence without its full stop is checked too",
             "The ledger exceeds the register by 165.01. The gap is 9,999.99",
             ["The ledger exceeds the register by 165.01."], "9,999.99"),
        ]
        for label, reply, shown, stray in cases:
            with self.subTest(label):
                self.model.reply = reply
                events = self.reconcile()
                done = events[-1][1]
                text = done["accumulated"]
                # The grounded text comes first, whole, then the narrative.
                grounded_end = text.index("Only in `ledger.csv`")
                for sentence in shown:
                    self.assertGreater(text.index(sentence), grounded_end)
                if stray:
                    self.assertIn("narrative stops here", text)
                    for event, data in events:
                        self.assertNotIn(stray, data.get("accumulated", ""), "a stray figure reached the screen")
                else:
                    self.assertNotIn("narrative stops here", text)
                self.assertEqual(done["model"], "gemma3:latest" if shown else "deterministic-arithmetic-v1")
                stored = self.d.json("GET", "/api/conversations/" + done["conversation_id"])["messages"][-1]
                self.assertEqual(stored["content"], text)
                spans = {w["model"]: text[w["start"]:w["end"]] for w in stored["metadata"]["written_by"]}
                self.assertIn("Only in `ledger.csv`", spans["deterministic-arithmetic-v1"])
                if shown:
                    self.assertEqual(spans["gemma3:latest"].split(), " ".join(shown).split())
                else:
                    self.assertNotIn("gemma3:latest", spans)

    def test_stopped_turn_keeps_only_released_text(self):
        d = self.d
        self.model.hold.clear()
        self.model.holding.clear()
        self.model.reply = "The ledger exceeds the register by 165.01. The register also HOLD omits 9,999.99."
        cid = d.json("POST", "/api/conversations", {})["conversation_id"]
        ids = [d.upload("register.csv", REGISTER, cid)["attachment_id"],
               d.upload("ledger.csv", LEDGER, cid)["attachment_id"]]
        released = threading.Event()

        def on_event(event, data):
            if "The ledger exceeds the register by 165.01." in data.get("accumulated", ""):
                released.set()

        body = {"conversation_id": cid, "content": "Reconcile these", "attachment_ids": ids}
        turn = threading.Thread(target=d.stream, args=("/api/chat/stream", body), kwargs={"on_event": on_event})
        turn.start()
        try:
            self.assertTrue(self.model.holding.wait(60), "the model began its narrative")
            self.assertTrue(released.wait(60), "the checked first sentence was shown")
            d.json("POST", "/api/chat/cancel", {"conversation_id": cid})
        finally:
            self.model.hold.set()
            turn.join(60)
        stored = d.json("GET", "/api/conversations/" + cid)["messages"][-1]
        self.assertTrue(stored["metadata"]["is_cancelled"])
        self.assertIn("The ledger exceeds the register by 165.01.", stored["content"])
        self.assertNotIn("The register also", stored["content"], "an unchecked half sentence was stored")
        self.assertNotIn("9,999.99", stored["content"])
        self.assertEqual(stored["metadata"]["model"], "gemma3:latest")
        spans = {w["model"]: stored["content"][w["start"]:w["end"]] for w in stored["metadata"]["written_by"]}
        self.assertEqual(spans["gemma3:latest"].strip(), "The ledger exceeds the register by 165.01.")

    def test_records_say_an_answer_is_being_written_only_while_it_is(self):
        d = self.d
        self.model.hold.clear()
        self.model.holding.clear()
        self.model.reply = "The ledger exceeds the register by 165.01. HOLD"
        cid = d.json("POST", "/api/conversations", {})["conversation_id"]
        idle = d.json("POST", "/api/conversations", {})["conversation_id"]
        ids = [d.upload("register.csv", REGISTER, cid)["attachment_id"],
               d.upload("ledger.csv", LEDGER, cid)["attachment_id"]]

        def records():
            listed = {c["conversation_id"]: c for c in d.json("GET", "/api/conversations")}
            return [("list", cid, listed[cid]), ("list", idle, listed[idle]),
                    ("get", cid, d.json("GET", "/api/conversations/" + cid)),
                    ("get", idle, d.json("GET", "/api/conversations/" + idle))]

        for where, conv, record in records():
            self.assertIs(record["is_answering"], False, (where, conv, "before the question"))
        body = {"conversation_id": cid, "content": "Reconcile these", "attachment_ids": ids}
        turn = threading.Thread(target=d.stream, args=("/api/chat/stream", body))
        turn.start()
        try:
            self.assertTrue(self.model.holding.wait(60), "the model began its narrative")
            for where, conv, record in records():
                self.assertIs(record["is_answering"], conv == cid, (where, conv, "while the model writes"))
            renamed = d.json("PATCH", "/api/conversations/" + cid, {"title": "Q3 reconciliation"})
            self.assertIs(renamed["is_answering"], True)
            # The record a reloaded page reads is enough to stop the answer.
            d.json("POST", "/api/chat/cancel", {"conversation_id": cid})
        finally:
            self.model.hold.set()
            turn.join(60)
        deadline = time.time() + 30
        while time.time() < deadline and any(r["is_answering"] for _, _, r in records()):
            time.sleep(0.05)
        for where, conv, record in records():
            self.assertIs(record["is_answering"], False, (where, conv, "after the turn"))
        stored = d.json("GET", "/api/conversations/" + cid)["messages"]
        self.assertEqual([m["role"] for m in stored], ["user", "agent"])
        self.assertTrue(stored[-1]["metadata"]["is_cancelled"])

    def test_engine_only_preference_skips_the_model(self):
        before = len(self.model.requests)
        events = self.reconcile("deterministic-arithmetic-v1")
        self.assertEqual(events[-1][1]["model"], "deterministic-arithmetic-v1")
        self.assertEqual(len(self.model.requests), before)


if __name__ == "__main__":
    unittest.main()
