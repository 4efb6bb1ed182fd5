"""Reading delimited text in blocks of rows: blank rows, cells with spaces
around them, line breaks inside quoted cells and the row limit give the same
table whichever block boundaries fall where. A file is decoded and split a
piece at a time and gives what its whole text gives; a table kept on disk
loads back as it was, its repeated cells shared again."""

import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import unittest
from datetime import date
from decimal import Decimal
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
from kavri_agent.analysis import money, readers, table  # noqa: E402

# Line numbers by hand: header on line 1; line 3 is blank, line 5 only
# spaces; the quoted cell of line 6 runs on to line 7, so the csv reader's
# records (which the row numbers count) are one fewer than the lines after it.
TEXT = ('Ref,Party,Amount\n'
        'A1, Acme ,"1,000.00"\n'
        '\n'
        'A2,Birch,  20.00 \n'
        '   ,  ,\n'
        'A3,"Cedar\nplc",5\n'
        'A4,Delta,7\n'
        'A5,Echo,9\n')
ROWS = [("A1", "Acme", "1,000.00"), ("A2", "Birch", "20.00"), ("A3", "Cedar\nplc", "5"), ("A4", "Delta", "7"),
        ("A5", "Echo", "9")]
NUMBERS = [2, 4, 6, 7, 8]


class Blocks(unittest.TestCase):
    def test_block_boundaries_change_nothing(self):
        for block in (1, 2, 3, 4096):
            with self.subTest(block=block), mock.patch.object(readers, "ROW_BLOCK", block), \
                    mock.patch.object(readers, "LINE_CHUNK", block):
                t = readers.read_delimited(TEXT, "t.csv")
                self.assertEqual(t.columns, ["Ref", "Party", "Amount"])
                self.assertEqual([tuple(r) for r in t.rows], ROWS)
                self.assertEqual(list(t.row_numbers), NUMBERS)
                self.assertFalse(t.truncated)

    def test_row_limit(self):
        # (limit, rows kept, truncated): a limit met exactly is no truncation.
        for limit, kept, truncated in ((5, 5, False), (4, 4, True), (2, 2, True)):
            for block in (1, 3, 4096):
                with self.subTest(limit=limit, block=block), mock.patch.object(readers, "MAX_ROWS", limit), \
                        mock.patch.object(readers, "ROW_BLOCK", block):
                    t = readers.read_delimited(TEXT, "t.csv")
                    self.assertEqual([tuple(r) for r in t.rows], ROWS[:kept])
                    self.assertEqual(list(t.row_numbers), NUMBERS[:kept])
                    self.assertEqual(t.truncated, truncated)

    def test_columns_are_the_rows_columns(self):
        # Read in blocks, a table's columns are kept as the blocks are
        # shared; whatever the block size, and whatever row breaks the
        # blocks' shape (a short row, a wide one, a blank one), column j is
        # each row's cell j.
        lines = ["R%d,2026-01-%02d,Party %d,%d.50" % (i, 1 + i % 28, i % 7, i) for i in range(40)]
        cases = {"uniform": lines, "short row": lines[:20] + ["R20,2026-01-21"] + lines[21:],
                 "wide row": lines[:30] + [lines[30] + ",extra"] + lines[31:],
                 "blank row": lines[:25] + [""] + lines[25:]}
        for label, body in cases.items():
            for block, limit in ((1, 100), (7, 100), (4096, 100), (7, 33), (4096, 33)):
                with self.subTest(case=label, block=block, limit=limit), \
                        mock.patch.object(readers, "ROW_BLOCK", block), mock.patch.object(readers, "MAX_ROWS", limit):
                    t = readers.read_delimited("Ref,Date,Party,Amount\n" + "\n".join(body) + "\n", "r.csv")
                    self.assertEqual((len(t.rows), t.truncated), (min(40, limit), limit < 40))
                    for j in range(len(t.columns)):
                        self.assertEqual(t.column(j), [r[j] if j < len(r) else "" for r in t.rows], j)
                    # The distinct texts the reading hands the model are
                    # those of the rows kept, not of rows past the limit.
                    for j, texts in t.distinct.items():
                        self.assertEqual(set(texts), set(t.column(j)), j)
                    if label == "uniform":
                        self.assertEqual(sorted(t.distinct), [0, 1, 2, 3])

    def test_rows_past_the_limit_decide_nothing(self):
        # The kept rows' dates read either way (03/02 or 02/03); the first
        # date that can only be day first comes after the row limit, so the
        # order stays undecided. With the limit past it, it is day first.
        lines = ["R%d,%02d/02/2026,%d.00" % (i, 1 + i % 12, i) for i in range(30)] + ["R30,25/02/2026,1.00"]
        text = "Ref,Date,Amount\n" + "\n".join(lines) + "\n"
        for block, limit, order in ((4096, 30, "ambiguous"), (7, 30, "ambiguous"), (4, 30, "ambiguous"),
                                    (4096, 31, "DMY"), (7, 40, "DMY")):
            with self.subTest(block=block, limit=limit), mock.patch.object(readers, "ROW_BLOCK", block), \
                    mock.patch.object(readers, "MAX_ROWS", limit):
                t = _typed("d.csv", text)[0]
                self.assertEqual(t.columns[1].reading["date_order"], order, t.columns[1].evidence)

    def test_line_endings_are_kept_apart(self):
        # Only "\n" ends a line; a "\r\n" pair ends one too, as the csv
        # reader reads it.
        t = readers.read_delimited("a,b\r\n1,2\r\n3,4\n", "t.csv")
        self.assertEqual([tuple(r) for r in t.rows], [("1", "2"), ("3", "4")])

    def test_columns_of_short_rows(self):
        t = readers.read_delimited("a,b,c\n1,2,3\n4\n", "t.csv")
        self.assertEqual(t.column(2), ["3", ""])
        self.assertEqual(t.column(0), ["1", "4"])


def _whole(name, data, delimiter):
    """What reading the whole text at once gives: (columns, rows, row
    numbers, truncated) and the page, or the reading's error."""
    text = readers.decode_text(data)
    try:
        t = readers.read_delimited(text, name, delimiter)
    except readers.ReadError as err:
        return "ReadError: %s" % err
    return _shape(t), [text[:readers.PAGE_CHARS]]


def _shape(t):
    if t is None:
        return None
    return t.columns, [tuple(r) for r in t.rows], list(t.row_numbers), t.truncated


CAFE = "Caf\u00e9 \u20ac"
# Each file read from disk a piece at a time must give what its whole text
# gives, whatever the pieces' size.
FILES = [
    # A byte-order mark, CRLF line ends, ";" separators and decimal commas,
    # a quoted cell running over a line end, a blank line.
    ("bom-crlf.csv", b"\xef\xbb\xbfDatum;Text;Betrag\r\n01.03.2025;\"Rechnung\r\nNr. 1\";12.450,00\r\n"
                     b"02.03.2025;Gutschrift;(1.200,00)\r\n\r\nTotal;;11.250,00\r\n"),
    # Not UTF-8 only near its end: the whole file is read as Windows-1252
    # (a byte that has no character there replaced), though its first
    # pieces decode as UTF-8.
    ("late-cp1252.csv", ("Ref,Party,Amount\n" + "".join("R%d,Acme,%d.00\n" % (i, i) for i in range(40))).encode()
     + b"R40,Caf\xe9 \x81,1.00\n"),
    # UTF-16 with its mark, tab separated.
    ("utf16.tsv", b"\xff\xfe" + ("Ref\tParty\tAmount\nA\t%s\t1.00\nB\tBirch\t2.00\n" % CAFE).encode("utf-16-le")),
    # Characters of two and three bytes across the pieces' edges; no line
    # break at the end; a line longer than many pieces.
    ("multibyte.csv", ("Ref,Party,Amount\n" + "".join("A%d,%s %d,%d.50\n" % (i, CAFE, i % 3, i) for i in range(30))
                       + "Z,%s,9.00" % ("x" * 300)).encode()),
    # Carriage returns alone do not end a line here, as in the whole text.
    ("cr-only.csv", b"Ref,Amount\r1,2\r3,4\r"),
    # A quote never closed; a NUL byte.
    ("open-quote.csv", b'Ref,Amount\n"A,1\nB,2\n'),
    ("nul.csv", b"Ref,Amount\nA\x00,1\nB,2\n"),
    # UTF-8 cut short inside its last character: not UTF-8 after all.
    ("cut-short.csv", b"Ref,Party\nA,Caf\xc3\xa9\nB,Caf\xc3"),
    ("empty.csv", b""),
    ("blank.csv", b"\n \n\n"),
]


class PiecesOfAFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-reading-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def read(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        try:
            doc = readers.read_document(path, name)
        except readers.ReadError as err:
            return "ReadError: %s" % err
        return _shape(doc.tables[0] if doc.tables else None), doc.pages

    def test_a_file_read_in_pieces_gives_what_its_whole_text_gives(self):
        for name, data in FILES:
            want = _whole(name, data, "\t" if name.endswith(".tsv") else None)
            for piece in (1, 2, 3, 5, 64, 1 << 20):
                with self.subTest(name=name, piece=piece), mock.patch.object(readers, "TEXT_BLOCK", piece), \
                        mock.patch.object(readers, "ROW_BLOCK", 3):
                    self.assertEqual(self.read(name, data), want)

    def test_page_and_separator_come_from_the_start_of_the_text(self):
        # The page is the text's first PAGE_CHARS characters; the separator
        # is told by the first lines even when the page is kept shorter.
        data = ("Reference;Party;Amount\n" + "".join("R%d;Acme;%d,50\n" % (i, i) for i in range(200))).encode()
        with mock.patch.object(readers, "PAGE_CHARS", 5), mock.patch.object(readers, "TEXT_BLOCK", 4):
            got = self.read("semi.csv", data)
        self.assertEqual(got[1], ["Refer"])
        self.assertEqual(got[0][0], ["Reference", "Party", "Amount"])
        self.assertEqual(len(got[0][1]), 200)

    def test_reading_stops_at_the_row_limit(self):
        data = ("Ref,Amount\n" + "".join("R%d,%d.00\n" % (i, i) for i in range(500))).encode() + b"\xff"
        pieces = []
        real = readers._text_blocks

        def counted(f, encoding):
            for piece in real(f, encoding):
                pieces.append(piece)
                yield piece

        with mock.patch.object(readers, "MAX_ROWS", 10), mock.patch.object(readers, "TEXT_BLOCK", 64), \
                mock.patch.object(readers, "ROW_BLOCK", 4), mock.patch.object(readers, "_text_blocks", counted), \
                mock.patch.object(readers, "PAGE_CHARS", 100), mock.patch.object(readers, "SNIFF_CHARS", 100):
            got = self.read("long.csv", data)
        self.assertEqual(got[0][1][-1], ("R9", "9.00"))
        self.assertTrue(got[0][3])
        # The file's last byte still decides its encoding, but its rows past
        # the limit are never decoded into text.
        self.assertLess(sum(map(len, pieces)), len(data) // 4)


class KeptTables(unittest.TestCase):
    """A table goes to the parse cache by pickling; it must load back equal,
    with each repeated cell text one object again."""

    CASES = [
        # name, text
        ("register", "Ref,Date,Party,Amount\n" + "".join(
            "R%d,2025-01-%02d,%s,%d.00\n" % (i, i % 3 + 1, ("Acme", "Birch")[i % 2], i) for i in range(3000))),
        ("short and long rows", "a,b,c\n1,2,3\n4\n5,6,7,8\n,,9\n"),
        ("header only", "Ref,Amount\n"),
        ("one column", "Ref\nA\nA\nB\n"),
    ]

    def test_round_trip(self):
        for name, text in self.CASES:
            for share in (1, 1024):
                with self.subTest(name=name, share=share), mock.patch.object(readers, "SHARE_AFTER_ROWS", share):
                    t = readers.read_delimited(text, name + ".csv")
                    back = pickle.loads(pickle.dumps(t, protocol=pickle.HIGHEST_PROTOCOL))
                    self.assertEqual(_shape(back), _shape(t))
                    self.assertEqual((back.name, back.page), (t.name, t.page))
                    self.assertEqual([back.column(j) for j in range(len(t.columns))],
                                     [t.column(j) for j in range(len(t.columns))])

    def test_records_of_a_json_file_round_trip(self):
        t = readers._records_table("records", [{"a": 1, "b": "x"}, {"a": 2}])
        back = pickle.loads(pickle.dumps(t))
        self.assertEqual(back.rows, t.rows)

    def test_repeated_cells_are_one_object(self):
        t = readers.read_delimited(self.CASES[0][1], "register.csv")
        back = pickle.loads(pickle.dumps(t, protocol=pickle.HIGHEST_PROTOCOL))
        for table in (t, back):
            with self.subTest(loaded=table is back):
                # Dates and parties repeat: one object per distinct text.
                self.assertEqual(len(set(map(id, table.column(1)))), 3)
                self.assertEqual(len(set(map(id, table.column(2)))), 2)
                # Identifiers and amounts are all distinct and kept as read.
                self.assertEqual(len(set(table.column(0))), 3000)
                self.assertEqual(table.column(3)[2999], "2999.00")


def _read(name, text):
    folder = tempfile.mkdtemp(prefix="kavri-typed-")
    try:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
        return readers.read_document(path, name)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _typed(name, text):
    """The typed tables of a document written to disk as a user's file."""
    return table.typed_tables(_read(name, text))


# Each layout: file, text, then what the model must say.
#   cols: {header: (type, role)}; roles: {source row: (row role, confirmed)};
#   cells: {(source row, header): typed value}; order: {header: date order}
LAYOUTS = [
    # A German ledger: dated lines, a subtotal and a "Summe" whose labels sit
    # in the date column; account numbers are codes. 1.200,00 + 80,50 =
    # 1.280,50 (row 4); 1.280,50 + 40,00 = 1.320,50 (row 6).
    ("de.csv", "Datum;Buchungstext;Konto;Betrag\n05.01.2026;Miete;6100;1.200,00\n13.01.2026;Strom;6200;80,50\n"
               "Zwischensumme;;;1.280,50\n02.02.2026;Telefon;6300;40,00\nSumme;;;1.320,50\n",
     {"cols": {"Datum": ("date", "date"), "Konto": ("code", "category"), "Betrag": ("amount", "amount")},
      "roles": {2: ("line", None), 4: ("subtotal", True), 6: ("total", True)},
      "cells": {(2, "Datum"): date(2026, 1, 5), (3, "Betrag"): 8050, (2, "Konto"): "6100"},
      "order": {"Datum": "DMY"}}),
    # An AP aging whose Total row is wrong in one bucket: 0.00 + 40.00 is
    # 40.00, not 45.00, so the row is not confirmed; "Margin %" is a percent.
    ("aging.csv", "Customer,Current,1-30 days,31-60 days,Over 60,Total,Margin %\n"
                  "Northwind,100.00,50.00,0.00,25.00,175.00,12%\nContoso,200.00,0.00,40.00,0.00,240.00,5%\n"
                  "Total,300.00,50.00,45.00,25.00,415.00,\n",
     {"cols": {"31-60 days": ("amount", "amount"), "Margin %": ("percent", "percent"),
               "Customer": ("text", "text")},
      "roles": {4: ("total", False)}, "cells": {(2, "Margin %"): Decimal("12"), (4, "31-60 days"): 4500}}),
    # A Spanish invoice: "Base imponible" is the subtotal (100,00 + 50,00),
    # "IVA 21%" the tax, 21 % of 150,00 = 31,50; "Total" = 150,00 + 31,50 =
    # 181,50 is confirmed by the summary rows, not by the lines.
    ("factura.csv", "Concepto;Cantidad;Precio;Importe\nConsultoría;2;50,00;100,00\nViaje;1;50,00;50,00\n"
                    "Base imponible;;;150,00\nIVA 21%;;;31,50\nTotal;;;181,50\n",
     {"cols": {"Cantidad": ("number", "quantity"), "Precio": ("amount", "rate"), "Importe": ("amount", "amount")},
      "roles": {4: ("subtotal", True), 5: ("tax", True), 6: ("total", True), 2: ("line", None)}}),
    # A UK statement with "Paid out"/"Paid in" columns, opening and closing
    # balance rows, and a description that says "Payment" (a line, whatever
    # its words). Day first: 28/02 cannot be month first. The title names the currency.
    ("bank.csv", "Statement: Current Account 41829364 (GBP)\nDate,Description,Paid out,Paid in,Balance\n01/02/2026,Opening balance,,,1000.00\n"
                 "03/02/2026,Payment – bill 114,250.00,,750.00\n28/02/2026,Salary,,2000.00,2750.00\n"
                 "28/02/2026,Closing balance,,,2750.00\n",
     {"cols": {"Paid out": ("amount", "debit"), "Paid in": ("amount", "credit"), "Balance": ("amount", "balance")},
      "currency": "GBP",
      "roles": {3: ("opening", None), 4: ("line", None), 6: ("closing", None)}, "order": {"Date": "DMY"},
      "cells": {(4, "Date"): date(2026, 2, 3)}}),
    # A trial balance: "2200 VAT liability" and "VAT payable" are accounts.
    ("tb.csv", "Account,Debit,Credit\n1000 Cash,5000.00,\n2200 VAT liability,,1200.00\nVAT payable,,800.00\n"
               "Equity,,3000.00\nTotal,5000.00,5000.00\n",
     {"cols": {"Debit": ("amount", "debit"), "Credit": ("amount", "credit")},
      "roles": {3: ("line", None), 4: ("line", None), 6: ("total", True)}}),
    # An Indian register: lakh grouping and a GST invoice number that is an
    # identifier, not a tax row. 1,23,456.78 + 2,000.00 = 1,25,456.78.
    ("in.csv", "Invoice,Party,Amount (INR)\nGST/25-26/0141,Sharma Traders,\"1,23,456.78\"\n"
               "GST/25-26/0142,Rao & Co,\"2,000.00\"\nTotal,,\"1,25,456.78\"\n",
     {"roles": {2: ("line", None), 4: ("total", True)}, "cells": {(2, "Amount (INR)"): 12345678}}),
    # Yen has no decimals: "¥1,080" is one thousand and eighty yen.
    ("jp.csv", "Item,Amount\nTea,\"¥1,080\"\nRice,\"¥2,160\"\n",
     {"cols": {"Amount": ("amount", "amount")}, "cells": {(2, "Amount"): 1080}}),
    # Thin spaces group thousands in French exports: 1\u2009234,50.
    ("fr.csv", "Libellé;Montant\nLoyer;1\u2009234,50\nSous-total;1\u2009234,50\nTotal général;1\u2009234,50\n",
     {"cells": {(2, "Montant"): 123450}, "roles": {3: ("subtotal", True), 4: ("grand_total", True)}}),
    # Slashed dates that never pass 12 and nothing else to settle them.
    ("amb.csv", "Date,Ref,Amount\n01/02/2026,A-1,1.00\n03/04/2026,A-2,2.00\n",
     {"order": {"Date": "ambiguous"}, "cells": {(2, "Date"): None}}),
    # The same, but a second date column settles the first: 15/03 is day first.
    ("two.csv", "Date,Due date,Ref,Amount\n01/02/2026,15/03/2026,A-1,1.00\n03/04/2026,03/05/2026,A-2,2.00\n",
     {"order": {"Date": "DMY", "Due date": "DMY"}, "cells": {(3, "Date"): date(2026, 4, 3)}}),
    # A "Discount" line before any subtotal is a line like the others:
    # 100.00 − 10.00 = 90.00.
    ("disc.csv", "Item,Amount\nWidgets,100.00\nDiscount,-10.00\nTotal,90.00\n",
     {"roles": {3: ("line", None), 4: ("total", True)}}),
    # A percentage column under a "%" header holds bare numbers: it is not
    # money, and the Total row's 11.8 is not the sum of 20.0 − 10.0 + 25.0.
    ("bva.csv", "Line,Budget,Actual,Variance %\nMarketing,1000.00,1200.00,20.0\nIT,500.00,450.00,-10.0\n"
                "Operations,200.00,250.00,25.0\nTotal,1700.00,1900.00,11.8\n",
     {"cols": {"Variance %": ("percent", "percent"), "Budget": ("amount", "amount")}, "roles": {5: ("total", True)},
      "cells": {(2, "Variance %"): Decimal("20.0")}}),
    # A ledger export under a format record holding more fields than its
    # header has columns: the record is a title, not the header; "S"/"H"
    # under "Soll/Haben" mark each unsigned amount's side. Yen after the
    # figure in another export: 45,000円 is forty-five thousand yen.
    ("extf.csv", "EXTF;700;21;Buchungsstapel;13;20260316;;RE;;;29098;55003;EUR\n"
                 "Umsatz;Soll/Haben;Konto;Belegdatum\n2400,00;S;4210;02.02.2026\n1785,00;H;8400;06.02.2026\n",
     {"cols": {"Umsatz": ("amount", "amount"), "Soll/Haben": ("text", "side"), "Konto": ("code", "category")},
      "roles": {3: ("line", None), 4: ("line", None)}, "cells": {(4, "Umsatz"): 178500}}),
    ("yen.csv", "No.,Customer,Net\nS-1,Sakura,\"45,000円\"\nS-2,Yamada,\"1,280円\"\n",
     {"cols": {"Net": ("amount", "amount")}, "cells": {(2, "Net"): 45000}, "currency": "JPY"}),
    # Single letters under a header that says nothing of sides are no marks.
    ("sizes.csv", "Item,Size,Amount\nShirt,S,10.00\nHat,H,5.00\nCoat,S,40.00\nScarf,H,8.00\n",
     {"cols": {"Size": ("text", "category")}}),
    # A repeated header inside an export, and "Total Energies" a party.
    ("rep.csv", "Vendor,Amount\nTotal Energies,5.00\nVendor,Amount\nAcme,7.00\n",
     {"roles": {2: ("line", None), 3: ("header", None), 4: ("line", None)}}),
    # Cost centres named on a row of their own above their lines, each closed
    # by "Total <centre>", one of them named like a charge ("Shipping"):
    # the closing rows are subtotals (100.00 + 0 = 100.00 in Jan, 30.00 in
    # Feb where Office has no Jan line), the grand total adds them (120.00).
    ("cc.csv", "Cost centre,Supplier,Invoice,Jan,Feb,Total\nShipping,,,,,\n,DHL,D-1,100.00,,100.00\n"
               ",UPS,U-7,,50.00,50.00\nTotal Shipping,,,100.00,50.00,150.00\nOffice,,,,,\n"
               ",Staples,S-3,,30.00,30.00\nTotal Office,,,0.00,30.00,30.00\nGrand total,,,100.00,80.00,180.00\n",
     {"roles": {2: ("note", None), 3: ("line", None), 5: ("subtotal", True), 6: ("note", None),
                8: ("subtotal", True), 9: ("grand_total", True)}}),
    # A group closed by its name before the word, in German: "Reisen Summe".
    ("grp.csv", "Bereich;Beleg;Betrag\nReisen;;\n;B-1;120,00\n;B-2;80,00\nReisen Summe;;200,00\n"
                "Büro;;\n;B-3;45,50\nBüro Summe;;45,50\nGesamtsumme;;245,50\n",
     {"roles": {5: ("subtotal", True), 8: ("subtotal", True), 9: ("grand_total", True)}}),
    # Yen written with 円 after the figure, its total row labelled 合計; the
    # rand written "R 12 400,00" with spaces grouping thousands.
    ("yen.csv", "日付,摘要,金額\n2026/05/01,交通費,\"1,200円\"\n2026/05/02,会議費,\"3,480円\"\n合計,,\"4,680円\"\n",
     {"cols": {"金額": ("amount", "amount")}, "cells": {(2, "金額"): 1200}, "roles": {4: ("total", True)},
      "currency": "JPY"}),
    ("zar.csv", "Supplier;Amount\nEskom;R 12 400,50\nTelkom;R899,00\nTotal;R 13 299,50\n",
     {"cols": {"Amount": ("amount", "amount")}, "cells": {(2, "Amount"): 1240050}, "roles": {4: ("total", True)},
      "currency": "ZAR"}),
    # An SAP line-item list: a star alone marks a vendor's total, two stars
    # the list's: −1.200,00 + 200,00 = −1.000,00; −500,00; −1.500,00. The
    # vendor numbers are not a label.
    ("sap.csv", "Vendor;Doc. No.;Amount in LC;Crcy\n100200;1900000011;1.200,00-;EUR\n100200;1500000004;200,00;EUR\n"
                "*;;1.000,00-;EUR\n100377;1900000019;500,00-;EUR\n*;;500,00-;EUR\n**;;1.500,00-;EUR\n",
     {"roles": {2: ("line", None), 4: ("subtotal", True), 6: ("subtotal", True), 7: ("grand_total", True)},
      "cells": {(2, "Amount in LC"): -120000}}),
    # A header on two rows: the repeated rates are named by the text above.
    # The column after the run keeps its own name.
    ("iva.csv", ";;Base imponible;;Cuota IVA;;\nFecha;Factura;21%;10%;21%;10%;Total\n"
                "08/01/2026;F-1;1.000,00;200,00;210,00;20,00;1.430,00\nTotales;;1.000,00;200,00;210,00;20,00;1.430,00\n",
     {"cols": {"Base imponible 21%": ("amount", "amount"), "Cuota IVA 10%": ("amount", "amount"),
               "Total": ("amount", "amount")},
      "roles": {4: ("total", True)}}),
    # A last row whose label no word names as a total, but whose figure is
    # the sum of every line above (10.00 − 4.50 + 2.25 = 7.75): the total.
    ("mv.csv", "Item,Movement (EUR)\nBolts,10.00\nNuts,-4.50\nWashers,2.25\nNet movement,7.75\n",
     {"roles": {4: ("line", None), 5: ("total", True)}}),
    # The same shape when the figure is not that sum, or the label is a
    # line's own: lines.
    ("adj.csv", "Item,Movement (EUR)\nBolts,10.00\nNuts,-4.50\nWashers,2.25\nAdjustment,7.70\n",
     {"roles": {5: ("line", None)}}),
    ("same.csv", "Item,Movement (EUR)\nBolts,10.00\nNuts,-4.50\nBolts,5.50\n",
     {"roles": {4: ("line", None)}}),
    # A charge after the stated total and the total it leads to: 2,000.00 +
    # 200.00 = 2,200.00 makes "Total" the subtotal, the fee a charge on it
    # and "Amount to recharge" the total. Off by 50.00, nothing says so.
    ("recharge.csv", "Ref,Item,Cost (GBP)\nR-1,Design,1200.00\nR-2,Printing,800.00\nTotal,,2000.00\n"
                     "Management fee 10%,,200.00\nAmount to recharge,,2200.00\n",
     {"roles": {4: ("subtotal", True), 5: ("adjustment", None), 6: ("total", True)}}),
    ("recharge_off.csv", "Ref,Item,Cost (GBP)\nR-1,Design,1200.00\nR-2,Printing,800.00\nTotal,,2000.00\n"
                         "Management fee 10%,,200.00\nAmount to recharge,,2250.00\n",
     {"roles": {4: ("total", True), 6: ("line", None)}}),
    # A line that fills every column the others fill stays a line even when
    # its figure happens to be their sum (1.50 + 2.25 = 3.75).
    ("qty.csv", "Item,Qty,Amount (EUR)\nBolts,1,1.50\nNuts,2,2.25\nScrews,3,3.75\n",
     {"roles": {4: ("line", None)}}),
    # "VAT %" beside the amounts is each line's rate, not money.
    ("vatpct.csv", "Item;Net (EUR);VAT %\nBooks;100,00;5\nPens;50,00;20\n",
     {"cols": {"VAT %": ("percent", "rate")}}),
    # Nordic footers: the tax named moms or ALV with its rate, "I alt" and
    # "Yhteensä" the totals, "Veroton yhteensä" the amount before tax:
    # 25 % of 160,00 = 40,00; 25,5 % of 150,00 = 38,25.
    ("dk.csv", "Beskrivelse;Beløb\nKaffe;100,00\nTe;60,00\nSubtotal;160,00\nMoms 25 %;40,00\nI alt;200,00\n",
     {"roles": {4: ("subtotal", True), 5: ("tax", True), 6: ("total", True)}}),
    ("fi.csv", "Kuvaus;Määrä;Summa\nKahvi;2;100,00\nTee;1;50,00\nVeroton yhteensä;;150,00\nALV 25,5 %;;38,25\n"
               "Yhteensä;;188,25\n",
     {"cols": {"Määrä": ("number", "quantity")},
      "roles": {4: ("subtotal", True), 5: ("tax", True), 6: ("total", True)}}),
    # A Swiss invoice: "Zwischentotal" is the subtotal, "Rundungsdifferenz"
    # an adjustment: 1'337.35 + 8.1 % (108.33) + 0.02 = 1'445.70.
    ("ch.csv", "Artikel;Betrag CHF\nBeratung;1'250.00\nSpesen;87.35\nZwischentotal;1'337.35\nMWST 8.1%;108.33\n"
               "Rundungsdifferenz;0.02\nTotal CHF;1'445.70\n",
     {"roles": {4: ("subtotal", True), 5: ("tax", True), 6: ("adjustment", None), 7: ("total", True)}}),
    # A Danish invoice: "Varenr." numbers the lines, "Antal" and "Stykpris"
    # are quantity and price, "Moms %" the rate each line is taxed at (not
    # an amount of tax); "Netto i alt" is the subtotal and "Moms 25 %" its
    # tax: 2 × 150,00 + 1 × 80,00 = 380,00; 25 % = 95,00; 475,00.
    ("dk.csv", "Varenr.;Tekst;Antal;Stykpris;Beløb;Moms %\n4410;Papir A4;2;150,00;300,00;25\n"
               "4420;Toner;1;80,00;80,00;25\nNetto i alt;;;;380,00;\nMoms 25 %;;;;95,00;\nI alt;;;;475,00;\n",
     {"cols": {"Varenr.": ("code", "category"), "Antal": ("number", "quantity"), "Stykpris": ("amount", "rate"),
               "Moms %": ("percent", "rate"), "Beløb": ("amount", "amount")},
      "roles": {4: ("subtotal", True), 5: ("tax", True), 6: ("total", True)}}),
    # A Norwegian voucher list: "Bilag" numbers vouchers, never an amount.
    ("no.csv", "Bilag;Dato;Beløp\n301;02.03.2026;1 200,00\n302;05.03.2026;800,00\n303;09.03.2026;50,00\n"
               "Sum;;2 050,00\n",
     {"cols": {"Bilag": ("code", "identifier"), "Beløp": ("amount", "amount")}, "roles": {5: ("total", True)}}),
    # A research claim's indirect costs are a charge on its direct costs.
    ("claim.csv", "Item,Amount\nTravel,100.00\nKits,200.00\nTotal direct costs,300.00\n"
                  "Overheads at 20% of direct costs excluding equipment and subcontracts,60.00\nTotal claim,360.00\n",
     {"roles": {4: ("subtotal", True), 5: ("adjustment", None), 6: ("total", True)}}),
]


class WorkbookDates(unittest.TestCase):
    def test_date_cells_are_dates(self):
        from tests.daemon.fixtures import workbook_bytes
        # 46027 is 2026-01-05 counted from 1899-12-30; 44565 from 1904-01-01.
        cases = [
            # number format, serial, 1904 system, text read
            (14, 46027, False, "2026-01-05"),
            (17, 46027, False, "2026-01-05"),
            (22, 46027.5, False, "2026-01-05 12:00"),
            (46, 0.75, False, "18:00:00"),
            ("dd/mm/yyyy", 46027, False, "2026-01-05"),
            ('[$-409]mmmm d, yyyy;@', 46027, False, "2026-01-05"),
            ("d-mmm-yy", 46027, False, "2026-01-05"),
            (14, 44565, True, "2026-01-05"),
            ('#,##0.00 "days"', 46027, False, "46027"),  # a number with a unit, not a date
            (4, 46027, False, "46027"),                   # a plain #,##0.00 number
        ]
        for fmt, serial, date1904, text in cases:
            with self.subTest(fmt=fmt, date1904=date1904):
                data = workbook_bytes([("Lines", [["Date", "Amount"], [(serial, fmt), 10.5]])], date1904=date1904)
                t = _typed("d.xlsx", data)[0]
                doc_cell = t.rows[0].cells[0]
                raw = _read("d.xlsx", data).tables[0].rows[0][0]
                self.assertEqual(raw, text)
                if len(text) == 10 and text[4] == "-":
                    self.assertEqual(doc_cell, date.fromisoformat(text))
                    self.assertEqual(t.columns[0].type, "date")


class TypedModel(unittest.TestCase):
    def test_layouts(self):
        for name, text, want in LAYOUTS:
            with self.subTest(document=name):
                t = _typed(name, text)[0]
                cols = {c.name: c for c in t.columns}
                rows = {r.source_row: r for r in t.rows}
                for header, (typ, role) in want.get("cols", {}).items():
                    self.assertEqual((cols[header].type, cols[header].role), (typ, role), cols[header].evidence)
                for number, (role, confirmed) in want.get("roles", {}).items():
                    self.assertEqual((rows[number].role, rows[number].confirmed), (role, confirmed), rows[number])
                for (number, header), value in want.get("cells", {}).items():
                    self.assertEqual(rows[number].cells[cols[header].index], value)
                for header, order in want.get("order", {}).items():
                    self.assertEqual(cols[header].reading["date_order"], order)
                self.assertEqual([c.key for c in t.columns], ["c%d" % j for j in range(len(t.columns))])
                if "currency" in want:
                    self.assertEqual(t.currency, want["currency"])

    def test_a_header_repeated_page_by_page(self):
        # (case, first column's cells by row, the rows the header repeats
        # on). A page's header row among identifiers all written alike
        # ("INV-00000042"), or of varied widths, in any capitals; a cell
        # that only reads as the header's first word is a line.
        def ids(k, width):
            return "INV-%0*d" % (width, k)

        def register(first_cells, rest):
            return "Invoice No,Date,Amount\n" + "".join("%s,%s\n" % (c, r) for c, r in zip(first_cells, rest))

        line = "2026-01-05,120.00"
        cases = [
            ("alike", [ids(k, 8) for k in range(40)], [line] * 40, []),
            ("alike, header on row 22",
             [ids(k, 8) for k in range(20)] + ["Invoice No"] + [ids(k, 8) for k in range(20, 40)],
             [line] * 20 + ["Date,Amount"] + [line] * 20, [22]),
            ("varied widths, capitals", [ids(k, 1 + k % 5) for k in range(10)] + ["INVOICE NO"] +
             [ids(k, 3) for k in range(10, 20)], [line] * 10 + ["DATE,AMOUNT"] + [line] * 10, [12]),
            ("only the first word",
             [ids(k, 8) for k in range(10)] + ["Invoice No"] + [ids(k, 8) for k in range(10, 20)], [line] * 10 + ["2026-01-06,75.00"] + [line] * 10, []),
        ]
        for case, first_cells, rest, headers in cases:
            with self.subTest(case=case):
                t = _typed("p.csv", register(first_cells, rest))[0]
                self.assertEqual([r.source_row for r in t.rows if r.role == "header"], headers)
                self.assertEqual(t.columns[0].role, "identifier", t.columns[0].evidence)
        # Numbers that are all different at the top of a column and repeat
        # below, or that run in order each written twice, are not
        # identifiers: 1,200 distinct of 3,600 or of 2,400 is a category.
        # Numbers in order, rising or falling, are.
        for case, first_cells, role in (
                ("repeated below", [ids(k, 8) for k in range(1200)] * 3, "category"),
                ("each twice, in order", [ids(k, 8) for k in range(1200) for _ in (0, 1)], "category"),
                ("each twice, falling", [ids(k, 8) for k in range(1200, 0, -1) for _ in (0, 1)], "category"),
                ("falling", [ids(k, 8) for k in range(2400, 0, -1)], "identifier"),
                ("rising", [ids(k, 8) for k in range(2400)], "identifier")):
            with self.subTest(case=case):
                t = _typed("p.csv", register(first_cells, [line] * len(first_cells)))[0]
                self.assertEqual(t.columns[0].role, role, t.columns[0].evidence)

    def test_long_registers_whose_cells_nearly_share_one_shape(self):
        # Registers of 40,000 lines, past the rows whose repeats the reading
        # keeps, so the model looks at their columns whole. (case, changed
        # lines {line index: row}, rows after the lines, the source rows
        # and roles of the rows that are not lines, the source rows whose
        # identifier is blank, the amounts the lines fill). Identifiers are
        # nine characters ("INV-00001"); a total label as long ("Total
        # EUR"), or a blank with an identifier twice as long beside it, has
        # identifiers of one length but not one shape. Each line's amount
        # is 1.00.
        lines = 40000

        def register(changes, after):
            out = ["Invoice No,Customer,Amount"]
            out += [changes.get(i, "INV-%05d,Customer %d,1.00" % (i, i % 7000)) for i in range(lines)]
            return "\n".join(out + after) + "\n"

        cases = [
            ("alike", {}, [], {}, [], lines),
            # 40,000 lines of 1.00 are 40,000.00.
            ("a total as long as the identifiers", {}, ["Total EUR,,40000.00"], {40002: "total"}, [], lines),
            # Line 100 (row 102) has no identifier, line 200 (row 202) one of 18 characters.
            ("a blank beside a longer identifier",
             {100: ",Customer 100,1.00", 200: "INV-00200-00200-00,Customer 200,1.00"}, [], {}, [102], lines),
            # Line 300 (row 302) is a note on its own: no customer, no amount.
            ("a note among plain amounts", {300: "Paid by card on 3 March,,"}, [], {302: "note"}, [], lines - 1),
        ]
        for case, changes, after, roles, blank_ids, filled in cases:
            with self.subTest(case=case):
                t = _typed("long.csv", register(changes, after))[0]
                R = t.rows
                self.assertEqual({R.numbers[k]: role for k, role in R.roles.items()}, roles)
                self.assertEqual(t.columns[0].role, "identifier", t.columns[0].evidence)
                self.assertEqual([R.numbers[k] for k, v in enumerate(R.columns[0]) if v is None], blank_ids)
                self.assertEqual(t.columns[2].evidence, [
                    "%d of %d values are numbers with decimal point; header “Amount”" % (filled, filled)])
                lines_total = sum(v for k, v in enumerate(R.columns[2]) if R.role(k) == "line" and v)
                self.assertEqual(lines_total, filled * 100)

    def test_one_shape_throughout(self):
        # (case, texts, the one shape they share or None, whether the
        # shapes are held joined for a search). A blank, a line break
        # inside a text, or one text unlike the rest anywhere (blocks of
        # 3 texts here, so it falls in a block after the first) is not one shape.
        cases = [
            ("identifiers", ["INV-%03d" % k for k in range(10)], "INV-999", False),
            ("one unlike the rest", ["INV-%03d" % k for k in range(9)] + ["Total"], None, True),
            ("a blank among them", ["INV-001", "", "INV-002"], None, True),
            ("all blank", ["", "", "", ""], None, True),
            ("a line break inside a text", ["INV-001", "INV\n001", "INV-002", "INV-003"], None, False),
            ("a first text with a line break", ["A\nB", "A\nB", "A\nB"], None, False),
        ]
        for case, texts, uniform, joined in cases:
            for block in (table.SHAPE_BLOCK, 3):
                with self.subTest(case=case, block=block), mock.patch.object(table, "SHAPE_BLOCK", block):
                    shaped = table._Shaped(texts)
                    self.assertEqual((shaped.uniform, shaped.joined is not None), (uniform, joined))
                    if joined:
                        self.assertEqual(shaped.split(), [t.translate(money.SHAPE) for t in texts])

    def test_a_columns_first_values_do_not_decide_its_type_alone(self):
        # 1,500 dates (or percentages) followed by 1,000 references: more
        # than half of the first values, fewer than four in five of all
        # 2,500, so the column is not dates (nor percentages).
        refs = ["REF-%d" % k for k in range(1000)]
        for case, first, kind in (("dates", ["2026-01-%02d" % (1 + k % 28) for k in range(1500)], "date"),
                                  ("percentages", ["%d.5%%" % (k % 90) for k in range(1500)], "percent")):
            with self.subTest(case=case):
                text = "Ref,Mixed,Amount\n" + "".join("R%d,%s,1.00\n" % (k, v) for k, v in enumerate(first + refs))
                mixed = _typed("m.csv", text)[0].columns[1]
                self.assertNotEqual(mixed.type, kind, mixed.evidence)
                self.assertEqual(mixed.type, "text", mixed.evidence)

    def test_labels_among_texts_that_share_a_word(self):
        # (case, text, source row, role, confirmed). A first column whose
        # texts all hold one word ("EUR") is not one shape: its total
        # "Total EUR" is found. A long German register whose lines read
        # "1.250" either way takes its decimal comma from the total at its
        # foot: 2,500 lines of 1.250 are 3.125.000,00.
        cases = [
            ("currency first", "Currency,Amount\nEUR,10.00\nEUR,5.00\nTotal EUR,15.00\n", 4, "total", True),
            ("comma at the foot", "Konto;Betrag\n" + "".join("K%d;1.250\n" % i for i in range(2500)) +
             "Summe;3.125.000,00\n", 2502, "total", True),
        ]
        for case, text, number, role, confirmed in cases:
            with self.subTest(case=case):
                t = _typed("s.csv", text)[0]
                row = next(r for r in t.rows if r.source_row == number)
                self.assertEqual((row.role, row.confirmed), (role, confirmed), row)

    def test_the_model_is_plain_data_and_loads_into_sqlite(self):
        import sqlite3
        t = _typed("x.csv", "Invoice,Date,Vendor,Amount,Currency\nINV-1,2026-01-05,\"Robert'); DROP TABLE t;--\","
                            "1200.50,EUR\nINV-2,2026-02-01,Acme,99.99,USD\nTotal,,,1300.49,\n")[0]
        back = pickle.loads(pickle.dumps(t))
        self.assertEqual(back, t)
        conn = sqlite3.connect(":memory:")
        name = table.load_into(conn, t, "docs")
        got = conn.execute("SELECT _row, _role, c0, c1, c2, c3, c3_ccy FROM docs ORDER BY _row").fetchall()
        self.assertEqual(got, [(2, "line", "INV-1", "2026-01-05", "Robert'); DROP TABLE t;--", 120050, "EUR"),
                               (3, "line", "INV-2", "2026-02-01", "Acme", 9999, "USD"),
                               (4, "total", "Total", None, None, 130049, None)])
        self.assertEqual(name, "docs")
        with self.assertRaises(ValueError):
            table.load_into(conn, t, "x; DROP TABLE docs")

    def test_every_layout_loads_row_for_row(self):
        # What SQLite holds is each model row as it stands: its source row,
        # its role, its cells (dates as ISO text, numbers as REAL, amounts
        # as minor units with the row's currency, else the column's or the
        # table's).
        import sqlite3
        for name, text, _ in LAYOUTS:
            with self.subTest(document=name):
                t = _typed(name, text)[0]
                conn = sqlite3.connect(":memory:")
                table.load_into(conn, t, "t")
                want = []
                for k, r in enumerate(t.rows):
                    row = [r.source_row, r.role]
                    for c in t.columns:
                        v = r.cells[c.index]
                        if c.type == "amount":
                            ccy = t.row_currencies[k] if t.row_currencies else None
                            row += [v, ccy or c.currency or t.currency]
                        elif isinstance(v, date):
                            row.append(v.isoformat())
                        elif isinstance(v, Decimal):
                            row.append(float(v))
                        else:
                            row.append(v)
                    want.append(tuple(row))
                self.assertEqual(conn.execute("SELECT * FROM t ORDER BY rowid").fetchall(), want)


# Header shapes whose columns the profiles choose from the model: each
# names, by header, the column the profile must take for each part (None:
# none), and the model role that column must have. A profile and the model
# disagreeing on any of them is a column read one way by the checks and
# another by the questions.
HEADER_SHAPES = [
    ("dc.csv", "Date,Reference,Description,Debit,Credit\n2026-01-05,INV-1,Invoice,100.00,\n"
               "2026-01-09,RC-1,Receipt,,60.00\n2026-01-12,INV-2,Invoice,40.00,\n",
     {"debit": ("Debit", "debit"), "credit": ("Credit", "credit"), "amount": None, "date": ("Date", "date"),
      "id": ("Reference", "identifier")}),
    ("bank.csv", "Date,Description,Paid out,Paid in,Balance\n03/02/2026,Opening,,,1000.00\n"
                 "04/02/2026,Rent,250.00,,750.00\n28/02/2026,Salary,,2000.00,2750.00\n",
     {"debit": ("Paid out", "debit"), "credit": ("Paid in", "credit"), "balance": ("Balance", "balance"),
      "amount": None, "desc": ("Description", "text")}),
    # A ledger of receipts only: its Debit column is empty and still the debit side.
    ("receipts.csv", "Date,Reference,Payer,Debit,Credit\n2026-01-05,RC-1,Northwind,,100.00\n"
                     "2026-01-09,RC-2,Contoso,,60.00\n",
     {"debit": ("Debit", "debit"), "credit": ("Credit", "credit"), "amount": None}),
    ("de.csv", "Datum;Beleg;Buchungstext;Soll;Haben\n05.01.2026;B-1;Miete;1.200,00;\n"
               "06.01.2026;B-2;Zahlung;;500,00\n07.01.2026;B-3;Strom;80,50;\n",
     {"debit": ("Soll", "debit"), "credit": ("Haben", "credit"), "date": ("Datum", "date")}),
    ("fr.csv", "Date;Pièce;Libellé;Débit;Crédit\n05/01/2026;F-1;Loyer;1 200,00;\n"
               "16/01/2026;F-2;Virement;;500,00\n",
     {"debit": ("Débit", "debit"), "credit": ("Crédit", "credit")}),
    # A running balance beside one amount column: the amount is the
    # measure, the balance is kept apart and never summed.
    ("running.csv", "Date,Description,Amount,Balance\n2026-03-01,Opening,,500.00\n2026-03-02,Fees,20.00,480.00\n"
                    "2026-03-05,Deposit,100.00,580.00\n",
     {"amount": ("Amount", "amount"), "balance": ("Balance", "balance"), "debit": None}),
    # A budget with a variance in percent: the measure is never the percentage.
    ("bva.csv", "Line,Budget,Actual,Variance %\nMarketing,1000.00,1200.00,20.0\nIT,500.00,450.00,-10.0\n"
                "Operations,200.00,250.00,25.0\n",
     {"amount": ("Actual", "amount"), "balance": None}),
    # Hours and a rate make a fee: quantity and price, and the fee the measure.
    ("time.csv", "Ref,Consultant,Hours,Rate,Fee\nT-1,Ann,2,85.00,170.00\nT-2,Bo,3,85.00,255.00\n"
                 "T-3,Cy,1,90.00,90.00\n",
     {"amount": ("Fee", "amount"), "qty": ("Hours", "quantity"), "price": ("Rate", "rate")}),
    # Cells that name their currency, two of them: each row keeps its own.
    ("fx.csv", "Ref,Payee,Amount\nP-1,Lyon SA,€100.00\nP-2,Boston Inc,$50.00\nP-3,Nice SARL,€20.00\n",
     {"amount": ("Amount", "amount")}),
    # A fuel log priced to three places, and yen without decimals.
    ("fuel.csv", "Ref,Qty (litres),Price per litre,Cost\nF-1,40,1.659,66.36\nF-2,35,1.702,59.57\n",
     {"amount": ("Cost", "amount"), "qty": ("Qty (litres)", "quantity"), "price": ("Price per litre", "rate")}),
    ("yen.csv", "Order,Customer,Amount\nJ-1,Sato,\"¥1,080\"\nJ-2,Kato,\"¥2,160\"\n",
     {"amount": ("Amount", "amount")}),
    # An account number is a code, never the amount; the party is what a row is for.
    ("gl.csv", "Account,Status,Customer,Amount\n6100,Open,Northwind,10.00\n6100,Paid,Contoso Ltd,20.00\n"
               "6200,Open,Fabrikam,30.00\n6300,Paid,Tailspin,5.00\n",
     {"amount": ("Amount", "amount"), "desc": ("Customer", "text")}),
]


class ProfilesFromTheModel(unittest.TestCase):
    def test_header_shapes(self):
        from kavri_agent.analysis.profiling import doc_profiles
        for name, text, want in HEADER_SHAPES:
            doc = _read(name, text)
            p = doc_profiles(doc)[0]
            t = p.typed
            with self.subTest(document=name):
                self.assertTrue(p.usable)
                for part, expected in want.items():
                    j = getattr(p, part + "_col")
                    if expected is None:
                        self.assertIsNone(j, part)
                        continue
                    header, role = expected
                    self.assertIsNotNone(j, part)
                    self.assertEqual((t.columns[j].name, t.columns[j].role), (header, role), part)
                # Whatever the profile sums is a column the model calls an amount.
                for j in p.numeric_cols:
                    self.assertIn(t.columns[j].type, ("amount", "number"), t.columns[j].name)
                self.assertNotIn("percent", {t.columns[j].type for j in p.numeric_cols})
                # The profile's figures are what the cells say, with the currency they name.
                for j in p.numeric_cols + [j for j in (p.price_col,) if j is not None]:
                    dec = t.columns[j].reading["decimal"]
                    self.assertEqual(list(p.values(j)), list(money.read_amounts(doc.tables[0].column(j), dec)),
                                     t.columns[j].name)


class FormsInLargeTables(unittest.TestCase):
    def test_a_form_is_found_by_its_labels_sums_and_a_register_is_not_one(self):
        from kavri_agent.analysis import forms
        from kavri_agent.analysis.profiling import doc_profiles
        summary = ("Ref,Description,Amount\n1,Sales,1000.00\n2,Cost of sales,400.00\n"
                   "3,Gross profit = ref 1 - ref 2,600.00\n4,Overheads,250.00\n5,Net profit = ref 3 - ref 4,350.00\n")
        register = "Ref,Description,Amount\n" + "".join(
            "%d,Invoice %d for services,%d.00\n" % (1000 + i, i, i % 97) for i in range(3000))
        # A BAS keyed by its labels under a header no form uses: 1A less 1B = 5,000.00 − 1,200.00.
        bas = ("Code,Description,Amount\nG1,Total sales (including any GST),55000.00\n"
               "G10,Capital purchases (including any GST),8800.00\n1A,GST on sales,5000.00\n"
               "1B,GST on purchases,1200.00\n9,Net GST payable (1A less 1B),3800.00\n")
        for name, text, want in (("pl.csv", summary, {"3": [(1, "1"), (-1, "2")], "5": [(1, "3"), (-1, "4")]}),
                                 ("bas.csv", bas, {"9": [(1, "1A"), (-1, "1B")]}),
                                 ("register.csv", register, None)):
            with self.subTest(document=name):
                form = forms.form_of(doc_profiles(_read(name, text))[0])
                if want is None:
                    self.assertIsNone(form)
                else:
                    self.assertEqual({x.key: x.terms for x in form.lines if x.terms}, want)


# Amount columns as registers write them, each long enough to be read in
# bulk, with the minor units of rows 0 and 1 worked by hand and the
# exponent: the plain spellings are read straight to integers, the others
# cell by cell, and both must give what the cell says.
SPELLINGS = [
    # (header, cell of row i, exponent, places written, [minor units of rows 0 and 1])
    ("Amount", lambda i: "%d.%02d" % (i, i % 100), 2, 2, [0, 101]),
    ("Amount", lambda i: "-%d.50" % i, 2, 2, [-50, -150]),
    ("Amount", lambda i: "\"%s\"" % "{:,.2f}".format(1000 * i + 0.25), 2, 2, [25, 100025]),
    ("Amount", lambda i: "" if i % 2 else "%d.00" % i, 2, 2, [0, None]),            # blank every other row
    ("Amount", lambda i: "%d" % (i * 7), 2, 0, [0, 700]),                          # whole units: cents added
    ("Amount", lambda i: "%d.%s" % (i, "5" if i % 2 else "25"), 2, 2, [25, 150]),  # places vary: 0.25, 1.5
    ("Fuel price", lambda i: "%d.%03d" % (1000 + i, i % 1000), 3, 3, [1000000, 1001001]),  # three places kept
    ("Amount", lambda i: "$%d.10" % i, 2, 2, [10, 110]),                           # a currency mark
    ("Amount", lambda i: "(%d.00)" % (i + 1), 2, 2, [-100, -200]),                 # negative in brackets
    ("Betrag", lambda i: "%d.%03d,75" % (i % 999 + 1, i % 1000) if i else "0,75", 2, 2, [75, 200175]),
]


class BulkReading(unittest.TestCase):
    def test_amount_spellings(self):
        for header, cell, exponent, places, want in SPELLINGS:
            sep = ";" if header == "Betrag" else ","
            text = "Ref%s%s\n" % (sep, header) + "".join("R%d%s%s\n" % (i, sep, cell(i)) for i in range(3000))
            with self.subTest(example=cell(1)):
                t = _typed("r.csv", text)[0]
                amount = t.columns[1]
                self.assertEqual((amount.type, amount.exponent, amount.reading["places"]), ("amount", exponent, places),
                                 amount.evidence)
                self.assertEqual(t.rows.columns[1][:2], want)

    def test_a_running_balance_in_finer_units_than_its_amounts(self):
        # The amounts have three places, the balance two: 100.00 + 12.500
        # = 112.50, then − 2.500 = 110.00 (a line after which it falls is
        # money out).
        rows = "".join("%d,%s,%s\n" % (k, amount, balance) for k, (amount, balance) in enumerate(
            [("12.500", "112.50"), ("2.500", "110.00")] * 1500))
        t = _typed("b.csv", "No,Amount,Balance\n,,100.00\n" + rows)[0]
        self.assertEqual(t.column("c2").role, "balance", t.column("c2").evidence)
        self.assertEqual((t.rows[1].sign, t.rows[2].sign), (1, -1))

    def test_a_label_is_found_whatever_the_order_of_a_columns_texts(self):
        # "Invoice" then "Total credits" in one column's distinct texts once
        # read as one label across the line break, and which of the two
        # totals was found depended on the interpreter's hash seed.
        script = ("import sys; sys.path.insert(0, %r); from kavri_agent.analysis import readers, table; "
                  "import json; doc = readers.read_document(sys.argv[1], 'ledger.csv'); "
                  "print(json.dumps(sorted(table.typed_tables(doc)[0].rows.roles.items())))"
                  % os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                 "scripts"))
        text = ("Date,Reference,Description,Debit,Credit\n05/01/2026,INV-7001,Invoice,2400.00,\n"
                "19/01/2026,INV-7014,Invoice,1150.00,\n26/01/2026,RC-311,Receipt,,2400.00\n"
                ",,Total debits,3550.00,\n,,Total credits,,2400.00\n")
        folder = tempfile.mkdtemp(prefix="kavri-seeds-")
        try:
            path = os.path.join(folder, "ledger.csv")
            with open(path, "w") as f:
                f.write(text)
            for seed in range(8):
                with self.subTest(seed=seed):
                    out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True,
                                         check=True, env=dict(os.environ, PYTHONHASHSEED=str(seed))).stdout
                    self.assertEqual(out.strip(), '[[3, "total"], [4, "total"]]')
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
