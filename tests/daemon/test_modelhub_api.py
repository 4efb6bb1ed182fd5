"""The model hub through the real daemon, called the way the page calls it:
a download that survives pause, resume and a killed daemon, the installed
state after a restart, rollback, 409 for commands out of turn, and a clear
error when no package source is configured."""

import glob
import json
import os
import shutil
import tempfile
import time
import unittest

from tests.daemon.fixtures_d2.package_server import PackageServer, blob
from tests.daemon.support import PAGE_ORIGIN, Daemon


def wait_for(predicate, timeout=30.0, every=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise AssertionError("condition not met in time")


def command(d, action):
    """POST like the page's model-hub service: pause, resume and rollback
    carry no body and no header; download an empty JSON object."""
    conn = d.connection()
    try:
        if action == "download":
            conn.request("POST", "/api/model-hub/download", body=b"{}",
                         headers={"Origin": PAGE_ORIGIN, "Content-Type": "application/json"})
        else:
            conn.request("POST", f"/api/model-hub/{action}", headers={"Origin": PAGE_ORIGIN})
        resp = conn.getresponse()
        return resp.status, resp.getheader("Content-Type"), json.loads(resp.read().decode("utf-8"))
    finally:
        conn.close()


def status(d):
    return d.json("GET", "/api/model-hub/status", headers={}, origin=PAGE_ORIGIN)


class ModelHubApiTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-hub-api-")
        self.daemons = []

    def tearDown(self):
        for d in self.daemons:
            d.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def daemon(self, source=None):
        env = {"KAVRI_DAEMON_MODEL_SOURCE": source} if source else {}
        d = Daemon(data_dir=self.dir, env=env).start()
        self.daemons.append(d)
        return d

    def test_download_survives_pause_and_a_killed_daemon(self):
        with PackageServer(chunk=4096, delay=0.01) as server:
            comps = {"weights": blob("api-w", 600_000), "runner": blob("api-r", 30_000)}
            url = server.publish("1.2.0", comps)
            d = self.daemon(url)
            self.assertEqual(status(d)["state"], "NOT_INSTALLED")

            code, ctype, st = command(d, "download")
            self.assertEqual((code, st["state"]), (200, "DOWNLOADING"))
            wait_for(lambda: status(d)["total_downloaded_bytes"] > 60_000)
            code, _, st = command(d, "pause")
            self.assertEqual((code, st["state"]), (200, "PAUSED"))
            frozen = status(d)["total_downloaded_bytes"]
            time.sleep(0.4)
            self.assertEqual(status(d)["total_downloaded_bytes"], frozen)

            self.assertEqual(command(d, "resume")[0], 200)
            wait_for(lambda: status(d)["total_downloaded_bytes"] > frozen + 60_000)
            # The bytes before the pause were asked for no more.
            self.assertIn(f"bytes={frozen}-", server.ranges("/files/1.2.0/weights.bin"))

            d.kill()  # the daemon dies mid-download
            part = glob.glob(os.path.join(self.dir, "model_hub", "staging", "*", "weights.part"))[0]
            have = os.path.getsize(part)
            self.assertLess(have, 600_000)

            d = self.daemon(url)
            st = status(d)
            self.assertEqual(st["state"], "DOWNLOADING")  # it carries on by itself
            st = wait_for(lambda: status(d)["state"] in ("INSTALLED", "FAILED", "CORRUPTED") and status(d))
            self.assertEqual(st["state"], "INSTALLED", st["error_message"])
            self.assertIn(f"bytes={have}-", server.ranges("/files/1.2.0/weights.bin"))
            self.assertEqual(st["active_version"], "1.2.0")
            self.assertEqual(st["overall_percentage"], 100)
            self.assertEqual({c["status"] for c in st["components_progress"].values()}, {"VERIFIED"})
            d.stop()

            d = self.daemon(url)
            st = status(d)
            self.assertEqual((st["state"], st["active_version"]), ("INSTALLED", "1.2.0"))
            for action in ("pause", "resume", "download"):
                with self.subTest(action=action):
                    code, ctype, reply = command(d, action)
                    self.assertEqual(code, 409)
                    self.assertTrue(ctype.startswith("application/json"))
                    self.assertTrue(reply["message"])

            # A newer version that does not verify is refused; the next one
            # installs, and rollback returns to 1.2.0.
            server.publish("1.3.0", {"weights": blob("api-w3", 20_000)}, tamper={"weights"})
            self.assertEqual(command(d, "download")[0], 200)
            st = wait_for(lambda: status(d)["state"] in ("INSTALLED", "CORRUPTED", "FAILED") and status(d))
            self.assertEqual((st["state"], st["active_version"]), ("CORRUPTED", "1.2.0"))
            self.assertIn("does not match", st["error_message"])
            server.publish("1.4.0", {"weights": blob("api-w4", 20_000)})
            self.assertEqual(command(d, "download")[0], 200)
            st = wait_for(lambda: status(d)["state"] in ("INSTALLED", "CORRUPTED", "FAILED") and status(d))
            self.assertEqual(st["active_version"], "1.4.0")
            code, _, st = command(d, "rollback")
            self.assertEqual((code, st["state"], st["active_version"]), (200, "INSTALLED", "1.2.0"))

    def test_without_a_source_download_is_a_clear_error(self):
        d = self.daemon()
        before = status(d)
        code, ctype, reply = command(d, "download")
        self.assertEqual(code, 503)
        self.assertTrue(ctype.startswith("application/json"))
        self.assertIn("No model package source is configured", reply["message"])
        after = status(d)
        self.assertEqual(after["state"], before["state"])
        self.assertEqual(after["state"], "NOT_INSTALLED")
        self.assertIsNone(after["active_version"])


if __name__ == "__main__":
    unittest.main()
