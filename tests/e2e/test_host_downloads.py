"""Downloads the page starts, in the real window: a link with `download` to a
blob (the page's own way of saving when the host's fails, and a hostile
script's way of planting files) asks the user in the save dialog, and the
path guard judges the place chosen. Nothing is written without the user's
choice, nor anywhere the guard refuses."""

import unittest
from pathlib import Path

from harness import HostEnv, HostWindow, answer_file_dialog, press_in_window, visible_window, wait_until

DOWNLOAD = """
const [name, text] = arguments;
const url = URL.createObjectURL(new Blob([text], {type: 'application/octet-stream'}));
const link = document.createElement('a');
link.href = url;
link.download = name;
document.body.appendChild(link);
link.click();
link.remove();
"""


def files_under(folder: Path) -> set[str]:
    return {str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file()}


class PageDownloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = HostEnv()
        cls.documents = cls.env.home / "Documents"
        cls.documents.mkdir()
        cls.window = HostWindow(cls.env).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.window.__exit__(None, None, None)
        cls.env.cleanup()

    def start_download(self, name: str, text: str):
        self.window.execute(DOWNLOAD, name, text)
        visible_window("^Save File$")

    def refusals(self) -> int:
        return self.window.stderr().count("A download of the page was refused")

    def home_files(self) -> set[str]:
        return files_under(self.env.home)

    def test_a_download_is_saved_where_the_user_chose(self):
        target = self.documents / "March accruals.csv"
        self.start_download("March accruals.csv", "Account;Amount\n2100 Accrued wages;18.250,00\n")
        answer_file_dialog("^Save File$", target)
        wait_until("the download is written", lambda: target.exists() and target.stat().st_size > 0, 20)
        wait_until("the download is complete", lambda: target.read_text() ==
                   "Account;Amount\n2100 Accrued wages;18.250,00\n", 10)

    def test_a_cancelled_download_writes_nothing(self):
        before = self.home_files()
        self.start_download("probe.exe", "MZ planted")
        refusals = self.refusals()
        press_in_window("^Save File$", "Escape")
        wait_until("the download is cancelled", lambda: self.refusals() > refusals, 10)
        self.assertEqual(self.home_files(), before)

    def test_the_guard_refuses_a_chosen_place(self):
        ssh = self.env.home / ".ssh"
        ssh.mkdir(exist_ok=True)
        cases = [
            ("an executable name", self.documents / "probe.exe"),
            ("a launcher the desktop would run", self.documents / "kavri.desktop"),
            ("a shell script", self.env.home / "update.sh"),
            ("a sensitive folder", ssh / "notes.txt"),
        ]
        for what, target in cases:
            with self.subTest(what=what):
                before = self.home_files()
                refusals = self.refusals()
                self.start_download(target.name, "planted by a page script")
                answer_file_dialog("^Save File$", target)
                wait_until("the refusal is reported", lambda: self.refusals() > refusals, 10)
                self.assertEqual(self.home_files(), before)


if __name__ == "__main__":
    unittest.main()
