"""Reading delimited text in blocks of rows: blank rows, cells with spaces
around them, line breaks inside quoted cells and the row limit give the same
table whichever block boundaries fall where. A file is decoded and split a
piece at a time and gives what its whole text gives; a table kept on disk
loads back as it was, its repeated cells shared again."""

import os
import pickle
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
from kavri_agent.analysis import readers  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
