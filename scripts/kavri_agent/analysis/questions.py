"""Answers to questions over the tables the documents hold.

A question is read by the grammar (`grammar`) into a query value, run as
SQL over the table loaded in SQLite (`query`), and worded here: the answer
first says how it read the question ("Read as: …"), then its figures, and
cites the rows the same query selected. A word the grammar does not
understand, or a part the table cannot take (a month with no date column,
a grouping by something absent), is said in one line instead of answering
a different question.

A computed answer is never marked verified: only a figure the document
states, checked and agreeing, is."""

import re
from decimal import ROUND_HALF_UP, Decimal

from . import checks, forms, grammar, money, periods, query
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
                           r"display|count|tell)\b|\b(duplicat\w*|largest|smallest|average|per|by|unpaid|over|under|"
                           r"above|below|more than|less than)\b", re.I)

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


def looks_like_question(prompt):
    return bool(QUESTION_HINT.search(prompt or "")) or any(p.search(prompt or "") for _, p in AGGREGATES[:6])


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


def _pick(prompt, profiles):
    """The table the question reads best against: the fewest words not
    understood and parts not applied, then the most filters."""
    named = [p for p in profiles if p.doc.name.lower() in (prompt or "").lower()]
    read = []
    for p in named or profiles:
        schema = query.schema_of(p)
        q = grammar.read(prompt, schema)
        # Among tables that read it alike, the one whose name or caption the
        # question names ("payments" of a sheet's "Payments" table).
        read.append(((len(q.unknown), len(q.unapplied), -grammar.context_hits(prompt, schema), -len(q.filters)),
                     p, schema, q))
    top = min(r[0] for r in read)
    tied = [r for r in read if r[0] == top]
    if len(tied) > 1:
        # Sheets of one layout (a month per sheet) read a question alike:
        # the one whose rows the filters select is the one it is about,
        # not the first, where "January" would select nothing.
        selecting = [r for r in tied if _selects(r[2], r[3])]
        if selecting:
            tied = selecting
        same = [r for r in selecting[1:] if r[1].doc is selecting[0][1].doc]
        if same:
            # Several sheets hold rows that fit: a total or a count is taken
            # over all of them; anything else is answered for one, and the
            # answer says which others it leaves out.
            return tied[0][1:] + ([r[1:] for r in same],)
    return tied[0][1:] + ([],)


def _selects(schema, q):
    where, params = query.where_sql(schema, q)
    return schema.conn.execute("SELECT 1 FROM %s WHERE %s LIMIT 1" % (schema.table, where), params).fetchone() \
        is not None


def answer(prompt, profiles, cites):
    """(text parts, tables, figures, facts, mapped) for a question over the
    best-fitting table, or None when no table can take it; `mapped` is
    False when the question was not answered (a word not understood, or a
    part the table cannot take)."""
    usable = [p for p in profiles if p.usable and p.items]
    if not usable:
        return None
    for p in usable:
        form = forms.form_of(p)
        if form is None:
            continue
        lines, near, missing = forms.row_for(prompt, form)
        if len(lines) == 1:
            return _form_answer(p, form, lines[0], cites)
        if lines:
            return _form_sum_answer(p, form, lines, cites)
        if len(usable) == 1:
            # A form's boxes are never added up by the grammar: the question
            # must name one of them.
            if missing and len(near) == 1:
                head = "I could not find %s in the label of the box of %s that fits best (%s %s, “%s”), so I have " \
                       "not given its figure: it would answer a different question." % (
                           ", ".join("“%s”" % esc(w) for w in sorted(missing)), md_name(p.doc.name),
                           esc(form.key_name), esc(near[0].key), esc(near[0].label))
            else:
                head = "I could not tell which box of %s “%s” asks for, so I have not given a figure%s" % (
                    md_name(p.doc.name), esc(prompt.strip()), (": it fits %s alike." % ", ".join(
                        "%s %s (“%s”)" % (esc(form.key_name), esc(x.key), esc(x.label)) for x in near)) if near
                    else "; its boxes are:")
            if not near:
                head += "\n" + "\n".join("- %s %s: “%s”" % (esc(form.key_name), esc(x.key), esc(x.label))
                                           for x in form.lines)
            return [head], [], [], [], False
    for p in usable:
        # A forecast's weeks as columns: a question names a line and its periods.
        table = periods.period_table(p)
        got = periods.answer(prompt, p, table, cites) if table is not None and len(usable) == 1 else None
        if got is None and len(usable) == 1:
            got = _stated_row_answer(prompt, p, cites)
        if got is not None:
            return got
    if CLOSING_ASKED.search(prompt or "") or OWED_ASKED.search(prompt or ""):
        for p in _named_first(prompt, usable):
            if not CLOSING_ASKED.search(prompt or "") and not any(role == "opening" for role, _, _ in p.balances):
                continue  # what is owed on a register without balances is its open items
            got = _closing_answer(p, prompt, cites)
            if got is not None:
                return got
    p, schema, q, also = _pick(prompt, usable)
    if q.unknown or q.aggregate is None:
        if q.unknown:
            head = "I could not find %s in the columns or values of %s, so I cannot answer that from %s." % (
                ", ".join("“%s”" % esc(w) for w in dict.fromkeys(q.unknown)),
                ", ".join(md_name(x.doc.name) for x in usable), "it" if len(usable) == 1 else "them")
        else:
            head = "I could not tell which figure “%s” asks for, so I have not computed one." % esc(prompt.strip())
        return [head, "**Columns available:**\n" + capabilities(usable)], [], [], [], False
    read_as = "Read as: %s." % grammar.reading(q, schema, esc)
    if q.unapplied:
        head = "I could not apply %s to %s, so I have not answered: the figure would be for a different " \
               "question." % (" and ".join(esc(u) for u in q.unapplied), md_name(p.doc.name))
        return [head, read_as, "**Columns available:**\n" + capabilities([p])], [], [], [], False
    invoice = _invoice_total(p, schema, q)
    if invoice is not None:
        return _invoice_total_answer(p, invoice, cites)
    if SHOULD.search(prompt) and q.aggregate == "sum" and q.group is None:
        got = _corrected_total(p, schema, q, cites, read_as)
        if got is not None:
            return got
    if q.aggregate == "duplicates":
        got = _duplicates_answer(p, schema, q, cites)
        got[0].insert(1, read_as)
        return got
    if also and q.aggregate in ("sum", "count") and q.group is None and q.rank is None and all(
            grammar.measure_name(s, x.measure) == grammar.measure_name(schema, q.measure) for _, s, x in also):
        return _across_sheets([(p, schema, q)] + also, cites, read_as, apart=q.aggregate == "sum" and _stacked(
            [p] + [x for x, _, _ in also]))
    got = _figures_answer(p, schema, q, cites, read_as)
    if also:
        got[0].insert(1, "This figure is for sheet “%s” of %s only: the rows that fit the question on %s are not "
                         "in it. Name the sheet to ask about it." % (
                             esc(p.table.name), md_name(p.doc.name),
                             ", ".join("sheet “%s”" % esc(x.table.name) for x, _, _ in also)))
    return got


def _stacked(ps):
    """Do these tables stand one under the other on a single sheet?"""
    on = {(id(x.doc), getattr(x.table, "stacked_on", None)) for x in ps}
    return len(on) == 1 and next(iter(on))[1] is not None


def _table_title(t):
    titles = getattr(t, "titles", None) or []
    return titles[-1][1] if titles else t.name


def _across_sheets(picked, cites, read_as, apart=False):
    """A total or a count over every sheet of a workbook whose rows fit the
    question (a month per sheet, each with the same columns): the sum of
    the sheets, each sheet's own figure shown beside it. Tables stacked on
    one sheet (`apart`) are told one by one, never added together."""
    picked = sorted(picked, key=lambda x: x[0].doc.tables.index(x[0].table))
    p0, schema0, q0 = picked[0]
    colname = grammar.measure_name(schema0, q0.measure)
    conditions = " and ".join(grammar.filter_text(schema0, f, esc) for f in q0.filters)
    totals, lines, tables, count, per = money.Totals(), [], [], 0, []
    for p, schema, q in picked:
        out = query.run(schema, q, q.measure, shown=MAX_ROWS_SHOWN)
        n = sum(k for _, _, k in out["totals"])
        count += n
        sheet = money.Totals()
        for c, v, _ in out["totals"]:
            if v is not None:
                sheet.add(v, c)
                totals.add(v, c)
        lines.append("- %s “%s”: %s" % ("table" if apart else "sheet", esc(_table_title(p.table) if apart else p.table.name),
                                         plural(n, "row") if q.aggregate == "count" else
                                         "%s in %s" % (("**%s**" if apart else "%s") % sheet.text(), plural(n, "row"))))
        if apart:
            per.append((_table_title(p.table), sheet, n))
        if out["rows"]:
            tables.append(_rows_table(p, schema, out["rows"], n, "Rows used on sheet “%s”" % p.table.name, cites,
                                      q.measure))
    scope = "%s on %d sheets of %s%s" % (plural(count, "row"), len(picked), md_name(p0.doc.name),
                                         (" where " + conditions) if conditions else "")
    if q0.aggregate == "count":
        head = "**%s** match: %s." % (plural(count, "row"), scope)
    else:
        head = "The total %s over %s is **%s**, the sum of each sheet's:" % (esc(colname), scope, totals.text())
    calcs = [] if q0.aggregate == "count" else [
        _calc("Total %s" % colname, v, c, "sum of %s over %s" % (colname, scope.replace("`", "")))
        for c, v in sorted(totals.by.items())]
    if apart:
        head = "%s holds %d separate tables, one under the other, so I have not added them together. The total " \
               "%s of each%s:" % (md_name(p0.doc.name), len(picked), esc(colname),
                                  (" where " + conditions) if conditions else "")
        calcs = [_calc("Total %s (%s)" % (colname, title), v, c, "sum of %s over %s of table “%s”" % (
            colname, plural(n, "row"), title)) for title, sheet, n in per for c, v in sorted(sheet.by.items())]
        facts = ["%s of table “%s”: %s" % (colname, title, sheet.text()) for title, sheet, _ in per]
        return [head, read_as, "\n".join(lines), "The rows used are listed in the tables “Rows used”, table by "
                "table, each with its source row."], tables, calcs, facts, True
    parts = [head, read_as, "\n".join(lines),
             "The rows used are listed in the tables “Rows used”, sheet by sheet, each with its source row."]
    return parts, tables, calcs, ["%s: %s" % (scope.replace("`", ""), totals.text())], True


def _figures_answer(p, schema, q, cites, read_as):
    measure = q.measure
    out = query.run(schema, q, measure, shown=MAX_ROWS_SHOWN)
    colname = grammar.measure_name(schema, measure)
    conditions = " and ".join(grammar.filter_text(schema, f) for f in q.filters)
    shown_conditions = " and ".join(grammar.filter_text(schema, f, esc) for f in q.filters)
    count = sum(n for _, _, n in out["totals"])
    scope = "%s of %s%s" % (plural(count, "row"), md_name(p.doc.name),
                            (" where " + shown_conditions) if conditions else "")
    totals = money.Totals()
    for c, v, _ in out["totals"]:
        if v is not None:
            totals.add(v, c)
    # The table's own debits less credits read as a ledger states a balance.
    figure = _dc_figure if isinstance(measure, tuple) and (measure == schema.measure or measure[0] == "side") else fmt
    if not isinstance(measure, tuple) and schema.column(measure).type == "number":
        figure = _quantity  # hours, units: a count of things, written as the document writes them
    parts, tables, calcs, facts = [], [], [], []
    rows = out["rows"]
    if q.group is not None:
        gname = {"month": "Month", "quarter": "Quarter", "year": "Year"}.get(q.group) or grammar.group_name(schema, q)
        label = "Average" if q.aggregate == "average" else "Total"
        out_rows = []
        for key, c, s, n in out["groups"]:
            figure = s / n if q.aggregate == "average" and n and s is not None else s
            out_rows.append([key or "(blank)", str(n), fmt(figure if figure is not None else Decimal(0), c)])
        tables.append({"title": "%s of %s per %s" % (label, colname, gname.lower()),
                       "columns": [gname, "Rows", "%s %s" % (label, colname)],
                       "alignment": ["left", "right", "right"], "rows": out_rows})
        if q.aggregate == "count":
            parts.append("**%s** match: %s." % (plural(len(out_rows), gname.lower()), scope))
        else:
            parts.append("**%s of %s per %s**, over %s (%s in all):" % (
                label, esc(colname), esc(gname.lower()), scope, totals.text()))
        parts.append("\n".join("- %s: %s in %s row%s" % (esc(r[0]), r[2], r[1], "" if r[1] == "1" else "s")
                               for r in out_rows[:30]) or "- none")
        if out.get("by_size"):
            parts.append("Every total is below nought, so the groups are ranked by their size.")
        for c, v in totals.by.items():
            calcs.append(_calc("%s of %s per %s" % (label, colname, gname.lower()), v, c,
                               "sum of %s over %s" % (colname, scope.replace("`", ""))))
        if rows:
            tables.append(_rows_table(p, schema, rows, count, "Rows used", cites, measure))
    elif q.aggregate in ("max", "min"):
        word = "largest" if q.aggregate == "max" else "smallest"
        if not rows:
            parts.append("No row of %s has a %s%s." % (md_name(p.doc.name), esc(colname),
                                                       " where " + shown_conditions if conditions else ""))
        else:
            if q.rank is not None and q.rank[0] > 1:
                lines = []
                for r, v, c in rows:
                    i = schema.index_of(r)
                    n = cites.for_row("%s %s" % (word.capitalize(), colname), p, i)
                    lines.append("- **%s**, %s on %s.%s" % (fmt(v, c), esc(_ident(p, i)), p.where(i), ref(n)))
                parts.append("%s %s rows by %s%s, %s first:" % (
                    "The %d" % len(rows) if len(rows) == q.rank[0] else "Only %s match; the" % plural(len(rows), "row"),
                    word, esc(colname), " where " + shown_conditions if conditions else "", word))
                parts.append("\n".join(lines))
                rows = rows[:1]
            by_cur = {}
            for r, v, c in rows:
                by_cur.setdefault(c, []).append((v, r))
            for c, vals in sorted(by_cur.items()):
                best = vals[0][0]
                hits = [r for v, r in vals if v == best]
                i = schema.index_of(hits[0])
                n = cites.for_row("%s %s" % (word.capitalize(), colname), p, i)
                parts.append("The %s %s%s is **%s**, %s on %s.%s" % (
                    word, esc(colname), (" in %s" % c) if len(by_cur) > 1 and c else "", fmt(best, c),
                    esc(_ident(p, i)), p.where(i), ref(n)))
                if len(hits) > 1:
                    parts.append("%s share it: %s." % (plural(len(hits), "row"),
                                                        ", ".join(p.where(schema.index_of(r)) for r in hits)))
                calcs.append(_calc("%s %s" % (word.capitalize(), colname), best, c,
                                   "%s of %s over %s" % (q.aggregate, colname, scope.replace("`", ""))))
            tables.append(_rows_table(p, schema, rows, len(rows), "%s rows by %s" % (word.capitalize(), colname),
                                      cites, measure))
    else:
        if q.aggregate == "count":
            parts.append("**%s** match: %s." % (plural(count, "row"), scope))
        elif q.aggregate == "average":
            avgs = []
            for c, v, n in out["totals"]:
                if v is None or not n:
                    continue
                avgs.append(fmt(v / n, c))
                calcs.append(_calc("Average %s" % colname, v / n, c, "%s ÷ %d rows" % (fmt(v, c), n)))
            parts.append("The average %s over %s is **%s**." % (esc(colname), scope, " and ".join(avgs) or "N/A"))
        elif q.aggregate == "sum":
            if totals.single:
                c, v = totals.only()
                parts.append("The total %s over %s is **%s**." % (esc(colname), scope, figure(v, c)))
            else:
                parts.append("The %s over %s are in %s; each currency is totalled on its own: **%s**." % (
                    esc(colname), scope, " and ".join(c or "an unnamed currency" for c in totals.currencies),
                    totals.text()))
            for c, v in sorted(totals.by.items()):
                calcs.append(_calc("Total %s%s" % (colname, (" where " + conditions) if conditions else ""), v, c,
                                   "sum of %s over %s" % (colname, scope.replace("`", ""))))
            if not totals.by:
                calcs.append(_calc("Total %s" % colname, Decimal(0), p.currency, "no row matches"))
        else:
            parts.append("%s: %s, totalling %s." % (scope[0].upper() + scope[1:], "listed below" if rows else
                                                    "none", " + ".join(figure(v, c) for c, v in sorted(
                                                        totals.by.items())) or fmt(Decimal(0))))
            if 0 < len(rows) <= LIST_INLINE:
                # A few rows are named in the answer itself, each with its figure.
                lines = []
                for r, v, c in rows:
                    i = schema.index_of(r)
                    n = cites.for_row("%s row %d" % (p.doc.name, r), p, i)
                    lines.append("- **%s**, %s on %s.%s" % (figure(v, c), esc(_ident(p, i)), p.where(i), ref(n)))
                parts.append("\n".join(lines))
        if rows:
            tables.append(_rows_table(p, schema, rows, count, "Rows used", cites, measure))
    if any(t["title"].startswith("Rows used") for t in tables):
        parts.append("The rows used are listed in the table “Rows used”, each with its source row.")
    # The answer leads; how the question was read follows it at once.
    parts.insert(1, read_as)
    facts.append("%s: %s" % (scope.replace("`", ""), totals.text()))
    return parts, tables, calcs, facts, True



def _form_sum_answer(p, form, lines, cites):
    """A total of the boxes a question names alike, each shown."""
    cur = lines[0].currency
    total = sum((x.amount for x in lines), Decimal(0))
    shown = []
    for x in lines:
        n = cites.for_row("%s %s of %s" % (form.key_name, x.key, p.doc.name), p, x.index)
        shown.append("- %s %s, “%s”: %s%s" % (esc(form.key_name), esc(x.key), esc(x.label), fmt(x.amount, cur), ref(n)))
    keys = " + ".join("%s %s" % (form.key_name, x.key) for x in lines)
    head = "The total of %s of %s is **%s**:" % (esc(keys), md_name(p.doc.name), fmt(total, cur))
    figure = _calc("Total of %s" % keys, total, cur, "sum of %s" % keys)
    return [head, "Read as: the total of %s." % esc(keys), "\n".join(shown)], [], [figure], \
        ["%s: %s" % (keys, fmt(total, cur))], True


LIST_INLINE = 5   # rows a list names in its text as well as in its table

# Words that ask for a stated total without naming what it totals.
STATED_ASKING = set("""what is are was were the a an of total totals sum subtotal how much in on for our we do does
did tell me give please there""".split())
# Only a total is asked this way; a count, an average or a ranking is the grammar's.
ASKS_A_TOTAL = re.compile(r"\b(?:total|totals|sum|subtotal|how\s+much)\b", re.I)
ASKS_OTHERWISE = re.compile(r"\b(?:how\s+many|count|number\s+of|average|mean|largest|smallest|highest|lowest|"
                            r"biggest|top|which|list|show)\b", re.I)


def _stated_row_answer(prompt, p, cites):
    """A question that names a summary row by the words of its label ("the
    total of the unpresented cheques" for the row "Total unpresented
    cheques"): that row's figure, with what its lines add up to. None
    unless exactly one total or subtotal row holds every word asked."""
    from .grammar import stem
    from .table import stated_figures
    t = p.typed
    if t is None or p.amount_col is None or not ASKS_A_TOTAL.search(prompt or "") or ASKS_OTHERWISE.search(prompt or ""):
        return None
    asked = {stem(w) for w in re.findall(r"[^\W\d_]+", prompt or "") if w.lower() not in STATED_ASKING}
    if not asked:
        return None
    hits = [k for k, role in t.rows.roles.items() if role in ("total", "subtotal")
            and asked <= {stem(w) for w in re.findall(r"[^\W\d_]+", t.rows.labels.get(k, ""))}]
    if len(hits) != 1:
        return None
    k = hits[0]
    stated = next((f for f in stated_figures(t) if f.row == k and f.column == p.amount_col), None)
    if stated is None or stated.mixed:
        return None
    col = t.columns[p.amount_col]
    cur = stated.currency or t.currency or ""
    figure, lines = Decimal(stated.stated).scaleb(-col.exponent), Decimal(stated.value).scaleb(-col.exponent)
    label = t.rows.labels[k]
    n = cites.for_row("%s of %s" % (label, p.doc.name), p, k)
    if stated.agrees:
        text = "“%s” on %s of %s states **%s**, and the %s it closes add up to the same.%s" % (
            esc(label), p.where(k), md_name(p.doc.name), fmt(figure, cur), plural(stated.lines, "line"), ref(n))
        got = _calc(label, figure, cur, "as stated on %s, agreeing with the sum of its lines" % p.where(k))
        got["stated"] = "checked"
    else:
        text = "“%s” on %s of %s states %s, but the %s it closes add up to **%s**: a difference of %s. Not " \
               "verified.%s" % (esc(label), p.where(k), md_name(p.doc.name), fmt(figure, cur),
                                plural(stated.lines, "line"), fmt(lines, cur), fmt(figure - lines, cur), ref(n))
        got = _calc(label, lines, cur, "sum of the %s the row closes" % plural(stated.lines, "line"))
    return [text, "Read as: the figure of the row “%s”." % esc(label)], [], [got], \
        ["%s: %s" % (label, fmt(figure, cur))], True


def _form_answer(p, form, line, cites):
    """The figure a form states in the box the question names, with the
    sum its label writes recomputed where it writes one."""
    cur = line.currency
    where = "%s %s" % (form.key_name, line.key)
    n = cites.for_row("%s of %s" % (where, p.doc.name), p, line.index)
    checked = forms.check(p, form, cites, only=line)[0]
    if checked and not checked[0]["is_verified"]:
        # Its label works it out of other boxes, and they give another figure.
        worked = Decimal(str(checked[0]["calculated_value"]))
        parts = ["%s of %s, “%s”, states %s, but %s gives **%s**: a difference of %s. Not verified.%s" % (
            where, md_name(p.doc.name), esc(line.label), fmt(line.amount, cur),
            checked[0]["formula_applied"].split(" = ", 1)[1], fmt(worked, cur), fmt(line.amount - worked, cur),
            ref(n))]
        figure = _calc("%s (%s)" % (where, line.label), worked, cur, checked[0]["formula_applied"])
    else:
        parts = ["%s of %s, “%s”, states **%s**.%s" % (where, md_name(p.doc.name), esc(line.label),
                                                     fmt(line.amount, cur), ref(n))]
        figure = _calc("%s (%s)" % (where, line.label), line.amount, cur, "as stated in %s" % where)
        # The document's own figure: checked where its label works it out of
        # other boxes and they agree, else only read.
        figure["stated"] = "checked" if checked else "read"
    parts.insert(1, "Read as: the figure in %s (“%s”)." % (esc(where), esc(line.label)))
    return parts, [], [figure], ["%s: %s" % (where, fmt(line.amount, cur))], True


CLOSING_ASKED = re.compile(r"\b(?:closing|ending|final|end)\s+balance\b|\bbalance\s+(?:at\s+the\s+end|carried\s+"
                           r"forward)\b|\bsaldo\s+final\b|\bendsaldo\b|\bschlusssaldo\b|\bsolde\s+final\b", re.I)
# What is owed on an account that carries its balance forward is its closing balance.
OWED_ASKED = re.compile(r"\b(?:owe|owed|owes|owing)\b|\bbalance\b", re.I)
SHOULD = re.compile(r"\b(?:should|ought|correct|right|expected|recompute\w*|supposed)\b", re.I)


def _named_first(prompt, profiles):
    """The profiles whose document's name the prompt uses the most words
    of ("our ledger" for purchase_ledger.csv) first."""
    words = {w.lower() for w in re.findall(r"[^\W\d_]{4,}", prompt or "")}
    def named(p):
        return len(words & {w.lower() for w in re.findall(r"[^\W\d_]{4,}", p.doc.name)})
    return sorted(profiles, key=lambda p: -named(p))


def _closing_answer(p, prompt, cites):
    """The closing balance of a statement or cash book: the one it states,
    checked as its opening balance moved by every line; asked what it
    should be, that recomputed figure. None when the table keeps no
    balance."""
    from .checks import _balance_sign
    bal = p.balance_col
    if bal is None and p.amount_col is not None and p.typed is not None \
            and p.typed.columns[p.amount_col].role == "balance":
        bal = p.amount_col  # only a running balance: no movements to add
    col = bal if bal is not None else p.amount_col
    opening = [i for role, i, _ in p.balances if role == "opening"]
    closing = [i for role, i, _ in p.balances if role == "closing"]
    if col is None or not opening and not closing and bal is None:
        return None
    name = md_name(p.doc.name)
    computed = None
    if opening and p.number(col, opening[0]) is not None:
        o = opening[0]
        end = closing[-1] if closing else len(p.table.rows)
        lines = [a for i, a in p.items if o < i < end]
        ob = p.number(col, o)
        if lines and col != p.amount_col:
            computed = ob + sum(lines, Decimal(0)) * _balance_sign(p)
        moved = "the opening balance %s on %s moved by %s" % (fmt(ob, p.row_currency(o)), p.where(o),
                                                            plural(len(lines), "line"))
    if closing:
        at = closing[-1]
    elif bal is not None and p.items:
        at = max(i for i, _ in p.items)  # the last line's running balance
    else:
        at = None
    stated = p.number(col, at) if at is not None else None
    cur = p.row_currency(at if at is not None else opening[0])
    if stated is None and computed is None:
        return None
    n = cites.for_row("Closing balance of %s" % p.doc.name, p, at) if at is not None else None
    what = "closing balance" if closing else "last balance"
    checked = False
    if SHOULD.search(prompt) and computed is not None:
        head = "The closing balance of %s should be **%s**: %s." % (name, fmt(computed, cur), moved)
        checked = stated is not None and money.agrees(stated, computed)
        if stated is not None:
            head += " The %s stated on %s is %s%s.%s" % (
                what, p.where(at), fmt(stated, cur), ", as it should be" if money.agrees(stated, computed) else
                ", %s %s. Not verified" % (fmt(abs(stated - computed), cur),
                                           "over" if stated > computed else "under"), ref(n))
        value, label = computed, "recomputed"
    elif stated is not None:
        head = "The %s of %s, stated on %s, is **%s**." % (what, name, p.where(at), fmt(stated, cur))
        if computed is not None and money.agrees(stated, computed):
            head += " It agrees: %s gives it.%s" % (moved, ref(n))
            checked = True
        elif computed is not None:
            head += " But %s gives %s: a difference of %s. Not verified.%s" % (
                moved, fmt(computed, cur), fmt(stated - computed, cur), ref(n))
        else:
            head += ref(n)
        value, label = stated, "stated"
    else:
        return None
    figure = _calc("Closing balance of %s" % p.doc.name, value, cur, "%s closing balance" % label)
    if checked:
        figure["stated"] = "checked"
    read_as = "Read as: the %s closing balance." % ("recomputed" if label == "recomputed" else "stated")
    return [head, read_as], [], [figure], ["closing balance: %s" % fmt(value, cur)], True


INVOICE_BASIS = "the subtotal with its discounts, charges and tax"


def _corrected_total(p, schema, q, cites, read_as):
    """What a total should be where lines state quantity × price: each line
    that does not multiply out counted at its quantity × price, the lines
    that do as stated. None where no line is wrong (the total as it stands
    answers) or the table has no such lines."""
    if p.qty_col is None or p.price_col is None or p.amount_col is None or q.measure != "c%d" % p.amount_col:
        return None
    where, params = query.where_sql(schema, q)
    rows = [schema.index_of(r) for (r,) in schema.conn.execute(
        "SELECT _row FROM %s WHERE %s ORDER BY _row" % (schema.table, where), params)]
    stated_total, right_total, wrong = Decimal(0), Decimal(0), []
    for i in rows:
        amount = p.number(p.amount_col, i)
        if amount is None:
            continue
        qty, price = checks.line_terms(p, i) or (None, None)
        stated_total += amount
        if qty is not None and price is not None and not money.agrees(qty * price, amount):
            wrong.append((i, qty, price, amount))
            right_total += qty * price
        else:
            right_total += amount
    if not wrong:
        return None
    cur = p.currency
    lines = []
    for i, qty, price, amount in wrong:
        n = cites.for_row("Line that does not multiply out in %s" % p.doc.name, p, i)
        lines.append("- %s: %s × %s = %s, not the %s stated.%s" % (
            p.where(i), qty, fmt(price, cur), fmt(qty * price, cur), fmt(amount, cur), ref(n)))
    head = "The total %s of %s should be **%s**: %s not multiply out, and counted at quantity × price the " \
           "lines add up to it (as stated they add up to %s). Not verified." % (
               esc(p.table.columns[p.amount_col]), md_name(p.doc.name), fmt(right_total, cur),
               "one line does" if len(wrong) == 1 else "%d lines do" % len(wrong), fmt(stated_total, cur))
    calc = _calc("Total %s, lines at quantity × price" % p.table.columns[p.amount_col], right_total, cur,
                 "sum of the lines, each wrong one at quantity × price")
    read_as = read_as[:-1] + ", each line at quantity × price."
    return [head, read_as, "\n".join(lines)], [], [calc], ["corrected total: %s" % fmt(right_total, cur)], True


def _invoice_total(p, schema, q):
    """The invoices a table holds, when the question asks the total of the
    whole document and it is made of invoices (each a total row closing
    its subtotal, discounts, charges and tax): [(stated total, its tax
    figures)]. The sum of the lines would leave the tax out; a stated total
    may rest on a tax figure that is wrong."""
    from .table import stated_figures
    if q.aggregate != "sum" or q.filters or q.group is not None or q.measure != schema.measure \
            or not any(w.kind == "aggregate" and w.value == "sum" for w in q.words) \
            or any(w.kind == "basis" and w.value == "net" for w in q.words):
        return None  # (the total before tax is its lines')
    figures = [f for f in stated_figures(p.typed) if "c%d" % f.column == q.measure]
    totals = [f for f in figures if f.kind == "total" and f.basis == INVOICE_BASIS and not f.mixed]
    if not totals or len({f.currency for f in totals}) > 1:
        return None
    out, after = [], -1
    for total in totals:
        subtotals = [f for f in figures if f.kind == "subtotal" and after < f.row < total.row]
        if not all(f.agrees for f in subtotals):
            # A subtotal its lines do not confirm: what the tax is a rate of
            # is not known, so neither is what the total should be.
            return None
        taxes = [f for f in figures if f.kind == "tax" and after < f.row < total.row]
        wrong = _wrong_lines(p, after, total.row)
        if wrong and (len(totals) > 1 or len(subtotals) != 1 or not taxes or any(f.rate is None for f in taxes)
                      or len(taxes) > 1 and _line_rates(p) is None):
            return None  # what it should be would need rates per line: not guessed
        out.append((total, taxes, wrong, subtotals))
        after = total.row
    return out


def _invoice_with_wrong_lines(p, invoice, cites):
    """An invoice one of whose lines does not multiply out: its subtotal
    with those lines at quantity × price, its charges and discounts as
    stated, its tax recomputed at its rate on that, and the total they
    make."""
    from .checks import _decimal
    total, taxes, wrong, subtotals = invoice
    sub = subtotals[0]
    col = total.column
    exp = p.typed.columns[col].exponent
    cur = total.currency
    right = {i: checks.line_terms(p, i)[0] * checks.line_terms(p, i)[1] for i in wrong}
    delta = sum((right[i] - p.number(p.amount_col, i) for i in wrong), Decimal(0))
    roles = p.typed.rows
    adjust = [(k, p.number(col, k)) for k in range(sub.row + 1, total.row) if roles.role(k) == "adjustment"
              and p.number(col, k) is not None]
    subtotal = _decimal(sub.stated, exp) + delta
    rates = _line_rates(p) if len(taxes) > 1 else None
    if rates is not None and adjust:
        return None  # a charge taxed at one of several rates: not guessed
    worked, new_taxes = [], Decimal(0)
    for tax in taxes:
        if rates is None:
            base = subtotal + sum((a for k, a in adjust if k < tax.row), Decimal(0))
        else:
            # Each rate's tax is taken of the lines charged at it.
            base = sum((right.get(i, a) for i, a in p.items if sub.row > i and rates[i] is not None
                        and Decimal(rates[i]) == tax.rate), Decimal(0))
        new_tax = (base * tax.rate / 100).quantize(Decimal(1).scaleb(-exp), rounding=ROUND_HALF_UP)
        new_taxes += new_tax
        worked.append("the tax at %s%% on %s is %s" % (format(tax.rate.normalize(), "f"), fmt(base, cur),
                                                       fmt(new_tax, cur)))
    value = subtotal + sum((a for _, a in adjust), Decimal(0)) + new_taxes
    stated = _decimal(total.stated, exp)
    n = cites.for_row("Total of %s" % p.doc.name, p, total.row)
    lines = "; ".join("%s: %s × %s = %s, not the %s stated" % (
        p.where(i), checks.line_terms(p, i)[0], fmt(checks.line_terms(p, i)[1], cur), fmt(right[i], cur),
        fmt(p.number(p.amount_col, i), cur)) for i in wrong)
    head = "The total of %s should be **%s**: %s, so the subtotal is %s and %s. The total " \
           "stated on %s, %s, is %s %s. Not verified.%s" % (
               md_name(p.doc.name), fmt(value, cur), lines, fmt(subtotal, cur), "; ".join(worked),
               p.where(total.row), fmt(stated, cur),
               fmt(abs(stated - value), cur), "over" if stated > value else "under", ref(n))
    calcs = [_calc("Total of %s" % p.doc.name, value, cur,
                   "lines at quantity × price, charges and discounts as stated, tax recomputed at its rate")]
    return [head, "Read as: the invoice's total (lines, discounts, charges and tax recomputed)."], [], calcs, \
        ["invoice total: %s" % fmt(value, cur)], True


def _line_rates(p):
    """The tax rate each line states ("ALV %", "VAT rate"), by row, or None
    where no column states one."""
    col = next((c for c in p.typed.columns if c.type == "percent" and c.role == "rate"), None)
    return None if col is None else p.typed.rows.columns[col.index]


def _wrong_lines(p, after, before):
    """Lines between two rows whose quantity × price is not their amount."""
    if p.qty_col is None or p.price_col is None or p.amount_col is None:
        return []
    wrong = []
    for i, amount in p.items:
        if after < i < before:
            qty, price = checks.line_terms(p, i) or (None, None)
            if qty is not None and price is not None and not money.agrees(qty * price, amount):
                wrong.append(i)
    return wrong


def _invoice_total_answer(p, invoices, cites):
    """Each invoice's total with its tax figures recomputed as rate × base:
    the stated total when every part of it agrees, else what it should be,
    beside what it states; several invoices are added up, each shown."""
    from .checks import _decimal
    name = md_name(p.doc.name)
    cur = invoices[0][0].currency
    exp = p.typed.columns[invoices[0][0].column].exponent
    worked, all_value, all_right = [], Decimal(0), True
    if invoices[0][2]:
        return _invoice_with_wrong_lines(p, invoices[0], cites)
    for total, taxes, _, _ in invoices:
        stated = _decimal(total.stated, exp)
        # The total's own check adds the tax as stated; each tax figure is
        # put back as its rate gives it.
        value = _decimal(sum(total.expected.values()) + sum(sum(f.expected.values()) - f.stated for f in taxes
                                                            if f.rate is not None), exp)
        where = p.where(total.row)
        n = cites.for_row("Total of %s" % p.doc.name, p, total.row)
        unchecked = [f for f in taxes if f.rate is None]
        if value == stated:
            worked.append("**%s**, as stated on %s: its subtotal with its discounts, charges and tax add up to "
                          "it, %s.%s" % (fmt(stated, cur), where, "and each tax figure is its rate × its base"
                                         if not unchecked else "though %s no rate to recompute it from" % (
                                             "its tax figure states" if len(unchecked) == 1
                                             else "its tax figures state"), ref(n)))
        else:
            all_right = False
            wrong = [f for f in taxes if f.rate is not None and not f.agrees]
            why = "; ".join("the tax on %s is %s%% of its base, %s, not the %s stated" % (
                p.where(f.row), format(f.rate.normalize(), "f"), fmt(_decimal(sum(f.expected.values()), exp), cur),
                fmt(_decimal(f.stated, exp), cur)) for f in wrong) or "its parts add up to it"
            worked.append("should be **%s**: %s. The total stated on %s, %s, is %s %s. Not verified.%s" % (
                fmt(value, cur), why, where, fmt(stated, cur), fmt(abs(stated - value), cur),
                "over" if stated > value else "under", ref(n)))
        all_value += value
    if len(invoices) == 1:
        head = ["The total of %s %s" % (name, ("is " if all_right else "") + worked[0])]
    else:
        head = ["The %d invoices of %s come to **%s**%s:" % (len(invoices), name, fmt(all_value, cur),
                                                            "" if all_right else " as they should be"),
                "\n".join("- Invoice %d: %s" % (k + 1, text) for k, text in enumerate(worked))]
    read_as = "Read as: %s (subtotal, discounts, charges and tax recomputed)%s." % (
        "the invoice's total" if len(invoices) == 1 else "the total of each invoice",
        "" if len(invoices) == 1 else ", added up")
    calcs = [_calc("Total of %s" % p.doc.name, all_value, cur,
                   "subtotal with discounts and charges + tax recomputed as rate × base")]
    if len(invoices) == 1 and all_right and all(f.rate is not None for _, taxes, _, _ in invoices for f in taxes):
        calcs[0]["stated"] = "checked"  # the invoice's own total, every part of it recomputed and agreeing
    return head[:1] + [read_as] + head[1:], [], calcs, ["invoice total: %s" % fmt(all_value, cur)], True


def _quantity(value, currency):
    """A quantity (hours, units) as a plain number: 29.5, not 29.50."""
    return format(value.normalize(), ",f")


def _dc_figure(value, currency):
    """Debits less credits as a ledger states a balance: more credit than
    debit is a credit balance of that much, not a negative figure."""
    if value < 0:
        return "%s credit" % fmt(-value, currency)
    return fmt(value, currency)


def _ident(p, i):
    if p.id_col is not None and p.cell(i, p.id_col):
        return p.cell(i, p.id_col)
    if p.desc_col is not None and p.cell(i, p.desc_col):
        return p.cell(i, p.desc_col)
    return "the line"


def _calc(label, value, currency, formula):
    return {"label": label, "calculated_value": money.as_number(value), "expected_total": money.as_number(value),
            "formula_applied": formula, "currency": currency, "expected_label": label}


def _rows_table(p, schema, rows, count, title, cites, measure):
    """The rows a query selected, as written, each with its source row;
    the amount column shows the figure the query used."""
    cols = p.table.columns
    money_cols = {c for c in (p.debit_col, p.credit_col, p.balance_col) if c is not None}
    out = []
    for k, (r, v, c) in enumerate(rows[:MAX_ROWS_SHOWN]):
        i = schema.index_of(r)
        if k < 30:
            cites.for_row("%s row %d" % (p.doc.name, r), p, i)
        cells = []
        for j in range(len(cols)):
            cell = p.cell(i, j)
            if measure == "c%d" % j and v is not None:
                cell = fmt(v, c)
            elif j in money_cols and cell:
                # Every money cell in the answer's one format, so a workpaper holds it as a number.
                n = p.number(j, i)
                cell = fmt(n, p.row_currency(i)) if n is not None else cell
            cells.append(cell)
        out.append(["Row %d" % r] + cells)
    more = "" if count <= MAX_ROWS_SHOWN else " (first %d of %d)" % (MAX_ROWS_SHOWN, count)
    align = ["left"] + ["right" if j in (p.amount_col, p.debit_col, p.credit_col, p.balance_col) else "left"
                        for j in range(len(cols))]
    return {"title": title + more, "columns": ["Source"] + list(cols), "alignment": align, "rows": out}


def _duplicates_answer(p, schema, q, cites):
    from .checks import duplicates
    groups = duplicates(p)
    if q.filters:
        where, params = query.where_sql(schema, q)
        kept = {r for (r,) in schema.conn.execute("SELECT _row FROM %s WHERE %s" % (schema.table, where), params)}
        groups = [(reason, [i for i in rws if p.table.row_numbers[i] in kept]) for reason, rws in groups]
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
