"""The question layer's queries: a table loaded into SQLite (Python's own
`sqlite3`, in memory) and the SQL a read question becomes.

Each table is loaded once per document and kept with its profile, so a
follow-up question runs only its query. Amounts are integers of minor units
with their currency in a column beside them, dates are ISO text, every
other cell its text; column names are the safe keys `c0`, `c1`, … and never
anything a document wrote. Every value a question brings is bound as a
parameter. Only `line` rows are data; the rows a document states as totals,
subtotals, opening or closing balances are loaded with their role so they
are never summed, filtered on or counted as lines.

The columns, their types, roles and date order are the typed table
model's (`table`), kept on the document's profile."""

import bisect
import re
import sqlite3
from decimal import Decimal

from . import money
from .table import CREDIT_MARKS, DEBIT_MARKS, exponent_of, load_into

# A column with more distinct line values than this is looked up value by
# value instead of being listed whole for the grammar.
MAX_LISTED_VALUES = 400
LINE = "line"


def exponent(col, table_currency=None):
    """Minor-unit digits of an amount column; None for other numbers
    (held as they were read)."""
    if col.type != "amount":
        return None
    return col.exponent if col.exponent is not None else exponent_of(col.currency or table_currency)


def to_minor(value, exp):
    """A Decimal as the column holds it: an integer of minor units (exact
    when it has no more decimals than the currency), or a plain number."""
    if exp is None:
        return float(value)
    scaled = value.scaleb(exp)
    return int(scaled) if scaled == scaled.to_integral_value() else float(scaled)


def from_minor(n, exp):
    if n is None:
        return None
    if exp is None:
        return Decimal(str(n))
    return Decimal(int(n)).scaleb(-exp)


_SEPARATOR = "\x1f"


def _comparable(text):
    """A column's value as a typed identifier is compared: upper case,
    without spaces, dashes, slashes or underscores."""
    text = text.upper()
    for ch in " -/_":
        text = text.replace(ch, "")
    return text


# -- the schema of a profiled table ----------------------------------------------------

class Schema:
    """A loaded table: its columns, the SQLite connection holding it and the
    profile it came from (for showing rows as written)."""

    def __init__(self, profile, columns, conn, table_name, measure, date_key):
        self.profile = profile
        self.columns = columns
        self.conn = conn
        self.table = table_name
        self.measure = measure      # the default figure: a column key, or ("dc", debit key, credit key)
        self.date_key = date_key    # the default date column's key, or None
        self.currency = None
        self._distinct = {}
        self._comparable = {}  # column key -> {comparable form: value as written}

    def column(self, key):
        return next(c for c in self.columns if c.key == key)

    def distinct(self, key):
        """The distinct values a column holds on line rows, or None when
        there are too many to list."""
        if key not in self._distinct:
            got = self.conn.execute(
                "SELECT DISTINCT %s FROM %s WHERE _role = ? AND %s IS NOT NULL AND %s != '' LIMIT ?" % (
                    key, self.table, key, key), (LINE, MAX_LISTED_VALUES + 1)).fetchall()
            self._distinct[key] = None if len(got) > MAX_LISTED_VALUES else [v for (v,) in got]
        return self._distinct[key]

    def lookup(self, key, text):
        """The value as the column writes it for a text the question wrote,
        matched without case and without spaces, dashes or slashes (how
        people type an identifier), on line rows only; the first such line
        when several match."""
        norm = re.sub(r"[\s/_-]", "", text).upper()
        if not norm:
            return None
        if key not in self._comparable:
            self._comparable[key] = self._comparable_values(key)
        return self._comparable[key].get(norm)

    def _comparable_values(self, key):
        """A column's line values by their comparable form, made once per
        table: a question then costs a look-up, not a pass over a register's
        quarter of a million identifiers."""
        rows = self.profile.typed.rows
        cells = rows.columns[self.column(key).index]
        text = [v if isinstance(v, str) else "" if v is None else str(v) for v in cells]
        joined = _SEPARATOR.join(text)
        if joined.count(_SEPARATOR) == len(text) - 1:
            # Whole-column string operations run at C speed; the separator
            # is left alone by all of them, so the forms stay in row order.
            forms = _comparable(joined).split(_SEPARATOR)
        else:
            forms = [_comparable(v) for v in text]  # a cell holds the separator itself
        for k in rows.roles:
            forms[k] = ""  # never a question's form: a stated row is no value to match
        # Filled from the last row up, so the first line holding a form keeps it.
        found = dict(zip(reversed(forms), reversed(cells)))
        found.pop("", None)
        return found

    def index_of(self, source_row):
        numbers = self.profile.table.row_numbers
        if isinstance(numbers, range):
            return source_row - numbers.start
        return bisect.bisect_left(numbers, source_row)


def schema_of(profile):
    """The profile's typed table loaded into SQLite, once per profile."""
    got = getattr(profile, "_query_schema", None)
    if got is not None:
        return got
    typed = profile.typed
    conn = sqlite3.connect(":memory:", check_same_thread=False)
    name = load_into(conn, typed, "t")
    _settle_dollars(conn, name, typed, profile)
    if profile.amount_col is not None:
        measure = "c%d" % profile.amount_col
    else:
        measure = ("dc", "c%d" % profile.debit_col, "c%d" % profile.credit_col)
    dates = [c for c in typed.columns if c.type == "date"]
    date_key = "c%d" % profile.date_col if profile.date_col is not None and \
        typed.columns[profile.date_col].type == "date" else (dates[0].key if dates else None)
    schema = Schema(profile, typed.columns, conn, name, measure, date_key)
    schema.currency = typed.currency
    profile._query_schema = schema
    return schema


def _settle_dollars(conn, name, typed, profile):
    """A bare "$" is a dollar or a peso: which one, the rest of the document
    tells (a currency column, a header, a title), and the profile has
    settled it row by row. The loaded rows take its reading."""
    keys = [c.key for c in typed.columns if c.type == "amount"]
    if not keys or not conn.execute("SELECT 1 FROM %s WHERE %s LIMIT 1" % (
            name, " OR ".join("%s_ccy = ?" % k for k in keys)), [money.DOLLAR] * len(keys)).fetchone():
        return
    settled = [(code, k + 1) for k in range(len(typed.rows))
               for code in (profile.row_currency(k),) if code not in ("", money.DOLLAR)]
    with conn:
        for k in keys:
            conn.executemany("UPDATE %s SET %s_ccy = ? WHERE rowid = ? AND %s_ccy = '%s'" % (
                name, k, k, money.DOLLAR), settled)


# -- SQL from a read question ----------------------------------------------------------

def _marks(marks):
    return ", ".join("'%s'" % m for m in sorted(marks))  # our own constants, never the question's text


def measure_sql(schema, measure):
    if isinstance(measure, tuple) and measure[0] == "side":
        # ("side", amount, marks): the amount where the marks say debit, less it where they say credit.
        amount, side = measure[1:]
        mark = "LOWER(TRIM(%s))" % side
        return "(CASE WHEN %s IN (%s) THEN %s WHEN %s IN (%s) THEN -%s END)" % (
            mark, _marks(DEBIT_MARKS), amount, mark, _marks(CREDIT_MARKS), amount), "%s_ccy" % amount
    if isinstance(measure, tuple):
        # ("dc", debit, credit): debit − credit; ("add", a, b, …): a + b + …
        kind, keys = measure[0], measure[1:]
        return "(%s)" % (" + " if kind == "add" else " - ").join("COALESCE(%s, 0)" % k for k in keys), \
            "%s_ccy" % keys[0]
    col = schema.column(measure)
    return measure, ("%s_ccy" % measure) if col.type == "amount" else "''"


def period_sql(unit, key):
    if unit == "month":
        return "substr(%s, 1, 7)" % key
    if unit == "quarter":
        return "(substr(%s, 1, 4) || ' Q' || ((CAST(substr(%s, 6, 2) AS INTEGER) + 2) / 3))" % (key, key)
    return "substr(%s, 1, 4)" % key


def where_sql(schema, q):
    """The WHERE clause of a query value and its parameters: line rows, and
    each filter as SQL over the safe keys with its values bound."""
    clauses, params = ["_role = ?"], [LINE]
    for f in q.filters:
        col = f.column
        if f.op == "section":
            clauses.append("_row IN (%s)" % ", ".join("?" * len(f.values)))
            params.extend(f.values)
        elif f.op == "present":
            clauses.append("(%s IS NOT NULL AND %s != '')" % (col, col))
        elif f.op == "codes":
            # Codes written as whole numbers, compared as numbers: "5000 to 7900" holds 6100, not "61".
            clauses.append("(%s GLOB '[0-9]*' AND %s NOT GLOB '*[^0-9]*' AND CAST(%s AS INTEGER) BETWEEN ? AND ?)"
                           % (col, col, col))
            params.extend(f.values)
        elif f.op == "numbered":
            clauses.append("(%s GLOB '[0-9]*' AND %s NOT GLOB '*[^0-9]*')" % (col, col))
        elif f.op == "rate":
            clauses.append("ABS(%s - ?) < 0.0001" % col)
            params.append(float(f.values[0]))
        elif f.op in ("in", "not in"):
            marks = ", ".join("?" * len(f.values))
            if f.op == "in":
                clauses.append("%s IN (%s)" % (col, marks))
            else:
                clauses.append("(%s IS NULL OR %s NOT IN (%s))" % (col, col, marks))
            params.extend(f.values)
        elif f.op == "period":
            ranges = []
            for lo, hi, months in f.values:
                parts = ["%s IS NOT NULL" % col]
                if lo is not None:
                    parts.append("%s >= ?" % col)
                    params.append(lo)
                if hi is not None:
                    parts.append("%s <= ?" % col)
                    params.append(hi)
                if months:
                    parts.append("CAST(substr(%s, 6, 2) AS INTEGER) IN (%s)" % (col, ", ".join("?" * len(months))))
                    params.extend(months)
                ranges.append("(%s)" % " AND ".join(parts))
            clauses.append("(%s)" % " OR ".join(ranges))
        elif f.op == "between":
            expr = _figure(schema, f)
            clauses.append("%s BETWEEN ? AND ?" % expr)
            params.extend(_bound(schema, f, v) for v in f.values)
        else:
            expr = _figure(schema, f)
            clauses.append("%s %s ?" % (expr, f.op))
            params.append(_bound(schema, f, f.values[0]))
    return " AND ".join(clauses), params


def _figure(schema, f):
    if f.column == "measure":
        return measure_sql(schema, f.measure)[0]
    return f.column


def _bound(schema, f, v):
    if isinstance(v, str):
        return v  # an ISO date
    exp = _exponent(schema, f.measure if f.column == "measure" else f.column)
    return to_minor(Decimal(v), exp)


def _exponent(schema, measure):
    col = schema.column(measure[1] if isinstance(measure, tuple) else measure)
    return exponent(col, schema.currency)


def group_sql(schema, q):
    if q.group in ("month", "quarter", "year"):
        return period_sql(q.group, q.date_key)
    return q.group


def run(schema, q, measure, shown=50):
    """The figures of a query: {"totals": [(currency, sum, count)],
    "rows": [(source row, value, currency)], "groups": [(key, currency, sum,
    count)]} — every part from the one WHERE clause."""
    where, params = where_sql(schema, q)
    expr, ccy = measure_sql(schema, measure)
    t = schema.table
    exp = _exponent(schema, measure)
    out = {"exponent": exp}
    # The rows holding a figure are counted in the same pass as the totals.
    got = schema.conn.execute("SELECT %s, SUM(%s), COUNT(*), COUNT(%s) FROM %s WHERE %s GROUP BY 1 ORDER BY 1" % (
        ccy, expr, expr, t, where), params).fetchall()
    out["totals"] = [(c or "", from_minor(s, exp), n) for c, s, n, _ in got]
    out["counted"] = sum(k for _, _, _, k in got)
    if q.group is not None:
        g = group_sql(schema, q)
        having, hparams = "", []
        if q.having:
            op, value = q.having
            having = " HAVING SUM(%s) %s ?" % (expr, op)
            hparams = [to_minor(Decimal(value), exp)]
        order = "ORDER BY 1, 2"
        limit = ""
        if q.rank is not None:
            n, direction = q.rank
            lo, hi = schema.conn.execute("SELECT MIN(s), MAX(s) FROM (SELECT SUM(%s) AS s FROM %s WHERE %s GROUP BY "
                                         "%s)" % (expr, t, where, g), params).fetchone()
            below = q.having is not None and q.having[0] in ("<", "<=") and Decimal(q.having[1]) == 0
            if hi is not None and hi <= 0 and lo < 0 or below:
                # Every group's total is below nought (what a ledger owes each
                # vendor, written as credits): the largest is the furthest from it.
                direction = "asc" if direction == "desc" else "desc"
                out["by_size"] = True
            order = "ORDER BY 3 %s, 1" % ("DESC" if direction == "desc" else "ASC")
            limit = " LIMIT %d" % int(n)
        sql = "SELECT COALESCE(%s, ''), %s, SUM(%s), COUNT(*) FROM %s WHERE %s GROUP BY 1, 2%s %s%s" % (
            g, ccy, expr, t, where, having, order, limit)
        out["groups"] = [(k, c or "", from_minor(s, exp), n) for k, c, s, n in
                         schema.conn.execute(sql, params + hparams)]
        keys = [k for k, _, _, _ in out["groups"]]
        if q.having or q.rank is not None:
            # The rows behind the groups kept, and the totals over them only.
            marks = ", ".join("?" * len(keys)) or "NULL"
            where = "%s AND COALESCE(%s, '') IN (%s)" % (where, g, marks)
            params = params + keys
            out["totals"] = [(c or "", from_minor(s, exp), n) for c, s, n in schema.conn.execute(
                "SELECT %s, SUM(%s), COUNT(*) FROM %s WHERE %s GROUP BY 1 ORDER BY 1" % (ccy, expr, t, where),
                params)]
    order = "_row"
    limit = " LIMIT %d" % int(shown)
    if q.group is None and (q.rank is not None or q.aggregate in ("max", "min")):
        n, direction = q.rank or (shown, "desc" if q.aggregate == "max" else "asc")
        order = "%s %s, _row" % ("ABS(%s)" % expr if q.by_size else expr, "DESC" if direction == "desc" else "ASC")
        limit = " LIMIT %d" % int(n)
        where += " AND %s IS NOT NULL" % expr
    out["rows"] = [(r, from_minor(v, exp), c or "") for r, v, c in schema.conn.execute(
        "SELECT _row, %s, %s FROM %s WHERE %s ORDER BY %s%s" % (expr, ccy, t, where, order, limit), params)]
    return out
