"""The model hub against a package source on loopback: progress, pause,
Range resumption after a pause, a dropped connection and a restart,
verification that refuses a tampered package, atomic activation, rollback,
refused commands, and state that survives a restart."""

import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent.modelhub import HubError, ModelHub  # noqa: E402
from tests.daemon.fixtures_d2.package_server import PackageServer, blob  # noqa: E402

FAST_RETRY = (0.05, 0.1, 0.2)


def wait_for(predicate, timeout=20.0, every=0.02):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise AssertionError("condition not met in time")


class HubCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-hub-test-")
        self.server = PackageServer().__enter__()
        self.hubs = []

    def tearDown(self):
        for hub in self.hubs:
            hub.close()
        self.server.__exit__()
        shutil.rmtree(self.dir, ignore_errors=True)

    def hub(self, source=None):
        hub = ModelHub(self.dir, source=source, retry_delays=FAST_RETRY, read_timeout=5)
        self.hubs.append(hub)
        return hub

    def install(self, hub, timeout=20):
        hub.download()
        return wait_for(lambda: hub.status()["state"] in ("INSTALLED", "CORRUPTED", "FAILED") and hub.status(), timeout)

    def assert_installed_files(self, hub, components):
        folder = hub.active_folder()
        for cid, data in components.items():
            with open(os.path.join(folder, cid), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest())


class DownloadTest(HubCase):
    def test_progress_then_installed(self):
        comps = {"weights": blob("w", 300_000), "runner": blob("r", 40_000)}
        url = self.server.publish("1.1.0", comps)
        self.server.chunk, self.server.delay = 8192, 0.01
        hub = self.hub(url)
        self.assertEqual(hub.status()["state"], "NOT_INSTALLED")
        hub.download()
        seen, speeds, current = [], [], set()
        while True:
            st = hub.status()
            if st["state"] == "DOWNLOADING":
                seen.append(st["total_downloaded_bytes"])
                speeds.append(st["speed_bps"])
                current.add(st["current_component"])
            if st["state"] in ("INSTALLED", "FAILED", "CORRUPTED"):
                break
            time.sleep(0.02)
        self.assertEqual(st["state"], "INSTALLED", st["error_message"])
        # Progress was reported on the way, and only ever went up.
        self.assertGreaterEqual(len(set(seen)), 3)
        self.assertEqual(seen, sorted(seen))
        self.assertGreater(max(speeds), 0)
        self.assertIn("Component weights", current)
        self.assertLessEqual(current, {None, "Component weights", "Component runner"})
        self.assertEqual(st["speed_bps"], 0)
        self.assertIsNone(st["current_component"])
        self.assertEqual(st["active_version"], "1.1.0")
        self.assertEqual(st["total_package_bytes"], 340_000)
        self.assertEqual(st["total_downloaded_bytes"], 340_000)
        self.assertEqual(st["overall_percentage"], 100)
        self.assertTrue(st["verification_checks"]["sha256_match"])
        self.assertEqual(list(st["components_progress"]), ["weights", "runner"])
        for cid, entry in st["components_progress"].items():
            self.assertEqual(entry["status"], "VERIFIED")
            self.assertEqual(entry["downloaded_bytes"], len(comps[cid]))
        self.assert_installed_files(hub, comps)
        # Nothing is left in staging.
        self.assertEqual(os.listdir(hub.staging_root), [])

    def test_pause_freezes_bytes_and_resume_asks_for_the_rest(self):
        comps = {"weights": blob("p", 400_000)}
        url = self.server.publish("2.0.0", comps)
        self.server.chunk, self.server.delay = 4096, 0.01
        hub = self.hub(url)
        hub.download()
        wait_for(lambda: hub.status()["total_downloaded_bytes"] > 50_000)
        paused = hub.pause()
        self.assertEqual(paused["state"], "PAUSED")
        frozen = hub.status()["total_downloaded_bytes"]
        part = os.path.join(hub.staging_root, os.listdir(hub.staging_root)[0], "weights.part")
        size_at_pause = os.path.getsize(part)
        time.sleep(0.4)
        st = hub.status()
        self.assertEqual(st["state"], "PAUSED")
        self.assertEqual(st["total_downloaded_bytes"], frozen)
        self.assertEqual(os.path.getsize(part), size_at_pause)
        self.assertEqual(st["speed_bps"], 0)
        self.assertEqual(st["components_progress"]["weights"]["status"], "PAUSED")
        self.assertLess(frozen, 400_000)

        hub.resume()
        st = wait_for(lambda: hub.status()["state"] == "INSTALLED" and hub.status())
        self.assertIn(f"bytes={size_at_pause}-", self.server.ranges("/files/2.0.0/weights.bin"))
        self.assert_installed_files(hub, comps)

    def test_dropped_connection_resumes_with_range(self):
        comps = {"weights": blob("d", 200_000)}
        url = self.server.publish("3.0.0", comps)
        self.server.drop_after["/files/3.0.0/weights.bin"] = 70_000
        hub = self.hub(url)
        st = self.install(hub)
        self.assertEqual(st["state"], "INSTALLED", st["error_message"])
        self.assertIn("bytes=70000-", self.server.ranges("/files/3.0.0/weights.bin"))
        self.assert_installed_files(hub, comps)

    def test_restart_mid_download_resumes_where_the_file_ends(self):
        comps = {"a": blob("a", 60_000), "b": blob("b", 300_000)}
        url = self.server.publish("4.0.0", comps)
        self.server.chunk, self.server.delay = 4096, 0.01
        first = self.hub(url)
        first.download()
        wait_for(lambda: first.status()["components_progress"]["b"]["downloaded_bytes"] > 40_000)
        first.close()  # the daemon stops mid-download
        folder = os.path.join(first.staging_root, os.listdir(first.staging_root)[0])
        have = os.path.getsize(os.path.join(folder, "b.part"))

        second = self.hub(url)
        st = second.status()
        self.assertEqual(st["state"], "DOWNLOADING")
        self.assertEqual(st["components_progress"]["b"]["downloaded_bytes"], have)
        second.start()
        st = wait_for(lambda: second.status()["state"] == "INSTALLED" and second.status())
        self.assertIn(f"bytes={have}-", self.server.ranges("/files/4.0.0/b.bin"))
        # Component a was complete before the restart and not fetched again.
        self.assertEqual(sum(1 for p, _ in self.server.requests if p == "/files/4.0.0/a.bin"), 1)
        self.assert_installed_files(second, comps)

    def test_server_ignoring_range_still_gives_the_right_file(self):
        comps = {"weights": blob("i", 120_000)}
        url = self.server.publish("5.0.0", comps)
        self.server.ignore_range = True
        self.server.drop_after["/files/5.0.0/weights.bin"] = 50_000
        hub = self.hub(url)
        st = self.install(hub)
        self.assertEqual(st["state"], "INSTALLED", st["error_message"])
        self.assert_installed_files(hub, comps)

    def test_missing_component_fails_and_resume_recovers(self):
        comps = {"weights": blob("m", 30_000)}
        url = self.server.publish("6.0.0", comps)
        self.server.missing.add("/files/6.0.0/weights.bin")
        hub = self.hub(url)
        st = self.install(hub)
        self.assertEqual(st["state"], "FAILED")
        self.assertIn("404", st["error_message"])
        self.assertIsNone(st["active_version"])
        self.server.missing.clear()
        hub.resume()
        st = wait_for(lambda: hub.status()["state"] == "INSTALLED" and hub.status())
        self.assert_installed_files(hub, comps)


class VerificationTest(HubCase):
    def test_tampered_component_is_corrupted_and_not_activated(self):
        v1 = {"weights": blob("v1", 50_000)}
        hub = self.hub(self.server.publish("1.0.0", v1))
        self.assertEqual(self.install(hub)["state"], "INSTALLED")

        v2 = {"weights": blob("v2w", 50_000), "runner": blob("v2r", 20_000)}
        self.server.publish("2.0.0", v2, tamper={"runner"})
        st = self.install(hub)
        self.assertEqual(st["state"], "CORRUPTED")
        self.assertIn("Component runner", st["error_message"])
        self.assertIn("does not match", st["error_message"])
        self.assertFalse(st["verification_checks"]["sha256_match"])
        self.assertEqual(st["components_progress"]["runner"]["status"], "CORRUPTED")
        self.assertEqual(st["components_progress"]["weights"]["status"], "VERIFIED")
        # The version before stays active, file for file.
        self.assertEqual(st["active_version"], "1.0.0")
        self.assert_installed_files(hub, v1)
        self.assertEqual(len(os.listdir(hub.packages_root)), 1)
        # After a restart the verdict still stands.
        again = self.hub(self.server.url("/manifest.json"))
        self.assertEqual(again.status()["state"], "CORRUPTED")
        self.assertEqual(again.status()["active_version"], "1.0.0")

        # A fixed source: only the bad component is fetched again.
        self.server.publish("2.0.0", v2)
        before = sum(1 for p, _ in self.server.requests if p == "/files/2.0.0/weights.bin")
        st = self.install(again)
        self.assertEqual(st["state"], "INSTALLED", st["error_message"])
        self.assertEqual(sum(1 for p, _ in self.server.requests if p == "/files/2.0.0/weights.bin"), before)
        self.assert_installed_files(again, v2)

    def test_rollback_restores_the_previous_version(self):
        v1 = {"weights": blob("r1", 30_000)}
        v2 = {"weights": blob("r2", 30_000)}
        hub = self.hub(self.server.publish("1.0.0", v1))
        self.install(hub)
        with self.assertRaises(HubError) as e:
            hub.rollback()
        self.assertEqual(e.exception.status, 409)
        self.server.publish("2.0.0", v2)
        self.assertEqual(self.install(hub)["active_version"], "2.0.0")
        self.assert_installed_files(hub, v2)

        st = hub.rollback()
        self.assertEqual((st["state"], st["active_version"]), ("INSTALLED", "1.0.0"))
        self.assert_installed_files(hub, v1)
        # Survives a restart, and rolling back again returns to 2.0.0.
        again = self.hub(self.server.url("/manifest.json"))
        self.assertEqual(again.status()["active_version"], "1.0.0")
        self.assertEqual(again.rollback()["active_version"], "2.0.0")
        self.assert_installed_files(again, v2)

        # A third version keeps exactly two on disk: it and the one before.
        v3 = {"weights": blob("r3", 30_000)}
        self.server.publish("3.0.0", v3)
        self.assertEqual(self.install(again)["active_version"], "3.0.0")
        self.assertEqual(len(os.listdir(again.packages_root)), 2)
        self.assertEqual(again.rollback()["active_version"], "2.0.0")


class CommandTest(HubCase):
    def test_refused_transitions(self):
        comps = {"weights": blob("t", 200_000)}
        url = self.server.publish("1.0.0", comps)
        self.server.chunk, self.server.delay = 2048, 0.02
        hub = self.hub(url)
        cases = [
            ("pause", "NOT_INSTALLED"),
            ("resume", "NOT_INSTALLED"),
            ("rollback", "NOT_INSTALLED"),
        ]
        for action, state in cases:
            with self.subTest(action=action, state=state), self.assertRaises(HubError) as e:
                getattr(hub, action)()
            self.assertEqual(e.exception.status, 409)
            self.assertEqual(hub.status()["state"], state)
        hub.download()
        for action in ("download", "resume", "rollback"):
            with self.subTest(action=action, state="DOWNLOADING"), self.assertRaises(HubError) as e:
                getattr(hub, action)()
            self.assertEqual(e.exception.status, 409)
        hub.pause()
        for action in ("download", "pause", "rollback"):
            with self.subTest(action=action, state="PAUSED"), self.assertRaises(HubError) as e:
                getattr(hub, action)()
            self.assertEqual(e.exception.status, 409)
        self.server.delay = 0
        hub.resume()
        wait_for(lambda: hub.status()["state"] == "INSTALLED")
        for action in ("pause", "resume"):
            with self.subTest(action=action, state="INSTALLED"), self.assertRaises(HubError) as e:
                getattr(hub, action)()
            self.assertEqual(e.exception.status, 409)
        # The same version again is refused too.
        with self.assertRaises(HubError) as e:
            hub.download()
        self.assertEqual(e.exception.status, 409)
        self.assertIn("already installed", e.exception.message)

    def test_no_source_is_a_clear_error_and_changes_nothing(self):
        os.environ.pop("KAVRI_DAEMON_MODEL_SOURCE", None)
        hub = self.hub()
        before = hub.status()
        with self.assertRaises(HubError) as e:
            hub.download()
        self.assertIn("No model package source is configured", e.exception.message)
        after = hub.status()
        self.assertEqual(
            {k: v for k, v in after.items() if k != "last_updated"},
            {k: v for k, v in before.items() if k != "last_updated"},
        )
        self.assertFalse(os.path.exists(hub.state_path))

    def test_settings_file_names_the_source(self):
        comps = {"weights": blob("s", 10_000)}
        url = self.server.publish("1.0.0", comps)
        hub = self.hub()
        with open(os.path.join(hub.root, "settings.json"), "w") as f:
            json.dump({"source": url}, f)
        self.assertEqual(self.install(hub)["state"], "INSTALLED")

    def test_unusable_manifests_are_refused(self):
        good = {"component_id": "w", "name": "W", "size": 3, "sha256": "a" * 64, "url": "w.bin"}
        cases = {
            "not json": b"{nope",
            "no components": {"version": "1.0", "components": []},
            "no version": {"components": [good]},
            "path as id": {"version": "1.0", "components": [dict(good, component_id="../../evil")]},
            "hidden id": {"version": "1.0", "components": [dict(good, component_id=".x")]},
            "twice the same id": {"version": "1.0", "components": [good, dict(good)]},
            "short hash": {"version": "1.0", "components": [dict(good, sha256="abc")]},
            "negative size": {"version": "1.0", "components": [dict(good, size=-1)]},
            "file url": {"version": "1.0", "components": [dict(good, url="file:///etc/passwd")]},
            "path in version": {"version": "../1", "components": [good]},
        }
        hub = self.hub()
        for name, manifest in cases.items():
            with self.subTest(name):
                path = "/m-" + name.replace(" ", "-") + ".json"
                if isinstance(manifest, bytes):
                    self.server.files[path] = manifest
                else:
                    self.server.manifests[path] = manifest
                hub._source = self.server.url(path)
                with self.assertRaises(HubError) as e:
                    hub.download()
                self.assertEqual(e.exception.status, 502)
                self.assertIn("not valid", e.exception.message)
                self.assertEqual(hub.status()["state"], "NOT_INSTALLED")
        self.assertEqual(os.listdir(hub.staging_root), [])

    def test_installed_state_survives_restart(self):
        comps = {"weights": blob("k", 20_000)}
        hub = self.hub(self.server.publish("7.1.0", comps))
        self.install(hub)
        hub.close()
        again = self.hub()
        st = again.status()
        self.assertEqual((st["state"], st["active_version"]), ("INSTALLED", "7.1.0"))
        self.assertEqual(st["components_progress"]["weights"]["status"], "VERIFIED")
        self.assert_installed_files(again, comps)

    def test_unreadable_state_file_is_set_aside(self):
        hub = self.hub()
        with open(hub.state_path, "w") as f:
            f.write("{half a file")
        again = self.hub()
        self.assertEqual(again.status()["state"], "NOT_INSTALLED")
        self.assertTrue(os.path.exists(hub.state_path + ".unreadable"))


if __name__ == "__main__":
    unittest.main()
