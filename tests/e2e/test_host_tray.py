"""The tray entry and its menu, read and used over the session bus as a
panel would, and the window's two ways to end: closed by the user, or
"Quit Kavri"."""

import subprocess
import time
import unittest

from harness import (
    HostEnv,
    HostWindow,
    TrayMenu,
    owned_daemon_port,
    session_bus_available,
    x11_window_of,
)

MENU = [
    ("Open Kavri", True),
    ("New Conversation", True),
    ("Runtime: Connected", False),
    ("Quit Kavri", True),
]


def setUpModule():
    if not session_bus_available():
        raise unittest.SkipTest("needs a session bus (run_e2e.py provides one)")


class TrayEntry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.window = HostWindow(cls.env).__enter__()
        cls.tray = TrayMenu(cls.window.pid)

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def test_four_items_in_order_with_the_status_disabled(self):
        items = self.tray.items()
        self.assertEqual([(i["label"], i["enabled"]) for i in items], MENU)
        self.assertTrue(all(i["type"] == "standard" for i in items), items)

    def test_tooltip_text_is_shown_as_the_entry_title(self):
        # A StatusNotifierItem has no tooltip property of its own here; the
        # title is what panels show for it.
        self.assertEqual(self.tray.property("Title"), "Kavri AI Workstation")
        self.assertEqual(self.tray.property("Status"), "Active")

    def test_open_and_new_conversation_bring_main_forward_and_tell_the_page_nothing(self):
        w = self.window
        w.execute("window.__trayProbe = 'untouched'; window.__events = [];"
                  "addEventListener('message', (e) => __events.push(e.data));")
        xid = str(x11_window_of(w.pid))
        try:
            for label in ["Open Kavri", "New Conversation"]:
                with self.subTest(label=label):
                    # Taken off the screen first, so that only the item can
                    # bring it back.
                    hide(xid)
                    self.assertEqual(shown_windows(w.pid), [])
                    self.tray.click(label)
                    self.assertTrue(wait_until(lambda: xid in shown_windows(w.pid)), "not shown again")
                    self.assertTrue(
                        wait_until(lambda: w.invoke("plugin:window|is_focused") == ("ok", True)),
                        "shown but without the focus",
                    )
                    self.assertIsNone(w.exit_code(0))
                    self.assertEqual(w.execute("return window.__trayProbe"), "untouched")
                    self.assertEqual(w.execute("return window.__events"), [])
                    self.assertEqual(w.url(), "kavri://localhost/index.html")
            # The status line is disabled: it brings nothing back.
            hide(xid)
            self.tray.click("Runtime: Connected")
            time.sleep(0.5)
            self.assertEqual(shown_windows(w.pid), [])
            self.assertIsNone(w.exit_code(0))
        finally:
            subprocess.run(["xdotool", "windowmap", "--sync", xid], timeout=10)


def hide(xid: str) -> None:
    subprocess.run(["xdotool", "windowunmap", "--sync", xid], check=True, timeout=10)


def shown_windows(pid: int) -> list[str]:
    return subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True
    ).stdout.split()


def wait_until(condition, timeout: float = 5) -> bool:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class EndingTheProgram(unittest.TestCase):
    def test_quit_exits_zero_and_leaves_the_daemon_running(self):
        daemon = owned_daemon_port()
        env = HostEnv()
        with HostWindow(env) as w:
            before = len(daemon.requests)
            TrayMenu(w.pid).click("Quit Kavri")
            self.assertEqual(w.exit_code(15), 0, w.stderr())
            # No destruction reached the host, so no shutdown was asked.
            self.assertNotIn("POST /api/shutdown", daemon.requests[before:])
        env.cleanup()

    def test_user_closing_the_window_exits_zero_and_leaves_a_daemon_it_did_not_start(self):
        daemon = owned_daemon_port()
        env = HostEnv()
        with HostWindow(env) as w:
            before = len(daemon.requests)
            w.close_like_user()
            self.assertEqual(w.exit_code(15), 0, w.stderr())
            self.assertNotIn("POST /api/shutdown", daemon.requests[before:])
            self.assertIn("[RuntimeManager] The daemon on port 8765 was not started by this program; it is left running.", w.stdout())
        env.cleanup()


if __name__ == "__main__":
    unittest.main()
