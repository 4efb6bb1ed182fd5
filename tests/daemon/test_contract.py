"""The daemon's JSON endpoints as the page, host and launcher call them, on
the real daemon over loopback: one test per endpoint family."""

import hashlib
import os
import time
import unittest

from tests.daemon.support import Daemon


class ContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon().start()

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def test_health_models_capabilities(self):
        status, headers, health = self.d.request("GET", "/api/health")
        self.assertEqual(status, 200)
        self.assertEqual(list(health)[0], "status")
        self.assertEqual(health["status"], "HEALTHY")
        for key in ("air_gapped", "service_ready", "active_tasks_count", "conversations_count", "model_health"):
            self.assertIn(key, health)
        models = self.d.json("GET", "/api/models")
        self.assertIsInstance(models, list)
        self.assertTrue(models, "the model list is never empty")
        for m in models:
            self.assertIsInstance(m["model_id"], str)
            self.assertNotEqual(m["model_id"], "auto")
        caps = self.d.json("GET", "/api/capabilities")
        self.assertTrue(caps)
        for c in caps:
            self.assertEqual(set(c) >= {"capability_id", "name", "version", "description", "status",
                                        "is_validated", "permitted_tools"}, True)
        interaction = self.d.json("GET", "/api/interaction/models")
        self.assertEqual([m["model_id"] for m in interaction["models"]], [m["model_id"] for m in models])

    def test_hardware_comes_from_this_machine(self):
        report = self.d.json("GET", "/api/diagnostics/hardware")
        hw = report["hardware"]
        self.assertEqual(hw["logical_cores"], os.cpu_count())
        self.assertIsInstance(hw["cpu_model"], str)
        self.assertTrue(hw["cpu_model"])
        with open("/proc/meminfo") as f:
            total_kb = int(f.readline().split()[1])
        self.assertAlmostEqual(hw["system_ram_total_gb"], total_kb / 1024 / 1024, delta=0.05)
        self.assertLessEqual(hw["system_ram_available_gb"], hw["system_ram_total_gb"])
        self.assertIsInstance(report["gpu"], dict)

    def test_conversation_lifecycle(self):
        d = self.d
        first = d.json("POST", "/api/conversations", {})
        self.assertEqual(first["title"], "New Investigation")
        self.assertEqual(first["messages"], [])
        time.sleep(0.01)
        second = d.json("POST", "/api/conversations", {"title": "Q3 close"})
        listed = d.json("GET", "/api/conversations")
        ids = [c["conversation_id"] for c in listed]
        self.assertLess(ids.index(second["conversation_id"]), ids.index(first["conversation_id"]),
                        "newest first")
        got = d.json("GET", "/api/conversations/" + second["conversation_id"])
        self.assertEqual(got["title"], "Q3 close")
        renamed = d.json("PATCH", "/api/conversations/" + first["conversation_id"], {"title": "Renamed"})
        self.assertEqual(renamed["title"], "Renamed")
        self.assertIn("messages", renamed)
        self.assertGreaterEqual(renamed["updated_at"], renamed["created_at"])
        self.assertEqual(d.json("DELETE", "/api/conversations/" + first["conversation_id"]), {"success": True})
        status, _, body = d.request("GET", "/api/conversations/" + first["conversation_id"])
        self.assertEqual((status, "message" in body), (404, True))
        status, _, body = d.request("DELETE", "/api/conversations/" + first["conversation_id"])
        self.assertEqual(status, 404)

    def test_attachment_upload_is_stored_by_id(self):
        data = b"Invoice,Amount\nINV-1,10.00\n"
        receipt = self.d.upload("../../evil name.csv", data)
        aid = receipt["attachment_id"]
        self.assertRegex(aid, r"^[A-Za-z0-9_-]{1,64}$")
        self.assertEqual(receipt["attachment"]["attachment_id"], aid)
        self.assertEqual(receipt["size_bytes"], len(data))
        self.assertEqual(receipt["sha256"], hashlib.sha256(data).hexdigest())
        uploads = os.path.join(self.d.data_dir, "uploads")
        names = os.listdir(uploads)
        self.assertIn(aid + ".csv", names)
        self.assertFalse(any("evil" in n for n in names))
        self.assertFalse(os.path.exists(os.path.join(self.d.data_dir, "evil name.csv")))
        with open(os.path.join(uploads, aid + ".csv"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_artifact_records(self):
        self.assertEqual(self.d.json("GET", "/api/artifacts"), [])
        self.assertEqual(self.d.json("GET", "/api/artifacts?task_id=task%20x"), [])
        for path in ("/api/artifacts/art_unknown", "/api/artifacts/art_unknown/content",
                     "/api/artifacts/art_unknown/slides"):
            status, headers, body = self.d.request("GET", path)
            self.assertEqual(status, 404, path)
            self.assertIn("message", body)
        status, _, body = self.d.request("POST", "/api/artifacts/art_unknown/open", {})
        self.assertEqual(status, 404)
        self.assertIsNot(body.get("success"), True)

    def test_tasks_wait_for_consent(self):
        d = self.d
        conv = d.json("POST", "/api/conversations", {"title": "Tasks"})
        task = d.json("POST", "/api/tasks", {"objective": "Check the totals", "conversation_id":
                                             conv["conversation_id"], "initial_context": {}, "permissions": []})
        self.assertEqual(task["status"], "AWAITING_APPROVAL")
        req = task["approval_request"]
        self.assertEqual(d.json("GET", "/api/tasks/" + task["task_id"])["status"], "AWAITING_APPROVAL")
        # A wrong nonce changes nothing.
        status, _, _ = d.request("POST", "/api/tasks/%s/approve" % task["task_id"],
                                 {"step_id": req["step_id"], "nonce": "forged", "decision_notes": "ok"})
        self.assertEqual(status, 409)
        approved = d.json("POST", "/api/tasks/%s/approve" % task["task_id"],
                          {"step_id": req["step_id"], "nonce": req["nonce"], "decision_notes": "ok"})
        self.assertIn(approved["status"], ("RUNNING", "COMPLETED"))
        deadline = time.time() + 10
        while time.time() < deadline and d.json("GET", "/api/tasks/" + task["task_id"])["status"] == "RUNNING":
            time.sleep(0.05)
        done = d.json("GET", "/api/tasks/" + task["task_id"])
        self.assertEqual(done["status"], "COMPLETED")
        conv = d.json("GET", "/api/conversations/" + conv["conversation_id"])
        self.assertIn(task["task_id"], conv["tasks"])
        self.assertEqual(conv["messages"][-1]["message_id"], done["result_message_id"])
        # Approving twice, or cancelling a finished task, is a conflict.
        status, _, _ = d.request("POST", "/api/tasks/%s/approve" % task["task_id"],
                                 {"step_id": req["step_id"], "nonce": req["nonce"]})
        self.assertEqual(status, 409)
        status, _, _ = d.request("POST", "/api/tasks/%s/cancel" % task["task_id"], {})
        self.assertEqual(status, 409)

        rejected = d.json("POST", "/api/tasks", {"objective": "Another"})
        r = rejected["approval_request"]
        out = d.json("POST", "/api/tasks/%s/reject" % rejected["task_id"], {"step_id": r["step_id"],
                                                                           "nonce": r["nonce"]})
        self.assertEqual((out["status"], out["failure_reason"]), ("REJECTED", "Rejected by user"))
        cancelled = d.json("POST", "/api/tasks", {"objective": "Third"})
        out = d.json("POST", "/api/tasks/%s/cancel" % cancelled["task_id"], {})
        self.assertEqual((out["status"], out["failure_reason"]), ("CANCELLED", "User requested cancellation"))
        self.assertEqual(d.request("GET", "/api/tasks/task_missing")[0], 404)


if __name__ == "__main__":
    unittest.main()
