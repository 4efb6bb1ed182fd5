"""Reading delimited text in blocks of rows: blank rows, cells with spaces
around them, line breaks inside quoted cells and the row limit give the same
table whichever block boundaries fall where."""

import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
from kavri_agent import readers  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
