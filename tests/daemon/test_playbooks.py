"""The composer's playbooks against the daemon's reading of a request: a
playbook named for a file format ("Briefing Deck (.pptx)") must make that
format. The playbooks are read from the page's own source, so a prompt
reworded on the page is checked as it ships."""

import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent import deliverables  # noqa: E402

PAGE_PLAYBOOKS = os.path.join(ROOT, "ui", "src", "chat", "messageView.ts")

# One playbook of the page's PLAYBOOKS list: its chip text, then its prompt
# (a quoted text on the same line or the next).
_PLAYBOOK = re.compile(r"text: '(?P<text>[^']*)',\s*tooltip: '[^']*',\s*prompt:\s*'(?P<prompt>[^']*)'")
_PROMISED = re.compile(r"\(\.(\w+)\)\s*$")


def page_playbooks():
    with open(PAGE_PLAYBOOKS, encoding="utf-8") as f:
        source = f.read()
    block = source[source.index("export const PLAYBOOKS"):]
    return [(m.group("text"), m.group("prompt")) for m in _PLAYBOOK.finditer(block)]


def formats_made(prompt):
    """The file extensions a turn with this prompt is given, primary first."""
    return [deliverables.FORMATS[name][0] for name in deliverables._formats(deliverables.choose_kinds(prompt))]


class PlaybooksTest(unittest.TestCase):
    def test_the_page_has_its_six_playbooks(self):
        # A change to how the page writes its playbooks must not leave this
        # test reading none of them.
        names = [text for text, _ in page_playbooks()]
        self.assertEqual(len(names), 6, names)
        self.assertIn("Briefing Deck (.pptx)", names)

    def test_every_playbook_named_for_a_format_makes_it(self):
        promised = [(text, prompt, _PROMISED.search(text)) for text, prompt in page_playbooks()]
        promised = [(text, prompt, m.group(1)) for text, prompt, m in promised if m]
        self.assertEqual(sorted(ext for _, _, ext in promised), ["docx", "pdf", "pptx"])
        for text, prompt, ext in promised:
            with self.subTest(text):
                self.assertIn(ext, formats_made(prompt))

    def test_prompts_and_the_formats_they_make(self):
        cases = [
            ("Compile an executive presentation slide deck in PPTX format with key findings.", ["pptx"]),
            ("Create an executive audit memorandum in DOCX format summarizing all findings.", ["md", "docx", "pdf"]),
            ("Generate an executive audit and reconciliation report in PDF format.", ["md", "docx", "pdf"]),
            ("Compile the open items into a spreadsheet.", ["csv", "xlsx"]),
            # A verb with nothing to make after it asks for no particular format.
            ("Compile the differences between the two registers.", ["md", "docx", "pdf"]),
        ]
        for prompt, made in cases:
            with self.subTest(prompt):
                self.assertEqual(formats_made(prompt), made)


if __name__ == "__main__":
    unittest.main()
