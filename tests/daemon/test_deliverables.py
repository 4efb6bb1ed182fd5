"""Deliverable files opened by real readers: LibreOffice converts the DOCX,
XLSX and PPTX, pdftotext reads the PDFs, the csv module reads the CSV back,
and the slides read from a deck are the slides it was written from."""

import csv
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from unittest import mock
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent import deliverables  # noqa: E402
from kavri_agent.deliverables.document import build_document, parse_markdown, spec_reconciliation  # noqa: E402

LIBREOFFICE = shutil.which("libreoffice") or shutil.which("soffice")
NO_LIBREOFFICE = "libreoffice is not installed (apt-get install libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui)"

ANSWER = """# Invoice Reconciliation: Apex Cloud Services

The stated invoice total of **$19,250.00** exceeds the recomputed line-item total by $306.25; the overcharge traces to premium support billed at list rate.

## Findings

- Subtotal of line items: 18,943.75
- Stated total: 19,250.00, *overstated* by `306.25`

1. Request a credit memo
2. Hold payment until it arrives

## Line items

| Item | Qty | Amount |
|---|---:|---:|
| Compute reserved instances | 12 | 10200.00 |
| Premium support | 1 | 6600.00 |
"""

RESPONSE_SPEC = {
    "tables": [
        {"title": "Line items", "columns": ["Item", "Qty", "Amount"],
         "rows": [["Compute reserved instances", 12, "10200.00"], ["Premium support", 1, "6600.00"]]},
        {"title": "Vendor ledger", "columns": ["Vendor", "Memo", "Open balance"],
         "rows": [["Apex, Inc.", 'Said "net 30"\nthen net 45', 19250.5],
                  ["=SUM(A1:A9)", "@cmd", -12.25],
                  ["Zoë Ünal", "", 0]]},
    ],
    "calculations": [{"calculated_value": 18943.75, "stated_value": "19,250.00",
                      "formula_applied": "sum(line amounts) + tax"}],
    "citations": [
        {"label": "EV-1", "source_document": "INV-2291.pdf", "page_number": 2,
         "excerpt": "Total due: $19,250.00", "citation_id": "EV-494244"},
        "Premium support is billed at $6,600.00",
    ],
}


def pdf_text(path):
    """The PDF's text; poppler's complaints about the file's structure (a
    wrong cross-reference offset, a bad object) fail the test."""
    done = subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True, text=True)
    if "Error" in done.stderr or "Warning" in done.stderr:
        raise AssertionError(f"pdftotext complained about {path}: {done.stderr}")
    return done.stdout


def pdf_pages(path):
    out = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", out).group(1))


def convert_with_libreoffice(paths, out_dir):
    """Converts office files to PDF with a private LibreOffice profile; returns
    {source path: converted pdf path}."""
    profile = tempfile.mkdtemp(prefix="kavri-lo-profile-")
    try:
        subprocess.run(
            [LIBREOFFICE, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
             "--convert-to", "pdf", "--outdir", out_dir] + list(paths),
            check=True, capture_output=True, timeout=300,
        )
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return {p: os.path.join(out_dir, os.path.splitext(os.path.basename(p))[0] + ".pdf") for p in paths}


def xml_parts(path):
    with zipfile.ZipFile(path) as zf:
        return {n: zf.read(n) for n in zf.namelist() if n.endswith((".xml", ".rels"))}


class ProducedFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kavri-deliverables-")
        cls.out = os.path.join(cls.dir, "artifacts")
        cls.made = deliverables.produce(["report", "workpaper", "deck"], ANSWER, RESPONSE_SPEC, cls.out)
        cls.by_format = {d.format: d for d in cls.made}
        cls.converted = {}
        if LIBREOFFICE:
            office = [cls.by_format[f].path for f in ("docx", "xlsx", "pptx")]
            cls.converted = convert_with_libreoffice(office, os.path.join(cls.dir, "converted"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_records_describe_the_files(self):
        expected = {
            "markdown": ("REPORT", "text/markdown", ".md"),
            "docx": ("DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"),
            "pdf": ("PDF", "application/pdf", ".pdf"),
            "csv": ("CSV", "text/csv", ".csv"),
            "xlsx": ("XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"),
            "pptx": ("PPTX", "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"),
        }
        self.assertEqual([d.format for d in self.made], list(expected))
        for d in self.made:
            with self.subTest(d.format):
                atype, mime, ext = expected[d.format]
                with open(d.path, "rb") as f:
                    data = f.read()
                fields = d.artifact_fields()
                self.assertEqual(fields["content_hash"], hashlib.sha256(data).hexdigest())
                self.assertEqual(fields["size_bytes"], len(data))
                self.assertEqual((fields["artifact_type"], fields["mime_type"]), (atype, mime))
                self.assertEqual(fields["filename"], "Invoice_Reconciliation_Apex_Cloud_Services" + ext)
                self.assertEqual(fields["financial_summary"], {"expected": 18943.75, "stated": 19250, "variance": 306.25})
                # The daemon chooses the name on disk; the answer's words never become a path.
                self.assertRegex(os.path.basename(d.path), r"^[0-9a-f]{32}\.[a-z]+$")
                self.assertEqual(os.path.dirname(d.path), self.out)
        self.assertEqual(sorted(os.listdir(self.out)), sorted(os.path.basename(d.path) for d in self.made))

    def test_pdf_report_reads_back_with_its_figures(self):
        text = pdf_text(self.by_format["pdf"].path)
        for needle in ("Invoice Reconciliation: Apex Cloud Services", "18,943.75", "19,250.00", "306.25",
                       "DISCREPANCY", "Compute reserved instances", "10200.00", "Request a credit memo",
                       "EV-494244", "Total due: $19,250.00", "Vendor ledger", "Zoë Ünal", "Page 1 of"):
            self.assertIn(needle, text)

    def test_pdf_cross_reference_is_exact(self):
        # Readers repair a wrong table silently or call the file damaged;
        # every entry must point at its object and startxref at the table.
        with open(self.by_format["pdf"].path, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"%PDF-1.4\n"))
        start = int(re.search(rb"startxref\n(\d+)\n%%EOF\n$", data).group(1))
        self.assertEqual(data[start:start + 5], b"xref\n")
        count = int(re.match(rb"xref\n0 (\d+)\n", data[start:]).group(1))
        entries = re.findall(rb"(\d{10}) (\d{5}) ([nf]) \n", data[start:])
        self.assertEqual(len(entries), count)
        for number, (offset, _, kind) in enumerate(entries[1:], start=1):
            self.assertEqual(kind, b"n")
            self.assertTrue(data[int(offset):].startswith(b"%d 0 obj\n" % number), number)
        self.assertIn(b"/Size %d " % count, data[start:])

    def test_office_files_open_in_libreoffice(self):
        if not LIBREOFFICE:
            self.skipTest(NO_LIBREOFFICE)
        expectations = {
            "docx": ["Invoice Reconciliation: Apex Cloud Services", "Request a credit memo", "19,250.00",
                     "Premium support", "EV-494244", "DISCREPANCY"],
            # The sheet computes variance and status itself from its formulas.
            "xlsx": ["Compute reserved instances", "Expected (calculated) total", "18,943.75", "19,250.00",
                     "306.25", "DISCREPANCY", "Zoë Ünal"],
            "pptx": ["Invoice Reconciliation: Apex Cloud Services", "Reconciliation & Variance Analysis",
                     "18,943.75", "+306.25", "Audit Evidence & Source Citations", "Line items"],
        }
        for fmt, needles in expectations.items():
            with self.subTest(fmt):
                converted = self.converted[self.by_format[fmt].path]
                self.assertTrue(os.path.exists(converted), f"LibreOffice did not convert the {fmt}")
                text = " ".join(pdf_text(converted).split())  # lines wrap where the reader chooses
                for needle in needles:
                    self.assertIn(needle, text)
        self.assertEqual(pdf_pages(self.converted[self.by_format["pptx"].path]), len(self.by_format["pptx"].slides))

    def test_every_package_part_is_well_formed(self):
        for fmt in ("docx", "xlsx", "pptx"):
            with self.subTest(fmt):
                parts = xml_parts(self.by_format[fmt].path)
                self.assertIn("[Content_Types].xml", parts)
                for name, data in parts.items():
                    ET.fromstring(data)  # raises on a malformed part

    def test_csv_round_trips(self):
        with open(self.by_format["csv"].path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows, [
            ["Item", "Qty", "Amount"],
            ["Compute reserved instances", "12", "10200.00"],
            ["Premium support", "1", "6600.00"],
        ])

    def test_csv_keeps_formula_text_as_text(self):
        doc_spec = {"tables": [RESPONSE_SPEC["tables"][1]]}
        made = deliverables.produce(["csv"], "", doc_spec, self.out)
        with open(made[0].path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
        os.unlink(made[0].path)
        self.assertEqual(rows, [
            ["Vendor", "Memo", "Open balance"],
            ["Apex, Inc.", 'Said "net 30"\nthen net 45', "19250.5"],
            # A spreadsheet would run these as formulas; numbers keep their sign.
            ["'=SUM(A1:A9)", "'@cmd", "-12.25"],
            ["Zoë Ünal", "", "0"],
        ])

    def test_slides_read_back_as_written(self):
        deck = self.by_format["pptx"]
        slides = deliverables.read_slides(deck.path)
        self.assertEqual(slides, deck.slides)
        self.assertEqual([s["slide_number"] for s in slides], list(range(1, len(slides) + 1)))
        titles = [s["title"] for s in slides]
        self.assertEqual(titles[0], "Invoice Reconciliation: Apex Cloud Services")
        recon = slides[1]
        self.assertEqual(recon["title"], "Reconciliation & Variance Analysis")
        # The answer names no currency, and the figures claim none.
        self.assertEqual(recon["financial_summary"],
                         {"expected": 18943.75, "stated": 19250, "variance": 306.25, "currency": ""})
        self.assertEqual(recon["subtitle"], "Audit Status: VERIFIED DISCREPANCY")
        findings = slides[titles.index("Findings")]
        self.assertEqual(findings["bullets"][-2:], ["Request a credit memo", "Hold payment until it arrives"])
        ledger = slides[titles.index("Vendor ledger")]
        self.assertEqual(ledger["tables"][0][0], ["Vendor", "Memo", "Open balance"])
        self.assertEqual(ledger["tables"][0][1], ["Apex, Inc.", 'Said "net 30" then net 45', "19250.5"])
        evidence = slides[titles.index("Audit Evidence & Source Citations")]
        self.assertEqual(evidence["tables"][0][1][:3], ["EV-494244", "INV-2291.pdf", "Page 2"])

    def test_markdown_report_holds_the_same_content(self):
        with open(self.by_format["markdown"].path, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("# Invoice Reconciliation: Apex Cloud Services\n"))
        for needle in ("**$19,250.00**", "| Compute reserved instances | 12 | 10200.00 |", "## Reconciliation",
                       "| Variance (stated minus expected) | 306.25 |", "| EV-494244 | INV-2291.pdf | Page 2 |",
                       "1. Request a credit memo"):
            self.assertIn(needle, text)
        # The line-item table is in the text already and is not repeated.
        self.assertEqual(text.count("| Premium support |"), 1)


# Registers as their countries export them, each reconciled against its
# ledger: amounts with the currency's own sign and grouping.
EUR_REGISTER = ("Rechnungsausgangsbuch_2024.csv",
                "Rechnungsnr.;Datum;Kunde;Betrag\n"
                "RE-2024-101;03.01.2024;Müller GmbH;1.250,00 €\n"
                "RE-2024-102;15.01.2024;Schmidt AG;3.480,50 €\n"
                "RE-2024-103;29.01.2024;Weber KG;975,25 €\n")
EUR_LEDGER = ("Debitorenkonto.csv",
              "Beleg;Datum;Betrag\nRE-2024-101;03.01.2024;1.250,00 €\nRE-2024-102;15.01.2024;3.480,50 €\n")
JPY_REGISTER = ("請求書一覧.csv",
                "請求書番号,日付,取引先,金額\n"
                'INV-0412,2024/04/01,株式会社サクラ,"¥125,000"\n'
                'INV-0413,2024/04/08,山田商事,"¥48,600"\n'
                'INV-0414,2024/04/15,東京物流,"¥210,400"\n')
JPY_LEDGER = ("売掛金台帳.csv", '請求書番号,金額\nINV-0412,"¥125,000"\nINV-0413,"¥48,000"\n')
MIXED_REGISTER = ("ap_register.csv", "Invoice,Vendor,Amount,Currency\nI-1,Acme Corp,100.00,USD\n"
                  "I-2,Brauerei Hof,200.00,EUR\nI-3,Baker & Sons,300.00,GBP\n")
MIXED_LEDGER = ("ap_ledger.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,250.00,EUR\n")


def _with_bare_figures(path):
    """The deck as decks were written before their figures named a currency:
    each key figure's description a bare number."""
    older = path + ".older.pptx"
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(older, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename.startswith("ppt/slides/slide"):
                data = re.sub(rb'descr="\{&quot;value&quot;: ([-0-9.e]+), &quot;currency&quot;: &quot;[^&]*&quot;\}"',
                              rb'descr="\1"', data)
            dst.writestr(item, data)
    return older


def kpi_texts(path, number):
    """The figure lines of the key-figure boxes of slide `number`, as PowerPoint shows them."""
    a = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
    p = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
    with zipfile.ZipFile(path) as zf:
        root = ET.fromstring(zf.read(f"ppt/slides/slide{number}.xml"))
    shown = []
    for sp in root.iter(p + "sp"):
        if sp.find(f".//{p}cNvPr").get("name", "").startswith("KPI "):
            lines = ["".join(t.text or "" for t in para.iter(a + "t")) for para in sp.iter(a + "p")]
            shown.append(lines[1])
    return shown


class SlideCurrencyTest(unittest.TestCase):
    """A deck's key figures carry the currency of the register they came
    from, in the deck file itself, so the slides read back from it name it."""

    def deck(self, files):
        from tests.daemon.test_answers import run  # the real engine on the documents

        analysis = run(files, "reconcile and make a slide deck")
        out = tempfile.mkdtemp(prefix="kavri-deck-currency-")
        self.addCleanup(shutil.rmtree, out, True)
        made = deliverables.produce(["deck"], analysis.text, analysis.response_spec(), out, title="Reconciliation")
        return made[0]

    def test_the_key_figures_name_the_registers_currency(self):
        cases = [
            ("euro register", [EUR_REGISTER, EUR_LEDGER],
             {"expected": 5705.75, "stated": 4730.5, "variance": -975.25, "currency": "EUR"},
             ["€5,705.75", "€4,730.50", "-€975.25"]),
            # Yen have no minor unit: whole amounts are written without decimals.
            ("yen register", [JPY_REGISTER, JPY_LEDGER],
             {"expected": 384000, "stated": 173000, "variance": -211000, "currency": "JPY"},
             ["¥384,000", "¥173,000", "-¥211,000"]),
            # Several currencies: the figures shown are those of one currency, named.
            ("mixed register", [MIXED_REGISTER, MIXED_LEDGER],
             {"expected": 200, "stated": 250, "variance": 50, "currency": "EUR"},
             ["€200.00", "€250.00", "+€50.00"]),
        ]
        for name, files, summary, shown in cases:
            with self.subTest(name):
                deck = self.deck(files)
                written = next(s for s in deck.slides if "financial_summary" in s)
                self.assertEqual(written["financial_summary"], summary)
                self.assertEqual(deliverables.read_slides(deck.path), deck.slides)
                # PowerPoint shows the same figures, in the same currency.
                self.assertEqual(kpi_texts(deck.path, written["slide_number"]), shown)
                self.assertEqual([row[1] for row in written["tables"][0][1:]], shown[:2] + [shown[2].lstrip("+")])

    def test_an_older_deck_names_no_currency(self):
        deck = self.deck([EUR_REGISTER, EUR_LEDGER])
        older = _with_bare_figures(deck.path)
        with zipfile.ZipFile(older) as zf:
            self.assertNotIn(b"&quot;currency&quot;", b"".join(zf.read(n) for n in zf.namelist()))
        summaries = [s["financial_summary"] for s in deliverables.read_slides(older) if "financial_summary" in s]
        self.assertEqual(summaries, [{"expected": 5705.75, "stated": 4730.5, "variance": -975.25}])


class ContentRulesTest(unittest.TestCase):
    def test_reconciliation_is_read_like_the_page_reads_it(self):
        cases = [
            ("array, values", {"calculations": [{"calculated_value": 1375, "stated_value": 1425}]},
             {"expected": 1375, "stated": 1425, "variance": 50}),
            ("single object", {"calculations": {"expected_total": "1,000.10", "stated_total": "1000.10"}},
             {"expected": 1000.1, "stated": 1000.1, "variance": 0}),
            ("given variance wins", {"calculations": [{"calculated_value": 10, "stated_value": 12, "variance": "2.5"}]},
             {"expected": 10, "stated": 12, "variance": 2.5}),
            ("null falls through", {"calculations": [{"calculated_value": None, "expected_total": 10, "stated_value": 0}]},
             {"expected": 10, "stated": 0, "variance": -10}),
            ("no stated figure", {"calculations": [{"calculated_value": 10}]}, None),
            ("empty array", {"calculations": []}, None),
            ("not numbers", {"calculations": [{"calculated_value": "ten", "stated_value": 10}]}, None),
        ]
        for name, response_spec, summary in cases:
            with self.subTest(name):
                recon = spec_reconciliation(response_spec)
                self.assertEqual(None if recon is None else recon.summary(), summary)

    def test_kinds_are_chosen_from_the_request(self):
        cases = [
            (("Reconcile these invoices", None, None), ["report"]),
            (("Build a slide deck for the audit committee", None, None), ["deck"]),
            (("Put the ledger in a spreadsheet and write a short report", None, None), ["report", "workpaper"]),
            (("Verify the total and make a slide deck and a spreadsheet", None, None), ["workpaper", "deck"]),
            (("I need a PowerPoint of the findings", None, None), ["deck"]),
            (("Compile an executive presentation slide deck in PPTX format with key findings", None, None), ["deck"]),
            (("Compile a workpaper of the variances", None, None), ["workpaper"]),
            # Words that describe the attached documents ask for nothing.
            (("Compare these two spreadsheets", None, None), ["report"]),
            (("What do the slides in the attached deck say?", None, None), ["report"]),
            (("anything", "PPTX", None), ["deck"]),
            (("anything", "TEXT_REPORT", None), ["markdown"]),
            (("anything", "REPORT", None), ["report"]),
            (("slides please", "TEXT_REPORT", "pdf"), ["pdf"]),
            (("", None, "Excel"), ["xlsx"]),
        ]
        for args, kinds in cases:
            with self.subTest(args):
                self.assertEqual(deliverables.choose_kinds(*args), kinds)
        with self.assertRaises(ValueError):
            deliverables.produce(["hologram"], "x", None, tempfile.gettempdir())

    def test_markdown_structure(self):
        blocks = parse_markdown(
            "Intro with a | pipe\n\n**Totals:**\n\n| A | B |\n|:--|--:|\n| x \\| y | 1 |\n\n"
            "- one\n  - nested\n- two\n\n```\ncode | here\n```\n\n> quoted *text*\n"
        )
        kinds = [type(b).__name__ for b in blocks]
        self.assertEqual(kinds, ["Paragraph", "Table", "ListBlock", "CodeBlock", "Quote"])
        table = blocks[1]
        self.assertEqual((table.title, table.columns, table.rows, table.alignment),
                         ("Totals", ["A", "B"], [["x | y", "1"]], ["left", "right"]))
        self.assertEqual([lvl for lvl, _ in blocks[2].items], [0, 1, 0])
        self.assertEqual(blocks[3].text, "code | here")
        doc = build_document("# Title from text\n\nBody", None)
        self.assertEqual(doc.title, "Title from text")
        self.assertEqual(build_document("", None).title, "Kavri Analysis Report")
        # A given title that the text repeats as its first heading shows once.
        repeated = build_document("### Total check\n\nBody", None, title="Total check")
        self.assertEqual((repeated.title, [type(b).__name__ for b in repeated.blocks]), ("Total check", ["Paragraph"]))
        other = build_document("# Own heading\n\nBody", None, title="Given")
        self.assertEqual((other.title, [type(b).__name__ for b in other.blocks]), ("Given", ["Heading", "Paragraph"]))


class HardInputTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-deliverables-hard-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_long_tables_lose_no_row_across_pages(self):
        rows = [[f"INV-{n:04d}", f"Vendor {n}", f"{n * 10}.25"] for n in range(1, 241)]
        giant = " ".join(f"word{n}" for n in range(1500))  # one cell taller than a page
        rows.append(["INV-9999", giant, "1.00"])
        response_spec = {"tables": [{"title": "All invoices", "columns": ["Invoice", "Vendor", "Amount"], "rows": rows}]}
        made = deliverables.produce(["pdf", "csv", "xlsx"], "Long ledger.", response_spec, self.dir)
        pdf = next(d for d in made if d.format == "pdf")
        text = pdf_text(pdf.path)
        self.assertGreater(pdf_pages(pdf.path), 5)
        # Each page of the table opens with its header again.
        for number, page in enumerate(text.split("\f")[:-1], start=1):
            self.assertRegex(page, r"Invoice\s+Vendor\s+Amount", f"page {number}")
        for row in rows[:-1]:
            self.assertIn(row[0], text)
            self.assertIn(row[2], text)
        flat = " ".join(text.split())
        for n in (0, 749, 1499):
            self.assertIn(f"word{n}", flat)
        with open(next(d for d in made if d.format == "csv").path, encoding="utf-8-sig", newline="") as f:
            self.assertEqual(len(list(csv.reader(f))), len(rows) + 1)

    def test_tables_wider_or_taller_than_the_page_are_laid_out(self):
        # An export read with every field of its header record (DATEV's
        # carries twenty-odd) gives more columns than a page holds, and a
        # header cell may hold a whole note: the report narrows the columns
        # and carries a header taller than a page over like a tall row,
        # instead of wrapping text into ever more empty lines or starting
        # page after page for a header that never fits. Made in a child
        # with bounded memory and time, so a runaway layout fails this test
        # instead of the machine.
        script = (
            "import resource, sys\n"
            "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "from kavri_agent import deliverables\n"
            "n, words = int(sys.argv[3]), int(sys.argv[4])\n"
            "first = ' '.join('Umsatz%d' % w for w in range(words))\n"
            "columns = [first] + ['Feld %d' % i for i in range(2, n + 1)]\n"
            "rows = [['%d,00' % (100 * r)] + ['R%dC%d' % (r, c) for c in range(2, n + 1)] for r in range(1, 4)]\n"
            "tables = {'tables': [{'title': 'Buchungen', 'columns': columns, 'rows': rows}]}\n"
            "made = deliverables.produce(['pdf'], 'Bookings.', tables, sys.argv[2])\n"
            "print(made[0].path)\n"
        )
        cases = [
            ("a dozen columns", 12, 1),
            ("forty columns", 40, 1),
            ("a hundred and fifty columns", 150, 1),
            ("a header note longer than a page", 3, 900),
            ("narrow columns under a long header", 150, 30),
        ]
        for what, count, words in cases:
            with self.subTest(what):
                out = os.path.join(self.dir, f"wide-{count}-{words}")
                os.mkdir(out)
                done = subprocess.run([sys.executable, "-c", script, os.path.join(ROOT, "scripts"), out, str(count),
                                       str(words)], capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                path = done.stdout.strip()
                text = pdf_text(path)
                self.assertIn("Buchungen", text)
                # Every word stays on the paper, inside half-inch margins.
                boxes = subprocess.run(["pdftotext", "-bbox", path, "-"], check=True, capture_output=True,
                                       text=True).stdout
                spans = [(float(a), float(b)) for a, b in
                         re.findall(r'xMin="([-\d.]+)" yMin="[-\d.]+" xMax="([-\d.]+)"', boxes)]
                self.assertGreater(len(spans), count)
                self.assertGreaterEqual(min(a for a, _ in spans), 36)
                self.assertLessEqual(max(b for _, b in spans), 612 - 36)
                if count < 40:
                    flat = " ".join(text.split())
                    for needle in ("Umsatz0", f"Umsatz{words - 1}", "300,00", f"R3C{count}"):
                        self.assertIn(needle, flat)

    def test_hostile_text_still_makes_valid_files(self):
        nasty = 'Ctrl\x00\x07\x1b chars, <tags> & "quotes" ]]> \ud800 lone, emoji 🚀, 漢字, RTL \u202e'
        response_spec = {
            "tables": [{"title": nasty, "columns": [nasty, "B"], "rows": [[nasty, 1], ["x"]]}],
            "citations": [{"label": nasty, "excerpt": nasty}],
        }
        made = deliverables.produce(["report", "workpaper", "deck"], f"# {nasty}\n\n- {nasty}\n", response_spec, self.dir)
        for d in made:
            with self.subTest(d.format):
                if d.format in ("docx", "xlsx", "pptx"):
                    for name, data in xml_parts(d.path).items():
                        ET.fromstring(data)
                if d.format == "pdf":
                    text = pdf_text(d.path)
                    self.assertIn("<tags> & \"quotes\"", text)
                if d.format == "pptx":
                    self.assertEqual(deliverables.read_slides(d.path), d.slides)
        if LIBREOFFICE:
            office = [d.path for d in made if d.format in ("docx", "xlsx", "pptx")]
            converted = convert_with_libreoffice(office, os.path.join(self.dir, "converted"))
            for src, pdf in converted.items():
                self.assertTrue(os.path.exists(pdf), f"LibreOffice did not convert {src}")

    def test_a_file_in_place_of_the_folder_is_an_error(self):
        blocker = os.path.join(self.dir, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        with self.assertRaises(OSError):
            deliverables.produce(["report"], "text", None, blocker)
        with open(blocker) as f:
            self.assertEqual(f.read(), "x")

    def test_a_failed_write_leaves_nothing_behind(self):
        # The file system fails one call of the writer (a full disk, a lost
        # mount): whatever rights the test runs with, the answer's files are
        # all or nothing, and no temporary file stays.
        cases = [
            ("the first file cannot be flushed", "fsync", 1),
            ("the second file cannot be put in place", "replace", 2),
            ("the last file cannot be put in place", "replace", 4),
        ]
        for what, call, failing in cases:
            with self.subTest(what):
                out = os.path.join(self.dir, f"failing-{call}-{failing}")
                os.mkdir(out)
                real = getattr(os, call)
                seen = []

                def flaky(*args, _real=real, _seen=seen, _failing=failing):
                    _seen.append(args)
                    if len(_seen) == _failing:
                        raise OSError(28, "No space left on device")
                    return _real(*args)

                with mock.patch(f"os.{call}", flaky):
                    with self.assertRaises(OSError):
                        deliverables.produce(["report", "workpaper", "deck"], "text", None, out)
                self.assertEqual(len(seen), failing, "the failure was reached")
                self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main()
