"""Host end-to-end harness: drives the real `kavri_testbuild` window through
WebKitWebDriver, with nothing but the Python 3 standard library.

Run suites through `run_e2e.py` (CTest does): it gives the run a private
network and process namespace when the system allows it (so port 8765 and
any daemon started there belong to the run alone), an Xvfb display and a
private session bus, then runs `unittest` on the given test files. Paths
come from the environment that CTest sets: KAVRI_TESTBUILD (the test build),
KAVRI_PROGRAM (the shipped `kavri`), KAVRI_PAGE_DIR (the page build that was
embedded) and KAVRI_SOURCE_DIR.

API
---
HostEnv(root=None, **overrides)
    An isolated user: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
    LOCALAPPDATA under one temp folder (`root`), plus the display and session
    bus of the run. `env` is the dict to start programs with; `bin_dir` is a
    folder put first on PATH, where `fake_program(name, record_to)` writes a
    stand-in (for example `xdg-open`) that records its arguments.
    `profile_dir` is the web view's profile, `data_dir` the host's data folder.

HostWindow(env, program=None, timeout=30, daemon=True)   (a context manager)
    Starts WebKitWebDriver and a session whose browser is the test build
    (or `program`), started with `env.env`. On entry the page has loaded.
    With daemon=True the stand-in daemon answers on 8765 when it can;
    daemon=False leaves 8765 to whatever the test arranged. The program's
    working folder is `cwd` (default: the env's root, where no daemon
    script lies).
        execute(script, *args)        synchronous script; returns its value
        execute_async(script, *args)  the script's last argument is `done`
        invoke(cmd, args=None)        calls the host through the framework's
                                      channel: ("ok", value) or ("err", message)
        start_invoke(cmd, args=None)  the same without waiting; collect the
        result(handle, timeout)       outcome later (for calls that wait on
                                      the user, such as dialogs)
        wait_for(expression, timeout) polls a script expression until truthy
        close_window()                closes `main` as WebDriver does (the
                                      view's close), which destroys it
        close_like_user()             asks the window to close as a window
                                      manager does for the title bar's X
                                      (WM_DELETE_WINDOW)
        exit_code(timeout)            waits for the program and returns its
                                      exit status (None if still running)
        stdout() / stderr()           the program's streams so far
        pid                           the program's process id
    Leaving the block ends the session and, if the program still runs,
    terminates it.

press_in_window(title_regex, key)
    Answers a native dialog: focuses the visible window whose title matches
    and presses the key ("Return", "Escape").

wait_until(what, probe, timeout) / poll(probe, timeout)
    Asks `probe` until it gives a true value and returns it; at the timeout
    wait_until fails the test saying `what`, poll returns None.

visible_window(title_regex) / windows_titled(title_regex)
    The X window id of the visible window whose title matches (waited
    for), or the ids of all such windows now.

answer_file_dialog(title_regex, path, mistyped=None)
    Answers a GTK open or save dialog with a full path, as a user typing
    it (after a slip into a folder that does not exist, if given), and
    waits for the dialog to close.

XSettingsManager()
    The desktop's XSETTINGS service: set_theme_name("Adwaita-dark") changes
    the theme every GTK program on the display follows; close() ends it.

run_program(env, program=None, timeout=30, args=())
    Starts a program directly (no WebDriver) and returns
    (exit_code, stdout, stderr); the process is killed after `timeout`.

LoopbackServer(host="127.0.0.1", port=0, body=None)   (a context manager)
    An HTTP server on a loopback address answering every path with a JSON
    body, any origin allowed; `requests` records "METHOD /path" of each.

FakeDaemon(port=8765)                          (a context manager)
    A LoopbackServer answering {"status":"HEALTHY"}: start-up finds a daemon
    and starts none, and a shutdown request shows in `requests`.

stand_in_daemon()
    The run's one FakeDaemon on 8765, started on first use when the port is
    free, else None. HostWindow starts it (unless daemon=False), so a run
    starts no real daemon unless a test asks for that.

TrayMenu(pid)
    The tray entry over the session bus: items() -> [{"id","label",
    "enabled"}], property("Title"), click(label).

daemon_absent()                                (a context manager)
    Nothing answers on 8765 inside the block; skips when 8765 is taken.

owned_daemon_port()
    The stand-in daemon, or a skipped test when 8765 is someone else's.
    Compare `requests` before and after to see what one program sent.

Skip helpers: `isolated()` is True inside the private network namespace;
`require_port(port)` skips a test when the port is taken.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

IDENTIFIER = "com.kavriworks.kavri"
WINDOW_TITLE = "Kavri | Local Cognitive AI Workstation"
E2E_DIR = Path(__file__).resolve().parent


def _required_path(name: str) -> Path:
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set; run the suite through run_e2e.py / CTest")
    return Path(value)


def testbuild() -> Path:
    return _required_path("KAVRI_TESTBUILD")


def shipped_program() -> Path:
    return _required_path("KAVRI_PROGRAM")


def page_dir() -> Path:
    return _required_path("KAVRI_PAGE_DIR")


def isolated() -> bool:
    return os.environ.get("KAVRI_E2E_STAGE") == "isolated"


def port_free(port: int) -> bool:
    """True when a server could listen on 127.0.0.1:`port` now (connections
    of an earlier server that linger in TIME_WAIT do not count)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def require_port(port: int) -> None:
    if not port_free(port):
        raise unittest.SkipTest(f"127.0.0.1:{port} is in use outside this run")


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HostEnv:
    """An isolated user for one or more starts of the program."""

    def __init__(self, root: str | Path | None = None, **overrides: str):
        self._tmp = None
        if root is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="kavri-e2e-", ignore_cleanup_errors=True)
            root = self._tmp.name
        self.root = Path(root)
        self.home = self.root / "home"
        self.bin_dir = self.root / "bin"
        for d in (self.home, self.bin_dir):
            d.mkdir(parents=True, exist_ok=True)
        self.local_app_data = self.root / "localappdata"
        self.local_app_data.mkdir(exist_ok=True)
        keep = ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL", "TMPDIR")
        self.env = {k: os.environ[k] for k in keep if k in os.environ}
        self.env.update(
            {
                "PATH": f"{self.bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                "HOME": str(self.home),
                "XDG_DATA_HOME": str(self.home / ".local" / "share"),
                "XDG_CONFIG_HOME": str(self.home / ".config"),
                "XDG_CACHE_HOME": str(self.home / ".cache"),
                "XDG_RUNTIME_DIR": str(self.root / "runtime"),
                "LOCALAPPDATA": str(self.local_app_data),
                "GSETTINGS_BACKEND": "memory",
                "NO_AT_BRIDGE": "1",
                "GTK_A11Y": "none",
                # A daemon the host starts keeps its data inside the run.
                "KAVRI_DAEMON_DATA_DIR": str(self.root / "daemon-data"),
            }
        )
        (self.root / "runtime").mkdir(mode=0o700, exist_ok=True)
        self.env.update(overrides)

    @property
    def profile_dir(self) -> Path:
        return Path(self.env["XDG_DATA_HOME"]) / IDENTIFIER / "EBWebView"

    @property
    def data_dir(self) -> Path:
        return Path(self.env["LOCALAPPDATA"]) / "Kavri"

    def fake_program(self, name: str, record_to: Path) -> Path:
        """A stand-in program on PATH that appends its arguments, as one JSON
        list per line, to `record_to`."""
        script = self.bin_dir / name
        script.write_text(
            "#!/bin/sh\n"
            f"exec python3 -c 'import json,sys; open(sys.argv[1],\"a\").write(json.dumps(sys.argv[2:])+\"\\n\")' "
            f"'{record_to}' \"$@\"\n"
        )
        script.chmod(0o755)
        return script

    def cleanup(self) -> None:
        if self._tmp is not None:
            self._tmp.cleanup()


class WebDriverError(RuntimeError):
    pass


def _page_was_leaving(error: WebDriverError) -> bool:
    """WebKit's answer to a script run while its page unloads: the frame
    the script ran in is gone before the script could answer."""
    text = str(error)
    return "no such frame" in text and "unload" in text


class HostWindow:
    """The program's window `main`, driven through WebKitWebDriver."""

    def __init__(
        self,
        env: HostEnv,
        program: str | Path | None = None,
        timeout: float = 30,
        daemon=True,
        cwd: str | Path | None = None,
    ):
        self.env = env
        self.cwd = str(cwd or env.root)
        if daemon:
            stand_in_daemon()
        self.program = Path(program) if program else testbuild()
        self.timeout = timeout
        self.run_dir = Path(tempfile.mkdtemp(prefix="run-", dir=env.root))
        self.port = free_port()
        self._driver: subprocess.Popen | None = None
        self._driver_log = None
        self.session: str | None = None
        self.pid: int | None = None

    # --- lifecycle

    def __enter__(self) -> "HostWindow":
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self._stop()

    def _start(self) -> None:
        driver_env = dict(self.env.env)
        driver_env["KAVRI_E2E_PROGRAM"] = str(self.program)
        driver_env["KAVRI_E2E_RUN_DIR"] = str(self.run_dir)
        self._driver_log = open(self.run_dir / "webdriver.log", "wb")
        self._driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=driver_env,
            cwd=self.cwd,
            stdout=self._driver_log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        deadline = time.monotonic() + 10
        while True:
            try:
                self._request("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {
                        "binary": str(E2E_DIR / "launch_host.sh"),
                        "args": [],
                    },
                    "timeouts": {"script": int(self.timeout * 1000)},
                }
            }
        }
        reply = self._request("POST", "/session", caps, timeout=self.timeout)
        self.session = reply["sessionId"]
        pid_file = self.run_dir / "pid"
        deadline = time.monotonic() + 5
        while not pid_file.exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        if pid_file.exists():
            self.pid = int(pid_file.read_text().strip() or 0) or None
        self.wait_for("document.readyState === 'complete'", self.timeout)

    def _stop(self) -> None:
        if self.session is not None:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None
        if self._driver is not None:
            try:
                os.killpg(self._driver.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self._driver.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self._driver.pid, signal.SIGKILL)
                self._driver.wait()
            self._driver = None
        if self._driver_log is not None:
            self._driver_log.close()
            self._driver_log = None
        self._kill_program()

    def _kill_program(self) -> None:
        if self.pid is None or not self._program_alive():
            return
        os.kill(self.pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while self._program_alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self._program_alive():
            os.kill(self.pid, signal.SIGKILL)

    def _program_alive(self) -> bool:
        if self.pid is None:
            return False
        try:
            cmdline = Path(f"/proc/{self.pid}/cmdline").read_bytes()
            stat = Path(f"/proc/{self.pid}/stat").read_text()
        except OSError:
            return False
        # A zombie has exited; a reused pid runs something else.
        state = stat.rsplit(")", 1)[1].split()[0]
        return state != "Z" and cmdline.split(b"\0")[0] == str(self.program).encode()

    # --- WebDriver

    def _request(self, method: str, path: str, body=None, timeout: float | None = None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json; charset=utf-8"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout + 10) as reply:
                payload = json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}")
        return payload.get("value")

    def execute(self, script: str, *args):
        return self._request(
            "POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)}
        )

    def execute_async(self, script: str, *args):
        return self._request(
            "POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)}
        )

    def invoke(self, cmd: str, args: dict | None = None):
        """Calls a program command or `plugin:<plug-in>|<op>` through the
        framework's channel; returns ("ok", value) or ("err", message)."""
        return tuple(
            self.execute_async(
                """
                const [cmd, args, done] = arguments;
                window.__KAVRI_INTERNALS__.invoke(cmd, args).then(
                  (value) => done(['ok', value === undefined ? null : value]),
                  (error) => done(['err', String(error)]));
                """,
                cmd,
                args if args is not None else {},
            )
        )

    def start_invoke(self, cmd: str, args: dict | None = None) -> int:
        return self.execute(
            """
            const [cmd, args] = arguments;
            window.__e2eCalls = window.__e2eCalls || [];
            const slot = window.__e2eCalls.push(null) - 1;
            window.__KAVRI_INTERNALS__.invoke(cmd, args).then(
              (value) => { window.__e2eCalls[slot] = ['ok', value === undefined ? null : value]; },
              (error) => { window.__e2eCalls[slot] = ['err', String(error)]; });
            return slot;
            """,
            cmd,
            args if args is not None else {},
        )

    def result(self, handle: int, timeout: float = 10):
        return tuple(self.wait_for(f"window.__e2eCalls[{int(handle)}]", timeout))

    def wait_for(self, expression: str, timeout: float = 10):
        """Asks the page until `expression` is true. A page that is being
        left (a reload under way) cannot answer yet; that is asked again,
        any other failure of the script is the test's."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.execute(f"return ({expression});")
            except WebDriverError as e:
                if not _page_was_leaving(e) or time.monotonic() > deadline:
                    raise
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {expression}")
            time.sleep(0.05)

    def complete_first_launch(self) -> None:
        """Stores the first-launch setting and reloads, so the page starts as
        after the welcome (which holds the rest of the page inert)."""
        self.execute(
            "const key = 'kavri_workbench_settings_v1';"
            "const stored = JSON.parse(localStorage.getItem(key) || '{}');"
            "localStorage.setItem(key, JSON.stringify(Object.assign({schemaVersion: 1}, stored,"
            " {firstLaunchCompleted: true})));"
            "setTimeout(() => location.reload(), 0);"
        )
        time.sleep(0.5)
        self.wait_for("document.readyState === 'complete' && !document.querySelector('[inert]')", 30)

    def find(self, css: str) -> str:
        """The WebDriver element id of the first element matching `css`."""
        value = self._request(
            "POST", f"/session/{self.session}/element", {"using": "css selector", "value": css}
        )
        return next(iter(value.values()))

    def click(self, element: str) -> None:
        """A real click, as the user's (a user gesture for the page)."""
        self._request("POST", f"/session/{self.session}/element/{element}/click", {})

    def url(self) -> str:
        return self._request("GET", f"/session/{self.session}/url")

    def close_window(self) -> None:
        try:
            self._request("DELETE", f"/session/{self.session}/window", timeout=15)
        except (WebDriverError, OSError):
            # The program may already be gone when WebDriver answers.
            pass

    def close_like_user(self) -> None:
        send_wm_delete(x11_window_of(self.pid))

    # --- the program

    def exit_code(self, timeout: float = 10) -> int | None:
        status = self.run_dir / "status"
        deadline = time.monotonic() + timeout
        while not (self.run_dir / "status.done").exists():
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)
        return int(status.read_text().strip())

    def stdout(self) -> str:
        return _read(self.run_dir / "stdout")

    def stderr(self) -> str:
        return _read(self.run_dir / "stderr")


def x11_window_of(pid: int, timeout: float = 5) -> int:
    """The mapped top-level X window of a process (by _NET_WM_PID)."""
    deadline = time.monotonic() + timeout
    while True:
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
            capture_output=True,
            text=True,
        ).stdout.split()
        if found:
            return int(found[0])
        if time.monotonic() > deadline:
            raise AssertionError(f"no window of pid {pid} on the display")
        time.sleep(0.05)


def poll(probe, timeout: float, interval: float = 0.1):
    """Asks `probe` until it gives a true value, and returns that value; or
    None once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def wait_until(what: str, probe, timeout: float, interval: float = 0.1):
    """Like poll, but a timeout fails the test and says what never came."""
    value = poll(probe, timeout, interval)
    if not value:
        raise AssertionError(f"timed out after {timeout:.0f} s waiting until {what}")
    return value


def windows_titled(title_regex: str) -> list[str]:
    """The X window ids of the visible windows whose title matches."""
    return subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", title_regex], capture_output=True, text=True
    ).stdout.split()


def visible_window(title_regex: str, timeout: float = 15) -> str:
    """The X window id of the last visible window whose title matches."""
    return wait_until(
        f"a window titled {title_regex!r} shows", lambda: windows_titled(title_regex)[-1:], timeout, 0.05
    )[0]


def press_in_window(title_regex: str, key: str, timeout: float = 10) -> None:
    """Waits for a visible window whose title matches, gives it the keyboard
    and presses `key` there (for example "Return" or "Escape"), as a user
    answering a native dialog would."""
    window = visible_window(title_regex, timeout)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", key], check=True, timeout=10)


def answer_file_dialog(title_regex: str, path: Path, timeout: float = 15, mistyped: Path | None = None) -> None:
    """Types a full path into a GTK file dialog and presses Enter, then
    waits for the dialog to close. In the open dialog Ctrl+L opens the
    location field; in the save dialog the name field has the focus. Ctrl+A
    then selects whatever the field holds, so the path replaces it.

    `mistyped`, a path in a folder that does not exist, is typed first, as
    a user's slip: the dialog must stay open for it, and the right path
    follows while the call it answers has been waiting all along.

    A user whose path did not take (the dialog's completion was still
    catching up with the typing, or a key went astray on a busy machine)
    sees the dialog stay and types the path again; so does this, at most
    three times, and says so on its output."""
    dialog = visible_window(title_regex, timeout)

    def closed() -> bool:
        return not windows_titled(title_regex)

    def typed_and_entered(text: str, waits: tuple[float, ...]) -> bool:
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True, timeout=10)
        if "Open" in title_regex:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True, timeout=10)
        subprocess.run(["xdotool", "type", "--delay", "15", text], check=True, timeout=30)
        # A first Enter may only accept the completion the field offers.
        for wait in waits:
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
            if poll(closed, wait):
                return True
        return False

    if mistyped is not None and typed_and_entered(str(mistyped), (3, 10)):
        raise AssertionError(f"the dialog {title_regex!r} closed on {mistyped}, in a folder that does not exist")
    attempts = 3
    for attempt in range(attempts):
        if attempt:
            if closed():
                return
            print(f"e2e: the dialog {title_regex!r} stayed open; typing {path} again", flush=True)
        if typed_and_entered(str(path), (3, 10)):
            return
    raise AssertionError(f"the dialog {title_regex!r} stayed open after the path {path} was typed {attempts} times")


def _xlib():
    import ctypes

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [
        ctypes.c_uint
    ] * 3 + [ctypes.c_ulong] * 2
    x11.XChangeProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
        ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
    ]
    x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _client_message_type():
    import ctypes

    class ClientMessage(ctypes.Structure):
        _fields_ = [
            ("type", ctypes.c_int),
            ("serial", ctypes.c_ulong),
            ("send_event", ctypes.c_int),
            ("display", ctypes.c_void_p),
            ("window", ctypes.c_ulong),
            ("message_type", ctypes.c_ulong),
            ("format", ctypes.c_int),
            ("data", ctypes.c_long * 5),
        ]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    return XEvent


class XSettingsManager:
    """The desktop's settings service on the X display (the XSETTINGS
    protocol), as a desktop session runs it: GTK programs read their theme
    name from it and follow its changes. Use `set_theme_name(name)`; `close()`
    ends the service."""

    def __init__(self):
        import ctypes

        self._ctypes = ctypes
        self.x11 = _xlib()
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the display")
        atom = lambda name: self.x11.XInternAtom(self.display, name, 0)  # noqa: E731
        self.selection = atom(b"_XSETTINGS_S0")
        self.settings_atom = atom(b"_XSETTINGS_SETTINGS")
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.window = self.x11.XCreateSimpleWindow(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.serial = 0
        self.owned = False

    def set_theme_name(self, name: str) -> None:
        import struct

        self.serial += 1

        def pad(b: bytes) -> bytes:
            return b + b"\0" * (-len(b) % 4)

        key, value = b"Net/ThemeName", name.encode()
        setting = struct.pack("<BxH", 1, len(key)) + pad(key) + struct.pack("<I", self.serial)
        setting += struct.pack("<I", len(value)) + pad(value)
        data = struct.pack("<B3xII", 0, self.serial, 1) + setting
        self.x11.XChangeProperty(
            self.display, self.window, self.settings_atom, self.settings_atom, 8, 0, data, len(data)
        )
        if not self.owned:
            self.x11.XSetSelectionOwner(self.display, self.selection, self.window, 0)
            event = _client_message_type()()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = self.root
            event.xclient.message_type = self.x11.XInternAtom(self.display, b"MANAGER", 0)
            event.xclient.format = 32
            event.xclient.data[0] = 0
            event.xclient.data[1] = self.selection
            event.xclient.data[2] = self.window
            self.x11.XSendEvent(self.display, self.root, 0, 1 << 17, self._ctypes.byref(event))
            self.owned = True
        self.x11.XSync(self.display, 0)

    def close(self) -> None:
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


def send_wm_delete(window: int) -> None:
    """What a window manager sends when the user closes a window."""
    import ctypes

    x11 = _xlib()
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    try:
        event = _client_message_type()()
        event.xclient.type = 33  # ClientMessage
        event.xclient.display = display
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def _read(path: Path) -> str:
    try:
        return path.read_text(errors="replace")
    except OSError:
        return ""


def run_program(env: HostEnv, program: str | Path | None = None, timeout: float = 30, args=()):
    """Starts a program directly and returns (exit_code, stdout, stderr)."""
    program = Path(program) if program else testbuild()
    try:
        done = subprocess.run(
            [str(program), *args], env=env.env, capture_output=True, timeout=timeout
        )
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode(errors="replace"), (e.stderr or b"").decode(
            errors="replace"
        )
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


class LoopbackServer:
    """An HTTP server on a loopback address that answers every path with
    `body` (JSON), allows any origin, and records "METHOD /path" of each
    request in `requests` (preflights included)."""

    def __init__(self, host: str = "127.0.0.1", port: int = 0, body: dict | None = None):
        self.requests: list[str] = []
        outer = self
        payload = json.dumps(body if body is not None else {"ok": True}).encode()

        class Handler(BaseHTTPRequestHandler):
            def _answer(self):
                outer.requests.append(f"{self.command} {self.path}")
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.send_header("Access-Control-Allow-Origin", "*")
                # Head and body in one write, as the daemon sends them: the
                # host judges the daemon's health from a single read.
                self._headers_buffer.append(b"\r\n")
                self.wfile.write(b"".join(self._headers_buffer) + payload)
                self._headers_buffer = []

            do_GET = _answer
            do_POST = _answer

            def do_OPTIONS(self):
                outer.requests.append(f"OPTIONS {self.path}")
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that goes away mid-answer is no failure here

        self._server = Server((host, port), Handler)
        self.host = host
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._server.server_close()


class FakeDaemon(LoopbackServer):
    """A daemon that answers health on 127.0.0.1:8765, so start-up finds it
    healthy and starts none; `requests` shows whether shutdown was asked."""

    def __init__(self, port: int = 8765):
        super().__init__("127.0.0.1", port, {"status": "HEALTHY", "success": True})


class TrayMenu:
    """The program's tray entry, read and clicked over the session bus as a
    panel would (StatusNotifierItem with a dbusmenu menu)."""

    ITEM_PATH = "/org/ayatana/NotificationItem/kavri"

    def __init__(self, pid: int, timeout: float = 5):
        deadline = time.monotonic() + timeout
        self.bus_name = None
        while self.bus_name is None:
            for line in _busctl("list", "--unique").splitlines()[1:]:
                fields = line.split()
                if len(fields) > 1 and fields[1] == str(pid) and self._has_item(fields[0]):
                    self.bus_name = fields[0]
            if self.bus_name is None:
                if time.monotonic() > deadline:
                    raise AssertionError(f"no tray entry on the session bus for pid {pid}")
                time.sleep(0.1)

    @classmethod
    def _has_item(cls, name: str) -> bool:
        return cls.ITEM_PATH in _busctl("tree", "--list", name)

    def property(self, name: str):
        out = _busctl(
            "--json=short", "get-property", self.bus_name, self.ITEM_PATH,
            "org.kde.StatusNotifierItem", name,
        )
        return json.loads(out)["data"]

    def items(self) -> list[dict]:
        """The menu's items in order: {"id", "label", "enabled"}."""
        out = _busctl(
            "--json=short", "--", "call", self.bus_name, self.ITEM_PATH + "/Menu",
            "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0",
        )
        root = json.loads(out)["data"][1]
        items = []
        for child in root[2]:
            item_id, props, _ = child["data"]
            items.append(
                {
                    "id": item_id,
                    "label": props.get("label", {}).get("data", ""),
                    "enabled": props.get("enabled", {}).get("data", True),
                    "type": props.get("type", {}).get("data", "standard"),
                }
            )
        return items

    def click(self, label: str) -> None:
        item = next(i for i in self.items() if i["label"] == label)
        _busctl(
            "--", "call", self.bus_name, self.ITEM_PATH + "/Menu", "com.canonical.dbusmenu",
            "Event", "isvu", str(item["id"]), "clicked", "s", "", "0",
        )


def _busctl(*args: str) -> str:
    done = subprocess.run(["busctl", "--user", *args], capture_output=True, text=True, timeout=10)
    return done.stdout + done.stderr


_stand_in: FakeDaemon | None = None


def stand_in_daemon() -> FakeDaemon | None:
    """The run's one FakeDaemon on 8765, started on first use when the port
    is free (None when someone else's daemon holds it). While it runs, the
    program finds a healthy daemon and starts none, so no real daemon
    outlives a test; it stays up until the run ends."""
    global _stand_in
    if _stand_in is None and port_free(8765):
        _stand_in = FakeDaemon().__enter__()
    return _stand_in


class daemon_absent:
    """Nothing answers on 8765 inside the block (the stand-in is stopped and
    started again after it); skips the test when 8765 is someone else's."""

    def __enter__(self):
        global _stand_in
        if _stand_in is not None:
            _stand_in.__exit__(None, None, None)
            _stand_in = None
        require_port(8765)
        return self

    def __exit__(self, *exc):
        stand_in_daemon()


def owned_daemon_port() -> FakeDaemon:
    """The stand-in daemon, for a test that must see (or must not see) the
    shutdown request; skips the test when 8765 belongs to someone else."""
    daemon = stand_in_daemon()
    if daemon is None:
        raise unittest.SkipTest("127.0.0.1:8765 is in use outside this run")
    return daemon


def session_bus_available() -> bool:
    return bool(os.environ.get("DBUS_SESSION_BUS_ADDRESS")) and shutil.which("busctl") is not None
