"""Tables whose periods are columns: a cash-flow forecast with a column per
week ("Week 1" … "Week 6", then "Total"), a budget with a column per month.
Each row is one line (Customer receipts, Suppliers, Closing cash) across
the periods, so a question names a row and says which periods: one
("in week 3"), the lowest or highest ("which week has the lowest closing
cash"), the last ("at the end of the forecast"), or all of them added up
("over the six weeks"). A balance row (opening or closing cash) is never
added across periods: at the end it is its last period's figure.

`period_table(profile)` finds such a table (or None); `answer(question,
profile, table, cites)` answers over it, or says which line it could not
tell."""

import re
from dataclasses import dataclass
from decimal import Decimal

from .grammar import stem
from .money import as_number, fmt
from .wording import esc, md_name, ref

MONTH_WORDS = re.compile(r"^(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?(?:\s*'?\d{2,4})?$", re.I)
NUMBERED = re.compile(r"^(.*?)\s*(\d{1,2})(?:\s*\(([^()]*)\))?$")
TOTAL_COLUMN = re.compile(r"^\s*(?:totals?|sum|summe|gesamt|totale|totaal)\b", re.I)
LOWEST = re.compile(r"\b(?:lowest|smallest|least|minimum|min|worst)\b", re.I)
HIGHEST = re.compile(r"\b(?:highest|largest|biggest|greatest|most|maximum|max|peak|best)\b", re.I)
LAST = re.compile(r"\b(?:end|final|last|closing|ending)\b", re.I)
FIRST = re.compile(r"\b(?:start|beginning|first|opening)\b", re.I)
# Words that say how a figure is asked for, not which line: never matched to a row's label.
ASKING = set("""a an the and or of to in on at for by over across during within from is are was were be been what
which how much many do does did we our us you your i me my it its this that there will would should expect
expected forecast forecasts total totals sum week weeks month months period periods quarter quarters lowest
smallest least minimum highest largest biggest greatest most maximum peak has have had end final last first
start beginning whole all every six five four three two seven eight nine ten twelve thirteen""".split())


@dataclass
class PeriodTable:
    label_col: int        # the column naming each row's line
    periods: list         # the period columns, in order
    total: object         # the column stating each row's total, or None
    starts: dict          # period column index -> what a second header row says of it ("06/04/2026")
    numbered: bool        # "Week 1" … "Week 6", not month names


def period_table(p):
    """The periods-as-columns reading of a profiled table, or None."""
    t = p.typed
    if t is None:
        return None
    amounts = [c for c in t.columns if c.type == "amount"]
    texts = [c for c in t.columns if c.type == "text"]
    if len(amounts) < 3 or not texts:
        return None
    total = next((c for c in amounts if TOTAL_COLUMN.match(c.name)), None)
    periods = [c for c in amounts if c is not total]
    numbered = [NUMBERED.match(c.name) for c in periods]
    counted = all(numbered) and len({m.group(1).lower() for m in numbered}) == 1 and \
        [int(m.group(2)) for m in numbered] == list(range(1, len(periods) + 1))
    if not counted and not all(MONTH_WORDS.match(c.name.strip()) for c in periods):
        return None
    label_col = texts[0].index
    starts = {c.index: m.group(3) for c, m in zip(periods, numbered) if m and m.group(3)}
    return PeriodTable(label_col, periods, total, starts, counted)


def _words(text):
    return {stem(w) for w in re.findall(r"[^\W\d_]+", text or "")}


def _row_for(question, p, pt):
    """(the row the question names, the rows that tie for it)."""
    t = p.typed
    every = {stem(w) for w in re.findall(r"[^\W\d_]+", question or "")}
    asked = {stem(w) for w in re.findall(r"[^\W\d_]+", question or "") if w.lower() not in ASKING}
    scored = []
    for k in range(len(t.rows)):
        role = t.rows.role(k)
        if role in ("header", "note", "title"):
            continue
        label = t.rows.columns[pt.label_col][k]
        if not label or all(t.rows.columns[c.index][k] is None for c in pt.periods):
            continue
        have = _words(label)
        # The words that name a line first, then those that only may ("total
        # receipts"), then the fewest words of the label not asked for.
        scored.append((len(asked & have), len(every & have), -len(have - every), k))
    if not scored:
        return None, []
    scored.sort(reverse=True)
    best = scored[0][:3]
    if scored[0][0] == 0:
        return None, []
    tied = [s[3] for s in scored if s[:3] == best]
    return (tied[0] if len(tied) == 1 else None), tied


def _is_balance(t, k, label):
    return t.rows.role(k) in ("opening", "closing") or bool(
        re.search(r"\bbalance\b|\bsaldo\b|\bclosing\b|\bopening\b", label or "", re.I))


def _period_name(pt, c):
    return c.name


def answer(question, p, pt, cites):
    """(text parts, tables, figures, facts, mapped), as the question layer
    gives them, for a question over a periods-as-columns table; None
    where months as columns take a question the grammar reads (a line's
    total over a quarter or a half year)."""
    t = p.typed
    name = p.doc.name
    k, tied = _row_for(question, p, pt)
    label_of = lambda i: t.rows.columns[pt.label_col][i]  # noqa: E731
    low, high = LOWEST.search(question or ""), HIGHEST.search(question or "")
    if not pt.numbered and (k is None or not (low or high or _is_balance(t, k, label_of(k)))):
        return None
    if k is None:
        if tied:
            head = "I could not tell which line of %s the question asks about, so I have not given a figure: it " \
                   "fits %s alike." % (md_name(name), ", ".join("“%s”" % esc(label_of(i)) for i in tied))
        else:
            head = "I could not tell which line of %s the question asks about, so I have not given a figure. Its " \
                   "periods are columns (%s); its lines are: %s." % (
                       md_name(name), ", ".join(esc(c.name) for c in pt.periods),
                       ", ".join("“%s”" % esc(label_of(i)) for i in range(len(t.rows))
                                 if label_of(i) and t.rows.role(i) not in ("header", "note", "title")))
        return [head], [], [], [], False
    label = label_of(k)
    cur = p.row_currency(k) or t.currency or ""
    cells = {c.index: t.rows.columns[c.index][k] for c in pt.periods}
    value = {c.index: Decimal(cells[c.index]).scaleb(-c.exponent) for c in pt.periods if cells[c.index] is not None}
    n = cites.for_row("%s of %s" % (label, name), p, k)
    balance = _is_balance(t, k, label)
    named = [c for c in pt.periods if re.search(r"\b%s\b" % re.escape(c.name), question or "", re.I)]
    if not named:
        m = re.search(r"\b(?:week|month|period|wk|quarter)\s*(\d{1,2})\b", question or "", re.I)
        if m:
            named = [c for c in pt.periods if NUMBERED.match(c.name) and NUMBERED.match(c.name).group(2) == m.group(1)]
            if not named:
                return ["I could not find “%s” among the periods of %s (%s), so I have not given a figure." % (
                    esc(m.group(0)), md_name(name), ", ".join(esc(c.name) for c in pt.periods))], [], [], [], False
    if not named:
        month = [c for c in pt.periods if MONTH_WORDS.match(c.name.strip()) and re.search(
            r"\b%s" % re.escape(c.name.strip()[:3]), question or "", re.I)]
        if len(month) == 1:
            named = month
    if named and len(named) == 1:
        c = named[0]
        if c.index not in value:
            return ["%s of %s states no figure for %s, so I have not given one." % (
                esc(label), md_name(name), esc(_period_name(pt, c)))], [], [], [], False
        v = value[c.index]
        text = "%s in %s of %s is **%s**.%s" % (esc(label), esc(_period_name(pt, c)), md_name(name), fmt(v, cur), ref(n))
        read = "Read as: %s, %s." % (esc(label), esc(c.name))
        formula = "as stated for %s" % c.name
    elif (low or high) and not (low and high):
        pick = min if low else max
        c = pick((c for c in pt.periods if c.index in value), key=lambda c: value[c.index])
        v = value[c.index]
        text = "The %s %s of %s is in %s: **%s**.%s" % ("lowest" if low else "highest", esc(label), md_name(name),
                                                      esc(_period_name(pt, c)), fmt(v, cur), ref(n))
        read = "Read as: %s of %s across %s." % ("smallest" if low else "largest", esc(label),
                                                 ", ".join(esc(x.name) for x in pt.periods))
        formula = "%s of %s" % ("smallest" if low else "largest", ", ".join(x.name for x in pt.periods))
    elif balance:
        # A balance is not added across periods: it is where a period stands.
        at_start = FIRST.search(question or "") and not LAST.search(question or "")
        ordered = [c for c in pt.periods if c.index in value]
        c = ordered[0] if at_start else ordered[-1]
        v = value[c.index]
        text = "%s %s %s of %s is **%s**, in %s.%s" % (esc(label), "at the start of" if at_start else "at the end of",
                                                    "the first period" if at_start else "the last period",
                                                    md_name(name), fmt(v, cur), esc(_period_name(pt, c)), ref(n))
        read = "Read as: %s in its %s period (%s); a balance is not added across periods." % (
            esc(label), "first" if at_start else "last", esc(c.name))
        formula = "as stated for %s" % c.name
    else:
        v = sum(value.values(), Decimal(0))
        shown = " + ".join(fmt(value[c.index], cur) for c in pt.periods if c.index in value)
        text = "%s over the %d periods of %s (%s) add up to **%s**: %s.%s" % (
            esc(label), len(value), md_name(name), ", ".join(esc(c.name) for c in pt.periods if c.index in value),
            fmt(v, cur), shown, ref(n))
        if pt.total is not None and t.rows.columns[pt.total.index][k] is not None:
            stated = Decimal(t.rows.columns[pt.total.index][k]).scaleb(-pt.total.exponent)
            if stated != v:
                text += " Its %s column states %s, which its periods do not add up to (a difference of %s). Not " \
                        "verified." % (esc(pt.total.name), fmt(stated, cur), fmt(stated - v, cur))
        read = "Read as: total of %s across %s." % (esc(label), ", ".join(esc(c.name) for c in pt.periods))
        formula = "sum of %s" % " + ".join(c.name for c in pt.periods)
    figure = {"label": "%s (%s)" % (label, name), "calculated_value": as_number(v), "expected_total": as_number(v),
              "formula_applied": formula, "currency": cur, "expected_label": label}
    return [text, read], [], [figure], ["%s: %s" % (label, fmt(v, cur))], True
