"""The dialog plug-in in the real window: native save and open pickers, the
message box that stands in for the page's alert, and the awaited OK/Cancel
question, each answered from the keyboard as a user would."""

import unittest

from harness import HostEnv, HostWindow, press_in_window


class NativeDialogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.folder = cls.env.root / "documents"
        cls.folder.mkdir()
        (cls.folder / "ledger.pdf").write_bytes(b"%PDF-1.4\n")
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def answer(self, op, args, title, key):
        handle = self.window.start_invoke(op, args)
        press_in_window(title, key)
        return self.window.result(handle)

    def test_save_picker(self):
        filters = [{"name": "Document", "extensions": ["pdf"]}]
        cases = [
            ("accepted", str(self.folder / "report.pdf"), "Return", ("ok", str(self.folder / "report.pdf"))),
            # A bare name proposes the name in the picker's current folder.
            ("cancelled", "report.pdf", "Escape", ("ok", None)),
        ]
        for what, default, key, expected in cases:
            with self.subTest(what=what):
                got = self.answer(
                    "plugin:dialog|save",
                    {"defaultPath": default, "filters": filters, "title": "Save Deliverable"},
                    "^Save Deliverable$",
                    key,
                )
                self.assertEqual(got, expected)

    def test_open_picker(self):
        chosen = self.answer(
            "plugin:dialog|open",
            {"defaultPath": str(self.folder / "ledger.pdf"), "filters": [{"name": "PDF", "extensions": ["pdf"]}]},
            "^Open File$",
            "Return",
        )
        self.assertEqual(chosen, ("ok", str(self.folder / "ledger.pdf")))
        cancelled = self.answer("plugin:dialog|open", {"multiple": True}, "^Open File$", "Escape")
        self.assertEqual(cancelled, ("ok", None))

    def test_question_answers_ok_only_when_the_user_chose_ok(self):
        for key, expected in [("Return", True), ("Escape", False)]:
            with self.subTest(key=key):
                got = self.answer(
                    "plugin:dialog|ask",
                    {"message": "Delete this engagement?", "title": "Confirm Delete", "kind": "warning"},
                    "^Confirm Delete$",
                    key,
                )
                self.assertEqual(got, ("ok", expected))

    def test_message_box_and_alert(self):
        got = self.answer("plugin:dialog|message", {"message": "Saved.", "title": "Notice"}, "^Notice$", "Return")
        self.assertEqual(got, ("ok", None))
        # The page's alert returns at once; the box waits for the user.
        self.assertIsNone(self.window.execute("return alert('Download failed: HTTP 404');"))
        press_in_window("^Kavri$", "Return")


if __name__ == "__main__":
    unittest.main()
