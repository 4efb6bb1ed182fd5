"""Builds the corpus's workbooks (docs/*.xlsx) the way a spreadsheet program
saves them: shared strings, a styles part whose number formats make date
cells dates (a built-in format and a custom dd/mm/yyyy one), title rows
above the header (some of them merged cells), a totals row, and more than
one sheet.

    python3 tests/daemon/corpus/make_docs.py

The output is the same bytes on every run (fixed member times), so a change
in a workbook shows in review as a change here."""

import datetime
import os
import zipfile
from xml.sax.saxutils import escape

DOCS = os.environ.get("KAVRI_CORPUS_DOCS") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "docs")
STAMP = (2026, 1, 1, 0, 0, 0)

# Cell styles (indexes into cellXfs below): 0 general, 1 dd/mm/yyyy (custom
# 164), 2 #,##0.00 (built-in 4), 3 bold text, 4 d-mmm-yy (built-in 15).
GENERAL, DATE_DMY, MONEY, BOLD, DATE_BUILTIN = range(5)

STYLES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>
<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>
<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>
<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="5">
<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>
<xf numFmtId="15" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
</cellXfs>
<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>
</styleSheet>
"""


def serial(day):
    """Spreadsheet day number (1900 date system, as saved by Excel and LibreOffice)."""
    return (day - datetime.date(1899, 12, 30)).days


def column_name(i):
    name = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        name = chr(65 + r) + name
    return name


class Workbook:
    def __init__(self, date_style=DATE_DMY):
        self.sheets = []
        self.strings = []
        self.index = {}
        self.date_style = date_style

    def _string(self, text):
        if text not in self.index:
            self.index[text] = len(self.strings)
            self.strings.append(text)
        return self.index[text]

    def sheet(self, name, rows, bold_rows=(), merged=()):
        """rows: lists of None, str, datetime.date, or a number (money style);
        merged: ranges such as "A1:J1" merged into one cell, as a title is."""
        out = []
        for r, row in enumerate(rows, start=1):
            cells = []
            for c, value in enumerate(row):
                ref = "%s%d" % (column_name(c), r)
                if value is None or value == "":
                    continue
                if isinstance(value, datetime.date):
                    cells.append('<c r="%s" s="%d"><v>%d</v></c>' % (ref, self.date_style, serial(value)))
                elif isinstance(value, str):
                    style = ' s="%d"' % BOLD if r - 1 in bold_rows else ""
                    cells.append('<c r="%s" t="s"%s><v>%d</v></c>' % (ref, style, self._string(value)))
                else:
                    cells.append('<c r="%s" s="%d"><v>%s</v></c>' % (ref, MONEY, repr(value)))
            out.append('<row r="%d">%s</row>' % (r, "".join(cells)))
        merges = ""
        if merged:
            merges = '<mergeCells count="%d">%s</mergeCells>' % (
                len(merged), "".join('<mergeCell ref="%s"/>' % ref for ref in merged))
        self.sheets.append((name, "".join(out), merges))

    def save(self, path):
        n = len(self.sheets)
        ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
        rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
        parts = {
            "[Content_Types].xml":
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                '<Default Extension="xml" ContentType="application/xml"/>'
                '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                + "".join('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % (i + 1) for i in range(n))
                + '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                '</Types>',
            "_rels/.rels":
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
                '</Relationships>',
            "xl/workbook.xml":
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<workbook %s %s><sheets>%s</sheets></workbook>' % (ns, rel_ns, "".join(
                    '<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (escape(name, {'"': "&quot;"}), i + 1, i + 1)
                    for i, (name, _, _) in enumerate(self.sheets))),
            "xl/_rels/workbook.xml.rels":
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                + "".join('<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet%d.xml"/>' % (i + 1, i + 1) for i in range(n))
                + '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>' % (n + 1)
                + '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>' % (n + 2)
                + '</Relationships>',
            "xl/styles.xml": STYLES,
            "xl/sharedStrings.xml":
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<sst %s count="%d" uniqueCount="%d">%s</sst>' % (ns, len(self.strings), len(self.strings), "".join(
                    '<si><t xml:space="preserve">%s</t></si>' % escape(s) for s in self.strings)),
        }
        for i, (_, data, merges) in enumerate(self.sheets):
            parts["xl/worksheets/sheet%d.xml" % (i + 1)] = (
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<worksheet %s><sheetData>%s</sheetData>%s</worksheet>' % (ns, data, merges))
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in parts.items():
                info = zipfile.ZipInfo(name, STAMP)
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, text.encode("utf-8"))


D = datetime.date


def sales_h1():
    """A UK sales register: two title rows and a blank row above the header,
    date cells in dd/mm/yyyy (most of them day <= 12, so only the cell type
    tells the month), a Total row; credit notes on a second sheet."""
    wb = Workbook()
    wb.sheet("Sales", [
        ["Northwind Retail Ltd - Sales register H1 2026"],
        ["Amounts in GBP"],
        [],
        ["Date", "Invoice", "Customer", "Region", "Net", "VAT", "Gross"],
        [D(2026, 1, 12), "SI-1001", "Bramley Foods", "North", 1200.00, 240.00, 1440.00],
        [D(2026, 1, 28), "SI-1002", "Castle Hardware", "South", 845.50, 169.10, 1014.60],
        [D(2026, 2, 9), "SI-1003", "Bramley Foods", "North", 2310.00, 462.00, 2772.00],
        [D(2026, 3, 3), "SI-1004", "Dunmore Hotels", "West", 5600.00, 1120.00, 6720.00],
        [D(2026, 4, 2), "SI-1005", "Castle Hardware", "South", 430.25, 86.05, 516.30],
        [D(2026, 4, 17), "SI-1006", "Elmstead School", "North", 1985.00, 397.00, 2382.00],
        [D(2026, 5, 6), "SI-1007", "Dunmore Hotels", "West", 3150.00, 630.00, 3780.00],
        [D(2026, 6, 22), "SI-1008", "Bramley Foods", "North", 760.40, 152.08, 912.48],
        ["Total", None, None, None, 16281.15, 3256.23, 19537.38],
    ], bold_rows=(0, 3, 12))
    wb.sheet("Credit notes", [
        ["Date", "Credit note", "Customer", "Gross (GBP)"],
        [D(2026, 2, 14), "CN-201", "Castle Hardware", 120.00],
        [D(2026, 5, 20), "CN-202", "Bramley Foods", 456.24],
    ], bold_rows=(0,))
    wb.save(os.path.join(DOCS, "sales_h1.xlsx"))


def payroll_q1():
    """Two monthly payroll sheets under a title row, each with a Totals row;
    the dates are built-in d-mmm-yy cells."""
    wb = Workbook(date_style=DATE_BUILTIN)
    head = ["Employee", "Department", "Pay date", "Gross pay (£)", "Income tax (£)", "NI (£)", "Pension (£)", "Net pay (£)"]
    jan = [
        ["A. Patel", "Sales", D(2026, 1, 30), 3250.00, 440.20, 285.12, 162.50, 2362.18],
        ["B. Okafor", "Finance", D(2026, 1, 30), 4100.00, 610.40, 387.08, 205.00, 2897.52],
        ["C. Jones", "Sales", D(2026, 1, 30), 2875.00, 365.00, 240.88, 143.75, 2125.37],
        ["D. Müller", "Operations", D(2026, 1, 30), 3600.00, 520.20, 330.12, 180.00, 2569.68],
    ]
    feb = [
        ["A. Patel", "Sales", D(2026, 2, 27), 3250.00, 440.20, 285.12, 162.50, 2362.18],
        ["B. Okafor", "Finance", D(2026, 2, 27), 4100.00, 610.40, 387.08, 205.00, 2897.52],
        ["C. Jones", "Sales", D(2026, 2, 27), 3125.00, 415.00, 270.88, 156.25, 2282.87],
        ["D. Müller", "Operations", D(2026, 2, 27), 3600.00, 520.20, 330.12, 180.00, 2569.68],
        ["E. Novak", "Finance", D(2026, 2, 27), 2950.00, 380.00, 250.00, 147.50, 2172.50],
    ]

    def totals(rows):
        return ["Totals", None, None] + [round(sum(r[i] for r in rows), 2) for i in range(3, 8)]

    wb.sheet("Jan 2026", [["Payroll summary - January 2026"], head] + jan + [totals(jan)], bold_rows=(0, 1, 6))
    wb.sheet("Feb 2026", [["Payroll summary - February 2026"], head] + feb + [totals(feb)], bold_rows=(0, 1, 7))
    wb.save(os.path.join(DOCS, "payroll_q1.xlsx"))


def ap_register_q1():
    """An AP register whose Gross grand total is 100.00 too high (the Net
    and VAT totals agree), with ISO-looking date cells in dd/mm/yyyy style
    and a second sheet holding only notes."""
    wb = Workbook()
    wb.sheet("Register", [
        ["Accounts payable - invoice register Q1 2026 (EUR)"],
        ["Supplier", "Invoice", "Invoice date", "Due date", "Net", "VAT", "Gross", "Status"],
        ["Brandt & Söhne GmbH", "BS-8812", D(2026, 1, 8), D(2026, 2, 7), 1850.00, 351.50, 2201.50, "Paid"],
        ["Valdés Transportes", "VT-9034", D(2026, 1, 21), D(2026, 2, 20), 960.00, 201.60, 1161.60, "Open"],
        ["Orbis Cleaning", "OC-602", D(2026, 2, 3), D(2026, 3, 5), 320.00, 64.00, 384.00, "Overdue"],
        ["Brandt & Söhne GmbH", "BS-8870", D(2026, 2, 19), D(2026, 3, 21), 4200.00, 798.00, 4998.00, "Open"],
        ["Keller Logistik AG", "KL-1201", D(2026, 3, 11), D(2026, 4, 10), 2675.40, 508.33, 3183.73, "Open"],
        ["Grand total", None, None, None, 10005.40, 1923.43, 12028.83],
    ], bold_rows=(0, 1, 7))
    wb.sheet("Notes", [
        ["Prepared by AP team, 2 April 2026"],
        ["Keller Logistik invoice received by e-mail; original to follow."],
    ])
    wb.save(os.path.join(DOCS, "ap_register_q1.xlsx"))


def fixed_assets_au():
    """A fixed-asset register under a title block: lines grouped by class,
    each class closed by a Subtotal row, then a grand Total of the
    subtotals; in-service dates are date cells."""
    wb = Workbook()
    wb.sheet("Register", [
        ["Kestrel Engineering Pty Ltd - Fixed asset register as at 30 June 2026"],
        ["Amounts in AUD"],
        [],
        ["Asset no.", "Description", "Class", "In service", "Cost", "Accumulated depreciation", "Net book value"],
        ["FA-101", "Toyota HiLux SR5 dual cab", "Motor vehicles", D(2022, 8, 12), 58900.00, 35340.00, 23560.00],
        ["FA-114", "Isuzu NPR 45-155 truck", "Motor vehicles", D(2024, 3, 3), 96500.00, 28950.00, 67550.00],
        [None, "Subtotal Motor vehicles", None, None, 155400.00, 64290.00, 91110.00],
        ["FA-205", "CNC lathe Haas ST-20", "Plant & machinery", D(2021, 11, 21), 142000.00, 66267.00, 75733.00],
        ["FA-219", "Air compressor Atlas GA30", "Plant & machinery", D(2025, 2, 9), 31800.00, 4240.00, 27560.00],
        ["FA-226", "Welding bay fit-out", "Plant & machinery", D(2025, 10, 15), 18650.00, 1243.00, 17407.00],
        [None, "Subtotal Plant & machinery", None, None, 192450.00, 71750.00, 120700.00],
        ["FA-310", "Server rack Dell R750", "IT equipment", D(2023, 7, 1), 24300.00, 16200.00, 8100.00],
        ["FA-318", "Laptops x12", "IT equipment", D(2026, 1, 20), 21600.00, 3000.00, 18600.00],
        [None, "Subtotal IT equipment", None, None, 45900.00, 19200.00, 26700.00],
        [None, "Total", None, None, 393750.00, 155240.00, 238510.00],
    ], bold_rows=(0, 3, 6, 10, 13, 14))
    wb.save(os.path.join(DOCS, "fixed_assets_au.xlsx"))


def bank_statement_ie():
    """A bank statement saved as a workbook: d-mmm-yy date cells, "Money
    out" / "Money in" columns, a running Balance between an Opening and a
    Closing balance line."""
    wb = Workbook(date_style=DATE_BUILTIN)
    wb.sheet("Statement", [
        ["Statement of account - Business Current Account IE29 AIBK 9311 5212 3456 78"],
        ["Currency: EUR", None, None, None, "Statement 3 of 2026"],
        ["Date", "Description", "Money out", "Money in", "Balance"],
        [D(2026, 3, 1), "Opening balance", None, None, 6215.40],
        [D(2026, 3, 2), "DD ESB Networks", 184.62, None, 6030.78],
        [D(2026, 3, 4), "Lodgement - Corrib Catering", None, 2950.00, 8980.78],
        [D(2026, 3, 6), "Card purchase Woodies DIY Galway", 73.45, None, 8907.33],
        [D(2026, 3, 10), "SEPA transfer Revenue Commissioners VAT", 3412.00, None, 5495.33],
        [D(2026, 3, 13), "Lodgement - Bayview Hotel", None, 1280.50, 6775.83],
        [D(2026, 3, 17), "Standing order Rent - Unit 12", 2200.00, None, 4575.83],
        [D(2026, 3, 20), "SEPA credit Atlantic Seafoods", None, 4615.25, 9191.08],
        [D(2026, 3, 24), "DD Vodafone Ireland", 96.30, None, 9094.78],
        [D(2026, 3, 27), "SEPA transfer Revenue Commissioners PAYE", 1874.16, None, 7220.62],
        [D(2026, 3, 31), "Bank fees Q1", 28.50, None, 7192.12],
        [D(2026, 3, 31), "Closing balance", None, None, 7192.12],
    ], bold_rows=(0, 2))
    wb.save(os.path.join(DOCS, "bank_statement_ie.xlsx"))


def gst_sales_nz():
    """A workbook whose first sheet is a cover page and whose data sheet has
    a two-row header (a group caption over Net / GST / Gross), dd/mm/yyyy
    date cells and a Totals row."""
    wb = Workbook()
    wb.sheet("Cover", [
        ["Aroha Catering Ltd"],
        ["GST sales listing, February to April 2026"],
        ["Prepared by: M. Ngata, 5 May 2026"],
        ["Figures on the Sales sheet, in NZD, GST at 15%."],
    ], bold_rows=(0,))
    wb.sheet("Sales", [
        [None, None, None, "Amount (NZD)"],
        ["Date", "Invoice", "Customer", "Net", "GST", "Gross"],
        [D(2026, 2, 3), "INV-0451", "Tui Brewing Co", 2400.00, 360.00, 2760.00],
        [D(2026, 2, 17), "INV-0452", "Pohutukawa Cafe", 685.40, 102.81, 788.21],
        [D(2026, 3, 2), "INV-0453", "Tui Brewing Co", 1960.00, 294.00, 2254.00],
        [D(2026, 3, 11), "INV-0454", "Kiwi Freight Ltd", 3215.00, 482.25, 3697.25],
        [D(2026, 3, 26), "INV-0455", "Harbourview Motel", 1148.60, 172.29, 1320.89],
        [D(2026, 4, 8), "INV-0456", "Tui Brewing Co", 890.00, 133.50, 1023.50],
        ["Totals", None, None, 10299.00, 1544.85, 11843.85],
    ], bold_rows=(0, 1, 8))
    wb.save(os.path.join(DOCS, "gst_sales_nz.xlsx"))


def payroll_register_ca():
    """A Canadian bi-weekly payroll register: a title block, employee
    deductions beside the employer's own CPP and EI (1.4 x the employee's),
    the total cost to the employer, and a Grand total row; pay dates are
    d-mmm-yy cells."""
    wb = Workbook(date_style=DATE_BUILTIN)
    wb.sheet("Register", [
        ["Maple Ridge Outfitters Ltd."],
        ["Payroll register - pay period 2026-03-01 to 2026-03-14 (CAD)"],
        [],
        ["Employee", "Department", "Pay date", "Gross pay", "CPP", "EI", "Income tax", "Net pay",
         "Employer CPP", "Employer EI", "Total cost to employer"],
        ["Tremblay, Julie", "Operations", D(2026, 3, 20), 3200.00, 180.21, 52.16, 598.40, 2369.23, 180.21, 73.02, 3453.23],
        ["Nguyen, Daniel", "Sales", D(2026, 3, 20), 2750.00, 153.44, 44.83, 472.10, 2079.63, 153.44, 62.76, 2966.20],
        ["MacDonald, Fiona", "Finance", D(2026, 3, 20), 4100.00, 233.76, 66.83, 861.25, 2938.16, 233.76, 93.56, 4427.32],
        ["Singh, Harpreet", "Operations", D(2026, 3, 20), 2980.00, 167.13, 48.57, 534.90, 2229.40, 167.13, 68.00, 3215.13],
        ["Lavoie, Marc", "Sales", D(2026, 3, 20), 3450.00, 195.09, 56.24, 667.35, 2531.32, 195.09, 78.74, 3723.83],
        ["Grand total", None, None, 16480.00, 929.63, 268.63, 3134.00, 12147.74, 929.63, 376.08, 17785.71],
    ], bold_rows=(0, 3, 9))
    wb.save(os.path.join(DOCS, "payroll_register_ca.xlsx"))


def cash_two_tables():
    """One sheet holding two tables, receipts and then payments, each under
    its own caption and header and closed by its own total, separated by
    blank rows, with a net line at the foot; dd/mm/yyyy date cells."""
    wb = Workbook()
    wb.sheet("April 2026", [
        ["Fernhill Design Studio Ltd - cash summary April 2026 (GBP)"],
        [],
        ["Receipts"],
        ["Date", "Received from", "Reference", "Amount"],
        [D(2026, 4, 2), "Orchard Grocers", "RC-301", 2450.00],
        [D(2026, 4, 9), "Milestone Builders", "RC-302", 7800.00],
        [D(2026, 4, 16), "Orchard Grocers", "RC-303", 1125.60],
        [D(2026, 4, 28), "Lakeside Dental", "RC-304", 3360.00],
        ["Total receipts", None, None, 14735.60],
        [],
        [],
        ["Payments"],
        ["Date", "Paid to", "Reference", "Amount"],
        [D(2026, 4, 1), "Granite Property Management", "PY-880", 4200.00],
        [D(2026, 4, 10), "Delta Office Supply", "PY-881", 318.45],
        [D(2026, 4, 15), "HMRC PAYE", "PY-882", 2964.10],
        [D(2026, 4, 24), "Delta Office Supply", "PY-883", 642.90],
        [D(2026, 4, 30), "Payroll transfer", "PY-884", 6150.00],
        ["Total payments", None, None, 14275.45],
        [],
        ["Net cash movement", None, None, 460.15],
    ], bold_rows=(0, 2, 3, 8, 11, 12, 18, 20))
    wb.save(os.path.join(DOCS, "cash_two_tables.xlsx"))


def loan_amortisation_uk():
    """A quarterly loan schedule under a title block: payment = interest +
    principal, closing = opening - principal, payment dates as dd/mm/yyyy
    cells and a Totals row; one closing balance is mistyped (179,971.56 for
    179,917.56) while the next opening carries the right figure."""
    wb = Workbook()
    wb.sheet("Schedule", [
        ["Term loan TL-5520 - Thornbury Bakeries Ltd"],
        ["Principal 250,000.00 GBP at 6.00% p.a., interest charged quarterly on the opening balance"],
        [],
        ["Payment date", "Opening balance", "Interest", "Payment", "Principal", "Closing balance"],
        [D(2026, 3, 31), 250000.00, 3750.00, 15000.00, 11250.00, 238750.00],
        [D(2026, 6, 30), 238750.00, 3581.25, 15000.00, 11418.75, 227331.25],
        [D(2026, 9, 30), 227331.25, 3409.97, 15000.00, 11590.03, 215741.22],
        [D(2026, 12, 31), 215741.22, 3236.12, 15000.00, 11763.88, 203977.34],
        [D(2027, 3, 31), 203977.34, 3059.66, 15000.00, 11940.34, 192037.00],
        [D(2027, 6, 30), 192037.00, 2880.56, 15000.00, 12119.44, 179971.56],
        [D(2027, 9, 30), 179917.56, 2698.76, 15000.00, 12301.24, 167616.32],
        [D(2027, 12, 31), 167616.32, 2514.24, 15000.00, 12485.76, 155130.56],
        ["Totals", None, 25130.56, 120000.00, 94869.44, None],
    ], bold_rows=(0, 3, 12))
    wb.save(os.path.join(DOCS, "loan_amortisation_uk.xlsx"))


def revenue_pivot_uk():
    """A pivot table saved as values: the pivot's own caption rows, months as
    date cells across the header (first of each month, d-mmm-yy), products
    down the side, a Grand Total column and a Grand Total row."""
    wb = Workbook(date_style=DATE_BUILTIN)
    months = [D(2026, m, 1) for m in range(1, 7)]
    wb.sheet("Pivot", [
        ["Greyfield Coffee Co. - net revenue by product, H1 2026 (GBP)"],
        [],
        ["Sum of Net revenue", "Column Labels"],
        ["Row Labels"] + months + ["Grand Total"],
        ["Espresso beans 1kg", 4820.00, 5130.00, 4975.50, 5410.00, 5688.25, 6020.00, 32043.75],
        ["Filter blend 500g", 2310.00, 2145.60, 2480.00, 2395.40, 2610.00, 2702.80, 14643.80],
        ["Decaf 500g", 640.00, 712.50, 688.00, 705.20, 731.40, 690.00, 4167.10],
        ["Cold brew cans 24-pack", 1150.00, 1230.00, 1880.00, 2940.00, 4215.00, 5390.00, 16805.00],
        ["Grinder hire", 450.00, 450.00, 450.00, 525.00, 525.00, 525.00, 2925.00],
        ["Grand Total", 9370.00, 9668.10, 10473.50, 11975.60, 13769.65, 15327.80, 70584.65],
    ], bold_rows=(0, 3, 9))
    wb.save(os.path.join(DOCS, "revenue_pivot_uk.xlsx"))


def grant_claim_ie():
    """A grant expense claim as an office template saves it: two merged title
    rows, a blank spacer column between Date and Supplier, a Notes column,
    lines marked eligible, partly eligible or not, a Totals row, then an
    overhead rate on the eligible direct costs and the claim total."""
    wb = Workbook()
    wb.sheet("Claim 3", [
        ["Enterprise grant IP-2025-0417 - Corrib Biosciences Ltd"],
        ["Expense claim no. 3 - period 01/01/2026 to 31/03/2026 (EUR)"],
        [],
        ["Line", "Date", None, "Supplier", "Description", "Cost category", "Amount (EUR)", "Eligible?",
         "Eligible amount (EUR)", "Notes"],
        ["1", D(2026, 1, 14), None, "Dublin Lab Supplies", "Reagents batch A", "Consumables", 3420.00, "Yes", 3420.00],
        ["2", D(2026, 1, 22), None, "Aer Lingus", "Flights to Lyon workshop", "Travel", 486.30, "Yes", 486.30],
        ["3", D(2026, 1, 23), None, "Hotel Le Royal Lyon", "3 nights, Lyon workshop", "Travel", 612.00, "Partial", 450.00,
         "Capped at 150.00 per night"],
        ["4", D(2026, 2, 5), None, "Apple Ireland", "MacBook Pro 14", "Equipment", 2899.00, "No", 0.00,
         "Not in the approved budget"],
        ["5", D(2026, 2, 17), None, "Trinity College Dublin", "Sequencing service", "Subcontracting", 7850.00, "Yes",
         7850.00],
        ["6", D(2026, 3, 3), None, "The Woollen Mills", "Team dinner", "Other", 245.80, "No", 0.00,
         "Entertainment is ineligible"],
        ["7", D(2026, 3, 19), None, "Dublin Lab Supplies", "Reagents batch B", "Consumables", 2975.50, "Yes", 2975.50],
        ["8", D(2026, 3, 31), None, "Payroll", "Research assistant salary Q1", "Personnel", 11250.00, "Yes", 11250.00,
         "Timesheets attached"],
        ["Totals", None, None, None, None, None, 29738.60, None, 26431.80],
        ["Overhead at 25% of eligible direct costs excluding subcontracting", None, None, None, None, None, None, None,
         4645.45],
        ["Total claim", None, None, None, None, None, None, None, 31077.25],
    ], bold_rows=(0, 1, 3, 12, 14), merged=("A1:J1", "A2:J2", "A13:F13", "A14:H14", "A15:H15"))
    wb.save(os.path.join(DOCS, "grant_claim_ie.xlsx"))


if __name__ == "__main__":
    sales_h1()
    payroll_q1()
    ap_register_q1()
    fixed_assets_au()
    bank_statement_ie()
    gst_sales_nz()
    payroll_register_ca()
    cash_two_tables()
    loan_amortisation_uk()
    revenue_pivot_uk()
    grant_claim_ie()
