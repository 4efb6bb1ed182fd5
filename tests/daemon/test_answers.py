"""Answers against a table of small documents written by the test, each
figure worked out by hand in the comments: currencies, number formats,
statements, trial balances, questions, summaries and honest reading. The
engine runs over real files on disk exactly as a turn runs it."""

import os
import re
import shutil
import tempfile
import unittest
from decimal import Decimal

from tests.daemon.fixtures import pdf_bytes, xlsx_bytes
from tests.daemon.support import ROOT

import sys

sys.path.insert(0, os.path.join(ROOT, "scripts"))
from kavri_agent.analysis import engine  # noqa: E402

# Register used by the question rows:
#   row 2 INV-001 Jan 15 Acme  Paid    12,500.00
#   row 3 INV-002 Feb 03 Birch Unpaid   8,200.00
#   row 4 INV-003 Feb 20 Acme  Unpaid  15,750.00
#   row 5 INV-004 Mar 05 Cedar Unpaid  22,000.00
#   row 6 INV-005 Apr 11 Birch Paid     9,999.99
#   row 7 INV-003 Feb 20 Acme  Unpaid  15,750.00   (INV-003 keyed twice)
REGISTER = b"""Invoice No,Date,Vendor,Status,Amount
INV-001,2025-01-15,Acme Ltd,Paid,"12,500.00"
INV-002,2025-02-03,Birch Co,Unpaid,"8,200.00"
INV-003,2025-02-20,Acme Ltd,Unpaid,"15,750.00"
INV-004,2025-03-05,Cedar plc,Unpaid,"22,000.00"
INV-005,2025-04-11,Birch Co,Paid,"9,999.99"
INV-003,2025-02-20,Acme Ltd,Unpaid,"15,750.00"
"""

# Each case: files, prompt, and what the answer must hold.
#   verified: the answer's is_verified
#   has / lacks: texts the answer body must / must not contain
#   calc: (label part, calculated, stated, verified) of one calculation
#   rows: (document, source row) pairs that must be cited
CASES = [
    # $1,000 + €1,000 + £1,000 cannot be added: the $3,000 total is not verifiable.
    ("symbols in the cells", [("mixed.csv", "Ref,Amount\nA1,$1000.00\nA2,€1000.00\nA3,£1000.00\nTotal,$3000.00\n")],
     "check the total",
     {"verified": False, "has": ["cannot be verified", "€1,000.00", "£1,000.00", "Not verifiable"],
      "lacks": ["agrees with the recomputed"]}),
    # Same with a Currency column.
    ("currency column", [("ccy.csv", "Ref,Amount,Currency\nA1,1000.00,USD\nA2,1000.00,EUR\nA3,1000.00,GBP\n"
                                     "Total,3000.00,USD\n")], "check the total",
     {"verified": False, "has": ["cannot be verified", "EUR", "GBP"]}),
    # In running text too: $100.00 + €50.00 is not $150.00.
    ("symbols in text", [("inv.txt", "INVOICE\nConsulting services   $100.00\nTravel costs   €50.00\nTotal   $150.00\n")],
     "check the total", {"verified": False, "has": ["cannot be verified", "Not verifiable"]}),
    # One currency throughout: €500.00 + €250.50 = €750.50, as stated.
    ("one currency", [("eur.csv", "Ref,Amount (EUR)\nA1,500.00\nA2,250.50\nTotal,750.50\n")], "check the total",
     {"verified": True, "has": ["€750.50"], "calc": ("total", 750.50, 750.50, True)}),
    # Letters whose lower case is longer ("İ" lowers to two characters) in
    # the rows above the total must not hide the total row: 400.00 + 300.00
    # + 200.00 = 900.00, as stated on its own row, not counted as a line.
    ("lengthening letters above the total",
     [("tr.csv", "Customer,Amount (EUR)\nİZMİR İNŞAAT İTHALAT,400.00\nİSTANBUL İPEK İŞ,300.00\n"
                 "İİİİİİİİİİİİİİİİİİİİİİİİİİİİİİ,200.00\nTotal,900.00\n")], "check the total",
     {"verified": True, "has": ["€900.00"], "calc": ("total", 900.0, 900.0, True)}),
    # ';' separators, decimal commas, a negative in brackets and a trailing €:
    # 12.450,00 − 1.200,00 + 12.450,00 = 23.700,00, as stated.
    ("decimal comma ledger", [("ledger.csv", "Datum;Text;Betrag\n01.03.2025;Rechnung 1;12.450,00\n"
                                             "02.03.2025;Gutschrift;(1.200,00)\n03.03.2025;Rechnung 2;12.450,00 €\n"
                                             "Total;;23.700,00 €\n")], "check the total",
     {"verified": True, "has": ["€23,700.00"], "calc": ("total", 23700.0, 23700.0, True)}),
    # The same ledger saved as .txt is still a table.
    ("decimal comma text file", [("ledger.txt", "Datum;Text;Betrag\n01.03.2025;Rechnung 1;12.450,00\n"
                                                "02.03.2025;Rechnung 2;1.000,50\nTotal;;13.450,50\n")],
     "check the total", {"verified": True, "calc": ("total", 13450.50, 13450.50, True)}),
    # Tab separated with spaces as thousands groups: 1 234,56 + 2 000,00 = 3 234,56.
    ("tab and space groups", [("t.tsv", "Item\tAmount\nA\t1 234,56\nB\t2 000,00\nTotal\t3 234,56\n")],
     "check the total", {"verified": True, "calc": ("total", 3234.56, 3234.56, True)}),
    # Pipes and apostrophe groups: 1'250.00 + 750.00 = 2'000.00.
    ("pipes and apostrophes", [("p.csv", "Item|Amount\nA|1'250.00\nB|750.00\nTotal|2'000.00\n")],
     "check the total", {"verified": True, "calc": ("total", 2000.0, 2000.0, True)}),
    # "1,234" alone could be 1234 or 1.234: reported, not guessed.
    ("ambiguous column", [("amb.csv", "Item,Amount\nA,\"1,234\"\nB,\"2,500\"\nTotal,\"3,734\"\n")],
     "check the total", {"verified": False, "has": ["ambiguous", "1,234"], "lacks": ["agrees"]}),
    # Lines "1,234" alone would be ambiguous; the stated total's decimals settle the column:
    # 1,234 + 2,500 = 3,734.00.
    ("settled by the total", [("settled.csv", "Item,Amount\nA,\"1,234\"\nB,\"2,500\"\nTotal,\"3,734.00\"\n")],
     "check the total", {"verified": True, "calc": ("total", 3734.0, 3734.0, True)}),
    # The same in running text: nothing says whether "1,234" is 1234 or 1.234.
    ("ambiguous text", [("amb.txt", "INVOICE\nConsulting services   1,234\nTravel costs   2,500\nTotal   3,734\n")],
     "check the total", {"verified": False, "has": ["“1,234”", "not used"], "lacks": ["agrees"]}),
    # Signs written every way: 100.00 − 20.00 (20.00-) − 30.00 (30.00 CR) − 5.00 (-5.00) = 45.00.
    ("negative forms", [("neg.csv", "Item,Amount\nA,100.00\nB,20.00-\nC,30.00 CR\nD,-5.00\nTotal,45.00\n")],
     "check the total", {"verified": True, "calc": ("total", 45.0, 45.0, True)}),
    # Statement: 7,215.40 + 6,980.10 − payment 7,215.40 = 6,980.10 due.
    ("statement text", [("statement.txt", "STATEMENT OF ACCOUNT\nInvoice INV-1 dated 2025-01-05   7,215.40\n"
                                          "Invoice INV-2 dated 2025-02-05   6,980.10\n"
                                          "Payment received, thank you   7,215.40\nBalance due   6,980.10\n")],
     "check the statement", {"verified": True, "has": ["6,980.10", "payments or credits"]}),
    # The same statement as a table with a running balance: correct throughout.
    ("statement table", [("st.csv", "Date,Description,Amount,Balance\n2025-01-05,Invoice INV-1,7215.40,7215.40\n"
                                    "2025-02-05,Invoice INV-2,6980.10,14195.50\n"
                                    "2025-02-20,Payment received,7215.40,6980.10\n,Balance due,6980.10,\n")],
     "check the statement", {"verified": True, "calc": ("total", 6980.10, 6980.10, True),
                             "has": ["runs correctly"]}),
    # Debit and credit columns with a balance: 500.00, then 500.00 + 200.00 = 700.00, then 700.00 − 300.00 = 400.00.
    ("statement with debit and credit", [("dc.csv", "Date,Details,Debit,Credit,Balance\n2025-01-02,Invoice 1,500.00,,500.00\n"
                                                    "2025-01-09,Invoice 2,200.00,,700.00\n"
                                                    "2025-01-20,Payment,,300.00,400.00\n")],
     "check the balance", {"has": ["runs correctly over all 3 lines"]}),
    # A running balance that departs on row 4: 14,195.50 − 7,215.40 = 6,980.10, but 7,080.10 is stated.
    ("statement departs", [("bad.csv", "Date,Description,Amount,Balance\n2025-01-05,Invoice INV-1,7215.40,7215.40\n"
                                       "2025-02-05,Invoice INV-2,6980.10,14195.50\n"
                                       "2025-02-20,Payment received,7215.40,7080.10\n"
                                       "2025-02-28,Invoice INV-3,100.00,7180.10\n")],
     "check the running balance", {"verified": False, "has": ["first departs on row 4", "6,980.10", "7,080.10"],
                                   "rows": [("bad.csv", 4)]}),
    # A statement PDF with a balance column: 1,000.00 opening + 250.00 = 1,250.00; − 400.00 = 850.00;
    # + 100.00 should give 950.00 but 980.00 is stated on page 1, line 6; from there 980.00 + 20.00 = 1,000.00.
    ("statement pdf departs", [("stmt.pdf", [["Statement of account", "Date  Description  Amount  Balance",
                                              "Opening balance  1,000.00", "03/01  Invoice 7  250.00  1,250.00",
                                              "03/09  Payment  400.00  850.00", "03/15  Invoice 8  100.00  980.00",
                                              "03/20  Invoice 9  20.00  1,000.00"]])],
     "check the statement", {"verified": False, "has": ["first departs on page 1, line 6", "980.00", "950.00"],
                             "lacks": ["further line"]}),
    # Trial balance: debits 50,000 + 30,000 = 80,000; credits 40,000 + 40,000 = 80,000;
    # the stated credit total 85,800.00 is 5,800.00 too high.
    ("trial balance", [("tb.csv", "Account,Debit,Credit\nCash,50000.00,\nReceivables,30000.00,\n"
                                  "Payables,,40000.00\nEquity,,40000.00\nTotal,80000.00,85800.00\n")],
     "check the trial balance",
     {"verified": False, "has": ["Credit total stated on row 6", "overstated by 5,800.00", "Debit total stated on row 6",
                                 "debits 80,000.00 = credits 80,000.00"],
      "lacks": ["is 0.00"], "calc": ("Credit total", 80000.0, 85800.0, False), "rows": [("tb.csv", 6)]}),
    # Bare numeric columns: b = 2 + 4 = 6.
    ("bare numbers", [("ab.csv", "a,b\n1,2\n3,4\n")], "summarise",
     {"verified": False, "has": ["2 line items", "6.00", "“a” holds 2 numbers adding up to 4.00"],
      "lacks": ["0 amounts"]}),
    # Questions over the register.
    # Unpaid and over 10,000: INV-003 15,750 (row 4) + INV-004 22,000 (row 5) + INV-003 15,750 (row 7) = 53,500.
    ("filter and total", [("register.csv", REGISTER)], "What is the total of unpaid invoices over 10,000?",
     {"has": ["53,500.00", "Status is Unpaid"], "lacks": ["Stated totals", "stated on row"],
      "rows": [("register.csv", 4), ("register.csv", 5), ("register.csv", 7)], "question": (53500.0, 3)}),
    # Unpaid: 8,200 + 15,750 + 22,000 + 15,750 = 61,700 over rows 3, 4, 5, 7.
    ("filter and list", [("register.csv", REGISTER)], "Which invoices are unpaid?",
     {"has": ["4 rows", "61,700.00"], "rows": [("register.csv", 3), ("register.csv", 7)], "question": (None, 4)}),
    # Largest: INV-004 22,000.00 on row 5.
    ("largest", [("register.csv", REGISTER)], "What is the largest invoice?",
     {"has": ["22,000.00", "INV-004", "row 5"], "lacks": ["could not find"], "rows": [("register.csv", 5)]}),
    # Smallest under 10,000: 8,200.00 on row 3.
    ("smallest with filter", [("register.csv", REGISTER)], "smallest amount under 10,000",
     {"has": ["8,200.00", "row 3"]}),
    # INV-003 on rows 4 and 7: both cited.
    ("duplicates", [("register.csv", REGISTER)], "Are there any duplicate invoices?",
     {"has": ["INV-003", "row 4", "row 7"], "rows": [("register.csv", 4), ("register.csv", 7)]}),
    # Per vendor: Acme 12,500 + 15,750 + 15,750 = 44,000; Birch 8,200 + 9,999.99 = 18,199.99; Cedar 22,000.
    ("group by column", [("register.csv", REGISTER)], "total per vendor",
     {"has": ["Acme Ltd: 44,000.00", "Birch Co: 18,199.99", "Cedar plc: 22,000.00"]}),
    # February 2025: rows 3, 4, 7.
    ("count in a month", [("register.csv", REGISTER)], "how many invoices in February 2025?",
     {"has": ["3 rows"], "question": (None, 3)}),
    # Q1: rows 2-5 and 7: 12,500 + 8,200 + 15,750 + 22,000 + 15,750 = 74,200.
    ("quarter", [("register.csv", REGISTER)], "total amount in Q1 2025",
     {"has": ["74,200.00"], "question": (74200.0, 5)}),
    # "Owe" means not yet paid: Acme's unpaid rows 4 and 7, 15,750 + 15,750 = 31,500.
    ("owed to a party", [("register.csv", REGISTER)], "How much do we owe Acme?",
     {"has": ["31,500.00", "Vendor is Acme Ltd", "Status is Unpaid"], "question": (31500.0, 2)}),
    # Top 3 by amount: 22,000 (row 5), 15,750 (rows 4 and 7).
    ("top n", [("register.csv", REGISTER)], "top 3 invoices", {"has": ["22,000.00"], "rows": [("register.csv", 5)]}),
    # Nothing to compute: said so, no figure.
    ("no figure asked", [("register.csv", REGISTER)], "What is the status?",
     {"has": ["could not tell which figure"], "lacks": ["22,000.00", "Stated totals"]}),
    # A party whose name starts with a question word is not a filter: Total Energies 5.00 + Acme 7.00 = 12.00.
    ("value named like a question word", [("v.csv", "Vendor,Amount\nTotal Energies,5.00\nAcme Ltd,7.00\n")],
     "what is the total amount?", {"has": ["12.00"], "lacks": ["Vendor is"], "question": (12.0, 2)}),
    # One identifier asked for: INV-004 is row 5, 22,000.00 (spelled "inv 004" in the question).
    ("one identifier", [("register.csv", REGISTER)], "What is the amount of inv 004?",
     {"has": ["22,000.00", "Invoice No is INV-004"], "question": (None, 1), "rows": [("register.csv", 5)]}),
    # Loose column names: "inv #" is the Invoice No column.
    ("loose column names", [("r.csv", "inv_number,vendor_name,AMT\nA-1,Acme,10.00\nA-2,Birch,20.00\n")],
     "What is the largest invoice number by amt?", {"has": ["20.00", "A-2"]}),
    # A question the columns cannot answer: one line, the columns, never the stated-total block.
    ("cannot map, with a stated total", [("reg.csv", REGISTER + b"Total,,,,\"84,199.99\"\n")], "What was EBITDA?",
     {"verified": False, "has": ["could not find “EBITDA”"], "lacks": ["Stated totals", "84,199.99"]}),
    ("cannot map", [("register.csv", REGISTER)], "What was EBITDA in Q3?",
     {"has": ["could not find “EBITDA”", "“Invoice No”", "“Status”", "Questions I can answer"],
      "lacks": ["Stated totals", "53,500"]}),
    # Summary of a text PDF: parties, dates, key figure and the passing check.
    ("summary of a pdf", [("inv.pdf", [["INVOICE INV-3001", "Bill to: Birch Co", "Date: 2025-04-01"],
                                       ["Description   Amount", "Consulting   1,000.00", "Travel   250.00",
                                        "Total   1,250.00"]])],
     "Summarise this PDF", {"verified": True, "has": ["What it is", "Birch Co", "2025-04-01", "1,250.00",
                                                     "agrees"]}),
    # A truncated PDF and random bytes are "could not be read", with the reason.
    ("truncated pdf", [("cut.pdf", "TRUNCATED")], "summarise",
     {"verified": False, "has": ["could not be read", "truncated"]}),
    ("random bytes pdf", [("noise.pdf", bytes(range(256)) * 40)], "summarise",
     {"verified": False, "has": ["could not be read", "not a PDF"]}),
    # Two currencies reconciled each on its own: USD agrees, EUR differs by 50.00.
    ("reconcile per currency", [("a.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,200.00,EUR\n"),
                                ("b.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,250.00,EUR\n")],
     "reconcile these", {"verified": False, "has": ["each currency is reconciled on its own", "€50.00"],
                         "lacks": ["350.00"]}),
]


def materialise(name, content, folder):
    path = os.path.join(folder, name)
    if content == "TRUNCATED":
        data = pdf_bytes([["Statement", "Total 1,000.00"]])
        data = data[: len(data) // 2]
    elif isinstance(content, list):
        data = pdf_bytes(content)
    elif isinstance(content, str):
        data = content.encode("utf-8")
    else:
        data = content
    with open(path, "wb") as f:
        f.write(data)
    return {"filename": name, "file_path": path, "mime_type": "", "attachment_id": "att_" + re.sub(r"\W", "_", name)}


def run(files, prompt):
    folder = tempfile.mkdtemp(prefix="kavri-answers-")
    try:
        return engine.analyse(prompt, [materialise(n, c, folder) for n, c in files])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class AnswerTable(unittest.TestCase):
    def test_cases(self):
        for title, files, prompt, want in CASES:
            with self.subTest(case=title):
                a = run(files, prompt)
                body = a.body
                if "verified" in want:
                    self.assertIs(a.is_verified, want["verified"], body)
                for text in want.get("has", []):
                    self.assertIn(text, body)
                for text in want.get("lacks", []):
                    self.assertNotIn(text, body)
                if "calc" in want:
                    part, calculated, stated, ok = want["calc"]
                    calc = next((c for c in a.calculations if part in c["label"]), None)
                    self.assertIsNotNone(calc, [c["label"] for c in a.calculations])
                    self.assertEqual((calc["calculated_value"], calc["stated_value"], calc["is_verified"]),
                                     (calculated, stated, ok))
                cited = {(c["source_document"], c.get("row_number")) for c in a.citations}
                for row in want.get("rows", []):
                    self.assertIn(row, cited)
                if "question" in want:
                    figure, count = want["question"]
                    used = next(t for t in a.tables if t["title"].startswith("Rows used"))
                    self.assertEqual(len(used["rows"]), count)
                    self.assertTrue(all(r[0].startswith("Row ") for r in used["rows"]))
                    if figure is not None:
                        self.assertEqual(a.figures[0]["calculated_value"], figure)
                    # A computed figure is never offered as a check of a stated one.
                    self.assertTrue(all(c.get("stated_value") is not None for c in a.calculations))

    def test_verified_only_when_every_checked_figure_agrees(self):
        # Two documents: one total right, one wrong; and a mixed-currency one.
        good = ("good.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,3.00\n")
        bad = ("bad.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,4.00\n")
        mixed = ("mixed.csv", "Item,Amount\nA,$1.00\nB,€2.00\nTotal,$3.00\n")
        for files, verified in (([good], True), ([good, bad], False), ([good, mixed], False)):
            with self.subTest(files=[f[0] for f in files]):
                a = run(files, "check the totals")
                self.assertIs(a.is_verified, verified)
                checked = [c for c in a.calculations if c.get("stated_value") is not None]
                self.assertEqual(all(c["is_verified"] for c in checked), verified)


class RefineKeepsTruth(unittest.TestCase):
    def test_every_action_keeps_figures_exceptions_and_verdict(self):
        from kavri_agent.analysis import refining
        register = ("register.csv", "Invoice No,Amount\nINV-1,1000.00\nINV-2,1254.00\nINV-3,500.00\n")
        ledger = ("ledger.csv", "Reference,Amount\nINV-1,1000.00\nINV-2,1524.00\nINV-4,75.00\n")
        a = run([register, ledger], "reconcile")
        self.assertFalse(a.is_verified)
        exceptions = next(t for t in a.tables if t["title"].startswith("Exceptions"))
        # INV-2: 1,254.00 against 1,524.00 (digits 2 and 5 swapped, difference 270.00 = 9 × 30).
        self.assertIn("Amount differs (likely transposition)", [r[1] for r in exceptions["rows"]])
        message = {"content": a.text, "is_verified": a.is_verified, "metadata": {"response_spec": a.response_spec()}}
        figures = {"2,754.00", "2,599.00", "-155.00", "270.00", "-500.00", "75.00"}
        for action in refining.REFINE_ACTIONS:
            with self.subTest(action=action):
                text = refining.refine(action, message)
                for figure in figures:
                    self.assertIn(figure, text)
                for ident in ("INV-2", "INV-3", "INV-4"):
                    self.assertIn(ident, text)
                # Only what the original verified may be called verified or in agreement.
                for claim in ("Verified:", "(verified)", "check out", "— agrees", "(they match)"):
                    self.assertNotIn(claim, text)
                self.assertIn("does not agree" if action != "SIMPLER" else "needs a closer look", text)
        clean = run([("x.csv", "Item,Amount\nA,1.00\nB,2.00\nTotal,3.00\n")], "check")
        text = refining.refine("SHORTER", {"content": clean.text, "is_verified": True,
                                           "metadata": {"response_spec": clean.response_spec()}})
        self.assertIn("Verified:", text)


class ThroughTheDaemon(unittest.TestCase):
    """A question and a refine as the page sends them."""

    def test_question_then_refine(self):
        from tests.daemon.support import Daemon
        with Daemon() as d:
            cid = d.json("POST", "/api/conversations", {"title": "Questions"})["conversation_id"]
            ids = [d.upload("register.csv", REGISTER, cid)["attachment_id"]]
            events = d.turn(cid, "What is the total of unpaid invoices over 10,000?", ids)
            done = events[-1][1]
            self.assertEqual(events[-1][0], "done")
            self.assertIn("53,500.00", done["accumulated"])
            used = next(t for t in done["response_spec"]["tables"] if t["title"] == "Rows used")
            self.assertEqual([r[0] for r in used["rows"]], ["Row 4", "Row 5", "Row 7"])
            self.assertIs(done["is_verified"], False)
            refined = d.json("POST", "/api/chat/refine", {"conversation_id": cid, "action": "SHORTER"})
            self.assertIn("53,500.00", refined["content"])
            self.assertIn("Row 7", refined["content"])
            self.assertIs(refined["is_verified"], False)
            self.assertNotIn("Verified:", refined["content"])


class ScaleOfReading(unittest.TestCase):
    def test_xlsx_currency_number_formats_are_read(self):
        # A workbook whose cells show $, € and $ by number format, with a
        # total row in $: 100 + 200 + 300 cannot be added across currencies.
        from kavri_agent.deliverables import document, xlsx
        amount = document.Amount
        table = document.Table("Lines", ["Item", "Amount"], [
            ["A", amount(Decimal("100"), "USD", "$100.00")], ["B", amount(Decimal("200"), "EUR", "€200.00")],
            ["C", amount(Decimal("300"), "USD", "$300.00")], ["Total", amount(Decimal("600"), "USD", "$600.00")]])
        data = xlsx.render(document.Document("Lines", [table]))
        a = run([("shown.xlsx", data)], "check the total")
        self.assertFalse(a.is_verified)
        self.assertIn("cannot be verified", a.body)
        same = document.Table("Lines", ["Item", "Amount"], [
            ["A", amount(Decimal("100"), "EUR", "€100.00")], ["B", amount(Decimal("200.5"), "EUR", "€200.50")],
            ["Total", amount(Decimal("300.5"), "EUR", "€300.50")]])
        a = run([("eur.xlsx", xlsx.render(document.Document("Lines", [same])))], "check the total")
        self.assertTrue(a.is_verified, a.body)
        self.assertIn("€300.50", a.body)

    def test_xlsx_numbers_and_currency_header(self):
        rows = [["Invoice", "Amount (GBP)"], ["I-1", 10.5], ["I-2", 20.25], ["Total", 30.75]]
        a = run([("gbp.xlsx", xlsx_bytes(rows))], "check the total")
        self.assertTrue(a.is_verified)
        self.assertIn("£30.75", a.body)
        self.assertEqual(a.calculations[0]["currency"], "GBP")
        self.assertEqual(a.calculations[0]["stated_value"], 30.75)


if __name__ == "__main__":
    unittest.main()
