"""Reading money: a column's number format from its values, each value's
sign and currency, amounts inside running text, loose column names and
digit transpositions."""

import os
import sys
import unittest
from decimal import Decimal
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
from kavri_agent.analysis import money, questions  # noqa: E402

D = Decimal


class ColumnFormats(unittest.TestCase):
    def test_decimal_mark_is_decided_by_the_whole_column(self):
        cases = [
            # values, decimal mark, ambiguous example, conflict
            (["1,234.56", "12.00", "(50.00)"], ".", "", ""),
            (["1.234,56", "12,00", "(1.200,00)"], ",", "", ""),
            (["1 234,56", "2 000,00"], ",", "", ""),
            (["1'234.56", "750.00"], ".", "", ""),
            (["1,234", "2,500"], None, "1,234", ""),        # either reading works: not guessed
            (["1,234", "2,500.50"], ".", "", ""),           # a decimal elsewhere settles it
            (["1.234", "99,5"], ",", "", ""),
            (["1,234.00", "1.234,00"], None, "", "x"),      # both conventions in one column
            (["12", "7", "300"], ".", "", ""),               # bare digits read the same either way
            (["1,23,456.78", "12,34,567"], ".", "", ""),     # Indian lakh grouping
            (["12,34,567", "1,234"], ".", "", ""),           # lakh grouping settles "1,234" too
            (["1\u2009234,50", "2\u2009000,00"], ",", "", ""),  # thin spaces group
            (["1\u202f234.50", "99.00"], ".", "", ""),       # narrow no-break spaces group
            (["¥1,080", "¥2,500"], ".", "", ""),             # yen has no decimals: the comma groups
            (["€1,080", "€2,500"], None, "€1,080", ""),      # a euro figure could have them
        ]
        for values, decimal, ambiguous, conflict in cases:
            with self.subTest(values=values):
                f = money.column_format(values)
                self.assertEqual(f.decimal, decimal)
                self.assertEqual(f.ambiguous, ambiguous)
                self.assertEqual(bool(f.conflict), bool(conflict))

    def test_signs_and_currencies_of_one_value(self):
        cases = [
            ("$1,425.00", ".", D("1425.00"), "$"),
            ("-$3.10", ".", D("-3.10"), "$"),
            ("(50.00)", ".", D("-50.00"), ""),
            ("12.50-", ".", D("-12.50"), ""),
            ("100.00 CR", ".", D("-100.00"), ""),
            ("100.00 DR", ".", D("100.00"), ""),
            ("12.450,00 €", ",", D("12450.00"), "EUR"),
            ("EUR 1.000,00", ",", D("1000.00"), "EUR"),
            ("CHF 5'000.50", ".", D("5000.50"), "CHF"),
            ("£1000", ".", D("1000"), "GBP"),
            ("1,234.56", ",", None, None),                   # not well formed with a decimal comma
            ("2025-03-01", ".", None, None),
            ("12%", ".", None, None),
            ("₹1,23,456.78", ".", D("123456.78"), "INR"),
            ("(12,34,567.00)", ".", D("-1234567.00"), ""),
            ("1\u2009234,50 €", ",", D("1234.50"), "EUR"),
            ("05.01.2026", ",", None, None),                 # a date, not a number
        ]
        for cell, dec, value, currency in cases:
            with self.subTest(cell=cell):
                got = money.read_value(cell, dec)
                self.assertEqual(got, None if value is None else (value, currency))
                self.assertEqual(money.read_column([cell], dec)[0], got)

    def test_a_header_currency_without_decimals(self):
        # "Amount (JPY)" over "1,080": the header's yen settle the comma.
        self.assertEqual(money.column_format(["1,080", "2,500"], "JPY").decimal, ".")
        self.assertIsNone(money.column_format(["1,080", "2,500"], "EUR").decimal)

    def test_currencies_named_by_headers_and_titles(self):
        cases = [
            # text, currency its header names, "$" currency it names
            ("Amount (EUR)", "EUR", ""),
            ("USD amount", "USD", "USD"),
            ("Importe_MXN", "MXN", "MXN"),
            ("AmountCAD", "CAD", "CAD"),
            ("EURBetrag", "EUR", ""),
            ("Betrag €", "EUR", ""),
            ("Importe (pesos mexicanos)", "", "MXN"),
            # Capitals inside a word name nothing: an invoice's "CUSTOMER
            # COPY" is no Colombian peso, a "COUNTRY" no Turkish lira.
            ("CUSTOMER COPY", "", ""),
            ("COUNTRY", "", ""),
            ("USDT balance", "", ""),
            ("AMOUNT", "", ""),
        ]
        for text, header, dollar in cases:
            with self.subTest(text=text):
                self.assertEqual(money.header_currency(text), header)
                self.assertEqual(money.dollar_sign_currency([text]), dollar)
        # Two "$" currencies named: neither is chosen.
        self.assertEqual(money.dollar_sign_currency(["Amount CAD", "Moneda: MXN"]), "")

    def test_amounts_in_text(self):
        lines = ["Total due   12.450,00 €", "Rechnung 1   1.200,50"]
        dec = money.text_decimal(lines)
        self.assertEqual(dec, ",")
        self.assertEqual([(v, c) for v, _, _, c in money.amounts_in_line(lines[0], dec)], [(D("12450.00"), "EUR")])
        self.assertEqual([v for v, _, _, _ in money.amounts_in_line("Payment (7,215.40) on 2025-03-01 ref 12", ".")],
                         [D("-7215.40")])

    def test_text_that_settles_nothing(self):
        lines = ["Consulting   1,234", "Total   $2,500"]
        self.assertIsNone(money.text_decimal(lines))
        self.assertEqual(money.ambiguous_in_text(lines), "1,234")
        self.assertEqual(money.amounts_in_line(lines[0], None), [])
        self.assertEqual([v for v, _, _, _ in money.amounts_in_line("Fee  $12.50", None)], [D("12.50")])

    def test_totals_never_mix_currencies(self):
        t = money.Totals()
        t.add(D("1"), "USD")
        t.add(D("2"), "EUR")
        self.assertFalse(t.single)
        with self.assertRaises(ValueError):
            t.only()
        self.assertEqual(t.text(), "€2.00 + $1.00")

    def test_transposition(self):
        for a, b, expected in (("1254.00", "1524.00", True), ("850.50", "805.50", True), ("100.00", "190.00", False),
                               ("1254.00", "1264.00", False), ("12.34", "21.34", True)):
            with self.subTest(a=a, b=b):
                self.assertIs(money.is_transposition(D(a), D(b)), expected)


class WholeColumns(unittest.TestCase):
    """A column is read in bulk, grouped by the shape of its cells; every
    cell must read exactly as it does on its own."""

    SPELLINGS = ["1,234.56", "-1,234.56", "1234.5", "$1,234.56", "-$7.00", "$-7.00", "(1,200.00)", "1,200.00-",
                 "1,200.00 CR", "950.10 DR", "EUR 12.50", "12.50 USD", "€1.234,56", "1.234,56 €", "1 234,56",
                 "1'234.56", "12,5", "1,23", "1,2345", "-0", " -0 ", "$-0", "(0)", "", "  ", "n/a", "INV-0042",
                 "2025-01-31", "12%", "1.234.567,89", "1,234,567.89", "5.", ".5", "1,234\n5", "٣٤"]

    def test_bulk_reading_agrees_with_cell_reading(self):
        # Each spelling many times over, with other digits in the same
        # places, so every shape has several cells behind it.
        cells = []
        for k in range(40):
            for text in self.SPELLINGS:
                cells.append("".join(str((int(ch) + k) % 10) if ch in "0123456789" else ch for ch in text))
        def exact(v):  # the figure, its decimals and its currency ("-0" and "0" are the same figure)
            return None if v is None else (v[0], v[0].as_tuple().exponent, v[1])

        # A cell with a line break in it sends the cells read with it down
        # another road; a long column is read a block of cells at a time,
        # so that road is taken by the blocks that hold such a cell only.
        one_line = [c for c in cells if "\n" not in c]
        for column in (one_line, cells):
            for dec in (money.POINT, money.COMMA):
                # Repeated number texts are looked up for the first
                # SHARE_AFTER_CELLS cells only when most of them are new.
                for block, share in ((1, 5), (7, 30), (50, 1000), (16384, 32768)):
                    with mock.patch.object(money, "COLUMN_BLOCK", block), \
                            mock.patch.object(money, "SHARE_AFTER_CELLS", share):
                        got = money.read_column(column, dec)
                        held = money.read_amounts(column, dec)
                    self.assertEqual(len(got), len(column))
                    self.assertEqual(len(held), len(column))
                    for k, (cell, value) in enumerate(zip(column, got)):
                        alone = money.read_value(cell, dec) if cell else None
                        self.assertEqual(exact(value), exact(alone), (cell, dec, block))
                        self.assertEqual(exact(held[k]), exact(alone), (cell, dec, block))

    def test_a_column_of_currency_amounts(self):
        cells = ["$1,000.00", "($250.50)", "$12.00 CR", "", "€5,00"]
        self.assertEqual(money.read_column(cells, money.POINT),
                         [(D("1000.00"), "$"), (D("-250.50"), "$"), (D("-12.00"), "$"), None, None])

    def test_currencies_named_in_some_blocks_only(self):
        # The marks of the third block are kept in place; cells that name
        # none read "" (or None without a number) whichever block they are in.
        cells = ["1.00", "2.00", "", "3.00", "x", "$4.00", "5.00", "EUR 6.00"]
        want = [(D("1.00"), ""), (D("2.00"), ""), None, (D("3.00"), ""), None, (D("4.00"), "$"), (D("5.00"), ""),
                (D("6.00"), "EUR")]
        for block in (2, 3, 100):
            with self.subTest(block=block), mock.patch.object(money, "COLUMN_BLOCK", block):
                held = money.read_amounts(cells, money.POINT)
                self.assertEqual(list(held), want)
                self.assertEqual([held[k] for k in range(len(cells))], want)
                self.assertEqual(held.numbers, [None if w is None else w[0] for w in want])
        plain = money.read_amounts(["1.00", "", "2"], money.POINT)
        self.assertIsNone(plain.currencies)  # no column of blanks beside a register that names no currency

    def test_repeated_amounts_are_one_figure(self):
        # A fee repeated down a long column is one Decimal; amounts that
        # are all distinct are each read as written.
        fees = ["25.00", "1,250.00", "25.00", "(25.00)", "25.0"] * 1000
        held = money.read_amounts(fees, money.POINT)
        self.assertEqual(len({id(n) for n, cell in zip(held.numbers, fees) if cell == "25.00"}), 1)
        self.assertEqual(len({id(n) for n, cell in zip(held.numbers, fees) if cell == "1,250.00"}), 1)
        self.assertEqual([str(n) for n in held.numbers[:5]], ["25.00", "1250.00", "25.00", "-25.00", "25.0"])
        distinct = ["%d.%02d" % (i, i % 100) for i in range(40000)]
        self.assertEqual([str(n) for n in money.read_amounts(distinct, money.POINT).numbers], distinct)

    def test_a_register_column_read_straight_to_minor_units(self):
        # (cells, decimal mark, (minor units, places) or None when the
        # column must be read cell by cell). A column of plainly written
        # figures goes straight to integers; one cell written otherwise
        # sends it all the other way. Each cell stands where a long column
        # would hold it, among others like it.
        cases = [
            (["1234.50", "-0.05", "007.25", "12.00"], ".", ([123450, -5, 725, 1200], 2)),
            (["12,30", "-0,05", "1000,00"], ",", ([1230, -5, 100000], 2)),
            (["1.234,56", "-12,30"], ",", ([123456, -1230], 2)),         # grouped thousands
            (["1,234.56", "12.00"], ".", ([123456, 1200], 2)),
            (["1.234", "-2.000"], ".", ([1234, -2000], 3)),            # a fuel price's three places
            (["1.00", "", "2.50"], ".", ([100, None, 250], 2)),         # a blank is no figure
            (["1.00", "1.5"], ".", None),                               # places differ
            (["1234.50", "12-3.45"], ".", None),                        # a minus inside the digits
            (["-.50", "1.00"], ".", None),                              # no digit before the mark
            (["1.00", "5."], ".", None),
            (["1.2.00", "1.00"], ".", None),
            (["1.00.", "1.00"], ".", None),
            (["--1.00", "1.00"], ".", None),
            (["1.-00", "1.00"], ".", None),
            (["+5.00", "1.00"], ".", None),
            (["1_000.00", "2.00"], ".", None),                          # int() would take the underscore
            (["\u0663.00", "1.00"], ".", ([300, 100], 2)),             # an Arabic-Indic 3 is a 3
            (["12.00 ", "1.00"], ".", None),
            (["1.00\t", "1.00"], ".", None),
            (["1.00", "2.00 CR"], ".", None),
            (["$1.00", "2.00"], ".", None),
            (["12,30", "4.5"], ",", None),
            (["1\n2.00", "3.00"], ".", None),                          # a line break inside a cell
            (["1.00", "1\n2.00"], ".", None),
            (["12.00\r", "1.00"], ".", None),
        ]
        for cells, dec, want in cases:
            for repeat in (1, 3):
                column = [c for _ in range(repeat) for c in cells]
                # The third figure: whether the column holds a blank.
                expect = None if want is None else (want[0] * repeat, want[1], None in want[0])
                with self.subTest(cells=cells, repeat=repeat):
                    self.assertEqual(money.plain_minor_units(column, dec), expect)


    def test_a_long_register_column_read_block_by_block(self):
        # (what follows 8,192 cells of "12.50", the minor units, places and
        # whether a cell is blank, or None). A cell in a later block written
        # otherwise than the first blocks settles the column as a whole,
        # whether it starts a block or stands inside one.
        head = ["12.50"] * 8192
        cases = [
            (["7.25"], ([1250] * 8192 + [725], 2, False)),
            (["7.250"], None),                                        # three places after two
            (["1,000.00"], ([1250] * 8192 + [100000], 2, False)),    # grouped thousands
            (["", "7.25"], ([1250] * 8192 + [None, 725], 2, True)),  # a blank
            (["7-2.50"], None),                                       # a minus inside the digits
            (["7\n2.50"], None),                                      # a line break inside a cell
            (["", "7.25\n7.25"], None),
            (["+7.25"], None),
        ]
        for tail, want in cases:
            for block in (money.UNITS_BLOCK, 3):
                with self.subTest(tail=tail, block=block), mock.patch.object(money, "UNITS_BLOCK", block):
                    self.assertEqual(money.plain_minor_units(head + tail, money.POINT), want)


class LooseColumnNames(unittest.TestCase):
    def test_spellings_of_one_column(self):
        for name in ("Invoice No", "invoice_number", "Inv #", "INVOICES", "InvoiceNumber", "invoice id"):
            with self.subTest(name=name):
                self.assertEqual(questions.column_key(name), "invoice")


if __name__ == "__main__":
    unittest.main()
