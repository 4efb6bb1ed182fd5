"""Calls in quick succession and calls answered long after they were made,
in the real window: every one is answered, with the right bytes, and the
program lives on. A drop of thirty documents reads them all at once; a user
taking their time over a save dialog has the call wait many seconds; the two
meet when the user saves while files are still being read."""

import hashlib
import unittest

from harness import HostEnv, HostWindow, answer_file_dialog, wait_until

MIB = 1024 * 1024

# Reads files through the host and reports, per call, the SHA-256 of the
# bytes the page got (or the error), so a lost, mixed up or cut reply shows.
READ_ALL = """
const [paths, together, done] = arguments;
const internals = window.__KAVRI_INTERNALS__;
async function digest(path) {
  try {
    const bytes = await internals.invoke('read_binary_file', {path});
    const buffer = new Uint8Array(bytes);
    const hash = await crypto.subtle.digest('SHA-256', buffer);
    return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch (error) {
    return 'error: ' + String(error);
  }
}
(async () => {
  if (together) return Promise.all(paths.map(digest));
  const out = [];
  for (const path of paths) out.push(await digest(path));
  return out;
})().then(done, (error) => done(['script failed: ' + String(error)]));
"""

SMALL_CALLS = """
const [file, folder, count, done] = arguments;
const internals = window.__KAVRI_INTERNALS__;
const calls = [];
for (let i = 0; i < count; i++) {
  calls.push(internals.invoke('read_text_file', {path: file}).then((t) => 'text:' + t.length, (e) => 'error: ' + e));
  calls.push(internals.invoke('scan_directory', {dirPath: folder}).then((l) => 'scan:' + l.length, (e) => 'error: ' + e));
}
Promise.all(calls).then(done);
"""


def pdf_like(seed: int, size: int) -> bytes:
    """A document of `size` bytes that differs from every other seed's."""
    block = hashlib.sha256(str(seed).encode()).digest()
    head = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    body = (block * (size // len(block) + 1))[: size - len(head)]
    return head + body


class Bursts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.folder = cls.env.root / "Q3 close"
        cls.folder.mkdir()
        cls.files = []
        for n in range(30):
            path = cls.folder / f"supplier invoice {n + 1:02d}.pdf"
            path.write_bytes(pdf_like(n, MIB + 37 * n))
            cls.files.append(path)
        cls.notes = cls.folder / "notes.txt"
        cls.notes.write_text("Accruals reviewed by R. Okafor; FX at 1.0842 EUR/USD.\n", encoding="utf-8")
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def expected(self, paths):
        return [hashlib.sha256(p.read_bytes()).hexdigest() for p in paths]

    def assert_alive(self):
        self.assertIsNone(self.window.exit_code(timeout=0), self.window.stderr()[-3000:])
        self.assertEqual(self.window.invoke("read_text_file", {"path": str(self.notes)})[0], "ok")

    def test_thirty_documents_read_at_once_as_a_drop_does(self):
        got = self.window.execute_async(READ_ALL, [str(p) for p in self.files], True)
        self.assertEqual(got, self.expected(self.files))
        self.assert_alive()

    def test_one_mebibyte_reads_back_to_back(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                paths = [self.files[(round_ * 10 + n) % 30] for n in range(10)]
                got = self.window.execute_async(READ_ALL, [str(p) for p in paths], False)
                self.assertEqual(got, self.expected(paths))
        self.assert_alive()

    def test_hundreds_of_small_reads_and_scans(self):
        got = self.window.execute_async(SMALL_CALLS, str(self.notes), str(self.folder), 200)
        text = f"text:{len(self.notes.read_text(encoding='utf-8'))}"
        self.assertEqual(got, [text, "scan:31"] * 200)
        self.assert_alive()

    def test_a_save_dialog_answered_late_among_reads(self):
        target = self.env.root / "saved" / "Reconciliation.pdf"
        target.parent.mkdir(exist_ok=True)
        handle = self.window.start_invoke(
            "plugin:dialog|save",
            {"defaultPath": str(target), "filters": [{"name": "PDF", "extensions": ["pdf"]}]},
        )
        # The page goes on reading while the dialog is open; the dialog's call
        # waits through all of it and a slip in the folder's name.
        reading = self.window.execute_async(READ_ALL, [str(p) for p in self.files[:12]], True)
        self.assertEqual(reading, self.expected(self.files[:12]))
        slip = target.parent.with_name("savedd") / target.name
        answer_file_dialog("^Save File$", target, mistyped=slip)
        self.assertEqual(self.window.result(handle, timeout=20), ("ok", str(target)))
        # Calls made after it are answered too, once WebKit has long let go
        # of whatever it held when the dialog was opened.
        wait_until("reads after the late answer", lambda: self.window.execute_async(
            READ_ALL, [str(p) for p in self.files[12:20]], True) == self.expected(self.files[12:20]), 30)
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
