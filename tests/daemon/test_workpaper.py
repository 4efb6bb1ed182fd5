"""Deliverables of real answers carry numbers: workpaper amounts are numeric
cells with a currency number format, the CSV holds plain numbers, evidence
cites rows, labels name the figures truly, the deck never cuts a sentence,
and LibreOffice reads the workpaper's amount column as numbers that add up
to the answer's figure."""

import csv
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ET
from decimal import Decimal

from tests.daemon.test_answers import REGISTER, run
from tests.daemon.test_deliverables import (EUR_LEDGER, EUR_REGISTER, JPY_LEDGER, JPY_REGISTER, LIBREOFFICE,
                                            NO_LIBREOFFICE)

from kavri_agent import deliverables
from kavri_agent.deliverables import document

S = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

# Register 14,430.80 against ledger 7,224.40: INV-2 keyed 7,206.40 in the
# register is missing from the ledger (−7,206.40).
RECON_A = "Invoice No,Amount\nINV-1,$7224.40\nINV-2,$7206.40\n"
RECON_B = "Reference,Amount\nINV-1,$7224.40\n"
# A Korean sales register in won, which have no minor unit, and a Swiss one in
# francs written with apostrophes; each has one invoice its ledger lacks.
KRW_REGISTER = ("매출대장.csv", '송장번호,거래처,금액\nKR-101,서울상사,"₩1,250,000"\n'
                               'KR-102,부산물산,"₩480,000"\nKR-103,대구유통,"₩95,500"\n')
KRW_LEDGER = ("원장.csv", '송장번호,금액\nKR-101,"₩1,250,000"\nKR-102,"₩408,000"\n')
CHF_REGISTER = ("debitoren.csv", "Beleg,Kunde,Betrag (CHF)\nD-1,Meier AG,1'250.50\nD-2,Huber GmbH,3'480.00\n"
                                 "D-3,Keller Treuhand,975.25\n")
CHF_LEDGER = ("hauptbuch.csv", "Beleg,Betrag (CHF)\nD-1,1'250.50\nD-2,3'480.00\n")
# Each register's invoice missing from its ledger, as the workpaper holds it:
# (name, documents, item, its amount, the number format it is shown in).
MISSING_INVOICES = [
    # Yen and won are whole: ¥210,400 and ₩95,500 show no decimals.
    ("yen", [JPY_REGISTER, JPY_LEDGER], "INV-0414", "210400", '"¥"#,##0;-"¥"#,##0'),
    ("won", [KRW_REGISTER, KRW_LEDGER], "KR-103", "95500", '"KRW "#,##0;-"KRW "#,##0'),
    ("euro", [EUR_REGISTER, EUR_LEDGER], "RE-2024-103", "975.25", '"€"#,##0.00;-"€"#,##0.00'),
    ("franc", [CHF_REGISTER, CHF_LEDGER], "D-3", "975.25", '"CHF "#,##0.00;-"CHF "#,##0.00'),
]


def read(path, encoding="utf-8-sig"):
    with open(path, encoding=encoding) as f:
        return f.read()


def produce(analysis, kinds, prompt):
    out = tempfile.mkdtemp(prefix="kavri-workpaper-")
    response_spec = analysis.response_spec()
    made = deliverables.produce(kinds, analysis.text, response_spec, out, title=analysis.heading.strip("# \n"))
    return out, {d.format: d for d in made}


def sheets(path):
    """[(sheet name, [[(value text, is number, number format)]])] of a workbook made here."""
    with zipfile.ZipFile(path) as zf:
        wb = ET.fromstring(zf.read("xl/workbook.xml"))
        styles = ET.fromstring(zf.read("xl/styles.xml"))
        fmts = {f.get("numFmtId"): f.get("formatCode") for f in styles.iter(S + "numFmt")}
        xfs = [fmts.get(x.get("numFmtId"), "") for x in styles.find(S + "cellXfs")]
        out = []
        for n, sheet in enumerate(wb.iter(S + "sheet"), start=1):
            root = ET.fromstring(zf.read("xl/worksheets/sheet%d.xml" % n))
            rows = []
            for row in root.iter(S + "row"):
                cells = []
                for c in row:
                    if c.get("t") == "inlineStr":
                        cells.append(("".join(t.text or "" for t in c.iter(S + "t")), False, ""))
                    else:
                        v = c.find(S + "v")
                        cells.append((v.text if v is not None else "", c.get("t") is None,
                                      xfs[int(c.get("s", "0"))]))
                rows.append(cells)
            out.append((sheet.get("name"), rows))
    return out


class WorkpaperNumbers(unittest.TestCase):
    def test_reconciliation_workpaper(self):
        a = run([("register.csv", RECON_A), ("ledger.csv", RECON_B)], "reconcile and make a spreadsheet")
        folder, made = produce(a, ["workpaper", "deck", "report"], "reconcile")
        try:
            book = dict(sheets(made["xlsx"].path))
            summary = book["Reconciliation summary"]
            amounts = [row[2] for row in summary[1:]]
            # Every amount of the summary is a number formatted in dollars.
            self.assertTrue(all(is_num and "$" in fmt for _, is_num, fmt in amounts), amounts)
            self.assertIn(("14430.80", True), [(v, n) for v, n, _ in amounts])
            exceptions = book["Exceptions"]
            diff = exceptions[1][4]
            self.assertEqual((diff[0], diff[1]), ("-7206.40", True))
            # The reconciliation names its figures: two documents' totals, no "stated total".
            recon = [[c[0] for c in row] for row in book["Reconciliation"]]
            self.assertEqual(recon[1][0], "Total of register.csv")
            self.assertEqual(recon[2][0], "Total of ledger.csv")
            self.assertNotIn("Stated total", str(recon))
            evidence = book["Evidence"]
            places = {row[2][0] for row in evidence[1:]}
            self.assertTrue(places and all(re.fullmatch(r"Row \d+", p) for p in places), places)
            # CSV: plain numbers, the currency in the header.
            text = read(made["csv"].path)
            rows = list(csv.reader(io.StringIO(text)))
            self.assertEqual(rows[0], ["Measure", "Count", "Amount ($)"])
            self.assertIn("14430.80", [r[2] for r in rows[1:]])
            self.assertNotIn("'-", text)
            self.assertNotIn("$", "".join(r[2] for r in rows[1:]))
            # Markdown report: evidence by row, labels as in the workbook.
            report = read(made["markdown"].path, "utf-8")
            self.assertIn("| Row 3 |", report)
            self.assertNotIn("N/A", report)
            # Deck: no sentence is cut; every bullet is whole text of the answer.
            for slide in made["pptx"].slides:
                for bullet in slide["bullets"]:
                    self.assertFalse(bullet.endswith("…"), bullet)
                self.assertNotIn("STATED TOTAL", str(slide))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_one_number_format_per_currency(self):
        a = run([("a.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,200.00,EUR\nI-3,300.00,GBP\n"),
                 ("b.csv", "Invoice,Amount,Currency\nI-1,100.00,USD\nI-2,250.00,EUR\n")], "reconcile")
        folder, made = produce(a, ["workpaper"], "reconcile")
        try:
            book = dict(sheets(made["xlsx"].path))
            formats = {fmt for row in book["Reconciliation summary"][1:] for _, n, fmt in row[2:3] if n}
            self.assertEqual(len([f for f in formats if "$" in f]), 1)
            self.assertEqual(len([f for f in formats if "€" in f]), 1)
            self.assertEqual(len([f for f in formats if "£" in f]), 1)
            text = read(made["csv"].path)
            header = next(csv.reader(io.StringIO(text)))
            self.assertEqual(header, ["Measure", "Count", "Amount", "Amount currency"])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_formula_guard_stays_for_text(self):
        # Each memo a spreadsheet would run as a formula, and amounts that
        # must stay numbers; every amount is over -10.
        memos = [
            ("=HYPERLINK(\"x\")", "-5.00"),
            ("-2+3+cmd|' /C calc'!A0", "-4.00"),
            ("+1+cmd|' /C calc'!A0", "3.00"),
            ("@SUM(1+1)*cmd|' /C calc'!A0", "2.00"),
            ("=cmd|' /C calc'!A0", "1.00"),
            ("ok", "10.00"),
        ]
        body = "Ref,Memo,Amount\n" + "".join("R%d,\"%s\",%s\n" % (i, m.replace('"', '""'), a)
                                             for i, (m, a) in enumerate(memos, 1))
        a = run([("r.csv", body)], "list rows with amount over -10")
        folder, made = produce(a, ["csv"], "csv")
        try:
            rows = list(csv.reader(io.StringIO(read(made["csv"].path))))
            written = {r[2]: r[3] for r in rows[1:]}
            for memo, amount in memos:
                with self.subTest(memo):
                    expected = memo if memo == "ok" else "'" + memo
                    self.assertIn(expected, written)
                    self.assertEqual(written[expected], amount, "the amount stays a plain number")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class WorkpaperCurrencies(unittest.TestCase):
    """Every amount an answer's tables show is a number in the workpaper,
    formatted in its currency as the answer writes it."""

    def test_amounts_in_the_answers_form_are_read_in_every_currency(self):
        rows = [
            # (cell text of an answer table, (value, currency) of the amount, or None: it stays text)
            ("¥210,400", (Decimal("210400"), "JPY")),
            ("-¥600", (Decimal("-600"), "JPY")),
            ("¥1,234.50", (Decimal("1234.50"), "JPY")),     # an average of yen may have cents
            ("KRW 95,500", (Decimal("95500"), "KRW")),
            ("€975.25", (Decimal("975.25"), "EUR")),
            ("-CHF 1,250.50", (Decimal("-1250.50"), "CHF")),
            ("$7,224.40", (Decimal("7224.40"), "$")),
            ("US$10.00", (Decimal("10.00"), "USD")),
            ("C$1,364.42", (Decimal("1364.42"), "CAD")),
            ("1,234.50", (Decimal("1234.50"), "")),
            ("1,080", None),        # a count: no currency, no decimals
            ("$1,080", None),       # dollars have cents: not how the answer writes an amount
            ("€975", None),
            ("KRW 95,500.5", None),
            ("975,25 €", None),     # the document's own writing, kept as it is
            ("INV-0414", None),
        ]
        for text, want in rows:
            with self.subTest(text=text):
                got = document.amount_from_text(text)
                self.assertEqual((got.value, got.currency) if got else None, want)

    def test_yen_with_cents_keep_them(self):
        # An average of yen invoices may have cents, and the answer writes them;
        # the whole amounts beside it have none.
        from kavri_agent.deliverables import xlsx
        table = document.Table("Per customer", ["Customer", "Average"], [
            ["サクラ", document.amount_from_text("¥125,000")],
            ["山田商事", document.amount_from_text("¥48,300.50")],
            ["Total", document.amount_from_text("¥173,300.50")]])
        folder = tempfile.mkdtemp(prefix="kavri-workpaper-cents-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "yen.xlsx")
        # The stated total is ¥0.50 off the lines': the reconciliation's figures show their cents.
        recon = document.Reconciliation(Decimal("173300.50"), Decimal("173300"), Decimal("-0.50"), currency="JPY")
        with open(path, "wb") as f:
            f.write(xlsx.render(document.Document("Averages", [table], recon)))
        book = dict(sheets(path))
        whole, cents = '"¥"#,##0;-"¥"#,##0', '"¥"#,##0.00;-"¥"#,##0.00'
        self.assertEqual([row[1] for row in book["Per customer"][1:]],
                         [("125000", True, whole), ("48300.50", True, cents), ("173300.50", True, cents)])
        self.assertEqual({row[1][2] for row in book["Reconciliation"][1:4]}, {cents})

    def test_each_amount_is_a_number_in_its_currencys_format(self):
        for name, files, item, amount, number_format in MISSING_INVOICES:
            with self.subTest(name):
                a = run(files, "reconcile")
                folder, made = produce(a, ["workpaper", "csv"], "reconcile")
                self.addCleanup(shutil.rmtree, folder, True)
                book = dict(sheets(made["xlsx"].path))
                missing = next(row for row in book["Exceptions"][1:] if row[0][0] == item)
                self.assertEqual(missing[2], (amount, True, number_format))
                self.assertEqual(missing[4], ("-" + amount, True, number_format))
                # The summary's amounts and the reconciliation's figures alike.
                amounts = [row[2] for row in book["Reconciliation summary"][1:]]
                amounts += [row[1] for row in book["Reconciliation"][1:4]]
                self.assertEqual({(is_num, fmt) for _, is_num, fmt in amounts}, {(True, number_format)}, amounts)
                # The CSV holds the plain number, its currency in the header.
                rows = list(csv.reader(io.StringIO(read(made["csv"].path))))
                self.assertRegex(rows[0][2], r"^Amount \((JPY|KRW|EUR|CHF)\)$")
                self.assertIn(amount, [r[2] for r in rows[1:]])


# A LibreOffice profile that recalculates every OOXML file on load, so a
# conversion shows what the workbook's formulas give, not the values stored
# beside them.
RECALC_ON_LOAD = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">
<value>0</value></prop></item>
</oor:items>
"""
TNS = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
ONS = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"


def recalculated(xlsx_paths, out_dir):
    """{path: {sheet name: [[(value type, value or text, text shown)]]}} of
    workbooks as LibreOffice computes and shows them on load."""
    profile = tempfile.mkdtemp(prefix="kavri-lo-profile-")
    try:
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
            f.write(RECALC_ON_LOAD)
        subprocess.run([LIBREOFFICE, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                        "--convert-to", "ods", "--outdir", out_dir] + list(xlsx_paths),
                       check=True, capture_output=True, timeout=300)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    out = {}
    for path in xlsx_paths:
        ods = os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + ".ods")
        with zipfile.ZipFile(ods) as zf:
            content = ET.fromstring(zf.read("content.xml"))
        book = {}
        for table in content.iter(TNS + "table"):
            rows = []
            for row in table.iter(TNS + "table-row"):
                cells = []
                for c in row.iter(TNS + "table-cell"):
                    kind = c.get(ONS + "value-type")
                    shown = "".join(c.itertext())
                    value = c.get(ONS + "value") if kind in ("float", "currency") else shown
                    cells.extend([(kind, value, shown)] * min(int(c.get(TNS + "number-columns-repeated", "1")), 64))
                rows.append(cells)
            book[table.get(TNS + "name")] = rows
        out[path] = book
    return out


class LibreOfficeRecalculates(unittest.TestCase):
    """The workpaper's live formulas, recalculated by LibreOffice, give the
    figures the workbook stores and the answer states."""

    def test_live_formulas_agree_with_the_answer(self):
        if not LIBREOFFICE:
            self.skipTest(NO_LIBREOFFICE)
        # Register 14,430.80, ledger 7,224.40: the ledger is 7,206.40 short
        # of the register (B3 - B2 = 7,224.40 - 14,430.80 = -7,206.40).
        a = run([("register.csv", RECON_A), ("ledger.csv", RECON_B)], "reconcile and make a spreadsheet")
        folder, made = produce(a, ["workpaper"], "reconcile")
        try:
            path = made["xlsx"].path
            # A copy whose stored results are wrong on purpose: only a real
            # recalculation gives the right figures back from it.
            tampered = os.path.join(folder, "tampered.xlsx")
            with zipfile.ZipFile(path) as src, zipfile.ZipFile(tampered, "w", zipfile.ZIP_DEFLATED) as dst:
                for info in src.infolist():
                    data = src.read(info.filename)
                    if b"<f>" in data:
                        data = re.sub(rb"(</f><v>)[^<]*(</v>)", rb"\g<1>12345\g<2>", data)
                    dst.writestr(info, data)
            books = recalculated([path, tampered], os.path.join(folder, "recalculated"))
            stored = dict(sheets(path))["Reconciliation"]
            for name in (path, tampered):
                with self.subTest(os.path.basename(name)):
                    recon = books[name]["Reconciliation"]
                    self.assertEqual(Decimal(recon[3][1][1]), Decimal("-7206.40"))
                    self.assertEqual(Decimal(recon[3][1][1]), Decimal(stored[3][1][0]))
                    self.assertEqual(recon[4][1][1], "DISCREPANCY")
                    self.assertEqual(Decimal(recon[2][1][1]) - Decimal(recon[1][1][1]), Decimal(recon[3][1][1]))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class LibreOfficeShowsTheCurrency(unittest.TestCase):
    def test_amounts_show_as_the_answer_writes_them(self):
        if not LIBREOFFICE:
            self.skipTest(NO_LIBREOFFICE)
        folder = tempfile.mkdtemp(prefix="kavri-workpaper-currencies-")
        self.addCleanup(shutil.rmtree, folder, True)
        paths = {}
        for name, files, item, _, _ in MISSING_INVOICES:
            a = run(files, "reconcile")
            made = {d.format: d for d in deliverables.produce(["workpaper"], a.text, a.response_spec(), folder)}
            paths[name] = (made["xlsx"].path, item, next(l for l in a.text.split("\n") if l.startswith("- " + item)))
        books = recalculated([p for p, _, _ in paths.values()], os.path.join(folder, "recalculated"))
        for name, (path, item, line) in paths.items():
            with self.subTest(name):
                missing = next(row for row in books[path]["Exceptions"][1:] if row[0][2] == item)
                kind, value, shown = missing[2]
                # A number, shown with the figure the answer's own line gives it.
                self.assertEqual(kind, "float")
                self.assertIn(": " + shown + " ", line + " ")
                self.assertEqual(Decimal(value), document.amount_from_text(shown).value)


class LibreOfficeAddsTheColumn(unittest.TestCase):
    def test_rows_used_sum_to_the_answer(self):
        if not LIBREOFFICE:
            self.skipTest(NO_LIBREOFFICE)
        a = run([("register.csv", REGISTER)], "What is the total of unpaid invoices over 10,000?")
        figure = Decimal(str(a.figures[0]["calculated_value"]))  # 53,500.00
        folder, made = produce(a, ["workpaper"], "")
        profile = tempfile.mkdtemp(prefix="kavri-lo-profile-")
        try:
            subprocess.run([LIBREOFFICE, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                            "--convert-to", "ods", "--outdir", folder, made["xlsx"].path],
                           check=True, capture_output=True, timeout=300)
            ods = os.path.splitext(made["xlsx"].path)[0] + ".ods"
            with zipfile.ZipFile(ods) as zf:
                content = ET.fromstring(zf.read("content.xml"))
            table = next(content.iter("{urn:oasis:names:tc:opendocument:xmlns:table:1.0}table"))
            office = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
            tns = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
            rows = list(table.iter(tns + "table-row"))
            header = ["".join(c.itertext()) for c in rows[0].iter(tns + "table-cell")]
            col = header.index("Amount")
            total = Decimal(0)
            kinds = set()
            for row in rows[1:]:
                cells = []
                for c in row.iter(tns + "table-cell"):
                    cells.extend([c] * int(c.get(tns + "number-columns-repeated", "1")))
                if not "".join(row.itertext()).strip():
                    continue  # the sheet's unused rows
                cell = cells[col]
                kinds.add(cell.get(office + "value-type"))
                total += Decimal(cell.get(office + "value"))
            # LibreOffice holds every amount as a number; they add up to the answer.
            self.assertLessEqual(kinds, {"float", "currency"})
            self.assertEqual(total, figure)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
