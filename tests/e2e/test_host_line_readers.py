"""The file-system plug-in's line readers in the real window: a page holds a
bounded number of them, so one that opens reader after reader without
closing any cannot take the program's file descriptors, and a page's readers
are closed when the page goes (a reload)."""

import os
import unittest
from pathlib import Path

from harness import IDENTIFIER, HostEnv, HostWindow, wait_until

OPEN_MANY = """
const [path, count, done] = arguments;
const internals = window.__KAVRI_INTERNALS__;
(async () => {
  const rids = [], refusals = new Set();
  for (let i = 0; i < count; i++) {
    try {
      rids.push(await internals.invoke('plugin:fs|read_text_file_lines', {path}));
    } catch (error) {
      refusals.add(String(error));
    }
  }
  return {rids, refusals: [...refusals]};
})().then(done, (error) => done(String(error)));
"""

LIMIT = 64


class LineReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.app_data = Path(cls.env.env["XDG_DATA_HOME"]) / IDENTIFIER
        cls.app_data.mkdir(parents=True, exist_ok=True)
        cls.ledger = cls.app_data / "ledger export.csv"
        cls.ledger.write_text(
            "Date;Account;Debit;Credit\r\n31.03.2026;4000 Revenue;;12.500,00\r\n31.03.2026;1200 Bank;12.500,00;\r\n",
            encoding="utf-8",
        )
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def open_descriptors(self) -> int:
        return len(os.listdir(f"/proc/{self.window.pid}/fd"))

    def next_line(self, rid):
        return self.window.invoke("plugin:fs|read_text_file_lines_next", {"rid": rid})

    def reload(self):
        self.window.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0);")
        self.window.wait_for("!window.__beforeReload && window.__KAVRI_INTERNALS__ !== undefined", 30)

    def test_a_page_holds_a_bounded_number_of_readers_and_loses_them_on_reload(self):
        before = self.open_descriptors()
        got = self.window.execute_async(OPEN_MANY, str(self.ledger), 1100)
        self.assertEqual(len(got["rids"]), LIMIT, got["refusals"])
        self.assertEqual(
            got["refusals"],
            [f"too many open line readers ({LIMIT}): read the open ones to their end or close them first"],
        )
        self.assertGreaterEqual(self.open_descriptors(), before + LIMIT)

        # The program goes on: the readers it holds read, other calls answer.
        first = got["rids"][0]
        self.assertEqual(self.next_line(first), ("ok", ["Date;Account;Debit;Credit", False]))
        self.assertEqual(self.window.invoke("plugin:fs|exists", {"path": str(self.ledger)}), ("ok", True))
        status, files = self.window.invoke("scan_directory", {"dirPath": str(self.app_data)})
        self.assertEqual(status, "ok", files)
        self.assertIn("ledger export.csv", [f["name"] for f in files])

        # A reader closed, or read to its end, makes room for another.
        self.assertEqual(self.window.invoke("plugin:resources|close", {"rid": first}), ("ok", None))
        last = got["rids"][-1]
        for expected in (["Date;Account;Debit;Credit", False], ["31.03.2026;4000 Revenue;;12.500,00", False],
                         ["31.03.2026;1200 Bank;12.500,00;", False], [None, True]):
            self.assertEqual(self.next_line(last), ("ok", expected))
        again = self.window.execute_async(OPEN_MANY, str(self.ledger), 3)
        self.assertEqual(len(again["rids"]), 2, again["refusals"])

        # A reload closes every reader of the old page.
        self.reload()
        wait_until("the old page's files are closed", lambda: self.open_descriptors() < before + 8, 20)
        self.assertEqual(self.next_line(got["rids"][5]), ("err", "unknown resource"))
        fresh = self.window.execute_async(OPEN_MANY, str(self.ledger), LIMIT)
        self.assertEqual(len(fresh["rids"]), LIMIT, fresh["refusals"])
        self.assertEqual(self.next_line(fresh["rids"][0]), ("ok", ["Date;Account;Debit;Credit", False]))


if __name__ == "__main__":
    unittest.main()
