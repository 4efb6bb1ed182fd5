"""Table profiles: which columns of a table hold the identifier, the amount
(or debit and credit), the running balance, the date, the currency, the
description; how each numeric column writes its numbers; which rows are
line items and which are totals the document states; and the sign each line
counts with."""

import itertools
import operator
import re
from array import array
from decimal import Decimal

from . import money
from .table import is_due_date
from .wording import esc

SAMPLE_ROWS = 1000

# "Total" opens a total's label only when what follows says which total
# ("Total due", "Total (EUR)", "Total for March"): "Total Energies" is a party.
TOTAL_LABEL = re.compile(r"^\s*(grand\s+|invoice\s+|net\s+|gross\s+)?totals?\s*(:|$|\(|\b(due|amount|payable|"
                         r"invoiced|owing|outstanding|incl\w*|excl\w*|including|excluding|inc|ex|for|of|in|to|this|"
                         r"before|after|net|gross|(?-i:[A-Z]{3}))\b)|\btotal\s+(due|amount|invoiced|payable|owing)|"
                         r"\bamount\s+(due|owing)\b|\bbalance\s+(due|owing|outstanding)\b|\binvoice\s+total\b|"
                         r"\bclosing\s+balance\b|^\s*(new\s+|ending\s+)?balance\s*$", re.I)
SUBTOTAL_LABEL = re.compile(r"^\s*sub[\s-]?totals?\b|\bsub[\s-]?totals?\b", re.I)
TAX_LABEL = re.compile(r"^\s*(sales\s+tax|tax|vat|gst|hst)\b", re.I)
OPENING_LABEL = re.compile(r"opening\s+balance|balance\s+(brought|b/?)\s*f(or)?w(ar)?d|brought\s+forward|"
                           r"previous\s+balance|balance\s+b/f", re.I)
# Lines that reduce what is owed: they count with a minus sign when the
# document writes them as positive amounts in a single amount column.
PAYMENT_WORDS = re.compile(r"\b(payments?|paid|pmt|credit(\s+note|\s+memo)?|refunds?|less|discounts?|"
                           r"received|receipt|remittance|reversal|write[\s-]?off)\b", re.I)

# Columns whose text says what a line is (not who it is for): two
# documents' descriptions sharing a few words do not pair their rows.
NATURE_HEADER = re.compile(r"desc|memo|narrat|detail|particular|type|transaction|entry|item", re.I)
# Which of a table's amount columns is *the* amount when it has several
# (the model says which columns are amounts; this only ranks them): an
# "Amount" before a "Total", a "Net" or a "Fee".
FOREIGN = re.compile(r"\bforeign\b|\boriginal\b|\borig\.|fremdw[äa]hrung|\bdevise|\bdivisa\b|\bvaluta\s+estera", re.I)
MEASURE_PREFERENCE = [(re.compile(r"amount|\bamt\b", re.I), 6), (re.compile(r"total", re.I), 5),
                      (re.compile(r"\bnet\b|value|paid|payment", re.I), 4), (re.compile(r"gross|sum", re.I), 3),
                      (re.compile(r"price|cost|fee|charge", re.I), 2)]


class Items:
    """A table's line items, (row index, amount) pairs, held as two
    columns: a register's hundreds of thousands of lines take no pair
    (and no index object) each. Iterated or indexed it gives the pairs."""

    __slots__ = ("rows", "amounts")

    def __init__(self):
        self.rows = array("q")
        self.amounts = []

    def append(self, item):
        i, amount = item
        self.rows.append(i)
        self.amounts.append(amount)

    def extend_columns(self, rows, amounts):
        self.rows.extend(rows)
        self.amounts.extend(amounts)

    def __len__(self):
        return len(self.amounts)

    def __iter__(self):
        return zip(self.rows, self.amounts)

    def __getitem__(self, k):
        if isinstance(k, slice):
            return list(zip(self.rows[k], self.amounts[k]))
        return self.rows[k], self.amounts[k]


class Profile:
    """What one table holds. `items` are (row index, signed amount) of the
    line items, in row order, `stated` (kind, row index, amount, label) of
    the totals the table states (a trial balance's total row also has
    `stated_dc`); the currency of any row is `row_currency(i)`."""

    def __init__(self, doc, table):
        self.doc = doc
        self.table = table
        self.id_col = None
        self.amount_col = None
        self.debit_col = None
        self.credit_col = None
        self.balance_col = None
        self.date_col = None
        self.desc_col = None
        self.qty_col = None
        self.price_col = None
        self.currency_col = None
        self.formats = {}       # column -> money.ColumnFormat
        self.numeric_cols = []  # columns whose values are numbers
        self.items = Items()
        self.stated = []
        self.stated_dc = {}     # row index -> (debit, credit) on a trial balance's total rows
        self.signed = []        # row indexes negated because the running balance falls by their amount
        self.balances = []      # (role, row index, label) of the opening and closing balance rows
        self.typed = None       # the table's typed model
        self.blank_amount_rows = 0
        self.notes = []         # what could not be read, in words
        self._cur = {}          # None -> the currency of rows not in _cur_rows
        self._cur_rows = None   # each row's currency, when rows differ
        self._values = {}

    # -- columns -------------------------------------------------------------

    @property
    def usable(self):
        return self.amount_col is not None or (self.debit_col is not None and self.credit_col is not None)

    def amount_label(self):
        if self.amount_col is not None:
            return self.table.columns[self.amount_col]
        return "%s − %s" % (self.table.columns[self.debit_col], self.table.columns[self.credit_col])

    def values(self, col):
        """`money.Amounts` of every row of a numeric column: (Decimal,
        currency) or None."""
        got = self._values.get(col)
        if got is None:
            f = self.formats.get(col)
            dec = f.decimal if f is not None and f.usable else None
            typed = self.typed.columns[col] if self.typed is not None else None
            if dec is None:
                got = money.Amounts([None] * len(self.table.rows))
            elif typed is not None and typed.type == "amount" and not f.currencies:
                # The model's minor units, as Decimals: the column is not read again.
                got = money.Amounts(_decimals(self.typed.rows.columns[col], typed.exponent))
            else:
                got = money.read_amounts(self.table.column(col), dec)
            self._values[col] = got
        return got

    def number(self, col, i):
        return self.values(col).numbers[i]

    def row_amount(self, i):
        if self.amount_col is not None:
            return self.number(self.amount_col, i)
        d = self.number(self.debit_col, i)
        c = self.number(self.credit_col, i)
        if d is None and c is None:
            return None
        return (d or Decimal(0)) - (c or Decimal(0))

    def row_currency(self, i):
        rows = self._cur_rows
        if rows is not None and 0 <= i < len(rows):
            return rows[i]
        return self._cur.get(None, "")

    def totals(self, items=None):
        """The sum of line items (all, or the given (index, amount) pairs)
        per currency."""
        items = self.items if items is None else items
        totals = money.Totals()
        if None in self._cur and self._cur_rows is None:
            if items:
                totals.add(sum(map(operator.itemgetter(1), items)), self._cur[None])
            return totals
        for i, a in items:
            totals.add(a, self.row_currency(i))
        return totals

    def currencies(self):
        return sorted({self.row_currency(i) for i, _ in self.items} | {self.row_currency(s[1]) for s in self.stated})

    @property
    def currency(self):
        """The table's one currency, or "" when it has none or several."""
        cs = {self.row_currency(i) for i, _ in self.items}
        return cs.pop() if len(cs) == 1 else ""

    def where(self, index):
        if self.table.page:
            return "page %d, table row %d" % (self.table.page, self.table.row_numbers[index])
        if len(getattr(self.doc, "tables", ())) > 1:
            return "row %d of sheet “%s”" % (self.table.row_numbers[index], esc(self.table.name))
        return "row %d" % self.table.row_numbers[index]

    def cell(self, i, col):
        row = self.table.rows[i]
        return row[col] if col is not None and col < len(row) else ""


def _decimals(minor_units, exponent):
    """Integers of 10^-exponent units as Decimals (None stays None)."""
    if None in minor_units:
        return [Decimal(v).scaleb(-exponent) if v is not None else None for v in minor_units]
    return list(map(Decimal.scaleb, map(Decimal, minor_units), itertools.repeat(-exponent)))


def _score(name, patterns):
    best = 0
    for pattern, weight in patterns:
        if pattern.search(name):
            best = max(best, weight)
    return best


def _format(col):
    """The number format the model read a column with."""
    f = money.ColumnFormat()
    f.decimal = col.reading.get("decimal")
    f.conflict = col.reading.get("mixed", "")
    f.ambiguous = col.reading.get("ambiguous", "")
    f.currencies = set(col.reading.get("marks", ()))
    return f


def profile_table(doc, table, typed=None):
    """A table's profile, its columns as the typed model decided them: the
    model's roles and types are the only rules for what a column is; the
    profile only picks, where the model holds several candidates, the one
    the engine works with."""
    p = Profile(doc, table)
    if typed is None:
        from .table import build
        typed = build(doc.name, table)
    p.typed = typed
    cols = typed.columns
    p.formats = {c.index: _format(c) for c in cols}
    for c in cols:
        if c.type == "number" and c.reading.get("mixed"):
            p.notes.append("column “%s” writes its numbers in two conventions (%s), so its amounts were not "
                           "used" % (c.name, c.reading["mixed"]))
        elif c.type == "number" and c.reading.get("ambiguous"):
            p.notes.append("column “%s” is ambiguous: a value such as “%s” can be read with a decimal point "
                           "or a decimal comma and nothing in the document settles it, so its amounts were not "
                           "used" % (c.name, c.reading["ambiguous"]))
    p.currency_col = next((c.index for c in cols if c.role == "currency"), None)
    p.numeric_cols = [c.index for c in cols if c.type in ("amount", "number") and c.reading.get("decimal")]
    cells = typed.rows.columns

    def filled(j):
        sample = cells[j][:SAMPLE_ROWS]
        return len(sample) - sample.count(None)

    # Amount: the best-named of the model's amount columns, else debit and
    # credit, else the rightmost amount written with decimals, else the
    # rightmost that is not a line number, else a balance.
    plain = [c for c in cols if c.type == "amount" and c.role == "amount" and filled(c.index)]
    scored = [(_score(c.name, MEASURE_PREFERENCE), c.index) for c in plain]
    named = [x for x in scored if x[0] > 0]
    # A debit or credit column may be empty (a ledger of receivables only).
    debit = [c.index for c in cols if c.role == "debit"]
    credit = [c.index for c in cols if c.role == "credit"]
    if debit and credit and not (filled(debit[0]) or filled(credit[0])):
        debit = credit = []
    balance = [c.index for c in cols if c.role == "balance" and c.type == "amount" and filled(c.index)]
    if named and not (debit and credit and max(x[0] for x in named) < 6):
        # A card statement's "Foreign Amount" (what a line cost abroad, in
        # its own currency) is never the account's amount beside it.
        p.amount_col = sorted(named, key=lambda x: (-x[0], bool(FOREIGN.search(cols[x[1]].name)), x[1]))[0][1]
    elif debit and credit:
        p.debit_col, p.credit_col = debit[0], credit[0]
    else:
        with_decimals = [c.index for c in plain if c.reading.get("places")]
        bare = [c.index for c in plain if not _is_sequence(table, c.index)]
        if with_decimals:
            p.amount_col = with_decimals[-1]
        elif bare:
            p.amount_col = bare[-1]
        elif balance:
            p.amount_col = balance[0]
    if balance and balance[0] != p.amount_col:
        p.balance_col = balance[0]

    taken = {p.amount_col, p.debit_col, p.credit_col, p.balance_col, p.currency_col}
    n = max(1, len(table.rows[:SAMPLE_ROWS]))
    # The identifier: the model's identifier column most nearly distinct,
    # leftmost first; one that most rows leave blank is not the rows' key.
    ids = []
    for c in cols:
        if c.role != "identifier" or c.index in taken or filled(c.index) < 0.8 * n:
            continue
        sample = [v for v in cells[c.index][:SAMPLE_ROWS] if v is not None]
        ids.append((len(set(sample)) / len(sample), -c.index, c.index))
    if ids:
        p.id_col = max(ids)[2]
    free = [c for c in cols if c.index not in taken and c.index != p.id_col]
    # The document's own date (invoice, booking, transaction) is the one a
    # period is read against, never the date it falls due.
    dated = [c for c in free if c.type == "date"]
    p.date_col = next((c.index for c in dated if not is_due_date(c.name)), dated[0].index if dated else None)
    p.qty_col = next((c.index for c in free if c.role == "quantity"), None)
    p.price_col = next((c.index for c in free if c.role == "rate"), None)
    # What a row is or who it is for: the model's text column whose values
    # vary most (a party or a description, not a status).
    texts = []
    for c in free:
        if c.type == "text" and c.role in ("text", "category") and filled(c.index):
            texts.append((len(set(cells[c.index][:SAMPLE_ROWS]) - {None}), -c.index, c.index))
    if texts:
        p.desc_col = max(texts)[2]
    p.notes.extend(n for n in typed.notes if n not in p.notes)
    if not p.usable:
        return p
    _currencies(p)
    _rows(p)
    return p


def _is_sequence(table, j):
    """1, 2, 3, ... : a line number, not an amount."""
    prev = None
    for r in table.rows[:50]:
        if j >= len(r) or not r[j].isdigit():
            return False
        v = int(r[j])
        if prev is not None and v != prev + 1:
            return False
        prev = v
    return prev is not None


def _currencies(p):
    """Each row's currency: the amount cell's own mark, else the row's
    currency column, else the column header's, else the one currency the
    column uses elsewhere."""
    cols = [c for c in (p.amount_col, p.debit_col, p.credit_col, p.balance_col) if c is not None]
    header = ""
    for c in cols:
        header = header or money.header_currency(p.table.columns[c])
    column_marks = set()
    for c in cols:
        column_marks |= p.formats[c].currencies
    if p.currency_col is not None:
        column_marks |= {money.code_of(p.cell(i, p.currency_col)) for i in range(min(len(p.table.rows),
                                                                                      SAMPLE_ROWS))} - {""}
    fallback = header or (next(iter(column_marks)) if len(column_marks) == 1 else "") or \
        (p.typed.currency if p.typed is not None and not column_marks and p.currency_col is None else "") or ""
    dollars = {c for c in column_marks | {header} if c in money.DOLLAR_SIGN_CODES}
    if not dollars:
        # "$18,500.00" under a header "Moneda" or a title naming the peso.
        titles = [text for _, text in getattr(p.typed, "titles", None) or ()]
        dollars = {money.dollar_sign_currency(list(p.table.columns) + titles)} - {""}
    dollar = dollars.pop() if len(dollars) == 1 else money.DOLLAR

    cur = {}
    named = [v.currencies for v in map(p.values, cols) if v.currencies is not None]
    any_mark = bool(column_marks) or p.currency_col is not None
    if not any_mark:
        cur[None] = fallback
    else:
        # One code per row, in a list: the codes are a few shared texts.
        codes = []
        of_cell = {}
        for i in range(len(p.table.rows)):
            code = ""
            for v in named:
                if v[i]:
                    code = v[i]
                    break
            if p.currency_col is not None and code in ("", money.DOLLAR) and not header:
                # The row's own currency column tells which "$" its amount is.
                cell = p.cell(i, p.currency_col)
                named_here = of_cell.get(cell)
                if named_here is None:
                    named_here = of_cell[cell] = money.code_of(cell)
                if not code or named_here in money.DOLLAR_SIGN_CODES:
                    code = named_here
            code = code or fallback
            if code == money.DOLLAR:
                code = dollar
            codes.append(code)
        p._cur_rows = codes
    if header == money.DOLLAR:
        cur[None] = dollar
    p._cur = cur


def _rows(p):
    """Line items and stated rows from the typed model's row roles. A line
    counts with the sign its columns give it (debit − credit, or the amount
    as written), and where a running balance stands beside a single amount
    column, with the direction the balance moves: never from words in its
    description."""
    t = p.typed
    roles = ["line"] * len(t.rows)
    for k, role in t.rows.roles.items():
        roles[k] = role
    if p.amount_col is not None:
        amounts = p.values(p.amount_col).numbers
    else:
        amounts = [p.row_amount(i) for i in range(len(roles))]
    lines = [role == "line" for role in roles]
    rows = range(len(roles))
    if all(lines):
        filled = list(map(operator.is_not, amounts, itertools.repeat(None)))
        p.items.extend_columns(itertools.compress(rows, filled), itertools.compress(amounts, filled))
        p.blank_amount_rows = len(amounts) - len(p.items)
    else:
        keep = [line and a is not None for line, a in zip(lines, amounts)]
        p.items.extend_columns(itertools.compress(rows, keep), itertools.compress(amounts, keep))
        p.blank_amount_rows = sum(lines) - len(p.items)
    trial = p.debit_col is not None and p.credit_col is not None
    for i, role in enumerate(roles):
        if role in ("line", "header", "note", "title"):
            continue
        label = t.rows.labels.get(i, "")
        if role in ("opening", "closing"):
            p.balances.append((role, i, label))
            continue
        amount = amounts[i]
        if amount is None and role in ("total", "grand_total") and p.balance_col is not None:
            amount = p.number(p.balance_col, i)
        if trial and role in ("total", "grand_total"):
            d, c = p.number(p.debit_col, i), p.number(p.credit_col, i)
            if d is not None and c is not None:
                p.stated_dc[i] = (d, c)
        if amount is None:
            continue
        p.stated.append(("total" if role == "grand_total" else role, i, amount, label[:80]))
    if p.amount_col is not None and t.rows.signs:
        # The model's signs (money out beside a falling balance).
        negative = t.rows.signs
        for k, i in enumerate(p.items.rows):
            if i in negative and p.items.amounts[k] > 0:
                p.items.amounts[k] = -p.items.amounts[k]
                p.signed.append(i)


def doc_profiles(doc):
    """Every table's profile (usable or not), best first."""
    from .table import typed_tables
    profiles = [profile_table(doc, t, typed) for t, typed in zip(doc.tables, typed_tables(doc))]
    profiles.sort(key=lambda p: (not (p.usable and p.items), p.id_col is None, -len(p.items)))
    return profiles
