"""One user's whole journey with Kavri, on the real programs laid out as
installed: start-up starts the launcher and the daemon, a reconciliation turn
with two attached files streams its answer and its deliverable, the
deliverable is opened and saved, the daemon is killed and brought back, and
closing the window shuts everything down.

The layout comes from `cmake --install` of the build tree into a temp
prefix, with the test build of the program beside the installed `kavri`:
the supervisor finds `kavri_daemon` beside the program and the launcher
finds the daemon in `scripts/` beside itself. Nothing answers on 8765 when
the program starts (the run has a network of its own), so every seam on the
way is the real one: host to launcher to daemon, page to daemon, page to
host, the host's native dialogs (answered with xdotool as a user would) and
the desktop opener (a recording program stands for the application it
starts; see `desktop_opener`).

The window's screenshot after the answer and the programs' streams are left
in the folder `test_journey-output` under the test's working folder (the
build tree under CTest); the test prints its path."""

import json
import os
import shutil
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path

from harness import HostEnv, HostWindow, answer_file_dialog, daemon_absent, testbuild, wait_until, x11_window_of

DAEMON = "http://127.0.0.1:8765"
FIXTURES = Path(__file__).resolve().parent / "journey_fixtures"
PROMPT = "Reconcile these"
PILL_TEXT = "document.querySelector('.wb-airgap-pill .wb-status-text')?.textContent"
# The types a deliverable may be read as when the desktop opens it.
OPENED_TYPES = ("text/markdown", "text/plain", "application/pdf")
CLEAN_STOP = "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(0))"


# --- processes -------------------------------------------------------------


class Proc:
    def __init__(self, pid: int, ppid: int, state: str, argv: list[str], environ: dict[str, str]):
        self.pid, self.ppid, self.state, self.argv, self.environ = pid, ppid, state, argv, environ

    def __repr__(self) -> str:
        return f"<pid {self.pid} ppid {self.ppid} {self.state} {' '.join(self.argv)!r}>"


def processes_with_env(marker: str) -> list[Proc]:
    """Every live process (zombies excluded) whose environment mentions
    `marker`: everything started for this test inherits the test user's
    folders, so this finds what the test left behind, whatever its name."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environ_raw = (entry / "environ").read_bytes()
            argv = [a.decode(errors="replace") for a in (entry / "cmdline").read_bytes().split(b"\0") if a]
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        if marker.encode() not in environ_raw:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] == "Z":
            continue
        environ = dict(
            item.decode(errors="replace").split("=", 1) for item in environ_raw.split(b"\0") if b"=" in item
        )
        found.append(Proc(int(entry.name), int(fields[1]), fields[0], argv, environ))
    return found


def x_screenshot(to: Path, window: int | None = None) -> bool:
    """What the X display shows, as a PNG: one window (its contents as on
    screen) or, without one, the whole display with any native dialog. Read
    from the X server, so it is what a user sees; a WebDriver screenshot is
    the web view's own rendering and may show parts not yet painted."""
    import ctypes
    import struct
    import zlib

    class XImage(ctypes.Structure):
        _fields_ = [
            ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
            ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
            ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
            ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
            ("bits_per_pixel", ctypes.c_int),
        ]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + [
        ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        drawable = window or x11.XDefaultRootWindow(display)
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not x11.XGetGeometry(display, drawable, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
            return False
        w, h = width.value, height.value
        image = x11.XGetImage(display, drawable, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image or image.contents.bits_per_pixel != 32:
            return False
        stride = image.contents.bytes_per_line
        raw = ctypes.string_at(image.contents.data, stride * h)
        rows = bytearray()
        for line in range(h):
            pixels = raw[line * stride: line * stride + w * 4]
            rgb = bytearray(w * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
            rows += b"\0" + rgb

        def chunk(kind: bytes, data: bytes) -> bytes:
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        to.write_bytes(
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
            + chunk(b"IEND", b"")
        )
        return True
    finally:
        x11.XCloseDisplay(display)


# --- the daemon, as the test reads it --------------------------------------


def daemon_get(path: str, timeout: float = 5):
    with urllib.request.urlopen(DAEMON + path, timeout=timeout) as reply:
        return json.loads(reply.read())


def daemon_healthy() -> bool:
    try:
        return daemon_get("/api/health", timeout=1).get("status") == "HEALTHY"
    except OSError:
        return False


# --- the user's hands --------------------------------------------------------


class Page:
    """The page in the window, read and clicked as a user would."""

    def __init__(self, window: HostWindow):
        self.w = window

    def wait(self, expression: str, timeout: float = 15):
        return self.w.wait_for(expression, timeout)

    def text(self, css: str) -> str:
        return self.w.execute("return document.querySelector(arguments[0])?.textContent ?? null;", css)

    def click(self, css: str) -> None:
        # Centred first: the composer floats over the end of the feed.
        self.w.execute(
            "document.querySelector(arguments[0]).scrollIntoView({block: 'center', behavior: 'instant'});", css
        )
        self.w.click(self.w.find(css))

    def click_button(self, text: str) -> None:
        """Clicks the visible button whose text is `text`."""
        self.w.execute(
            "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]"
            " && e.offsetParent !== null); b.setAttribute('data-journey-target', '1');",
            text,
        )
        try:
            self.click("[data-journey-target]")
        finally:
            self.w.execute("document.querySelector('[data-journey-target]')?.removeAttribute('data-journey-target');")

    def type_into(self, css: str, text: str) -> None:
        """Real key presses into an element (WebDriver's element typing)."""
        element = self.w.find(css)
        self.w._request("POST", f"/session/{self.w.session}/element/{element}/value", {"text": text})

    def watch_daemon_fetches(self) -> None:
        self.w.execute("performance.setResourceTimingBufferSize(10000); performance.clearResourceTimings();")

    def daemon_artifact_fetches(self, settle: float = 1.0) -> list[str]:
        """The deliverable addresses the page asked the daemon for since
        `watch_daemon_fetches`."""
        time.sleep(settle)
        names = self.w.execute("return performance.getEntriesByType('resource').map((e) => e.name);")
        return [n.replace(DAEMON, "") for n in names if "/api/artifacts/" in n]


# --- the journey ---------------------------------------------------------------


class Journey(unittest.TestCase):
    def setUp(self):
        self.started = time.monotonic()
        self.output = Path.cwd() / "test_journey-output"
        shutil.rmtree(self.output, ignore_errors=True)
        self.output.mkdir(parents=True)
        print(f"\njourney: output folder {self.output}", flush=True)
        self.env = HostEnv()
        self.addCleanup(self.env.cleanup)
        self.root = Path(os.path.realpath(self.env.root))
        self.app = self.root / "app"
        self.lay_out_as_installed()
        self.documents = self.root / "documents"
        self.documents.mkdir()
        for name in ("invoices.csv", "ledger.csv"):
            shutil.copy2(FIXTURES / name, self.documents / name)
        self.saved = self.root / "saved"
        self.saved.mkdir()
        self.desktop_opener()

    def desktop_opener(self) -> None:
        """A recording program stands for the application that opens a
        deliverable. The host looks its opener `xdg-open` up in the system's
        own folders before PATH, so with xdg-utils installed the real
        xdg-open runs and starts the user's default application for the
        file's type: the recorder, registered as that default (and named
        the user's browser, which xdg-open falls back to when it cannot tell
        the type, for instance without the `file` program). Without
        xdg-utils the host finds a recording `xdg-open` first on PATH."""
        self.opener_record = self.root / "opener.jsonl"
        self.env.fake_program("xdg-open", self.opener_record)
        viewer = self.env.fake_program("journey-viewer", self.opener_record)
        self.env.env["BROWSER"] = str(viewer)
        applications = Path(self.env.env["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "journey-viewer.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Journey Viewer\n"
            f"Exec={viewer} %f\nTerminal=false\nMimeType={';'.join(OPENED_TYPES)};\n"
        )
        config = Path(self.env.env["XDG_CONFIG_HOME"])
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{t}=journey-viewer.desktop\n" for t in OPENED_TYPES)
        )

    @staticmethod
    def slip(path: Path) -> Path:
        """The path with its folder's name mistyped. The user corrects it in
        the dialog, so the host's call for the dialog waits many seconds for
        its answer, as it does for anyone who takes their time choosing."""
        return path.parent.with_name(path.parent.name + "x") / path.name

    def step(self, text: str) -> None:
        print(f"journey: {time.monotonic() - self.started:6.1f} s  {text}", flush=True)

    def lay_out_as_installed(self) -> None:
        build_dir = next((p for p in testbuild().parents if (p / "CMakeCache.txt").exists()), None)
        self.assertIsNotNone(build_dir, f"no build tree above {testbuild()}")
        done = subprocess.run(
            ["cmake", "--install", str(build_dir), "--prefix", str(self.app)], capture_output=True, text=True
        )
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for name in ("kavri", "kavri_daemon", "scripts/desktop_daemon.py"):
            self.assertTrue((self.app / name).is_file(), f"the install lays out no {name}")
        shutil.copy2(testbuild(), self.app / testbuild().name)
        self.program = self.app / testbuild().name

    def keep_streams(self, window: HostWindow) -> None:
        """The program's streams (the launcher's and the daemon's lines go
        there too) and WebDriver's log, kept beside the screenshot."""
        for name, kept in (("stdout", "kavri-stdout"), ("stderr", "kavri-stderr"), ("webdriver.log", "webdriver.log")):
            if (window.run_dir / name).exists():
                shutil.copy2(window.run_dir / name, self.output / kept)

    def screenshot(self, window: HostWindow, to: Path) -> None:
        # Two frames for the page to paint what it last changed.
        window.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        time.sleep(0.3)
        self.assertTrue(x_screenshot(to, x11_window_of(window.pid)), "the window could not be captured")
        self.step(f"screenshot of the window: {to}")

    # The processes of the run, by role.
    def ours(self) -> list[Proc]:
        return processes_with_env(str(self.root))

    def daemon_processes(self) -> list[Proc]:
        script = str(self.app / "scripts" / "desktop_daemon.py")
        return [p for p in self.ours() if script in p.argv]

    def launcher_processes(self) -> list[Proc]:
        return [p for p in self.ours() if p.argv[:1] == [str(self.app / "kavri_daemon")]]

    def test_start_turn_deliverable_fault_and_shut_down(self):
        with daemon_absent():
            window = HostWindow(self.env, program=self.program, daemon=False, timeout=30)
            with window:
                self.addCleanup(self.keep_streams, window)
                page = Page(window)
                try:
                    self.start_up(window, page)
                    self.first_launch(page)
                    conversation_id = self.turn(page)
                    self.screenshot(window, self.output / "after-answer.png")
                    self.deliverable(page, conversation_id)
                    self.fault(window, page, conversation_id)
                    self.shut_down(window)
                except BaseException:
                    x_screenshot(self.output / "display-at-failure.png")
                    raise

    # --- start-up: supervisor -> launcher -> daemon -> page ---------------------

    def start_up(self, window: HostWindow, page: Page) -> None:
        self.step("window up; waiting for the daemon the supervisor starts")
        daemon = wait_until("the supervisor's launcher starts the daemon", self.daemon_processes, 15)[0]
        launcher = self.launcher_processes()
        self.assertEqual(len(launcher), 1, self.ours())
        self.assertEqual(launcher[0].ppid, window.pid, "the launcher is the host's own child")
        self.assertEqual(daemon.ppid, launcher[0].pid, "the daemon is the launcher's child")
        self.assertEqual(daemon.argv[-2:], ["127.0.0.1", "8765"])
        self.assertEqual(daemon.environ.get("PYTHONPATH"), str(self.app))
        self.assertEqual(daemon.environ.get("KAVRI_PRODUCT_NAME"), "Kavri")
        self.assertEqual(os.readlink(f"/proc/{daemon.pid}/cwd"), str(self.app))
        out = window.stdout()
        self.assertIn(f'[RuntimeManager] Spawning daemon: "{self.app / "kavri_daemon"}" with args []', out)
        self.assertIn("[RuntimeManager] Daemon spawned successfully.", out)
        self.assertNotIn("[Kavri] Notice:", window.stderr())

        page.wait(f"{PILL_TEXT} === 'On-Device'", 20)
        self.assertTrue(daemon_healthy(), "the pill shows On-Device while no daemon answers")
        self.step("pill reads On-Device")

    def first_launch(self, page: Page) -> None:
        page.wait("document.querySelector('.onboarding-overlay')")
        page.click_button("Get Started")
        page.wait("[...document.querySelectorAll('.runtime-step-item .step-desc span')]"
                  ".some((e) => e.textContent === 'Connected on 127.0.0.1:8765')")
        page.wait("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() ==="
                  " 'Enter Financial Workbench')")
        page.click_button("Enter Financial Workbench")
        page.wait("!document.querySelector('.onboarding-overlay')")
        self.step("first-launch setup answered")

    # --- one turn ------------------------------------------------------------

    def turn(self, page: Page) -> str:
        for count, name in enumerate(("invoices.csv", "ledger.csv"), start=1):
            page.click_button("Attach Files")
            answer_file_dialog("^Open File$", self.documents / name, mistyped=self.slip(self.documents / name))
            page.wait(f"document.querySelectorAll('.composer-att-chip').length === {count}")
        chips = page.w.execute(
            "return [...document.querySelectorAll('.composer-att-chip .att-chip-name')].map((e) => e.textContent);"
        )
        self.assertEqual(chips, ["invoices.csv", "ledger.csv"])
        self.step("two files attached through the native picker")

        # Every text the agent's answer shows while it streams.
        page.w.execute(
            """
            window.__journeyTexts = [];
            window.__journeyCursor = false;
            new MutationObserver(() => {
              const rows = document.querySelectorAll('.agent-row .agent-markdown-wrap');
              const last = rows[rows.length - 1];
              if (!last) return;
              if (last.querySelector('.streaming-cursor')) window.__journeyCursor = true;
              const text = last.textContent;
              if (window.__journeyTexts[window.__journeyTexts.length - 1] !== text) window.__journeyTexts.push(text);
            }).observe(document.body, {subtree: true, childList: true, characterData: true});
            """
        )
        page.type_into(".composer-main-textarea", PROMPT)
        page.type_into(".composer-main-textarea", "\ue007")  # Enter sends
        page.wait(f"document.querySelector('.user-row .user-message-text')?.textContent === {json.dumps(PROMPT)}")
        page.wait("document.querySelector('.message-row .artifact-result-card')", 60)
        self.step("answer finished")

        texts = page.w.execute("return window.__journeyTexts;")
        self.assertTrue(page.w.execute("return window.__journeyCursor;"), "the answer never showed as streaming")
        self.assertGreater(len(texts), 3, f"the answer did not stream: {texts}")
        lengths = [len(t.replace("\u258b", "")) for t in texts]  # without the streaming cursor
        self.assertEqual(lengths[-1], max(lengths), "the finished answer is shorter than a streamed part")

        conversations = daemon_get("/api/conversations")
        self.assertEqual([c["title"] for c in conversations], [PROMPT])
        conversation = conversations[0]
        # Both files reached the daemon (a failed upload is marked on its badge).
        badges = page.w.execute(
            "return [...document.querySelectorAll('.user-row .msg-attachment-badge')]"
            ".map((e) => [e.textContent, e.classList.contains('upload-failed')]);"
        )
        self.assertEqual(badges, [["invoices.csv", False], ["ledger.csv", False]])

        # The answer's blocks: the table, the calculation and a citation.
        self.assertIn("Exceptions", page.w.execute(
            "return [...document.querySelectorAll('.message-row .structured-table-title')].map((e) => e.textContent);"))
        exceptions = page.w.execute(
            "const t = [...document.querySelectorAll('.message-row .structured-table-container')]"
            ".find((c) => c.querySelector('.structured-table-title').textContent === 'Exceptions');"
            "return [...t.querySelectorAll('tbody tr')].map((r) => r.textContent);"
        )
        self.assertEqual(len(exceptions), 1, exceptions)
        self.assertIn("INV-2002", exceptions[0])
        card = page.text(".message-row .fin-discrepancy-card")
        self.assertIsNotNone(card, "no calculation card in the answer")
        for figure in ("4,830.75", "4,758.75", "72.00"):
            self.assertIn(figure, card)
        self.assertIsNotNone(page.text(".message-row .msg-evidence-block"), "no citation in the answer")
        page.click(".message-row .evidence-toggle-btn")
        page.wait("document.querySelectorAll('.message-row .evidence-item-card').length >= 1")
        self.assertIn("INV-2002", page.text(".message-row .evidence-sources-list"))
        # The finished turn opens its deliverable in the inspector.
        card_name = page.text(".message-row .artifact-result-card .artifact-filename")
        self.assertTrue(card_name.endswith(".md"), card_name)
        page.wait(
            "document.querySelector('.artifact-inspector-header .inspector-title')?.textContent"
            f" === {json.dumps(card_name)}"
        )
        page.wait("document.querySelector('.inspector-formatted-doc')?.textContent.includes('INV-2002')")
        self.step("table, calculation, citation and deliverable card shown")
        return conversation["conversation_id"]

    # --- the deliverable ----------------------------------------------------------

    def deliverable(self, page: Page, conversation_id: str) -> None:
        artifacts = [a for a in daemon_get("/api/artifacts") if a.get("conversation_id") == conversation_id]
        shown = page.text(".message-row .artifact-result-card .artifact-filename")
        artifact = next(a for a in artifacts if a["filename"] == shown)
        daemon_file = Path(artifact["file_path"])
        self.assertTrue(daemon_file.is_file(), artifact)
        # Both programs keep their data where this user's folders say.
        self.assertTrue(daemon_file.is_relative_to(self.root / "daemon-data"), daemon_file)
        self.assertTrue((self.env.data_dir / "kavri.db").is_file())

        page.watch_daemon_fetches()
        open_button = ".message-row .artifact-result-card .artifact-action-btn.native-app"
        self.assertTrue(page.text(open_button).startswith("Open in "), page.text(open_button))
        page.click(open_button)
        records = wait_until(
            "the desktop opener is started",
            lambda: self.opener_record.exists() and self.opener_record.read_text().splitlines(),
            10,
        )
        self.assertEqual([json.loads(r) for r in records], [[os.path.realpath(daemon_file)]])
        # The host opened it: the page neither asked the daemon to open it nor fetched it.
        self.assertEqual(page.daemon_artifact_fetches(), [])
        self.step("Open in reached the desktop opener")
        # The button reads "Launching..." for a moment after the click and
        # then its name again; the buttons beside it move as its width
        # changes. A click aimed while it changes lands where Save As was,
        # so this one waits, as a user's eye would, for the card to settle.
        page.wait(f"document.querySelector({json.dumps(open_button)})?.textContent.startsWith('Open in ')")

        target = self.saved / "Reconciliation report.md"
        page.watch_daemon_fetches()
        page.click(".message-row .artifact-result-card .artifact-action-btn.download")
        answer_file_dialog("^Save File$", target, mistyped=self.slip(target))
        wait_until("the saved file appears", target.exists, 10)
        wait_until("the copy is complete", lambda: target.stat().st_size == daemon_file.stat().st_size, 5)
        self.assertEqual(target.read_bytes(), daemon_file.read_bytes())
        # Copied on disk by the host: the file's bytes never crossed the page.
        self.assertEqual(page.daemon_artifact_fetches(), [])
        self.step("Save As wrote a byte-identical copy through the host")

    # --- a fault --------------------------------------------------------------------

    def fault(self, window: HostWindow, page: Page, conversation_id: str) -> None:
        before = daemon_get(f"/api/conversations/{conversation_id}")
        daemon = self.daemon_processes()
        self.assertEqual(len(daemon), 1, self.ours())
        os.kill(daemon[0].pid, 9)
        wait_until("the killed daemon is gone", lambda: not self.daemon_processes(), 5)
        self.step("daemon killed with signal 9")
        page.wait(f"{PILL_TEXT} !== 'On-Device'", 15)
        self.assertEqual(page.text(".wb-airgap-pill .wb-status-text"), "Connecting")
        self.step("pill left On-Device")

        spawned_before = window.stdout().count("[RuntimeManager] Daemon spawned successfully.")
        outcome, status = window.invoke("restart_runtime_daemon")
        self.assertEqual(outcome, "ok", status)
        self.assertEqual(status["port"], 8765)
        out = window.stdout()
        self.assertEqual(out.count("[RuntimeManager] Daemon spawned successfully."), spawned_before + 1)
        # The launcher ended with its daemon, and the stop found it so.
        self.assertIn(CLEAN_STOP, out.rsplit("[RuntimeManager] Stopping Kavri runtime...", 1)[1])
        revived = wait_until("the restarted daemon runs", self.daemon_processes, 15)[0]
        self.assertNotEqual(revived.pid, daemon[0].pid)
        self.assertEqual(len(self.launcher_processes()), 1, self.ours())

        page.wait(f"{PILL_TEXT} === 'On-Device'", 30)
        self.step("restart_runtime_daemon brought the daemon back")
        page.wait(
            "[...document.querySelectorAll('.thread-item-title')].map((e) => e.textContent).join('|')"
            f" === {json.dumps(PROMPT)}",
            15,
        )
        page.wait(f"document.querySelector('.user-row .user-message-text')?.textContent === {json.dumps(PROMPT)}", 15)
        page.wait("document.querySelector('.message-row .fin-discrepancy-card')", 15)
        self.assertEqual([c["conversation_id"] for c in daemon_get("/api/conversations")], [conversation_id])
        after = daemon_get(f"/api/conversations/{conversation_id}")
        self.assertEqual(
            [(m["role"], m["content"]) for m in after["messages"]],
            [(m["role"], m["content"]) for m in before["messages"]],
            "the restarted daemon lost part of the turn",
        )
        self.step("the engagement list returned with the turn in it")

    # --- shut-down --------------------------------------------------------------------

    def shut_down(self, window: HostWindow) -> None:
        window.close_like_user()
        code = window.exit_code(timeout=15)
        self.step(f"window closed; kavri exited with {code}")
        self.assertEqual(code, 0, window.stderr()[-3000:])
        out = window.stdout()
        self.assertEqual(out.count("[RuntimeManager] Stopping Kavri runtime..."), 2, out)  # restart, close
        self.assertIn(
            CLEAN_STOP, out.rsplit("[RuntimeManager] Stopping Kavri runtime...", 1)[1],
            "the daemon did not stop on the shutdown request, so the launcher did not end with it",
        )
        self.assertFalse(daemon_healthy(), "the daemon still answers")
        driver = window._driver.pid if window._driver else None
        deadline = time.monotonic() + 10
        while True:
            left = [p for p in self.ours() if p.pid != driver]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(left, [], "processes of the test outlived the program")
        self.step("the daemon, the launcher and the program have all exited")


if __name__ == "__main__":
    unittest.main()
