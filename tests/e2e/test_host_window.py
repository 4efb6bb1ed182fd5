"""The window `main` of the test build, driven through WebKitWebDriver: the
page served from the embedded asset table under its content-security policy,
the IPC channel and the capability grant, links and navigation, the persistent
profile, and how closing the window ends the program."""

import hashlib
import base64
import time
import unittest
from pathlib import Path

from harness import (
    WINDOW_TITLE,
    HostEnv,
    HostWindow,
    LoopbackServer,
    answer_file_dialog,
    isolated,
    owned_daemon_port,
    page_dir,
    wait_until,
)


def page_files() -> dict[str, Path]:
    root = page_dir()
    return {"/" + p.relative_to(root).as_posix(): p for p in sorted(root.rglob("*")) if p.is_file()}


class WindowTestCase(unittest.TestCase):
    """One program for the class; tests that end it start their own."""

    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()


class PageFromTheAssetTable(WindowTestCase):
    def test_entry_page_loads_in_main(self):
        w = self.window
        self.assertEqual(w.url(), "kavri://localhost/index.html")
        self.assertEqual(w.execute("return document.title"), WINDOW_TITLE)
        # The page's own modules ran (the root rendered) under the policy.
        w.wait_for("document.getElementById('root').childElementCount > 0")
        self.assertEqual(w.invoke("plugin:window|title"), ("ok", WINDOW_TITLE))
        self.assertEqual(w.invoke("plugin:window|get_all_windows"), ("ok", ["main"]))

    def test_every_key_serves_its_uncompressed_bytes(self):
        files = page_files()
        self.assertIn("/index.html", files)
        got = self.window.execute_async(
            """
            const [keys, done] = arguments;
            (async () => {
              const out = {};
              for (const key of keys) {
                const r = await fetch(key);
                const bytes = new Uint8Array(await r.arrayBuffer());
                const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
                out[key] = {
                  status: r.status,
                  length: bytes.length,
                  sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
                  type: r.headers.get('Content-Type'),
                };
              }
              return out;
            })().then(done, (e) => done(String(e)));
            """,
            list(files),
        )
        self.assertIsInstance(got, dict, got)
        types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png"}
        for key, path in files.items():
            with self.subTest(key=key):
                data = path.read_bytes()
                self.assertEqual(got[key]["status"], 200)
                self.assertEqual(got[key]["length"], len(data))
                self.assertEqual(got[key]["sha256"], hashlib.sha256(data).hexdigest())
                expected = types.get(path.suffix)
                if expected:
                    self.assertEqual(got[key]["type"], expected)

    def test_missing_key_is_not_served(self):
        outcome = self.window.execute_async(
            "const done = arguments[0];"
            "fetch('/assets/not-in-the-table.js').then((r) => done('status ' + r.status),"
            " (e) => done('refused'));"
        )
        self.assertEqual(outcome, "refused")

    def test_policy_carries_every_script_hash(self):
        # Inline script is refused because the script sources list hashes;
        # each script file of the table is listed by its SHA-256.
        hashes = [
            "'sha256-" + base64.b64encode(hashlib.sha256(p.read_bytes()).digest()).decode() + "'"
            for key, p in page_files().items()
            if key.endswith(".js")
        ]
        self.assertGreaterEqual(len(hashes), 3)
        policy = self.window.execute_async(
            "const done = arguments[0];"
            "fetch('/index.html').then((r) => done(r.headers.get('Content-Security-Policy')));"
        )
        directives = {d.split()[0]: d.split()[1:] for d in policy.split(";") if d.strip()}
        self.assertEqual(directives["default-src"], ["'self'"])
        self.assertEqual(directives["style-src"], ["'self'", "'unsafe-inline'"])
        self.assertEqual(
            directives["connect-src"], ["'self'", "http://localhost:*", "http://127.0.0.1:*"]
        )
        self.assertEqual(directives["script-src"][:2], ["'self'", "'unsafe-inline'"])
        self.assertCountEqual(directives["script-src"][2:], hashes)


class ContentSecurityPolicy(WindowTestCase):
    FETCH = """
        const [url, done] = arguments;
        fetch(url, {method: 'GET'}).then(
          async (r) => done('answered ' + r.status + ' ' + await r.text()),
          (e) => done('refused'));
    """

    # The fetch's outcome and the policy violations the page saw meanwhile.
    WATCHED_FETCH = """
        const [url, done] = arguments;
        const seen = [];
        const watch = (e) => seen.push(e.effectiveDirective + ' ' + e.blockedURI);
        document.addEventListener('securitypolicyviolation', watch);
        const finish = (outcome) => setTimeout(() => {
          document.removeEventListener('securitypolicyviolation', watch);
          done({outcome, violations: seen});
        }, 150);
        fetch(url, {method: 'GET'}).then(
          async (r) => finish('answered ' + r.status + ' ' + await r.text()),
          () => finish('refused'));
    """

    def test_connections_only_to_self_and_loopback_http(self):
        if not isolated():
            self.skipTest("needs the private network of run_e2e.py for 127.0.0.2")
        with LoopbackServer("127.0.0.1") as allowed, LoopbackServer("127.0.0.2") as foreign:
            cases = [
                (f"http://127.0.0.1:{allowed.port}/ping", True, allowed),
                (f"http://localhost:{allowed.port}/ping", True, allowed),
                # Loopback, but neither 127.0.0.1 nor localhost: another origin.
                (f"http://127.0.0.2:{foreign.port}/ping", False, foreign),
                # https to an origin outside the sources. The plain server
                # could not answer it anyway, so only the violation shows that
                # the policy, not the failed handshake, refused it. (https to
                # 127.0.0.1 itself is not refused: content-policy rules let a
                # source "http://host" match its secure upgrade "https://host".)
                (f"https://127.0.0.2:{foreign.port}/ping", False, foreign),
            ]
            for url, expect_answer, server in cases:
                with self.subTest(url=url):
                    before = len(server.requests)
                    seen = self.window.execute_async(self.WATCHED_FETCH, url)
                    if expect_answer:
                        self.assertEqual(seen["outcome"], 'answered 200 {"ok": true}')
                        self.assertEqual(seen["violations"], [])
                        self.assertEqual(server.requests[before:], ["GET /ping"])
                    else:
                        self.assertEqual(seen["outcome"], "refused")
                        self.assertIn(f"connect-src {url}", seen["violations"])
                        # Refused before anything left the page.
                        self.assertEqual(server.requests[before:], [])

    def test_remote_https_is_refused(self):
        outcome = self.window.execute_async(self.FETCH, "https://example.com/")
        self.assertEqual(outcome, "refused")
        violations = self.window.execute_async(
            """
            const done = arguments[0];
            const seen = [];
            document.addEventListener('securitypolicyviolation',
              (e) => seen.push(e.effectiveDirective + ' ' + e.blockedURI));
            fetch('https://example.com/x').catch(() => setTimeout(() => done(seen), 100));
            """
        )
        self.assertIn("connect-src https://example.com/x", violations)

    def test_inline_script_and_foreign_images_are_refused(self):
        with LoopbackServer("127.0.0.1") as daemon_like:
            outcome = self.window.execute_async(
                """
                const [imageUrl, done] = arguments;
                const s = document.createElement('script');
                s.textContent = 'window.__inlineRan = true;';
                document.head.appendChild(s);
                const img = new Image();
                img.onload = () => done({inline: !!window.__inlineRan, image: 'loaded'});
                img.onerror = () => done({inline: !!window.__inlineRan, image: 'refused'});
                img.src = imageUrl;
                """,
                f"http://127.0.0.1:{daemon_like.port}/api/artifacts/a/content",
            )
            self.assertEqual(outcome, {"inline": False, "image": "refused"})
            self.assertEqual(daemon_like.requests, [])


class IpcChannelAndGrant(WindowTestCase):
    def test_unknown_command_names_are_rejected_as_not_found(self):
        for name in ["no_such_command", "Read_Text_File", "read_text_file ", "", "plugin:window|levitate"]:
            with self.subTest(name=name):
                status, message = self.window.invoke(name, {"path": "/tmp/x.txt"})
                self.assertEqual(status, "err")
                self.assertIn("not found", message)

    def test_operations_outside_the_grant_are_rejected_without_running(self):
        w = self.window
        cases = [
            ("plugin:window|set_title", {"value": "Changed"}),
            ("plugin:window|set_size", {"value": {"width": 400, "height": 300}}),
            ("plugin:window|hide", {}),
            ("plugin:window|close", {}),
            ("plugin:dialog|confirm", {"message": "Delete?"}),
            ("plugin:fs|write_text_file", {"path": "/tmp/kavri-e2e-never", "contents": "x"}),
            ("plugin:shell|execute", {"program": "sh", "args": ["-c", "true"]}),
        ]
        for op, args in cases:
            with self.subTest(op=op):
                status, message = w.invoke(op, args)
                self.assertEqual(status, "err")
                self.assertIn("not allowed", message)
                self.assertIn(op.split(":", 1)[1], message)
        # Nothing ran: same title, same size, still shown, no file written.
        self.assertEqual(w.invoke("plugin:window|title"), ("ok", WINDOW_TITLE))
        self.assertEqual(w.invoke("plugin:window|is_visible"), ("ok", True))
        self.assertEqual(
            w.invoke("plugin:window|inner_size"), ("ok", {"width": 1280, "height": 850})
        )
        self.assertFalse(Path("/tmp/kavri-e2e-never").exists())

    def test_granted_operations_answer(self):
        w = self.window
        cases = [
            ("plugin:app|name", {}, "Kavri"),
            ("plugin:app|version", {}, "1.0.0"),
            ("plugin:app|identifier", {}, "com.kavriworks.kavri"),
            ("plugin:window|theme", {}, "light"),
            ("plugin:window|is_resizable", {}, True),
            ("plugin:window|is_maximizable", {}, True),
            ("plugin:window|is_maximized", {}, False),
            ("plugin:window|inner_size", {}, {"width": 1280, "height": 850}),
            ("plugin:webview|get_all_webviews", {}, [{"label": "main", "windowLabel": "main"}]),
        ]
        for op, args, expected in cases:
            with self.subTest(op=op):
                self.assertEqual(w.invoke(op, args), ("ok", expected))

    def test_file_system_plug_in_stays_inside_its_scope(self):
        app_data = Path(self.env.env["XDG_DATA_HOME"]) / "com.kavriworks.kavri"
        app_data.mkdir(parents=True, exist_ok=True)
        (app_data / "notes.txt").write_text("inside the scope")
        (self.env.profile_dir / "secret.txt").write_text("the page's profile")
        outside = self.env.root / "outside.txt"
        outside.write_text("outside the scope")
        (app_data / "escape.txt").symlink_to(outside)
        cases = [
            ("plugin:fs|read_text_file", app_data / "notes.txt", ("ok", "inside the scope")),
            ("plugin:fs|exists", app_data / "notes.txt", ("ok", True)),
            ("plugin:fs|exists", app_data / "missing.txt", ("ok", False)),
            ("plugin:fs|read_text_file", self.env.profile_dir / "secret.txt", "forbidden path"),
            ("plugin:fs|read_text_file", outside, "forbidden path"),
            ("plugin:fs|read_text_file", app_data / "escape.txt", "forbidden path"),
            ("plugin:fs|read_text_file", app_data / ".." / ".." / "outside.txt", "forbidden path"),
            ("plugin:fs|read_text_file", Path("notes.txt"), "path must be absolute"),
        ]
        for op, path, expected in cases:
            with self.subTest(op=op, path=str(path)):
                got = self.window.invoke(op, {"path": str(path)})
                if isinstance(expected, tuple):
                    self.assertEqual(got, expected)
                else:
                    self.assertEqual(got[0], "err")
                    self.assertIn(expected, got[1])

    def test_program_commands_reach_the_host_whatever_the_grant(self):
        status, info = self.window.invoke("get_runtime_status")
        self.assertEqual(status, "ok", info)
        self.assertEqual(set(info), {"is_ready", "port", "message"})
        self.assertEqual(info["port"], 8765)

    def test_malformed_messages_are_rejected_with_a_message(self):
        outcome = self.window.execute_async(
            """
            const done = arguments[0];
            const post = (m) => window.webkit.messageHandlers.kavri.postMessage(m)
              .then((v) => 'resolved ' + v, (e) => 'rejected ' + e.message);
            Promise.all([post(42), post('no line feed'), post('"x"\\n[1]'), post('{}\\n{}')]).then(done);
            """
        )
        self.assertEqual(len(outcome), 4)
        for result in outcome:
            self.assertTrue(result.startswith("rejected malformed IPC message"), result)

    def test_large_byte_arrays_cross_the_channel_intact(self):
        # 20 MB each way, as the page sends an export and reads a document.
        source = self.env.root / "large.pdf"
        payload = bytes((i * 7 + i // 251) % 256 for i in range(20 * 1024 * 1024))
        source.write_bytes(payload)
        target = self.env.root / "export.pdf"
        outcome = self.window.execute_async(
            """
            const [sourcePath, targetPath, done] = arguments;
            const call = window.__KAVRI_INTERNALS__.invoke;
            (async () => {
              const bytes = await call('read_binary_file', {path: sourcePath});
              let sum = 0;
              for (let i = 0; i < bytes.length; i++) sum = (sum + bytes[i] * (i % 13 + 1)) % 1000000007;
              await call('save_export_file', {path: targetPath, data: bytes});
              return {length: bytes.length, sum};
            })().then(done, (e) => done(String(e)));
            """,
            str(source),
            str(target),
        )
        expected_sum = 0
        for i, b in enumerate(payload):
            expected_sum = (expected_sum + b * (i % 13 + 1)) % 1000000007
        self.assertEqual(outcome, {"length": len(payload), "sum": expected_sum})
        self.assertEqual(target.read_bytes(), payload)


class LinksAndNavigation(unittest.TestCase):
    def test_blank_links_go_to_the_system_handler_under_the_open_rule(self):
        env = HostEnv()
        record = env.root / "opened.jsonl"
        env.fake_program("xdg-open", record)
        cases = [
            ("https://example.com/guide", "_blank", True),
            ("http://127.0.0.1:8080/docs.html", "_blank", True),
            ("mailto:support@example.com", "_blank", True),
            ("tel:5551234", "_blank", True),
            ("file:///etc/passwd", "_blank", False),
            ("https://example.com/same-window", "", False),
        ]
        with HostWindow(env) as w:
            # The welcome would make the injected links inert.
            w.complete_first_launch()
            for index, (href, target, opened) in enumerate(cases):
                with self.subTest(href=href, target=target):
                    before = _lines(record)
                    w.execute(
                        """
                        const [id, href, target] = arguments;
                        const a = document.createElement('a');
                        a.id = id; a.href = href; a.textContent = 'link ' + id;
                        if (target) a.target = target;
                        a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff';
                        document.body.appendChild(a);
                        """,
                        f"e2e-link-{index}",
                        href,
                        target,
                    )
                    w.click(w.find(f"#e2e-link-{index}"))
                    deadline = time.monotonic() + (3 if opened else 1)
                    while len(_lines(record)) == len(before) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    after = _lines(record)
                    self.assertEqual(after[len(before):], [[href]] if opened else [])
                    w.execute(f"document.getElementById('e2e-link-{index}').remove()")
                    # The page never leaves its origin, and no window opens.
                    self.assertEqual(w.url(), "kavri://localhost/index.html")
                    self.assertEqual(w.invoke("plugin:window|get_all_windows"), ("ok", ["main"]))
        env.cleanup()

    def test_navigation_away_from_the_app_origin_is_refused(self):
        env = HostEnv()
        with HostWindow(env) as w:
            w.execute("window.__marker = 'still here';")
            for url in ["https://example.com/", "http://127.0.0.1:9/", "file:///etc/hostname"]:
                with self.subTest(url=url):
                    w.execute("location.href = arguments[0];", url)
                    time.sleep(0.5)
                    self.assertEqual(w.url(), "kavri://localhost/index.html")
                    self.assertEqual(w.execute("return window.__marker"), "still here")
            # Within the app's own origin navigation is allowed.
            w.execute("location.href = '/index.html?again';")
            w.wait_for("location.search === '?again' && document.readyState === 'complete'")
        env.cleanup()


    def test_download_link_to_the_pages_own_blob_saves_the_file(self):
        # The page's browser fallback for saving: a download link to a blob
        # of its own origin. It stays on the page, and the file is saved
        # where the user says in the save dialog.
        env = HostEnv()
        target = env.home / "Reports" / "fallback-report.pdf"
        target.parent.mkdir(parents=True)
        with HostWindow(env) as w:
            w.execute(
                """
                const blob = new Blob(['%PDF-1.4 fallback copy'], {type: 'application/pdf'});
                const a = document.createElement('a');
                a.href = URL.createObjectURL(blob);
                a.download = 'fallback-report.pdf';
                document.body.appendChild(a);
                a.click();
                a.remove();
                """
            )
            answer_file_dialog("^Save File$", target)
            wait_until("the copy is saved", lambda: target.is_file() and
                       target.read_bytes() == b"%PDF-1.4 fallback copy", 10)
            saved = [p for p in env.home.rglob("fallback-report*.pdf") if p.is_file()]
            self.assertEqual(saved, [target])
            self.assertEqual(w.url(), "kavri://localhost/index.html")
        env.cleanup()


def profile_holds(profile: Path, text: str) -> bool:
    """Whether any file of the web view's profile holds `text`, as UTF-8 or as
    the UTF-16 WebKit stores local storage values in."""
    wanted = (text.encode("utf-8"), text.encode("utf-16-le"))
    for path in profile.rglob("*"):
        try:
            data = path.read_bytes() if path.is_file() else b""
        except OSError:
            continue
        if any(w in data for w in wanted):
            return True
    return False


class ProfileAndLifetime(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        owned_daemon_port()  # closing the window sends a shutdown to 8765
        env = HostEnv()
        with HostWindow(env) as w:
            w.execute("localStorage.setItem('kavri_e2e_probe', 'kept across runs');")
            # WebKit's storage process writes local storage to the profile on
            # its own schedule; on a busy machine that can come after a window
            # closed at once. What is asked here is that what was written
            # stays, so close once it is on disk.
            wait_until("the item is written to the profile", lambda: profile_holds(env.profile_dir, "kept across runs"), 30)
            w.close_window()
            self.assertEqual(w.exit_code(15), 0, w.stderr())
        self.assertTrue(env.profile_dir.is_dir(), "the profile lives in EBWebView")
        with HostWindow(env) as w:
            self.assertEqual(
                w.execute("return localStorage.getItem('kavri_e2e_probe');"), "kept across runs"
            )
        with HostWindow(HostEnv()) as other_user:
            self.assertIsNone(other_user.execute("return localStorage.getItem('kavri_e2e_probe');"))
        env.cleanup()

    def test_closing_the_window_leaves_a_daemon_it_did_not_start_and_exits_zero(self):
        env = HostEnv()
        daemon = owned_daemon_port()
        with HostWindow(env) as w:
            before = len(daemon.requests)
            w.close_window()
            self.assertEqual(w.exit_code(15), 0, w.stderr())
            # Start-up found the daemon healthy and started none: it belongs
            # to whoever started it, and the window's end leaves it running.
            self.assertNotIn("POST /api/shutdown", daemon.requests[before:])
            self.assertIn("[RuntimeManager] The daemon on port 8765 was not started by this program; it is left running.", w.stdout())
            self.assertNotIn("[Kavri] Notice", w.stderr())
        env.cleanup()


def _lines(path: Path) -> list:
    import json

    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


if __name__ == "__main__":
    unittest.main()
