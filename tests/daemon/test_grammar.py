"""The question grammar stage by stage: words classified, the query value a
question reads as (five wordings of one question read the same), the SQL
it becomes, and the small readers under it (numbers, stems, date order).
Tables are real files read by the engine's readers and loaded into SQLite."""

import os
import shutil
import sys
import tempfile
import unittest
from decimal import Decimal

from tests.daemon.support import ROOT
from tests.daemon.test_answers import AGING, BANK_REC_UK, GERMAN, ORDERS, REGISTER

sys.path.insert(0, os.path.join(ROOT, "scripts"))
from kavri_agent.analysis import grammar, query, readers  # noqa: E402
from kavri_agent.analysis.profiling import doc_profiles  # noqa: E402


def schema_for(name, content):
    folder = tempfile.mkdtemp(prefix="kavri-grammar-")
    try:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        doc = readers.read_document(path, name, "", "att_" + name)
        profile = [p for p in doc_profiles(doc) if p.usable][0]
        return query.schema_of(profile)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def shape(q):
    """What a query asks, independent of the order its parts were written in."""
    return (q.aggregate, q.measure, frozenset(q.filters), q.group, q.having, q.rank)


class Paraphrases(unittest.TestCase):
    """Each group: five wordings of one question read as one query value."""

    GROUPS = [
        (("register.csv", REGISTER), [
            "What is the total of unpaid invoices over 10,000?",
            "Sum the amount of invoices that are unpaid and above 10,000",
            "how much is outstanding on invoices of more than $10,000",
            "unpaid invoices > 10000: total",
            "total owed where the amount exceeds 10k",
        ]),
        (("aging.csv", AGING), [
            "total of invoices excluding Acme",
            "What is the total for customers other than Acme?",
            "sum of all invoices except Acme",
            "total amount, not Acme",
            "How much was invoiced without Acme?",
        ]),
        (("aging.csv", AGING), [
            "top 2 customers by total",
            "which 2 customers have the largest totals?",
            "the 2 biggest customers by total amount",
            "Top 2 customers by total invoiced",
            "list the top 2 customers by total",
        ]),
        (("de.csv", GERMAN), [
            "total per month",
            "how much was invoiced each month?",
            "monthly total of the amounts",
            "total amount broken down by month",
            "sum grouped by month",
        ]),
    ]

    def test_wordings_read_the_same(self):
        for (name, content), wordings in self.GROUPS:
            schema = schema_for(name, content)
            first = grammar.read(wordings[0], schema)
            self.assertFalse(first.unknown, wordings[0])
            self.assertTrue(first.filters or first.group, wordings[0])
            for text in wordings[1:]:
                with self.subTest(question=text):
                    q = grammar.read(text, schema)
                    self.assertEqual(q.unknown, [], text)
                    self.assertEqual(q.unapplied, [], text)
                    self.assertEqual(shape(q), shape(first), grammar.reading(q, schema))


class Words(unittest.TestCase):
    def test_each_word_is_taken_for_what_it_is(self):
        aging = schema_for("aging.csv", AGING)
        orders = schema_for("orders.csv", ORDERS)
        cases = [
            # (schema, question, [(text, kind)] that must appear in order)
            (aging, "What's the total owed by Northwind?",
             [("total", "aggregate"), ("owed", "status"), ("Northwind", "value")]),
            # A negation marks the value after it; "Total" is never a value here.
            (aging, "Total excluding Acme", [("Total", "aggregate"), ("excluding", "negation"), ("Acme", "value")]),
            (aging, "invoices after 1 March", [("after", "compare"), ("1 March", "period")]),
            (aging, "over 2000", [("over", "compare"), ("2000", "number")]),
            (aging, "in 2026", [("2026", "period")]),
            (aging, "total invoiced in Q1 2026", [("invoiced", "column"), ("Q1 2026", "period")]),
            (orders, "net sales in BE", [("net sales", "column"), ("BE", "value")]),
            # "be" as a verb is not the country BE.
            (orders, "what will net sales be", [("be", "filler")]),
            (orders, "how many orders", [("how many", "aggregate"), ("orders", "value")]),
            (aging, "what was EBITDA", [("EBITDA", "unknown")]),
        ]
        for schema, text, want in cases:
            with self.subTest(question=text):
                got = [(w.text, w.kind) for w in grammar.classify(text, schema)]
                at = 0
                for pair in want:
                    self.assertIn(pair, got[at:], got)
                    at = got.index(pair, at) + 1

    def test_operator_words_never_become_values(self):
        # A register whose parties and lines are named like the question's operators.
        doc = "Vendor,Memo,Amount\nTotal Energies,Top up,10.00\nOver Ltd,Sum of fees,20.00\nAcme,Subscription,5.00\n" \
              "Total,,35.00\n"
        schema = schema_for("ops.csv", doc)
        q = grammar.read("total over 5", schema)
        self.assertEqual([f for f in q.filters if f.op == "in"], [])
        self.assertEqual(q.aggregate, "sum")

    def test_words_that_qualify_the_question_change_its_reading(self):
        aging = schema_for("aging.csv", AGING)
        orders = schema_for("orders.csv", ORDERS)
        cases = [
            # "in total" moves a threshold from the rows to the groups' totals.
            (aging, "total per customer over 10,000",
             "total of Amount (GBP) where Amount (GBP) > 10,000.00 per Customer"),
            (aging, "total per customer over 10,000 in total",
             "total of Amount (GBP) per Customer, keeping each Customer whose total is > 10,000.00"),
            # Net of refunds, the refund lines count in with their own sign; of refunds, only they count.
            (orders, "total of refunds", "total of Net sales (EUR) where Type is Refund"),
            (orders, "total net of refunds", "total of Net sales (EUR)"),
            (orders, "total after refunds", "total of Net sales (EUR)"),
        ]
        for schema, text, reading in cases:
            with self.subTest(question=text):
                self.assertEqual(grammar.reading(grammar.read(text, schema), schema), reading)

    def test_numbers_and_stems(self):
        for text, want in [("10,000", Decimal("10000")), ("£10k", Decimal("10000")), ("1.5m", Decimal("1500000")),
                           ("10.000,50", Decimal("10000.50")), ("10\u2009000", Decimal("10000")),
                           ("-10", Decimal("-10")), ("€2,500.75", Decimal("2500.75")), ("1,2,3", None)]:
            with self.subTest(number=text):
                self.assertEqual(grammar.parse_number(text), want)
        for a, b in [("refunds", "refund"), ("invoiced", "invoice"), ("paying", "pay"), ("categories", "category"),
                     ("overdue", "overdue")]:
            with self.subTest(stem=a):
                self.assertEqual(grammar.stem(a), grammar.stem(b))
        # Words that only look plural keep their s: a Status column is not "statu".
        for word in ("status", "bonus", "analysis", "address"):
            self.assertEqual(grammar.stem(word), word)


def long_register(rows=3000):
    """A supplier register too long for its identifiers to be listed whole:
    invoice numbers in every row, one of them written with spaces, one
    with a slash and another holding a control character; credit-note references only in the
    last third of the rows (the rightmost column); a subtotal and a total
    row whose labels sit in the invoice column."""
    lines = ["Invoice No,Invoice Date,Supplier,Status,Amount,Credit Note Ref"]
    for i in range(rows):
        number = "INV-26-%05d" % i
        if i == 1500:
            number = "inv 26 01499"  # the same invoice as row 1499's, typed again lower down
        if i == 10:
            number = "A\x1fB-1"
        if i == 2500:
            number = "GST/26_02500"
        credit = "CN-%d" % (5000 + i) if i >= rows * 2 // 3 else ""
        lines.append("%s,2026-%02d-%02d,Supplier %d,%s,%d.%02d,%s" % (
            number, 1 + i % 12, 1 + i % 28, i % 700, "Paid" if i % 3 else "Unpaid", 100 + i, i % 100, credit))
    lines.append("SUBTOTAL-A,,,,999.00,")
    lines.append("Total,,,,999.00,")
    return "\n".join(lines) + "\n"


class TaxHeaders(unittest.TestCase):
    def test_amounts_before_tax_and_taxes_are_told_by_their_headers(self):
        from types import SimpleNamespace

        from kavri_agent.analysis.table import H_TAX, NET_OF_TAX, is_tax_column
        rows = [
            # (column header, an amount before tax?, names a tax?, holds a tax?)
            ("Net amount", True, False, False),
            ("Net (excl. VAT)", True, True, False),
            ("Belopp exkl. moms", True, True, False),
            ("Nettobetrag", True, False, False),
            ("Importes netos", True, False, False),
            ("Montant HT", True, False, False),
            ("Montant hors taxes", True, False, False),
            ("Importe sin IVA", True, True, False),
            ("Base imponible", True, False, False),
            ("Tax base", True, True, False),
            ("Invoice subtotal", True, False, False),
            ("Amount before VAT", True, True, False),
            ("Ex-GST", True, True, False),
            ("Kwota bez VAT", True, True, False),
            ("Montant TTC", False, False, False),
            # Amounts with their tax in them name the tax but are no tax.
            ("Amount incl. VAT", False, True, False),
            ("Bruttobetrag inkl. MwSt.", False, True, False),
            ("Importe con IVA", False, True, False),
            ("Total including GST", False, True, False),
            ("Amount inc GST", False, True, False),
            ("Gross (VAT)", False, True, False),
            ("Total before discount", False, False, False),   # before a discount, not before tax
            ("Sin categoría", False, False, False),
            ("Network fees", False, False, False),
            ("TVA 20 %", False, True, True),
            ("USt 19%", False, True, True),
            ("IGST", False, True, True),
            ("Sales tax", False, True, True),
            ("Total VAT", False, True, True),
            ("Montant TVA", False, True, True),
        ]
        for header, before_tax, tax, tax_column in rows:
            with self.subTest(header=header):
                self.assertEqual((bool(NET_OF_TAX.search(header)), bool(H_TAX.search(header)),
                                  is_tax_column(SimpleNamespace(name=header))), (before_tax, tax, tax_column))


class Sections(unittest.TestCase):
    def test_a_heading_names_the_lines_up_to_the_row_that_closes_them(self):
        schema = schema_for("bankrec.csv", BANK_REC_UK)
        self.assertEqual(grammar.sections(schema), [("Add: deposits in transit", (5, 6)),
                                                    ("Less: uncleared cheques", (9, 10))])
        rows = [
            # (question, the heading whose lines it keeps, or None)
            ("How many cheques are still uncleared?", "Less: uncleared cheques"),
            ("uncleared cheques over 1,000", "Less: uncleared cheques"),
            ("Which deposits in transit are over 1,000?", "Add: deposits in transit"),
            ("How many cheques were written?", None),        # one word of a heading is not the heading
            ("total of all deposits", None),
        ]
        for question, heading in rows:
            with self.subTest(question=question):
                q = grammar.read(question, schema)
                self.assertEqual([f.text for f in q.filters if f.op == "section"], [heading] if heading else [])


class LongColumns(unittest.TestCase):
    """Identifiers of a column too long to list are found as the question
    types them, wherever they sit in the table."""

    def test_identifiers_found_as_typed(self):
        schema = schema_for("suppliers.csv", long_register())
        invoice, credit = schema.columns[0].key, schema.columns[5].key
        self.assertEqual(schema.distinct(invoice), None)  # looked up value by value, not listed
        for text, want in [
            # (question, (column, value) it filters on; row 3000's amount is 100 + 2999 = 3,099.99)
            ("amount of INV-26-02999", (invoice, "INV-26-02999")),          # the last line
            ("amount of inv 2602999", (invoice, "INV-26-02999")),           # typed in two words
            ("amount of invoice inv/26/00007", (invoice, "INV-26-00007")),
            ("amount of INV-26-00011", (invoice, "INV-26-00011")),          # after a cell with a control character
            ("amount of gst-26-02500", (invoice, "GST/26_02500")),
            ("amount of CN 7999", (credit, "CN-7999")),                     # two words, rightmost column, last row
            ("amount of cn-7000", (credit, "CN-7000")),                     # its first value, two thirds down
            # Written twice, the first line's writing is the one filtered on.
            ("amount of INV 2601499", (invoice, "INV-26-01499")),
        ]:
            with self.subTest(question=text):
                q = grammar.read(text, schema)
                self.assertEqual(q.unknown, [])
                self.assertIn((want[0], "in", (want[1],)), [(f.column, f.op, f.values) for f in q.filters])
        q = grammar.read("amount of INV-26-02999", schema)
        self.assertEqual(query.run(schema, q, q.measure)["totals"][0][1:], (Decimal("3099.99"), 1))
        for key, text in [
            (credit, "CN 6999"),           # the credit notes start at CN-7000
            (invoice, "INV-26-03000"),     # one past the last line
            (invoice, "subtotal-a"),       # a stated row's label is not a value
            (invoice, "total"),
            (invoice, " - "),
        ]:
            with self.subTest(absent=text):
                self.assertIsNone(schema.lookup(key, text))


class Periods(unittest.TestCase):
    def test_comparisons_of_dates(self):
        schema = schema_for("aging.csv", AGING)
        key = schema.date_key
        for text, want in [
            ("after 1 March 2026", ("2026-03-02", None)),    # exclusive
            ("since 1 March 2026", ("2026-03-01", None)),    # inclusive
            ("before 1 March 2026", (None, "2026-02-28")),   # exclusive
            ("until 1 March 2026", (None, "2026-03-01")),    # inclusive
            ("in February 2026", ("2026-02-01", "2026-02-28")),
            ("in Q1 2026", ("2026-01-01", "2026-03-31")),
            ("after March 2026", ("2026-04-01", None)),
            ("between 2026-01-10 and 2026-02-10", ("2026-01-10", "2026-02-10")),
        ]:
            with self.subTest(question=text):
                q = grammar.read("total " + text, schema)
                dates = [f for f in q.filters if f.op == "period" and f.column == key]
                self.assertTrue(dates, q)
                ranges = [r for f in dates for r in f.values]
                lo = max((r[0] for r in ranges if r[0]), default=None)
                hi = min((r[1] for r in ranges if r[1]), default=None)
                self.assertEqual((lo, hi), want)


class Sql(unittest.TestCase):
    def test_values_are_bound_never_written_into_sql(self):
        hostile = "x'); DROP TABLE t; --"
        doc = "Ref,Vendor,Amount\nA1,%s,10.00\nA2,Acme,5.00\n" % hostile
        schema = schema_for("h.csv", doc)
        q = grammar.read("total excluding Acme", schema)
        where, params = query.where_sql(schema, q)
        self.assertNotIn("Acme", where)
        self.assertIn("Acme", params)
        out = query.run(schema, q, q.measure)
        self.assertEqual(out["totals"][0][1], Decimal("10.00"))
        # The table is still there and whole.
        self.assertEqual(schema.conn.execute("SELECT COUNT(*) FROM t").fetchone()[0], 2)

    def test_only_line_rows_are_data(self):
        schema = schema_for("aging.csv", AGING)
        roles = dict(schema.conn.execute("SELECT _row, _role FROM t"))
        self.assertEqual(roles[9], "total")
        self.assertEqual({roles[r] for r in range(2, 9)}, {"line"})
        q = grammar.read("how many invoices", schema)
        self.assertEqual(query.run(schema, q, q.measure)["totals"][0][2], 7)

    def test_amounts_are_minor_units_with_their_currency(self):
        schema = schema_for("jpy.csv", "Item,Amount (JPY)\nA,1080\nB,920\n")
        col = schema.column(schema.measure)
        self.assertEqual(col.exponent, 0)
        self.assertEqual(schema.conn.execute("SELECT %s, %s_ccy FROM t ORDER BY _row" % (col.key, col.key)).fetchall(),
                         [(1080, "JPY"), (920, "JPY")])
        schema = schema_for("gbp.csv", AGING)
        key = schema.measure
        self.assertEqual(schema.conn.execute("SELECT %s FROM t WHERE _row = 7" % key).fetchone()[0], 1000001)


if __name__ == "__main__":
    unittest.main()
