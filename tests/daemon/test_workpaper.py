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
from tests.daemon.test_deliverables import LIBREOFFICE, NO_LIBREOFFICE

from kavri_agent import deliverables

S = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

# Register 14,430.80 against ledger 7,224.40: INV-2 keyed 7,206.40 in the
# register is missing from the ledger (−7,206.40).
RECON_A = "Invoice No,Amount\nINV-1,$7224.40\nINV-2,$7206.40\n"
RECON_B = "Reference,Amount\nINV-1,$7224.40\n"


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
    """{path: {sheet name: [[(value type, value or text)]]}} of workbooks
    as LibreOffice computes them on load."""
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
                    value = c.get(ONS + "value") if kind in ("float", "currency") else "".join(c.itertext())
                    cells.extend([(kind, value)] * min(int(c.get(TNS + "number-columns-repeated", "1")), 64))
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
