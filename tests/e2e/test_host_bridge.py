"""The page's host bridge in the real window: a deliverable card's "Open in"
reaches the host's opener, a deck the host may not open is opened by the
daemon instead, and "Save As" copies the file through the host (the page
never fetches the file's bytes from the daemon). What the page asked of the
daemon is read from the page's own resource timing entries.

The real daemon runs on 8765 (private to the run) and makes the deliverables
from an attached register; the page shows them in the feed and the test
clicks the cards as a user would. Two recording openers tell who opened a
file: one beside the program (the host finds it first), one first on the
daemon's PATH."""

import base64
import json
import os
import shutil
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path

from harness import HostEnv, HostWindow, answer_file_dialog, require_port, testbuild

DAEMON = "http://127.0.0.1:8765"
REGISTER = b"invoice_id,vendor,amount\nINV-1,Acme,1000.00\nINV-2,Beta,250.50\nTotal,,1300.00\n"
PROMPT = "Create a slide deck and a PDF report of the totals of the attached register."


def call(method: str, path: str, body=None, timeout: float = 30):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(
        DAEMON + path, data=data, method=method, headers={"Content-Type": "application/json"}
    )
    with urllib.request.urlopen(req, timeout=timeout) as reply:
        return reply.read()


def read_records(path: Path, count: int, timeout: float = 10) -> list:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists():
            lines = [json.loads(l) for l in path.read_text().splitlines() if l.strip()]
            if len(lines) >= count:
                return lines
        time.sleep(0.05)
    return [json.loads(l) for l in path.read_text().splitlines() if l.strip()] if path.exists() else []


def source_dir() -> Path:
    value = os.environ.get("KAVRI_SOURCE_DIR")
    if not value:
        raise unittest.SkipTest("KAVRI_SOURCE_DIR is not set; run the suite through run_e2e.py / CTest")
    return Path(value)


class HostBridgeInTheWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_port(8765)
        cls.env = HostEnv()
        root = Path(os.path.realpath(cls.env.root))
        cls.saved_dir = root / "saved"
        cls.saved_dir.mkdir()

        # The program in a folder of its own with a recording opener beside it.
        own = root / "app"
        own.mkdir()
        cls.program = own / "kavri_testbuild"
        shutil.copy2(testbuild(), cls.program)
        cls.host_record = root / "host-opener.jsonl"
        cls.env.fake_program("xdg-open", cls.host_record)
        shutil.move(str(cls.env.bin_dir / "xdg-open"), str(own / "xdg-open"))
        # The daemon finds its opener on PATH.
        cls.daemon_record = root / "daemon-opener.jsonl"
        cls.env.fake_program("xdg-open", cls.daemon_record)

        cls.daemon_log = open(root / "daemon.log", "wb")
        cls.daemon = subprocess.Popen(
            ["python3", str(source_dir() / "scripts" / "desktop_daemon.py"), "127.0.0.1", "8765"],
            env=dict(cls.env.env, KAVRI_DAEMON_DATA_DIR=str(root / "daemon-data")),
            cwd=str(source_dir()),
            stdout=subprocess.DEVNULL,
            stderr=cls.daemon_log,
        )
        try:
            cls._wait_for_daemon()
            cls.artifacts = cls._make_deliverables()
            cls.window = HostWindow(cls.env, program=cls.program, daemon=False).__enter__()
            # The first-launch welcome would cover the feed; this suite is
            # about the deliverables, so the page starts as after it.
            cls.window.complete_first_launch()
            # The page's refresh selects the engagement and lists its deliverables.
            cls.window.wait_for(
                "document.querySelector('.artifact-result-card .badge-pdf') &&"
                " document.querySelector('.artifact-result-card .badge-pptx')",
                30,
            )
        except BaseException:
            cls._stop_daemon()
            raise

    @classmethod
    def tearDownClass(cls):
        window = getattr(cls, "window", None)
        if window is not None:
            window.__exit__(None, None, None)
        cls._stop_daemon()
        cls.env.cleanup()

    @classmethod
    def _wait_for_daemon(cls):
        deadline = time.monotonic() + 20
        while True:
            try:
                if b"HEALTHY" in call("GET", "/api/health", timeout=1):
                    return
            except OSError:
                pass
            if cls.daemon.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the daemon did not become healthy")
            time.sleep(0.1)

    @classmethod
    def _stop_daemon(cls):
        if cls.daemon.poll() is None:
            try:
                call("POST", "/api/shutdown", timeout=2)
            except OSError:
                pass
            try:
                cls.daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                cls.daemon.kill()
                cls.daemon.wait()
        cls.daemon_log.close()

    @classmethod
    def _make_deliverables(cls) -> dict:
        conversation = json.loads(call("POST", "/api/conversations", {"title": "Bridge"}))
        cid = conversation["conversation_id"]
        call("POST", "/api/attachments", {
            "filename": "register.csv",
            "content_base64": base64.b64encode(REGISTER).decode(),
            "claimed_mime": "text/csv",
            "conversation_id": cid,
        })
        stream = call("POST", "/api/chat/stream", {
            "conversation_id": cid, "content": PROMPT, "attachment_ids": [], "model_preference": "auto",
        }, timeout=60).decode()
        assert "event: done" in stream, stream[-2000:]
        by_ext = {}
        for artifact in json.loads(call("GET", "/api/artifacts")):
            by_ext[Path(artifact["filename"]).suffix.lower()] = artifact
        assert ".pdf" in by_ext and ".pptx" in by_ext, sorted(by_ext)
        return by_ext

    def start_watching_requests(self):
        self.window.execute("performance.setResourceTimingBufferSize(10000); performance.clearResourceTimings();")

    def artifact_requests(self, wait: float = 0) -> list:
        """The deliverable addresses the page fetched since `start_watching_requests`."""
        time.sleep(wait)
        names = self.window.execute(
            "return performance.getEntriesByType('resource').map((e) => e.name)"
            ".filter((n) => n.includes('/api/artifacts/'));"
        )
        return [n.replace(DAEMON, "") for n in names]

    def click(self, css: str):
        # Bring the button above the composer, which floats over the feed's end.
        self.window.execute(
            "document.querySelector(arguments[0]).scrollIntoView({block: 'center', behavior: 'instant'});", css
        )
        self.window.click(self.window.find(css))

    def test_open_in_reaches_the_host_opener(self):
        pdf = self.artifacts[".pdf"]
        self.start_watching_requests()
        self.click(".artifact-result-card:has(.badge-pdf) .artifact-action-btn.native-app")
        records = read_records(self.host_record, 1)
        self.assertEqual(records, [[os.path.realpath(pdf["file_path"])]])
        # Opened by the host: the daemon is neither asked to open nor to serve it.
        self.assertEqual(self.artifact_requests(wait=1.5), [])
        self.assertFalse(self.daemon_record.exists(), "the daemon opened it too")
        self.host_record.unlink()

    def test_a_deck_the_host_refuses_is_opened_by_the_daemon(self):
        deck = self.artifacts[".pptx"]
        self.start_watching_requests()
        self.click(".artifact-result-card:has(.badge-pptx) .artifact-action-btn.native-app")
        records = read_records(self.daemon_record, 1)
        self.assertEqual(records, [[deck["file_path"]]])
        self.assertFalse(self.host_record.exists(), "the host started its opener for a .pptx")
        # Opened by the daemon: no download and no save dialog follow.
        self.assertEqual(self.artifact_requests(wait=1.5), [f"/api/artifacts/{deck['artifact_id']}/open"])
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Save File"], capture_output=True)
        self.assertEqual(found.stdout.strip(), b"", "a save dialog opened")
        self.daemon_record.unlink()

    def test_save_as_copies_through_the_host(self):
        pdf = self.artifacts[".pdf"]
        target = self.saved_dir / "Saved report.pdf"
        self.start_watching_requests()
        self.click(".artifact-result-card:has(.badge-pdf) .artifact-action-btn.download")
        answer_file_dialog("^Save File$", target)
        deadline = time.monotonic() + 10
        while not target.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(target.exists(), "nothing was saved")
        self.assertEqual(target.read_bytes(), Path(pdf["file_path"]).read_bytes())
        # The host copied the file on disk: its bytes never crossed the page.
        self.assertEqual(self.artifact_requests(wait=1), [])


if __name__ == "__main__":
    unittest.main()
