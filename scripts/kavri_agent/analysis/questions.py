"""A small, deterministic question layer over the tables the documents hold.

A question is read as: an aggregate (total, count, average, largest,
smallest, a list of rows, or duplicates), optional filters (a column equals
one of its own values, "not"/"excluding" a value, an amount over, under or
between figures, a date in a month, quarter, year or range), and an optional
grouping (per a column, per month, quarter or year). Column names are
matched loosely: case, "_"/"#"/"No"/"Number" spellings and plurals do not
matter. Every word of the question must be understood; when one is not, the
answer says so in one line and lists the columns and the questions that can
be asked, rather than answering something else."""

import calendar
import re
from decimal import Decimal

from . import money
from .figures import normalise_id, parse_date
from .money import fmt
from .wording import esc, md_name, plural, ref

MAX_ROWS_SHOWN = 50

AGGREGATES = (
    ("duplicates", re.compile(r"\b(duplicat\w*|double[\s-]?(billed|counted|entered|paid)|repeated|twice)\b", re.I)),
    ("average", re.compile(r"\b(average|mean|avg)\b", re.I)),
    ("count", re.compile(r"\b(how\s+many|number\s+of|count)\b", re.I)),
    ("max", re.compile(r"\b(largest|biggest|highest|maximum|max|greatest|most\s+expensive|top)\b", re.I)),
    ("min", re.compile(r"\b(smallest|lowest|minimum|min|least|cheapest)\b", re.I)),
    ("sum", re.compile(r"\b(total|sum|add\s+up|altogether|combined|how\s+much)\b", re.I)),
    ("list", re.compile(r"\b(which|list|show|what\s+are|give\s+me|find|display|who)\b", re.I)),
)
QUESTION_HINT = re.compile(r"\?\s*$|^\s*(what|which|how|who|when|list|show|are|is|was|were|do|does|did|find|give|"
                           r"display|count)\b|\b(duplicat\w*|largest|smallest|average|per|by|unpaid|over|under|"
                           r"above|below|more than|less than)\b", re.I)

# Words every question may use that name no column: question words, the
# kinds of row a table holds, filler.
VOCAB = set("""a an the and or of to in on for with from by at is are was were be been this that these those what
which who whom how why when where does do did can could should would will please me my our your their it its i we
you they them us show tell give find list display total totals sum count number many much average mean avg largest
biggest highest maximum max greatest smallest lowest minimum min least top most expensive cheapest value values
amount amounts row rows line lines item items entry entries record records invoice invoices bill bills payment
payments transaction transactions document documents file files table sheet spreadsheet register ledger there any
all each every per group grouped broken down breakdown over under above below more less than greater exceeding at
least between and before after since until during within month months monthly quarter quarters quarterly year years
yearly annual not non excluding except without other only same twice repeated duplicate duplicates duplicated
double billed counted entered paid up altogether combined have has had get got across overall here so far one
sum_total vs versus also just about out figure figures q1 q2 q3 q4 first second third fourth h1 h2 half them
including include includes included equal equals exactly is isn't aren't whose where having owe owed owing
outstanding open unsettled yet we'""".split())
ENTITY_WORDS = set("invoice bill payment transaction row line item entry record document".split())

NUMBER = r"[$€£]?\s?\d[\d,.' ]*(?:\s?(?:k|m|thousand|million))?"
OVER = re.compile(r"\b(over|above|more\s+than|greater\s+than|exceeding|in\s+excess\s+of|at\s+least|>=?|"
                  r"bigger\s+than|larger\s+than|higher\s+than)\s*(" + NUMBER + r")", re.I)
UNDER = re.compile(r"\b(under|below|less\s+than|lower\s+than|smaller\s+than|at\s+most|<=?)\s*(" + NUMBER + r")",
                   re.I)
BETWEEN_AMOUNTS = re.compile(r"\bbetween\s+(" + NUMBER + r")\s+and\s+(" + NUMBER + r")", re.I)
QUARTER = re.compile(r"\b(?:q([1-4])|(first|second|third|fourth|1st|2nd|3rd|4th)\s+quarter)(?:\s+(?:of\s+)?(\d{4}))?",
                     re.I)
YEAR = re.compile(r"\b(19\d\d|20\d\d)\b")
MONTH_NAMES = {name.lower(): i for i, name in enumerate(calendar.month_name) if name}
MONTH_NAMES.update({name.lower(): i for i, name in enumerate(calendar.month_abbr) if name})
MONTH = re.compile(r"\b(" + "|".join(sorted(MONTH_NAMES, key=len, reverse=True)) + r")\b\.?(?:\s+(\d{4}))?", re.I)
ISO_DATE = r"\d{4}-\d{1,2}-\d{1,2}|\d{1,2}/\d{1,2}/\d{4}|\d{1,2}\s+[A-Za-z]{3,9}\s+\d{4}|[A-Za-z]{3,9}\s+\d{1,2},?\s+\d{4}"
DATE_RANGE = re.compile(r"\b(?:between|from)\s+(" + ISO_DATE + r")\s+(?:and|to|until|-)\s+(" + ISO_DATE + r")", re.I)
DATE_BEFORE = re.compile(r"\b(before|after|since|until|prior\s+to)\s+(" + ISO_DATE + r")", re.I)
GROUP = re.compile(r"\b(?:per|by|for\s+each|each|grouped\s+by|broken\s+down\s+by|breakdown\s+by)\s+"
                   r"([A-Za-z][\w#]*(?:\s+[A-Za-z][\w#]*)?)", re.I)
NEGATION = re.compile(r"\b(not|non|excluding|except|without|other\s+than)[\s-]+$", re.I)
OPEN_WORDS = re.compile(r"\b(owe|owed|owing|outstanding|open|unsettled|not\s+yet\s+paid)\b", re.I)
OPEN_VALUES = ("unpaid", "open", "outstanding", "overdue", "due", "not paid", "pending")
QUARTER_WORDS = {"first": 1, "1st": 1, "second": 2, "2nd": 2, "third": 3, "3rd": 3, "fourth": 4, "4th": 4}


def words_of(text):
    return re.findall(r"[a-z0-9]+(?:'[a-z]+)?", text.lower())


def singular(word):
    if len(word) > 3 and word.endswith("ies"):
        return word[:-3] + "y"
    if len(word) > 3 and word.endswith(("ses", "xes")):
        return word[:-2]
    if len(word) > 3 and word.endswith("s") and not word.endswith("ss"):
        return word[:-1]
    return word


COLUMN_NOISE = {"no", "number", "num", "nr", "id", "ref", "code", "the", "of"}


def column_key(name):
    """"Invoice No", "invoice_number", "Inv #", "INVOICES" -> "invoice"."""
    text = re.sub(r"([a-z])([A-Z])", r"\1 \2", name or "")
    text = text.replace("#", " number ").replace("_", " ")
    ws = [singular(w) for w in words_of(text)]
    ws = [{"inv": "invoice", "amt": "amount", "qty": "quantity", "desc": "description", "ccy": "currency",
           "cust": "customer", "vend": "vendor", "dt": "date"}.get(w, w) for w in ws]
    core = [w for w in ws if w not in COLUMN_NOISE]
    return " ".join(core or ws)


class Question:
    def __init__(self):
        self.aggregate = None
        self.filters = []      # (kind, column, op, value, text)
        self.group = None      # column index or "month"/"quarter"/"year"
        self.target = None     # numeric column to aggregate
        self.unknown = []


def looks_like_question(prompt):
    return bool(QUESTION_HINT.search(prompt or "")) or any(p.search(prompt or "") for _, p in AGGREGATES[:6])


def _number(text):
    s = text.strip().lower().replace(" ", "")
    mult = 1
    for suffix, m in (("thousand", 1000), ("million", 1000000), ("k", 1000), ("m", 1000000)):
        if s.endswith(suffix):
            s, mult = s[: -len(suffix)], m
            break
    s = s.strip("$€£").rstrip(".,")
    got = None
    for dec in (money.POINT, money.COMMA):
        if dec in money.formats_of(s) or s.isdigit():
            got = money.to_decimal(s, dec)
            break
    return got * mult if got is not None else None


def _categorical(p, col):
    """The distinct values of a text column when it is a category (status,
    vendor, type), lower-cased -> as written."""
    seen = {}
    rows = p.table.rows
    for r in rows[:5000]:
        if col < len(r) and r[col].strip():
            seen.setdefault(r[col].strip().lower(), r[col].strip())
            if len(seen) > 200:
                return {}
    return seen


def parse(prompt, p):
    """Reads a question against one table profile."""
    q = Question()
    text = " " + (prompt or "") + " "
    consumed = []

    def eat(m):
        consumed.append((m.start(), m.end()))

    for name, pattern in AGGREGATES:
        m = pattern.search(text)
        if m and q.aggregate is None:
            q.aggregate = name
    if q.aggregate in ("list", None) and re.search(r"\b(total|sum)\b", text, re.I):
        q.aggregate = "sum"
    amount_col = p.amount_col
    for m in BETWEEN_AMOUNTS.finditer(text):
        lo, hi = _number(m.group(1)), _number(m.group(2))
        if lo is not None and hi is not None and not DATE_RANGE.match(text, m.start()):
            q.filters.append(("amount", amount_col, "between", (lo, hi), "%s between %s and %s" % (
                p.amount_label(), fmt(lo), fmt(hi))))
            eat(m)
    for pattern, op in ((OVER, ">"), (UNDER, "<")):
        for m in pattern.finditer(text):
            value = _number(m.group(2))
            if value is None or YEAR.fullmatch(m.group(2).strip()) and DATE_BEFORE.search(text):
                continue
            strict = not re.match(r"at\s+(least|most)|[<>]=", m.group(1), re.I)
            opx = op if strict else op + "="
            q.filters.append(("amount", amount_col, opx, value, "%s %s %s" % (
                p.amount_label(), {">": "over", "<": "under", ">=": "at least", "<=": "at most"}[opx], fmt(value))))
            eat(m)
    # Dates.
    if p.date_col is not None:
        dname = p.table.columns[p.date_col]
        for m in DATE_RANGE.finditer(text):
            a, b = parse_date(m.group(1)), parse_date(m.group(2))
            if a and b:
                q.filters.append(("date", p.date_col, "range", (a, b), "%s from %s to %s" % (dname, a, b)))
                eat(m)
        for m in DATE_BEFORE.finditer(text):
            d = parse_date(m.group(2))
            if d:
                op = "<" if m.group(1).lower() in ("before", "until", "prior to") else ">="
                q.filters.append(("date", p.date_col, op, d, "%s %s %s" % (dname, m.group(1).lower(), d)))
                eat(m)
        for m in QUARTER.finditer(text):
            n = int(m.group(1)) if m.group(1) else QUARTER_WORDS[m.group(2).lower()]
            year = int(m.group(3)) if m.group(3) else None
            q.filters.append(("date", p.date_col, "quarter", (n, year), "%s in Q%d%s" % (dname, n, " %d" % year if year else "")))
            eat(m)
        if not any(f[0] == "date" for f in q.filters):
            for m in MONTH.finditer(text):
                word = m.group(1).lower()
                if word in ("may", "mar") and not m.group(2) and not re.search(r"\b(in|during|for|of)\s+$",
                                                                                  text[:m.start()], re.I):
                    continue
                year = int(m.group(2)) if m.group(2) else None
                q.filters.append(("date", p.date_col, "month", (MONTH_NAMES[word], year),
                                  "%s in %s%s" % (dname, calendar.month_name[MONTH_NAMES[word]], " %d" % year if year else "")))
                eat(m)
        if not any(f[0] == "date" for f in q.filters):
            for m in YEAR.finditer(text):
                if any(s <= m.start() < e for s, e in consumed):
                    continue
                q.filters.append(("date", p.date_col, "year", int(m.group(1)), "%s in %s" % (dname, m.group(1))))
                eat(m)
    # Grouping.
    by_figure = None
    m = GROUP.search(text)
    if m:
        target = m.group(1).lower()
        first = target.split()[0]
        if first in ("month", "monthly"):
            q.group = "month"
            eat(m)
        elif first in ("quarter", "quarterly"):
            q.group = "quarter"
            eat(m)
        elif first in ("year", "yearly"):
            q.group = "year"
            eat(m)
        else:
            col = _match_column(p, target)
            col = col if col is not None else _match_column(p, first)
            if col is not None and (col in p.numeric_cols or col == p.amount_col):
                # "largest invoice by amount": the figure to rank by, not a grouping.
                by_figure = col
                eat(m)
            elif col is not None:
                q.group = col
                eat(m)
    if re.search(r"\bmonthly\b|\beach month\b", text, re.I) and q.group is None:
        q.group = "month"
    # Values of category columns named in the question.
    lowered = text.lower()
    value_words = set()
    for col in range(len(p.table.columns)):
        if col in (p.amount_col, p.debit_col, p.credit_col, p.balance_col, p.date_col) or col in p.numeric_cols:
            continue
        values = _categorical(p, col)
        if not values:
            continue
        for low, orig in sorted(values.items(), key=lambda kv: -len(kv[0])):
            if len(low) < 2:
                continue
            m = re.search(r"(?<![\w-])" + re.escape(low) + r"(?![\w-])", lowered)
            if m is None and len(low.split()[0]) >= 4 and len(low.split()) > 1 and low.split()[0] not in VOCAB:
                # "Acme" for "Acme Ltd"; never a question word ("Total Energies" is not "total").
                m = re.search(r"(?<![\w-])" + re.escape(low.split()[0]) + r"(?![\w-])", lowered)
            if m is None:
                continue
            if any(s <= m.start() < e for s, e in consumed):
                continue
            neg = bool(NEGATION.search(lowered[:m.start()]))
            q.filters.append(("equals", col, "!=" if neg else "=", orig, "%s %s %s" % (
                p.table.columns[col], "is not" if neg else "is", orig)))
            eat(m)
            value_words |= set(words_of(low))
            break
    # An identifier written in the question (INV-0012345) in a column too
    # large to hold as categories.
    if p.id_col is not None and not any(f[0] == "equals" and f[1] == p.id_col for f in q.filters):
        ids = None
        for m in re.finditer(r"(?<![\w-])[A-Za-z]{0,6}[-_#/ ]?\d[\w/-]*", text):
            if any(s <= m.start() < e for s, e in consumed) or YEAR.fullmatch(m.group(0)):
                continue
            key = normalise_id(m.group(0))
            if ids is None:
                ids = {}
                for i, _ in p.items:
                    ids.setdefault(normalise_id(p.cell(i, p.id_col)), p.cell(i, p.id_col))
            if key in ids:
                q.filters.append(("equals", p.id_col, "=", ids[key], "%s is %s" % (p.table.columns[p.id_col],
                                                                                ids[key])))
                eat(m)
                break
    # "Owed", "outstanding", "open": the status value that says a line is not settled.
    if OPEN_WORDS.search(lowered):
        filtered = {f[1] for f in q.filters if f[0] == "equals"}
        for col in range(len(p.table.columns)):
            if col in p.numeric_cols or col in (p.amount_col, p.date_col, p.id_col) or col in filtered:
                continue
            values = _categorical(p, col)
            hit = next((values[v] for v in OPEN_VALUES if v in values), None)
            if hit is not None:
                q.filters.append(("equals", col, "=", hit, "%s is %s" % (p.table.columns[col], hit)))
                value_words |= set(words_of(hit))
                break
    # A numeric column named in the question is what is aggregated.
    q.target = amount_col if by_figure is None else by_figure
    for col in p.numeric_cols if by_figure is None else ():
        key = column_key(p.table.columns[col])
        if key and re.search(r"\b" + re.escape(key) + r"s?\b", lowered) and col != p.amount_col \
                and not any(f[1] == col for f in q.filters):
            q.target = col
            break
    if q.aggregate is None and (q.filters or q.group is not None):
        q.aggregate = "list"
    # Every remaining word must be understood.
    rest = list(text)
    for s, e in consumed:
        rest[s:e] = " " * (e - s)
    known = set(VOCAB) | value_words
    for col, name in enumerate(p.table.columns):
        known |= set(words_of(name)) | set(column_key(name).split())
        known |= {singular(w) for w in words_of(name)}
    known |= {w.lower() for w in words_of(p.doc.name)}
    for original in re.findall(r"[A-Za-z0-9]+(?:'[A-Za-z]+)?", "".join(rest)):
        w = original.lower().split("'")[0]
        if w in known or singular(w) in known or w.isdigit() or w in MONTH_NAMES:
            continue
        if re.fullmatch(r"\d+[km]?|\d+(st|nd|rd|th)", w):
            continue
        q.unknown.append(original)
    return q


def _match_column(p, words):
    key = column_key(words)
    if not key:
        return None
    best = None
    for col, name in enumerate(p.table.columns):
        ck = column_key(name)
        if ck == key or singular(ck) == singular(key):
            return col
        if best is None and (key in ck.split() or ck in key.split()):
            best = col
    return best


def _quarter(d):
    return (d.month - 1) // 3 + 1


def select(p, q):
    """The line items that pass every filter, as (row index, amount); the
    cheap filters run first, each over the rows the one before kept."""
    kept = p.items
    order = {"equals": 0, "amount": 1, "date": 2}
    for f in sorted(q.filters, key=lambda f: order[f[0]]):
        kind, col, op, value, _ = f
        if kind == "equals":
            want = value.lower()
            same = op == "="
            cells = p.table.column(col)
            # A register repeats its statuses and parties: each distinct
            # cell is compared once.
            verdict = {cell: (cell.strip().lower() == want) == same for cell in set(cells)}
            kept = [(i, a) for i, a in kept if verdict[cells[i]]]
        elif kind == "amount" and col == p.amount_col:
            if op == ">":
                kept = [(i, a) for i, a in kept if a > value]
            elif op == ">=":
                kept = [(i, a) for i, a in kept if a >= value]
            elif op == "<":
                kept = [(i, a) for i, a in kept if a < value]
            elif op == "<=":
                kept = [(i, a) for i, a in kept if a <= value]
            else:
                kept = [(i, a) for i, a in kept if value[0] <= a <= value[1]]
        else:
            one = Question()
            one.filters = [f]
            kept = [(i, a) for i, a in kept if _keep(p, one, i)]
    return kept


def _keep(p, q, i):
    for kind, col, op, value, _ in q.filters:
        if kind == "amount":
            a = p.row_amount(i) if col == p.amount_col else p.number(col, i)
            if a is None:
                return False
            if op == ">" and not a > value or op == ">=" and not a >= value or op == "<" and not a < value \
                    or op == "<=" and not a <= value:
                return False
            if op == "between" and not value[0] <= a <= value[1]:
                return False
        elif kind == "date":
            d = parse_date(p.cell(i, col))
            if d is None:
                return False
            if op == "range" and not value[0] <= d <= value[1] or op == "<" and not d < value \
                    or op == ">=" and not d >= value:
                return False
            if op == "quarter" and (_quarter(d) != value[0] or value[1] and d.year != value[1]):
                return False
            if op == "month" and (d.month != value[0] or value[1] and d.year != value[1]):
                return False
            if op == "year" and d.year != value:
                return False
        else:
            cell = p.cell(i, col).strip().lower()
            if (cell == value.lower()) != (op == "="):
                return False
    return True


def _group_key(p, q, i):
    if q.group in ("month", "quarter", "year"):
        d = parse_date(p.cell(i, p.date_col)) if p.date_col is not None else None
        if d is None:
            return "(no date)"
        if q.group == "month":
            return "%04d-%02d" % (d.year, d.month)
        if q.group == "quarter":
            return "%d Q%d" % (d.year, _quarter(d))
        return str(d.year)
    return p.cell(i, q.group).strip() or "(blank)"


def capabilities(profiles):
    """The one-line "cannot map" reply's companions: the columns and the
    kinds of question that can be answered."""
    lines = []
    for p in profiles:
        lines.append("- %s: %s" % (md_name(p.doc.name), ", ".join("“%s”" % esc(c) for c in p.table.columns)))
    lines.append("- Questions I can answer over these columns: totals, counts, averages, the largest or smallest "
                 "rows, lists of rows, duplicates (same identifier, or same amount, date and party), filtered "
                 "by a column's value (e.g. a status), an amount over, under or between figures, or a date in a "
                 "month, quarter, year or range, and grouped per a column or per month, quarter or year.")
    return "\n".join(lines)


def answer(prompt, profiles, cites):
    """(text parts, tables, calculations, facts, mapped) for a question over
    the best-fitting table, or None when no table can take it; `mapped` is
    False when the question could not be read against the columns."""
    usable = [p for p in profiles if p.usable and p.items]
    if not usable:
        return None
    named = [p for p in usable if p.doc.name.lower() in (prompt or "").lower()]
    parsed = [(p, parse(prompt, p)) for p in (named or usable)]
    parsed.sort(key=lambda x: (len(x[1].unknown), -len(x[1].filters)))
    p, q = parsed[0]
    if q.unknown or q.aggregate is None:
        if q.unknown:
            head = "I could not find %s in the columns or values of %s, so I cannot answer that from %s." % (
                ", ".join("“%s”" % esc(w) for w in dict.fromkeys(q.unknown)),
                ", ".join(md_name(x.doc.name) for x in usable), "it" if len(usable) == 1 else "them")
        else:
            head = "I could not tell which figure “%s” asks for, so I have not computed one." % esc(prompt.strip())
        return [head, "**Columns available:**\n" + capabilities(usable)], [], [], [], False
    if q.aggregate == "duplicates":
        return _duplicates_answer(p, q, cites)
    rows = select(p, q)
    col = q.target
    colname = p.table.columns[col] if col is not None else p.amount_label()

    def value_of(i, a):
        return a if col == p.amount_col or col is None else p.number(col, i)

    conditions = " and ".join(f[4] for f in q.filters)
    scope = "%s of %s%s" % (plural(len(rows), "row"), md_name(p.doc.name),
                            (" where " + esc(conditions)) if conditions else "")
    parts, tables, calcs, facts = [], [], [], []
    if col == p.amount_col or col is None:
        totals = p.totals(rows)
    else:
        totals = money.Totals()
        for i, a in rows:
            v = value_of(i, a)
            if v is not None:
                totals.add(v, p.row_currency(i))
    if q.group is not None:
        groups = {}
        for i, a in rows:
            g = groups.setdefault(_group_key(p, q, i), {})
            c = p.row_currency(i)
            v = value_of(i, a) or Decimal(0)
            n, s = g.get(c, (0, Decimal(0)))
            g[c] = (n + 1, s + v)
        gname = {"month": "Month", "quarter": "Quarter", "year": "Year"}.get(q.group) or p.table.columns[q.group]
        out_rows = []
        for key in sorted(groups):
            for c, (n, s) in sorted(groups[key].items()):
                figure = s / n if q.aggregate == "average" else s
                out_rows.append([key, str(n), fmt(figure, c)])
        label = "Average" if q.aggregate == "average" else "Total"
        tables.append({"title": "%s of %s per %s" % (label, colname, gname.lower()),
                       "columns": [gname, "Rows", "%s %s" % (label, colname)],
                       "alignment": ["left", "right", "right"], "rows": out_rows})
        parts.append("**%s of %s per %s**, over %s (%s in all):" % (
            label, esc(colname), esc(gname.lower()), scope, totals.text()))
        parts.append("\n".join("- %s: %s in %s row%s" % (esc(r[0]), r[2], r[1], "" if r[1] == "1" else "s")
                               for r in out_rows[:30]))
        if rows:
            tables.append(_rows_table(p, rows, "Rows used", cites))
        for c, v in totals.by.items():
            calcs.append(_calc("%s of %s per %s" % (label, colname, gname.lower()), v, c,
                               "sum of %s over %s" % (colname, scope.replace("`", ""))))
    elif q.aggregate in ("max", "min"):
        valued = [(value_of(i, a), i) for i, a in rows if value_of(i, a) is not None]
        if not valued:
            parts.append("No row of %s has a %s%s." % (md_name(p.doc.name), esc(colname),
                                                       " where " + esc(conditions) if conditions else ""))
        else:
            by_cur = {}
            for v, i in valued:
                by_cur.setdefault(p.row_currency(i), []).append((v, i))
            for c, vals in sorted(by_cur.items()):
                best = max(vals)[0] if q.aggregate == "max" else min(vals)[0]
                hits = [i for v, i in vals if v == best]
                n = cites.for_row("%s %s" % ("Largest" if q.aggregate == "max" else "Smallest", colname), p, hits[0])
                who = _ident(p, hits[0])
                parts.append("The %s %s%s is **%s**, %s on %s.%s" % (
                    "largest" if q.aggregate == "max" else "smallest", esc(colname),
                    (" in %s" % c) if len(by_cur) > 1 and c else "", fmt(best, c), esc(who), p.where(hits[0]), ref(n)))
                if len(hits) > 1:
                    parts.append("%s share it: %s." % (plural(len(hits), "row"), ", ".join(p.where(i) for i in hits)))
                calcs.append(_calc("%s %s" % ("Largest" if q.aggregate == "max" else "Smallest", colname), best, c,
                                   "%s of %s over %s" % (q.aggregate, colname, scope.replace("`", ""))))
            top = re.search(r"\b(?:top|bottom|largest|biggest|highest|smallest|lowest)\s+(\d{1,3})\b", prompt or "", re.I)
            limit = int(top.group(1)) if top else 10
            rows = [(i, a) for v, i in sorted(valued, reverse=q.aggregate == "max")[:limit] for a in [p.row_amount(i)]]
            tables.append(_rows_table(p, rows, "%s rows by %s" % ("Largest" if q.aggregate == "max" else "Smallest",
                                                                  colname), cites))
    else:
        if q.aggregate == "count":
            parts.append("**%s** match: %s." % (plural(len(rows), "row"), scope))
        elif q.aggregate == "average":
            avgs = []
            for c, v in sorted(totals.by.items()):
                n = sum(1 for i, a in rows if p.row_currency(i) == c and value_of(i, a) is not None)
                avgs.append(fmt(v / n, c) if n else "N/A")
                calcs.append(_calc("Average %s" % colname, v / n if n else Decimal(0), c,
                                   "%s ÷ %d rows" % (fmt(v, c), n)))
            parts.append("The average %s over %s is **%s**." % (esc(colname), scope, " and ".join(avgs) or "N/A"))
        elif q.aggregate == "sum":
            if totals.single:
                c, v = totals.only()
                parts.append("The total %s over %s is **%s**." % (esc(colname), scope, fmt(v, c)))
            else:
                parts.append("The %s over %s are in %s; each currency is totalled on its own: **%s**." % (
                    esc(colname), scope, " and ".join(c or "an unnamed currency" for c in totals.currencies),
                    totals.text()))
            for c, v in sorted(totals.by.items()):
                calcs.append(_calc("Total %s%s" % (colname, (" where " + conditions) if conditions else ""), v, c,
                                   "sum of %s over %s" % (colname, scope.replace("`", ""))))
        else:
            parts.append("%s: %s, totalling %s." % (scope[0].upper() + scope[1:], "listed below" if rows else
                                                    "none", totals.text()))
        if rows:
            tables.append(_rows_table(p, rows, "Rows used", cites))
    if any(t["title"].startswith("Rows used") for t in tables):
        parts.append("The rows used are listed in the table “Rows used”, each with its source row.")
    facts.append("%s: %s" % (scope.replace("`", ""), totals.text()))
    return parts, tables, calcs, facts, True


def _ident(p, i):
    if p.id_col is not None and p.cell(i, p.id_col):
        return p.cell(i, p.id_col)
    if p.desc_col is not None and p.cell(i, p.desc_col):
        return p.cell(i, p.desc_col)
    return "the line"


def _calc(label, value, currency, formula):
    return {"label": label, "calculated_value": money.as_number(value), "expected_total": money.as_number(value),
            "formula_applied": formula, "currency": currency, "expected_label": label}


def _rows_table(p, rows, title, cites):
    cols = p.table.columns
    shown = rows[:MAX_ROWS_SHOWN]
    money_cols = {c for c in (p.debit_col, p.credit_col, p.balance_col) if c is not None}
    out = []
    for k, (i, a) in enumerate(shown):
        if k < 30:
            cites.for_row("%s row %d" % (p.doc.name, p.table.row_numbers[i]), p, i)
        cells = []
        for j in range(len(cols)):
            v = p.cell(i, j)
            if j == p.amount_col:
                v = fmt(a, p.row_currency(i))
            elif j in money_cols and v:
                # Every money cell in the answer's one format, so a workpaper holds it as a number.
                n = p.number(j, i)
                v = fmt(n, p.row_currency(i)) if n is not None else v
            cells.append(v)
        out.append(["Row %d" % p.table.row_numbers[i]] + cells)
    more = "" if len(rows) <= MAX_ROWS_SHOWN else " (first %d of %d)" % (MAX_ROWS_SHOWN, len(rows))
    align = ["left"] + ["right" if j in (p.amount_col, p.debit_col, p.credit_col, p.balance_col) else "left"
                        for j in range(len(cols))]
    return {"title": title + more, "columns": ["Source"] + list(cols), "alignment": align, "rows": out}


def _duplicates_answer(p, q, cites):
    from .checks import duplicates
    groups = duplicates(p)
    groups = [(reason, [i for i in rws if _keep(p, q, i)]) for reason, rws in groups]
    groups = [(reason, rws) for reason, rws in groups if len(rws) > 1]
    parts, tables, calcs = [], [], []
    if not groups:
        parts.append("No duplicates in %s: no %s appears twice%s." % (
            md_name(p.doc.name), "identifier in “%s”" % esc(p.table.columns[p.id_col]) if p.id_col is not None
            else "amount with the same date and party", ""))
        return parts, tables, calcs, ["no duplicates"], True
    lines = []
    out = []
    for reason, rws in groups[:MAX_ROWS_SHOWN]:
        refs = [cites.for_row("Duplicate in %s" % p.doc.name, p, i) for i in rws]
        ident = _ident(p, rws[0])
        amounts = ", ".join(fmt(p.row_amount(i), p.row_currency(i)) for i in rws)
        lines.append("- %s: same %s on %s (%s)%s" % (esc(ident), reason, ", ".join(p.where(i) for i in rws), amounts,
                                                     "".join(ref(n) for n in refs)))
        for i in rws:
            out.append([esc(ident), reason, "Row %d" % p.table.row_numbers[i], fmt(p.row_amount(i), p.row_currency(i))])
    extra = sum(len(r) - 1 for _, r in groups)
    totals = money.Totals()
    for _, rws in groups:
        for i in rws[1:]:
            totals.add(p.row_amount(i), p.row_currency(i))
    parts.append("**%s found in %s** (%s beyond the first of each, %s):" % (
        plural(len(groups), "duplicate group"), md_name(p.doc.name), plural(extra, "extra row"), totals.text()))
    parts.append("\n".join(lines))
    tables.append({"title": "Duplicates", "columns": ["Item", "Matched on", "Source", "Amount"],
                   "alignment": ["left", "left", "left", "right"], "rows": out})
    for c, v in totals.by.items():
        calcs.append(_calc("Amount of the repeated rows", v, c, "sum of every duplicate row after the first"))
    return parts, tables, calcs, ["%d duplicate groups" % len(groups)], True
