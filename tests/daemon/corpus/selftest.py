"""Checks the corpus runner's judging, so that a PASS it prints means the
answer really states the hand-worked figures (a false PASS would hide an
engine fault; a false FAIL would send its developers after nothing), and
that cases.json and docs/ agree with each other.

    python3 tests/daemon/corpus/selftest.py
"""

import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
import re
import shutil
import zipfile
from decimal import Decimal, InvalidOperation

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_corpus as rc  # noqa: E402


def case(expect, verdict="not_verified", wrong=(), cite=(), question="Total for Acme"):
    return {"id": "t", "docs": [], "question": question, "expect": list(expect), "verdict": verdict,
            "wrong": list(wrong), "cite": list(cite), "class": "t", "why": ""}


class FiguresTest(unittest.TestCase):
    def assert_shown(self, rows):
        """Each row (answer text, expected figure, found?): whether the text shows the figure."""
        for text, fig, found in rows:
            with self.subTest(text=text, fig=fig):
                self.assertEqual(rc.shows(text, rc.parse_figure(fig)), found)

    def test_an_amount_is_found_in_the_forms_answers_write_it(self):
        rows = [
            # (answer text, expected figure, found?)
            ("is **£4,650.50**.", "GBP 4,650.50", True),
            ("is **4.650,50 €**.", "EUR 4,650.50", True),
            ("is 4\u202f650,50 €", "EUR 4,650.50", True),
            ("is CHF 15'575.40", "CHF 15,575.40", True),
            ("is ₹3,93,479.00", "INR 393,479.00", True),
            ("is ¥155,410", "JPY 155,410", True),
            ("is 1,080.00", "JPY 1,080", True),
            ("is R$ 5.941,48", "BRL 5,941.48", True),
            ("is 16\u00a0390,24 zł", "PLN 16,390.24", True),
            ("is 9 191,00 kr", "SEK 9,191.00", True),
            ("is 9 191,00 kr", "SEK 9,119.00", False),
            ("29,5 hours in all", "29.5", True),
            ("is $176,390.00", "USD 176,390", True),
            ("is 6,546.5", "USD 6,546.50", False),          # a digit short is another figure
            ("is 46,546.50", "USD 6,546.50", False),         # digits before it
            ("is 6,546.501", "USD 6,546.50", False),         # digits after it
            ("is 6,546.50", "USD 6,546.05", False),
            ("variance of -€1,202.30", "EUR -1,202.30", True),
            ("variance of €1,202.30", "EUR -1,202.30", False),   # the sign is part of the figure
            ("variance of -€1,202.30", "EUR 1,202.30", False),
            ("variance of (1,202.30)", "EUR -1,202.30", True),
            ("variance of -€1,202.30", "EUR ±1,202.30", True),
            ("- €1,202.30 only in b.csv", "EUR 1,202.30", True),      # a list item, not a minus
            ("- -€1,202.30 only in b.csv", "EUR -1,202.30", True),
            ("  * £45.00 window cleaning", "GBP -45.00", False),
            ("variance of €1,202.30", "EUR ±1,202.30", True),
            ("up 15.0% on budget", "15%", True),
            ("up 15 % on budget", "15.0%", True),
            ("up 15.0 on budget", "15%", False),
            ("down -4.0% on budget", "-4%", True),
            ("down 4.0% on budget", "-4%", False),
            ("up 115.0% on budget", "15%", False),
        ]
        self.assert_shown(rows)

    def test_a_count_stands_in_the_lead_not_in_pointers(self):
        rows = [
            ("### Answer\n\n**3 rows** match: 3 rows where Status is Overdue.\n\nrow 4 [1]", "3", True),
            ("### Answer\n\n**0 rows** match.\n\n- 3 line items above row 8 [3]", "3", False),
            ("### Answer\n\nRows mentioning Sakura: row 2 [1], row 4 [2], row 7 [3]", "3", False),
            ("### Answer\n\nThere are 7 transactions, dated 2026-01-07 to 31/01/2026.", "7", True),
            ("### Answer\n\nThe payments of 07/01/2026 and row 7 are listed.", "7", False),
        ]
        self.assert_shown(rows)

    def test_the_currency_is_named_by_its_code_or_its_own_symbol(self):
        rows = [
            ("is R$ 5.941,48", "BRL", True),
            ("is $5,941.48", "BRL", False),     # a bare dollar is not the real
            ("is C$1,364.42", "CAD", True),
            ("is $1,364.42", "CAD", False),
            ("is A$4,718.18", "AUD", True),
            ("is NZ$7,920.83", "NZD", True),
            ("is MX$744.00", "MXN", True),
            ("is 16 390,24 zł", "PLN", True),
            ("is 9 191,00 kr", "SEK", True),
            ("is ZAR 5,550.00", "ZAR", True),
            ("is R 5 550,00", "ZAR", False),
            ("is 2.160,00 kr.", "DKK", True),
            ("is S$778.00", "SGD", True),
            ("is $778.00", "SGD", False),
        ]
        for text, code, named in rows:
            with self.subTest(text=text, code=code):
                self.assertEqual(rc.names_currency(text, code), named)

    def test_malformed_figures_are_refused(self):
        for bad in ("4.650,50", "EUR4,650.50", "€4,650.50", "GBP", "about 12"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                rc.parse_figure(bad)


class VerdictTest(unittest.TestCase):
    def test_outcomes(self):
        refusal = "### Answer\n\nThe file has no date column, so I cannot answer for April."
        answer = "### Answer\n\nThe total Amount where Customer is Acme is **$6,075.40**."
        rows = [
            # (case, answer, is_verified, expected outcome, reason contains)
            (case(["USD 6,075.40"]), answer, False, "right", ""),
            (case(["USD 6,075.40"]), answer, True, "wrong", "marked verified"),
            (case(["USD 6,075.40"], verdict="verified"), answer, False, "wrong", "not marked verified"),
            (case(["USD 6,075.40"], verdict="answered"), answer, True, "right", ""),
            (case(["USD 6,075.40"], verdict="answered"), answer, False, "right", ""),
            (case(["USD 4,200.00"]), answer, False, "wrong", "missing USD 4,200.00"),
            (case(["USD 6,075.40"], wrong=["USD 6,075.40"]), answer, False, "wrong", "wrong figure"),
            (case(["EUR 6,075.40"]), answer, False, "right", "currency EUR not named"),
            (case(["USD 6,075.40"], cite=["10231"]), answer, False, "wrong", "does not cite 10231"),
            (case([], verdict="refused"), refusal, False, "right", ""),
            (case([], verdict="refused"), refusal, True, "wrong", "verified"),
            (case([], verdict="refused"), refusal + " The annual total is 87,956.55.", False, "wrong", "answers"),
            (case([], verdict="refused"), answer, False, "wrong", "answers"),
            (case(["USD 6,075.40"]), refusal, False, "refused", "refused"),
            # A figure the question itself brings is not an answer.
            (case([], verdict="refused", question="Spend over 1,000.00 in April"),
             refusal + " (over 1,000.00)", False, "right", ""),
        ]
        for c, text, verified, outcome, reason in rows:
            with self.subTest(expect=c["expect"], verdict=c["verdict"], text=text[-40:]):
                got, why = rc.judge(c, text, verified, None)
                self.assertEqual(got, outcome, why)
                self.assertIn(reason, why)

    def test_cited_rows_are_read_from_citations_and_tables(self):
        response = {"citations": [{"label": "row 3", "excerpt": "HOS-0912 Harbour Office Supplies 875.25"}],
                "tables": [{"columns": ["Invoice"], "rows": [["KL-7731"]]}]}
        c = case(["GBP 875.25"], cite=["HOS-0912", "KL-7731"])
        self.assertEqual(rc.judge(c, "### A\n\nDuplicate of £875.25.", False, response), ("right", ""))
        c = case(["GBP 875.25"], cite=["GU-3318"])
        self.assertEqual(rc.judge(c, "### A\n\nDuplicate of £875.25.", False, response)[0], "wrong")


# Labels of the rows this corpus writes as stated figures (totals, subtotals,
# balances, an invoice's summary lines).
STATED = re.compile(r"total|summe|suma|summa|razem|gesamt|saldo|balance|subtotal|base imponible|vat|iva|mwst|moms|gst|hst|pst|"
                    r"descuento|discount|carriage|float|payout|reimbursable|i alt|celkem|yhteensä|net variance|\balv\b|\bdph\b",
                    re.I)


def stated_figures(name):
    """Every value the numbers on a stated row could be read as (both decimal
    conventions). A right answer may quote any of them (a check lists them),
    so none may be listed as a wrong figure."""
    path = os.path.join(rc.DOCS, name)
    rows = []
    if name.endswith(".xlsx"):
        with zipfile.ZipFile(path) as z:
            strings = re.findall(r"<t[^>]*>([^<]*)</t>", z.read("xl/sharedStrings.xml").decode("utf-8"))
            for part in (n for n in z.namelist() if n.startswith("xl/worksheets/")):
                for row in re.findall(r"<row[^>]*>(.*?)</row>", z.read(part).decode("utf-8")):
                    cells = re.findall(r'<c r="[A-Z]+\d+"( t="s")?[^>]*><v>([^<]*)</v>', row)
                    rows.append([strings[int(v)] if shared else v for shared, v in cells])
    else:
        with open(path, encoding="utf-8-sig", newline="") as f:
            text = f.read()
        delimiter = "\t" if name.endswith(".tsv") else ";" if ";" in text else ","
        rows = list(csv.reader(io.StringIO(text), delimiter=delimiter))
    out = set()
    for row in rows:
        label = " ".join(c for c in row if re.search(r"[A-Za-z]", c))
        if not STATED.search(label):
            continue
        # Cell by cell: "45 955,00" and "34\u00a0104,64" group thousands
        # with a space, which must not join two cells' numbers into one.
        tokens = [t for cell in row for t in re.findall(r"-?\d(?:[\d.,'\u202f\u2009\u00a0 ]*\d)?", cell)]
        for token in tokens:
            bare = re.sub(r"['\u202f\u2009\u00a0 ]", "", token).rstrip(".,")
            for dec, group in ((".", ","), (",", ".")):
                try:
                    out.add(abs(Decimal(bare.replace(group, "").replace(dec, "."))))
                except InvalidOperation:
                    pass
    return out


class DaemonTest(unittest.TestCase):
    """The runner's own daemon: bounded in memory, and replaced when an
    answer has killed it, so one runaway case neither takes a shared
    machine's memory nor fails every case after it."""

    def test_a_killed_daemon_is_replaced_by_a_bounded_one(self):
        d = rc.start_daemon()
        try:
            if shutil.which("prlimit"):
                with open("/proc/%d/limits" % d.proc.pid) as f:
                    limit = re.search(r"Max address space\s+(\d+)", f.read())
                self.assertEqual(int(limit.group(1)), rc.MEMORY_LIMIT)
            self.assertIs(rc.alive(d), d)
            d.kill()
            fresh = rc.alive(d)
            self.assertIsNot(fresh, d)
            d = fresh
            self.assertEqual(d.request("GET", "/api/health")[0], 200)
        finally:
            d.cleanup()


class CorpusTest(unittest.TestCase):
    def test_every_case_is_well_formed_and_names_existing_documents(self):
        with open(os.path.join(HERE, "cases.json"), encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        ids = [c["id"] for c in cases]
        self.assertEqual(len(ids), len(set(ids)))
        for c in cases:
            with self.subTest(case=c["id"]):
                self.assertIn(c["verdict"], ("verified", "not_verified", "refused", "answered"))
                self.assertEqual(bool(c["expect"]), c["verdict"] != "refused")
                self.assertTrue(c["why"] and c["class"] and c["question"])
                for fig in c["expect"] + c.get("wrong", []):
                    rc.parse_figure(fig)
                self.assertFalse(set(c["expect"]) & set(c.get("wrong", [])))
                stated = set()
                for name in c["docs"]:
                    self.assertTrue(os.path.isfile(os.path.join(rc.DOCS, name)), name)
                    self.assertIn(os.path.splitext(name)[1], rc.MIME)
                    stated |= stated_figures(name)
                for fig in c.get("wrong", []):
                    self.assertNotIn(abs(rc.parse_figure(fig).value), stated,
                                     "%s is a stated figure of the document, so a right answer may quote it" % fig)

    def test_stated_rows_are_found_in_every_layout_and_language(self):
        rows = [
            # (document, a figure its summary rows state, one they do not)
            ("kundfakturor_se.csv", "45955.00", "23000.00"),       # Summa, 45 955,00
            ("faktury_sprzedazy_pl.csv", "6099.24", "2852.00"),    # Razem, no-break space
            ("razao_banco_br.csv", "5941.48", "4200.00"),          # Saldo final, R$ 5.941,48
            ("bas_worksheet_au.csv", "4798.18", "12000.00"),       # Net GST payable
            ("expense_claim_jun.csv", "310.20", "95.40"),          # Reimbursable to employee
            ("payout_balance_txns.csv", "533.32", "120.00"),       # STRIPE PAYOUT
            ("fixed_assets_au.xlsx", "120700", "75733"),           # Subtotal row of a workbook
            ("bilagsliste_moms_dk.csv", "10985.80", "4625.00"),    # I alt
            ("faktury_vydane_cz.csv", "277669.50", "58685.00"),    # Celkem
            ("lasku_kahvitukku_fi.csv", "111.69", "234.00"),       # ALV 25,5 %, below a blank row
            ("stock_count_sg.csv", "526.05", "778.00"),            # Net variance
        ]
        for name, stated, line in rows:
            with self.subTest(document=name):
                figures = stated_figures(name)
                self.assertIn(Decimal(stated), figures)
                self.assertNotIn(Decimal(line), figures)

    def test_the_workbooks_are_what_make_docs_builds(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, KAVRI_CORPUS_DOCS=tmp)
            subprocess.run([sys.executable, os.path.join(HERE, "make_docs.py")], check=True, env=env)
            built = sorted(os.listdir(tmp))
            self.assertTrue(built)
            for name in built:
                with self.subTest(workbook=name):
                    with open(os.path.join(tmp, name), "rb") as a, open(os.path.join(rc.DOCS, name), "rb") as b:
                        self.assertTrue(a.read() == b.read(), "docs/%s is stale: run make_docs.py" % name)
                    with zipfile.ZipFile(os.path.join(tmp, name)) as z:
                        self.assertIsNone(z.testzip())


if __name__ == "__main__":
    unittest.main()
