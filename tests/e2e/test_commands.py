"""The program's own IPC commands end to end: the page in the real window
invokes them through the framework's channel, and the host reads, copies,
writes and opens real files behind its path guard."""

import json
import os
import shutil
import time
import unittest
from pathlib import Path

from harness import HostEnv, HostWindow, testbuild

GUARD_EXE = "Access to executable extension '.exe' is strictly prohibited"
GUARD_PPTX = "Reading extension '.pptx' is not permitted by policy"
GUARD_OWN_DATA = "Exporting into the application's own data folders is not permitted"
GUARD_INSTALL = "Exporting into the application's install folder is not permitted"


def read_records(path: Path, count: int, timeout: float = 10) -> list:
    """The argument lists a recording program wrote, once `count` are there."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists():
            lines = [json.loads(l) for l in path.read_text().splitlines() if l.strip()]
            if len(lines) >= count:
                return lines
        time.sleep(0.05)
    return [json.loads(l) for l in path.read_text().splitlines()] if path.exists() else []


class CommandsInTheWindow(unittest.TestCase):
    """One program for the class; every test works in its own folder."""

    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.files = Path(os.path.realpath(cls.env.root)) / "files"
        cls.files.mkdir()
        # A recorder first on PATH: the opener must not reach it, because the
        # program's own folder and the system folders come before PATH.
        cls.path_record = cls.env.root / "path-opener.jsonl"
        cls.env.fake_program("xdg-open", cls.path_record)
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def invoke(self, cmd, args=None):
        return self.window.invoke(cmd, args)

    def test_read_binary_file_returns_every_byte(self):
        empty = self.files / "empty"
        empty.write_bytes(b"")
        data = bytes(range(256)) * 3 + os.urandom(4096)
        image = self.files / "scan.PNG"
        image.write_bytes(data)
        self.assertEqual(self.invoke("read_binary_file", {"path": str(empty)}), ("ok", []))
        self.assertEqual(self.invoke("read_binary_file", {"path": str(image)}), ("ok", list(data)))

    def test_copy_file_to_replaces_the_destination(self):
        source = self.files / "deliverable.pdf"
        source.write_bytes(b"%PDF new")
        target = self.files / "saved.pdf"
        target.write_bytes(b"an older and longer deliverable")
        got = self.invoke("copy_file_to", {"sourcePath": str(source), "destPath": str(target)})
        self.assertEqual(got, ("ok", None))
        self.assertEqual(target.read_bytes(), b"%PDF new")

    def test_refused_paths_change_nothing(self):
        existing = self.files / "keep.pdf"
        existing.write_bytes(b"keep me")
        deck = self.files / "deck.pptx"
        deck.write_bytes(b"slides")
        cases = [
            ("export to .exe", "save_export_file",
             {"path": str(self.files / "tool.exe"), "data": [77, 90]}, GUARD_EXE),
            ("copy onto .exe", "copy_file_to",
             {"sourcePath": str(existing), "destPath": str(self.files / "x.EXE")}, GUARD_EXE),
            ("export into a missing folder", "save_export_file",
             {"path": str(self.files / "nowhere" / "a.pdf"), "data": []},
             "Target directory does not exist"),
            ("copy from a missing source", "copy_file_to",
             {"sourcePath": "gone.pdf", "destPath": str(existing)}, "File does not exist: gone.pdf"),
            ("open a pptx", "open_file_in_default_app", {"filePath": str(deck)}, GUARD_PPTX),
            ("open a folder", "open_file_in_default_app", {"filePath": str(self.files)},
             "Target must be an existing file"),
            ("open an empty folder path", "open_folder_in_explorer", {"folderPath": ""},
             "Invalid folder path"),
            # What the web view and the program load at their next start.
            ("export into the web view's profile", "save_export_file",
             {"path": str(self.env.profile_dir / "planted.html"), "data": [60]}, GUARD_OWN_DATA),
            ("copy into the web view's profile", "copy_file_to",
             {"sourcePath": str(existing), "destPath": str(self.env.profile_dir / "x.pdf")},
             GUARD_OWN_DATA),
            ("export beside the program", "save_export_file",
             {"path": str(self.window.program.parent / "planted.json"), "data": [123, 125]},
             GUARD_INSTALL),
        ]
        for what, cmd, args, message in cases:
            with self.subTest(what):
                self.assertEqual(self.invoke(cmd, args), ("err", message))
        self.assertFalse((self.files / "tool.exe").exists())
        self.assertFalse((self.files / "x.EXE").exists())
        self.assertFalse((self.files / "nowhere").exists())
        self.assertEqual(existing.read_bytes(), b"keep me")
        self.assertFalse((self.env.profile_dir / "planted.html").exists())
        self.assertFalse((self.window.program.parent / "planted.json").exists())
        self.assertFalse(self.path_record.exists(), "a refused open started a program")

    def test_save_export_file_writes_and_truncates(self):
        target = self.files / "report.csv"
        target.write_bytes(b"something long already here")
        self.assertEqual(self.invoke("save_export_file", {"path": str(target), "data": []}), ("ok", None))
        self.assertEqual(target.read_bytes(), b"")
        data = list(bytes(range(256)))
        self.assertEqual(self.invoke("save_export_file", {"path": str(target), "data": data}), ("ok", None))
        self.assertEqual(target.read_bytes(), bytes(range(256)))

    def test_argument_binding_rejects_before_any_body(self):
        source = self.files / "bind.pdf"
        source.write_bytes(b"x")
        cases = [
            ("missing key", "copy_file_to", {"sourcePath": "/no/such.pdf"},
             "invalid args `destPath` for command `copy_file_to`: missing required key"),
            ("wrong type", "read_binary_file", {"path": 42},
             "invalid args `path` for command `read_binary_file`: expected a string"),
            ("byte out of range", "save_export_file", {"path": str(self.files / "o.pdf"), "data": [1, 256]},
             "invalid args `data` for command `save_export_file`: expected an array of integers from 0 to 255"),
            ("fraction in data", "save_export_file", {"path": str(self.files / "o.pdf"), "data": [1.5]},
             "invalid args `data` for command `save_export_file`: expected an array of integers from 0 to 255"),
            ("negative limit", "search_chunks_cmd", {"workspaceId": "w", "query": "tax", "limit": -1},
             "invalid args `limit` for command `search_chunks_cmd`: expected a non-negative integer"),
        ]
        for what, cmd, args, message in cases:
            with self.subTest(what):
                self.assertEqual(self.invoke(cmd, args), ("err", message))
        self.assertFalse((self.files / "o.pdf").exists())

    def test_a_name_differing_in_case_is_no_command(self):
        text = self.files / "note.txt"
        text.write_text("hello")
        self.assertEqual(self.invoke("read_text_file", {"path": str(text)}), ("ok", "hello"))
        for name in ("Read_Text_File", "READ_TEXT_FILE", "read_text_file "):
            with self.subTest(name):
                status, message = self.invoke(name, {"path": str(text)})
                self.assertEqual(status, "err")
                self.assertIn("not found", message)

    def test_text_and_search_replies(self):
        latin1 = self.files / "latin1.txt"
        latin1.write_bytes(b"caf\xe9")
        self.assertEqual(
            self.invoke("read_text_file", {"path": str(latin1)}),
            ("err", f"Failed to read file {latin1}: stream did not contain valid UTF-8"),
        )
        # The host's own database, seeded at start-up, has no chunks yet.
        search = {"workspaceId": "ws", "query": "tax audit"}
        self.assertEqual(self.invoke("search_chunks_cmd", search), ("ok", []))
        self.assertEqual(self.invoke("search_chunks_cmd", dict(search, limit=None)), ("ok", []))
        self.assertEqual(
            self.invoke("search_chunks_cmd", {"workspaceId": "ws", "query": "tax AND audit"}),
            ("ok", []),
        )

    def test_scan_directory_lists_the_tree(self):
        tree = self.files / "tree"
        (tree / "sub").mkdir(parents=True)
        (tree / "sub" / "a.txt").write_text("abc")
        (tree / "node_modules" / "pkg").mkdir(parents=True)
        (tree / "node_modules" / "pkg" / "x.js").write_text("x")
        status, files = self.invoke("scan_directory", {"dirPath": str(tree)})
        self.assertEqual(status, "ok", files)
        self.assertEqual(len(files), 1)
        self.assertEqual(files[0]["relative_path"], "sub/a.txt")
        self.assertEqual(files[0]["size_bytes"], 3)
        # The key order as the page sees it (WebDriver's own transfer reorders).
        keys = self.window.execute_async(
            """
            const [path, done] = arguments;
            window.__KAVRI_INTERNALS__.invoke('scan_directory', {dirPath: path})
              .then((files) => done(Object.keys(files[0])), (e) => done(String(e)));
            """,
            str(tree),
        )
        self.assertEqual(keys, ["name", "relative_path", "extension", "size_bytes", "modified_at"])


class OpenerStartRules(unittest.TestCase):
    """The opener is found by the bare-name search: the program's own folder
    first. A copy of the test build sits in a folder with a recording
    `xdg-open` beside it; another recorder first on PATH must stay unused."""

    def test_open_file_and_folder_start_the_opener_with_one_argument(self):
        env = HostEnv()
        try:
            own = Path(os.path.realpath(env.root)) / "app"
            own.mkdir()
            program = own / "kavri_testbuild"
            shutil.copy2(testbuild(), program)
            own_record = env.root / "own-opener.jsonl"
            path_record = env.root / "path-opener.jsonl"
            env.fake_program("xdg-open", own_record)
            shutil.move(str(env.bin_dir / "xdg-open"), str(own / "xdg-open"))
            env.fake_program("xdg-open", path_record)

            target = Path(os.path.realpath(env.root)) / "My Reports" / "Q1 report.pdf"
            target.parent.mkdir()
            target.write_bytes(b"%PDF")
            (target.parent / "alias.pdf").symlink_to(target)
            with HostWindow(env, program=program) as w:
                self.assertEqual(w.invoke("open_file_in_default_app", {"filePath": str(target)}), ("ok", None))
                self.assertEqual(
                    w.invoke("open_file_in_default_app", {"filePath": str(target.parent / "alias.pdf")}),
                    ("ok", None),
                )
                self.assertEqual(w.invoke("open_folder_in_explorer", {"folderPath": "."}), ("ok", None))
                self.assertEqual(
                    w.invoke("open_folder_in_explorer", {"folderPath": str(target.parent) + "/../My Reports"}),
                    ("ok", None),
                )
                records = read_records(own_record, 4)
            root = str(Path(os.path.realpath(env.root)))
            # Each opener is started detached and writes its line when it
            # runs: two started close together may write in either order.
            self.assertEqual(
                sorted(records),
                sorted([[str(target)], [str(target)], [root], [str(target.parent)]]),
            )
            self.assertFalse(path_record.exists(), "the PATH recorder was started")
        finally:
            env.cleanup()


if __name__ == "__main__":
    unittest.main()
