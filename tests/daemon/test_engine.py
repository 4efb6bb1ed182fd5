"""The grounded engine through the real daemon: documents of every readable
format, reconciliation with a known variance, stated totals that are wrong,
and questions the documents cannot answer."""

import json
import os
import re
import unittest
from decimal import Decimal

from tests.daemon.fixtures import docx_bytes, pdf_bytes, xlsx_bytes
from tests.daemon.support import Daemon

# The invoice register states a total that is 100.00 too high, and the
# ledger differs from it by 165.01: one amount off by -45.00, one invoice
# missing from the ledger (99.99), one ledger entry without an invoice (310.00).
REGISTER = b"""Invoice No,Date,Customer,Amount
INV-1001,2025-03-01,Acme Ltd,"1,200.00"
INV-1002,2025-03-02,Birch Co,850.50
INV-1003,2025-03-03,Cedar plc,99.99
INV-1004,2025-03-04,Delta LLC,"2,000.00"
Total,,,"4,250.49"
"""
LEDGER = b"""Reference,Posted,Description,Debit,Credit
INV1001,2025-03-01,Acme Ltd receivable,1200.00,
INV-1002,2025-03-02,Birch Co receivable,805.50,
INV-1004,2025-03-05,Delta LLC receivable,2000.00,
INV-1005,2025-03-06,Echo receivable,310.00,
"""
MONEY = re.compile(r"-?\d{1,3}(?:,\d{3})*\.\d{2}")


def money_in(text):
    return {Decimal(m.replace(",", "")) for m in MONEY.findall(text)}


class EngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon().start()

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def ask(self, files, prompt, daemon=None):
        d = daemon or self.d
        cid = d.json("POST", "/api/conversations", {"title": "Engine"})["conversation_id"]
        ids = [d.upload(name, data, cid, mime)["attachment_id"] for name, data, mime in files]
        events = d.turn(cid, prompt, ids)
        self.assertEqual(events[-1][0], "done", events[-1])
        return events[-1][1]

    def test_reconciliation_with_known_variance_and_wrong_total(self):
        done = self.ask([("register.csv", REGISTER, "text/csv"), ("ledger.csv", LEDGER, "text/csv")],
                        "Reconcile these")
        response_spec = done["response_spec"]
        recon, wrong = response_spec["calculations"][0], response_spec["calculations"][1]
        self.assertEqual((recon["calculated_value"], recon["stated_value"], recon["variance"]),
                         (4150.49, 4315.50, 165.01))
        self.assertEqual((recon["matched_count"], recon["mismatched_count"], recon["only_in_first_count"],
                          recon["only_in_second_count"]), (2, 1, 1, 1))
        self.assertIs(recon["is_reconciled"], False)
        self.assertIs(recon["is_verified"], False, "documents that do not reconcile are never verified")
        self.assertIs(recon["is_explained"], True, "the variance is explained item by item")
        self.assertEqual((wrong["stated_value"], wrong["calculated_value"], wrong["variance"]),
                         (4250.49, 4150.49, 100.0))
        self.assertIs(wrong["is_verified"], False)
        self.assertIs(done["is_verified"], False, "a wrong stated total is never verified")
        exceptions = next(t for t in response_spec["tables"] if t["title"].startswith("Exceptions"))
        self.assertEqual(sorted((r[0], r[1]) for r in exceptions["rows"]),
                         [("INV-1002", "Amount differs (likely transposition)"), ("INV-1003", "Only in register.csv"),
                          ("INV-1005", "Only in ledger.csv")])
        for row in exceptions["rows"]:
            self.assertEqual(len(row), len(exceptions["columns"]))
        by_label = {c["label"]: c for c in response_spec["citations"]}
        cited = by_label["Wrong stated total of register.csv"]
        self.assertEqual((cited["source_document"], cited["row_number"]), ("register.csv", 6))
        self.assertIn("4,250.49", cited["excerpt"])
        self.assertTrue(os.path.isfile(cited["file_path"]))
        missing = by_label["Only in ledger.csv: INV-1005"]
        self.assertEqual(missing["row_number"], 5)
        self.assertIn("Echo receivable", missing["excerpt"])
        # Every amount in the answer is one of the documents' or one the engine derived.
        derived = {Decimal("4150.49"), Decimal("4315.50"), Decimal("165.01"), Decimal("-45.00"), Decimal("100.00"),
                   Decimal("3200.00"), Decimal("-99.99"), Decimal("0.00")}
        allowed = money_in(REGISTER.decode() + LEDGER.decode().replace("00,", "00 ")) | derived
        allowed |= {Decimal(str(x)) for x in (1200, 850.50, 99.99, 2000, 805.50, 310, 4250.49)}
        stray = {m for m in money_in(done["accumulated"]) if abs(m) not in {abs(a) for a in allowed}}
        self.assertEqual(stray, set())

    def test_clean_reconciliation_is_verified(self):
        ledger = b"Reference,Amount\nINV-1001,1200.00\nINV-1002,850.50\nINV-1003,99.99\nINV-1004,2000.00\n"
        register = REGISTER.replace(b'"4,250.49"', b'"4,150.49"')
        done = self.ask([("register.csv", register, "text/csv"), ("ledger.csv", ledger, "text/csv")],
                        "do these agree?")
        recon = done["response_spec"]["calculations"][0]
        self.assertEqual(recon["variance"], 0.0)
        self.assertIs(recon["is_reconciled"], True)
        self.assertIs(done["is_verified"], True)

    def test_opposite_signs_in_ledger_are_compared_by_magnitude(self):
        ledger = b"Reference,Amount\nINV-1001,-1200.00\nINV-1002,-850.50\nINV-1003,-99.99\nINV-1004,-2000.00\n"
        register = REGISTER.replace(b'"4,250.49"', b'"4,150.49"')
        done = self.ask([("register.csv", register, "text/csv"), ("ledger.csv", ledger, "text/csv")],
                        "reconcile")
        recon = done["response_spec"]["calculations"][0]
        self.assertEqual((recon["matched_count"], recon["variance"]), (4, 0.0))
        self.assertIn("opposite sign", done["accumulated"])

    def test_every_format_states_and_checks_its_totals(self):
        good_lines = [["Item", "Qty", "Unit Price", "Amount"], ["Widget", 2, 10.5, 21.0],
                      ["Gadget", 1, 99.99, 99.99], ["Subtotal", None, None, 120.99], ["Tax", None, None, 12.1],
                      ["Total", None, None, 133.09]]
        docx = docx_bytes([("p", "Invoice INV-2001 for Acme Ltd"), ("break",),
                           ("table", [["Description", "Qty", "Unit price", "Amount"],
                                      ["Consulting", "10", "150.00", "1,500.00"],
                                      ["Travel", "1", "320.00", "320.00"],
                                      ["Total", "", "", "1,900.00"]])])
        pdf_pages = [["Invoice INV-3001", "Issued 2025-04-01 to Birch Co"],
                     ["Description   Amount", "Consulting services   1,000.00", "Travel   250.00",
                      "Total   1,250.00"]]
        markdown = ("# March invoice\n\n| Item | Amount |\n|---|---:|\n| Audit fee | 2,500.00 |\n"
                    "| Expenses | 312.40 |\n| Total | 2,812.40 |\n")
        text = "INVOICE INV-5001\nDate: 2025-05-02\n\nServices rendered   400.00\nMaterials   75.25\n" \
               "Subtotal   475.25\nTax   47.53\nTotal due   522.78\n"
        records = json.dumps({"invoice": "INV-6001", "lines": [
            {"item": "Licence", "amount": 900.0}, {"item": "Support", "amount": 100.0},
            {"item": "Total", "amount": 1000.0}]}).encode()
        tsv = b"Invoice\tAmount\nINV-7001\t10.00\nINV-7002\t20.00\nTotal\t31.00\n"
        mime_xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
        mime_docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
        cases = [
            # name, bytes, mime, [(stated value, verified, page or None)]
            ("invoice.xlsx", xlsx_bytes(good_lines), mime_xlsx, [(120.99, True, None), (133.09, True, None)]),
            ("invoice.docx", docx, mime_docx, [(1900.0, False, 2)]),
            ("invoice.pdf", pdf_bytes(pdf_pages, compress=True), "application/pdf", [(1250.0, True, 2)]),
            ("march.md", markdown.encode(), "text/markdown", [(2812.40, True, None)]),
            ("invoice.txt", text.encode(), "text/plain", [(475.25, True, None), (522.78, True, None)]),
            ("invoice.json", records, "application/json", [(1000.0, True, None)]),
            ("register.tsv", tsv, "text/tab-separated-values", [(31.0, False, None)]),
        ]
        for name, data, mime, expected in cases:
            with self.subTest(document=name):
                done = self.ask([(name, data, mime)], "check the totals")
                calcs = [c for c in done["response_spec"]["calculations"] if c.get("stated_value") is not None
                         and "line arithmetic" not in c["label"]]
                got = [(c["stated_value"], c["is_verified"], c.get("page_number") if name.endswith(
                    (".pdf", ".docx")) else None) for c in calcs]
                self.assertEqual(got, expected, done["accumulated"])
                self.assertIs(done["is_verified"], all(v for _, v, _ in expected))
                for cit in done["response_spec"]["citations"]:
                    self.assertEqual(cit["source_document"], name)
                    if name.endswith((".pdf", ".docx")):
                        self.assertIn("page_number", cit)

    def test_line_arithmetic_is_rechecked(self):
        rows = [["Item", "Qty", "Unit Price", "Amount"], ["Widget", 3, 10.0, 30.0], ["Gadget", 2, 5.0, 12.0],
                ["Total", None, None, 42.0]]
        done = self.ask([("lines.xlsx", xlsx_bytes(rows), "")], "verify this invoice")
        lines = next(c for c in done["response_spec"]["calculations"] if "line arithmetic" in c["label"])
        self.assertIs(lines["is_verified"], False)
        self.assertEqual(lines["variance"], 2.0)
        self.assertIn("row 3", done["accumulated"])
        self.assertIs(done["is_verified"], False)

    def test_pdf_without_pdftotext_uses_the_builtin_reader(self):
        pages = [["Statement"], ["Description   Amount", "Rent   1,800.00", "Utilities   215.35",
                                 "Total   2,015.35"]]
        d = Daemon(env={"PATH": "/nonexistent"}).start()
        try:
            for compress in (False, True):
                with self.subTest(compress=compress):
                    done = self.ask([("statement.pdf", pdf_bytes(pages, compress), "application/pdf")],
                                    "check the total", daemon=d)
                    calc = done["response_spec"]["calculations"][0]
                    self.assertEqual((calc["stated_value"], calc["is_verified"], calc["page_number"]),
                                     (2015.35, True, 2))
        finally:
            d.cleanup()

    def test_questions_the_documents_cannot_answer(self):
        done = self.ask([("register.csv", REGISTER, "text/csv")], "What was EBITDA in Q3?")
        self.assertIn("could not find", done["accumulated"])
        self.assertIn("EBITDA", done["accumulated"])
        allowed = {Decimal("4250.49"), Decimal("4150.49"), Decimal("100.00")}
        self.assertLessEqual(money_in(done["accumulated"]), allowed)
        # With nothing attached, the answer says what is missing and states no figure at all.
        events = self.d.turn("conv_nothing_attached", "Reconcile Q3 revenue against the ledger")
        text = events[-1][1]["accumulated"]
        self.assertIn("no documents", text)
        self.assertEqual(money_in(text), set())
        self.assertIs(events[-1][1]["is_verified"], False)

    def test_unreadable_documents_are_named(self):
        done = self.ask([("broken.xlsx", b"not a zip at all", ""), ("notes.bin", b"\x00\x01", "")], "summarise")
        text = done["accumulated"]
        self.assertIn("broken.xlsx", text)
        self.assertIn("notes.bin", text)
        self.assertIn("could not be read", text)


if __name__ == "__main__":
    unittest.main()
