"""Start-up of the program and its fatal paths: each failure ends the
process with status 101 and its message; a daemon that cannot be started only
costs a notice line; the shipped program allows no automation."""

import shutil
import socket
import threading
import time
import unittest

from harness import (
    HostEnv,
    HostWindow,
    LoopbackServer,
    WebDriverError,
    daemon_absent,
    owned_daemon_port,
    run_program,
    shipped_program,
    testbuild,
    wait_until,
    x11_window_of,
)

NOTICE = "[Kavri] Notice: Daemon could not be auto-started: "


class FatalStartUp(unittest.TestCase):
    def test_failures_end_with_status_101_and_their_message(self):
        def database_is_a_folder(env):
            # The data folder exists, so nothing is adopted; kavri.db cannot
            # be opened as a database.
            (env.data_dir / "kavri.db").mkdir(parents=True)

        def database_is_not_a_database(env):
            env.data_dir.mkdir(parents=True)
            (env.data_dir / "kavri.db").write_bytes(b"this is not a database file\n" * 200)

        def no_display(env):
            env.env.pop("DISPLAY", None)
            env.env.pop("WAYLAND_DISPLAY", None)

        cases = [
            ("database is a folder", database_is_a_folder, "Failed to initialize SQLite database: "),
            ("database is garbage", database_is_not_a_database, "Failed to initialize SQLite database: "),
            ("no display", no_display, "error while running the application: cannot open the display"),
        ]
        daemon = owned_daemon_port()
        for what, arrange, message in cases:
            for program in (shipped_program(), testbuild()):
                with self.subTest(what=what, program=program.name):
                    env = HostEnv()
                    arrange(env)
                    before = len(daemon.requests)
                    code, out, err = run_program(env, program, timeout=30)
                    self.assertEqual(code, 101, err)
                    self.assertIn(message, err)
                    if "database" in what:
                        # Nothing else started: not even the daemon's probe.
                        self.assertEqual(daemon.requests[before:], [])
                        self.assertGreater(len(err.split(message, 1)[1].strip()), 0)
                    env.cleanup()


class DaemonAtStartUp(unittest.TestCase):
    def test_no_launcher_and_no_interpreter_costs_only_a_notice(self):
        env = HostEnv()
        # The program alone in a folder (no launcher beside it), started in a
        # folder without the daemon script: nothing can be started.
        alone = env.root / "alone"
        alone.mkdir()
        program = alone / testbuild().name
        shutil.copy2(testbuild(), program)
        with daemon_absent():
            with HostWindow(env, program=program, daemon=False) as w:
                w.wait_for("document.getElementById('root').childElementCount > 0")
                self.assertEqual(w.url(), "kavri://localhost/index.html")
                err = w.stderr()
                self.assertIn(NOTICE, err)
                notice = next(line for line in err.splitlines() if line.startswith(NOTICE))
                self.assertTrue(
                    notice.endswith("Failed to resolve Python interpreter or Kavri daemon executable"),
                    notice,
                )
                with socket.socket() as s:
                    self.assertNotEqual(s.connect_ex(("127.0.0.1", 8765)), 0, "nothing was started")
        env.cleanup()

    def test_a_healthy_daemon_is_used_and_no_notice_written(self):
        daemon = owned_daemon_port()
        env = HostEnv()
        before = len(daemon.requests)
        with HostWindow(env) as w:
            self.assertIn("GET /api/health", daemon.requests[before:])
            self.assertNotIn(NOTICE, w.stderr())
        env.cleanup()


class OtherPrograms(unittest.TestCase):
    def test_a_second_start_brings_the_first_window_forward_and_ends(self):
        daemon = owned_daemon_port()
        env = HostEnv()
        with HostWindow(env) as first:
            before = len(daemon.requests)
            for program in (shipped_program(), testbuild()):
                with self.subTest(program=program.name):
                    code, out, err = run_program(env, program=program, timeout=30)
                    self.assertEqual(code, 0, err)
                    self.assertIn("[Kavri] The program already runs; its window was brought to the front.", out)
                    # It never reached the supervisor: no probe of its own, no stop.
                    self.assertNotIn("[RuntimeManager]", out)
            wait_until("the first window is brought forward",
                       lambda: first.stderr().count("its window comes to the front") == 2, 15)
            self.assertNotIn("POST /api/shutdown", daemon.requests[before:])
            self.assertIsNone(first.exit_code(timeout=0))
            self.assertEqual(first.invoke("get_runtime_status")[1]["is_ready"], True)
        # Another user (another profile) runs a program of their own.
        with HostWindow(env) as again, HostWindow(HostEnv()) as other_user:
            self.assertEqual(other_user.invoke("get_runtime_status")[0], "ok")
            self.assertIsNone(again.exit_code(timeout=0))
        env.cleanup()

    def test_another_program_on_the_daemons_port_is_named_and_not_used(self):
        env = HostEnv()
        taken = "Port 8765 is in use by another program, not the Kavri local runtime"
        with daemon_absent(), LoopbackServer(port=8765, body={"title": "Printer admin"}) as other:
            with HostWindow(env, daemon=False) as w:
                self.assertIn(f"[RuntimeManager] {taken}; no daemon is started.", w.stdout())
                self.assertIn(f"{NOTICE}{taken}", w.stderr())
                self.assertEqual(
                    w.invoke("get_runtime_status"),
                    ("ok", {"is_ready": False, "port": 8765, "message": taken}),
                )
                w.close_window()
                self.assertEqual(w.exit_code(15), 0, w.stderr())
            self.assertNotIn("POST /api/shutdown", other.requests)
        env.cleanup()


class ShippedProgram(unittest.TestCase):
    def test_allows_no_automation(self):
        # WebKitWebDriver starts the shipped program and waits in vain for it
        # to accept a session, while the program runs with its window up: the
        # refusal is the program's choice, not a start that failed.
        env = HostEnv()
        window = HostWindow(env, program=shipped_program(), timeout=15)
        outcome = {}

        def ask_for_a_session():
            try:
                window.__enter__()
                outcome["session"] = window.session
            except (WebDriverError, OSError) as error:
                outcome["refused"] = error

        asking = threading.Thread(target=ask_for_a_session)
        asking.start()
        try:
            pid_file = window.run_dir / "pid"
            deadline = time.monotonic() + 10
            while not (pid_file.exists() and pid_file.read_text().strip()):
                self.assertLess(time.monotonic(), deadline, "the program was never started")
                time.sleep(0.05)
            pid = int(pid_file.read_text().strip())
            x11_window_of(pid, timeout=10)
            self.assertFalse((window.run_dir / "status.done").exists(), window.stderr())
        finally:
            asking.join(60)
        if "session" in outcome:
            window.__exit__(None, None, None)
        self.assertNotIn("session", outcome, "the shipped program accepted an automation session")
        self.assertIn("refused", outcome)
        env.cleanup()


if __name__ == "__main__":
    unittest.main()
