"""The program survives what a hostile page, the file system and the desktop
throw at it, in the real window: a read of a named pipe is refused at once
and the next call answers, a malformed call is refused, a file name that is
not UTF-8 chosen in the picker is refused instead of ending the program, a
crashed web process brings the page back (a few times a minute at most), and
SIGTERM, SIGINT and SIGHUP end the program the way closing its window does."""

import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import HostEnv, HostWindow, owned_daemon_port, press_in_window

WEB_PROCESS = "WebKitWebProces"  # the name as /proc reports it (15 characters)


def _stat_fields(pid: int):
    """(name, parent pid) of a process, or None when it is gone."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name = stat[stat.index("(") + 1 : stat.rindex(")")]
    return name, int(stat[stat.rindex(")") + 2 :].split()[1])


def web_processes(pid: int) -> set[int]:
    """The web processes below the program (its descendants of that name)."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(int(entry))
            if fields:
                names[int(entry)], parents[int(entry)] = fields
    found = set()
    for p, name in names.items():
        q = p
        while q in parents and q > 1:
            q = parents[q]
            if q == pid:
                if name == WEB_PROCESS:
                    found.add(p)
                break
    return found


def wait_until(check, timeout: float, step: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def post_raw(window: HostWindow, message: str):
    """Sends one message on the IPC channel exactly as given, bypassing the
    page's own encoding; ("ok", value) or ("err", text)."""
    return tuple(
        window.execute_async(
            """
            const [message, done] = arguments;
            window.webkit.messageHandlers.kavri.postMessage(message).then(
              (value) => done(['ok', value]), (error) => done(['err', String(error)]));
            """,
            message,
        )
    )


class HostileCalls(unittest.TestCase):
    """One program for the class; each test leaves it answering."""

    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.files = Path(os.path.realpath(cls.env.root)) / "files"
        cls.files.mkdir()
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def still_answers(self):
        status = self.window.invoke("get_runtime_status")
        self.assertEqual(status[0], "ok", status)

    def test_a_named_pipe_is_refused_at_once(self):
        pipe = self.files / "notes.txt"
        os.mkfifo(pipe)
        for command in ("read_text_file", "read_binary_file"):
            with self.subTest(command=command):
                began = time.monotonic()
                got = self.window.invoke(command, {"path": str(pipe)})
                took = time.monotonic() - began
                self.assertEqual(got[0], "err", got)
                self.assertIn(f"{pipe} is not a regular file", got[1])
                self.assertLess(took, 5, "the refusal must not wait on the pipe")
                self.still_answers()

    def test_the_file_system_plug_in_reads_no_named_pipe(self):
        app_data = Path(self.env.env["XDG_DATA_HOME"]) / "com.kavriworks.kavri"
        app_data.mkdir(parents=True, exist_ok=True)
        pipe = app_data / "queue.txt"
        os.mkfifo(pipe)
        for op in ("plugin:fs|read_text_file", "plugin:fs|read_file"):
            with self.subTest(op=op):
                got = self.window.invoke(op, {"path": str(pipe)})
                self.assertEqual(got[0], "err", got)
                self.assertIn("is not a regular file", got[1])
        self.still_answers()

    def test_malformed_calls_are_refused(self):
        cases = [
            ("no-argument command on broken JSON", '"get_runtime_status"\n{garbage',
             "invalid args for command `get_runtime_status`: the arguments are not valid JSON"),
            ("restart on broken JSON", '"restart_runtime_daemon"\n{"a":}',
             "invalid args for command `restart_runtime_daemon`: the arguments are not valid JSON"),
            ("a trailing comma in a byte array", '"save_export_file"\n{"path":"/tmp/x.pdf","data":[1,2,]}',
             "invalid args `path` for command `save_export_file`: the arguments are not valid JSON"),
            ("a byte out of range", '"save_export_file"\n{"path":"/tmp/x.pdf","data":[1,256]}',
             "invalid args `data` for command `save_export_file`: expected an array of integers"),
        ]
        for what, message, expected in cases:
            with self.subTest(what=what):
                got = post_raw(self.window, message)
                self.assertEqual(got[0], "err", got)
                self.assertIn(expected, got[1])
        self.still_answers()


class LatinOneNameInThePicker(unittest.TestCase):
    """On a system whose file names are Latin-1, the picker hands back
    "r\\xe9sum\\xe9.pdf": no text names that file, so the choice is refused
    with a message and the program goes on."""

    def test_the_choice_is_refused_and_the_program_goes_on(self):
        env = HostEnv(G_FILENAME_ENCODING="ISO-8859-1")
        folder = Path(os.path.realpath(env.root)) / "documents"
        folder.mkdir()
        try:
            with HostWindow(env) as window:
                handle = window.start_invoke(
                    "plugin:dialog|save",
                    {"defaultPath": str(folder / "résumé.pdf"), "title": "Save Deliverable"},
                )
                press_in_window("^Save Deliverable$", "Return")
                got = window.result(handle)
                self.assertEqual(got[0], "err", got)
                self.assertIn("The chosen file name is not valid UTF-8", got[1])
                self.assertIn("r\ufffdsum\ufffd.pdf", got[1])
                self.assertEqual(window.invoke("get_runtime_status")[0], "ok")
        finally:
            env.cleanup()


class CrashedWebProcess(unittest.TestCase):
    """WebDriver ends its session when the page's process dies, so the page
    coming back is seen from outside: a new web process, and the test
    build's line for each finished load of the entry page."""

    def test_the_page_comes_back_a_few_times_a_minute(self):
        env = HostEnv()
        try:
            with HostWindow(env) as window:
                self.assertEqual(window.invoke("get_runtime_status")[0], "ok")
                loads = lambda: window.stderr().count("[kavri-testbuild] load-finished ")  # noqa: E731
                for round_ in range(1, 4):
                    with self.subTest(crash=round_):
                        before = wait_until(lambda: web_processes(window.pid), 10)
                        self.assertTrue(before, "no web process below the program")
                        loaded = loads()
                        for pid in before:
                            os.kill(pid, signal.SIGKILL)
                        self.assertTrue(
                            wait_until(lambda: web_processes(window.pid) - before, 20),
                            "no new web process",
                        )
                        self.assertTrue(wait_until(lambda: loads() > loaded, 30), window.stderr())
                self.assertEqual(window.stderr().count("Reloading the page."), 3)
                self.assertEqual(window.stderr().count("because it crashed"), 3)

                # A fourth crash within the minute: no reload, a native
                # message, and the window stays.
                loaded = loads()
                for pid in web_processes(window.pid):
                    os.kill(pid, signal.SIGKILL)
                self.assertTrue(
                    wait_until(lambda: "it is not reloaded again" in window.stderr(), 20),
                    window.stderr(),
                )
                windows = wait_until(lambda: self._visible_windows(window.pid) >= 2, 10)
                self.assertTrue(windows, "the message did not appear beside the window")
                self.assertIsNone(window.exit_code(timeout=1), "the program must keep running")
                self.assertEqual(loads(), loaded)
        finally:
            env.cleanup()

    @staticmethod
    def _visible_windows(pid: int) -> int:
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
            capture_output=True,
            text=True,
        ).stdout.split()
        return len(found)


class EndOnSignals(unittest.TestCase):
    """Logout, `systemctl stop` and Ctrl+C: the program ends as when the
    window closes, with status 0 (a daemon it did not start is left running;
    the journey sees the one it started stopped)."""

    def test_each_signal_ends_the_program_politely(self):
        daemon = owned_daemon_port()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                env = HostEnv()
                try:
                    with HostWindow(env) as window:
                        before = len(daemon.requests)
                        os.kill(window.pid, sig)
                        self.assertEqual(window.exit_code(timeout=20), 0, window.stderr())
                        self.assertNotIn("POST /api/shutdown", daemon.requests[before:])
                        self.assertIn("[RuntimeManager] The daemon on port 8765 was not started by this program; it is left running.", window.stdout())
                finally:
                    env.cleanup()


if __name__ == "__main__":
    unittest.main()
