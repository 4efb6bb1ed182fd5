"""Forms: tables whose rows are figures of their own, each under a box or
line number ("Box 5  Net VAT to pay (box 3 - box 4)  5,070.55"), not lines
to add up.

A VAT return, a tax computation or a payroll summary keyed by box is read
this way when its key column is headed as a form's (Box, Line, Feld,
Kennzahl, Casilla, Rigo, Vak, Case) or when one of its labels works a
figure out of other boxes. Such a table states no total of its lines: its
checks are the sums its labels write, each recomputed from the boxes they
name, and a question is answered by the one row whose label says what the
question asks.

`form_of(profile)` finds the form (or None), `check(profile, form, cites)`
recomputes its labels' sums, `row_for(question, form)` picks the row a
question names."""

import re
from dataclasses import dataclass, field
from decimal import Decimal

from .money import agrees, fmt
from .wording import md_name, ref

# A form's key column: the number printed in each box or on each line.
FORM_KEY = re.compile(r"^\s*(box|line|label|field|feld|kennzahl|kz|zeile|case|casilla|rigo|vak|rubrique|rubriek)"
                      r"\s*(no\.?|number|nr\.?|#)?\s*$", re.I)
# Words joining the boxes of a label's sum.
PLUS = {"+", "plus", "and", "add"}
MINUS = {"-", "−", "–", "minus", "less"}
# Words of a question that say nothing about which box it asks for.
QUESTION_ONLY = set("""a an the and or of to in on at for with is are was were be been being what which how much many
do does did we our us you your i me my it its this that these those there have has had will would should can could
please tell give show me figure amount value actually really currently""".split())
TOTAL_WORDS = {"total", "sum", "altogether", "combin", "together"}


@dataclass
class Line:
    index: int          # row index in the typed table
    key: str            # the box's number as written
    label: str
    amount: Decimal
    currency: str
    terms: list = field(default_factory=list)  # [(+1 or -1, key)] when the label writes its sum


@dataclass
class Form:
    key_name: str
    lines: list

    def line(self, key):
        return next((x for x in self.lines if x.key == key), None)


def form_of(p):
    """The form a profiled table is, or None."""
    t = p.typed
    if t is None or p.amount_col is None:
        return None
    amount = t.columns[p.amount_col]
    keys = [c for c in t.columns if c.index != p.amount_col and (
        c.type == "code" or c.type == "text" and (_short_keys(t.rows.columns[c.index])
                                                  or _prefixed_keys(t.rows.columns[c.index])))]
    texts = [c for c in t.columns if c.type == "text" and c.role != "currency" and c not in keys]
    if not keys or not texts:
        return None
    exp = amount.exponent or 0
    for key in keys:
        cells = t.rows.columns[key.index]
        prefix = _prefixed_keys(cells) if key.type == "text" else None
        word = FORM_KEY.match(key.name) or (FORM_KEY.match(prefix) if prefix else None)
        if not word and not _may_write_sums(t, texts, key.name.strip()):
            continue  # no label writes a sum of this column's keys
        if prefix:
            # "Box 1", "Box 2": the box's number is what follows the word.
            cells = [PREFIXED_KEY.match(v).group(2) if v else v for v in cells]
        lines = []
        for k in range(len(t.rows)):
            v = t.rows.columns[amount.index][k]
            kv = cells[k]
            if kv is None or v is None or t.rows.role(k) in ("header", "note", "title"):
                continue
            label = next((t.rows.columns[c.index][k] for c in texts if t.rows.columns[c.index][k]), "") or ""
            lines.append(Line(k, str(kv).strip(), label, Decimal(v).scaleb(-exp),
                              p.row_currency(k) or t.currency or ""))
        if len(lines) < 3 or len({x.key for x in lines}) != len(lines):
            continue
        name = word.group(1) if word else key.name.strip()
        known = {x.key for x in lines}
        for x in lines:
            x.terms = _terms(x.label, name, known)
        if word or any(x.terms for x in lines):
            return Form(key.name, lines)
    return None


KEY_SHAPE = re.compile(r"^[A-Za-z]{0,3}\d{1,4}[A-Za-z]{0,2}$")


def _short_keys(cells):
    """A text column of box labels ("G1", "1A", "9"): short, distinct, each with a digit."""
    values = [v for v in cells if v]
    return len(values) >= 3 and len(set(values)) == len(values) and all(KEY_SHAPE.match(v.strip()) for v in values)


# "Box 1", "Line 6a": each key written after the word that names the form's boxes.
PREFIXED_KEY = re.compile(r"^\s*([^\W\d_]+)\.?\s*(?:no\.?|nr\.?|#)?\s+([A-Za-z]{0,3}\d{1,4}[A-Za-z]{0,2})\s*$")


def _prefixed_keys(cells):
    """The word every key of a text column is written after ("Box" of "Box
    1", "Box 2", …), when it is one of a form's words for its boxes and the
    keys are distinct; else None."""
    values = [v for v in cells if v]
    if len(values) < 3 or len(set(values)) != len(values):
        return None
    found = [PREFIXED_KEY.match(v) for v in values]
    if not all(found):
        return None
    words = {m.group(1).lower() for m in found}
    if len(words) != 1 or not FORM_KEY.match(found[0].group(1)):
        return None
    return found[0].group(1)


def _may_write_sums(t, texts, word):
    """Could any label write a sum of boxes ("box 3 - ...", "(1A less
    1B)")? One search over each text column's cells joined, which finds
    every label `_terms` could read a sum from: an invoice register's
    quarter of a million identifiers are not made into lines to learn
    that none does."""
    low = word.lower()
    named = re.compile(r"\b%ss?\s*\d+\s*(?:[-+−–]|plus|minus|less|and)" % re.escape(low))
    grouped = re.compile(r"\([^()]*(?:[-+−–]|\b(?:plus|minus|less|and)\b)[^()]*\)")
    for c in texts:
        blob = "\n".join(filter(None, t.rows.columns[c.index])).lower()
        # The plain search for the word or the bracket first: most columns hold neither.
        if low in blob and named.search(blob) or "(" in blob and grouped.search(blob):
            return True
    return False


def _terms(label, word, known):
    """The boxes a label's sum names, with their signs: "Total VAT due (box
    1 + box 2)" -> [(+1, "1"), (+1, "2")]; [] when it writes none."""
    for group in re.findall(r"\(([^()]*)\)", label):
        # "(1A less 1B)": the boxes written by their own labels.
        text = re.sub(r"\b%s(?:s|es)?\b" % re.escape(word.lower()), " ", group.lower())
        # "the difference between boxes 3 and 4" is box 3 less box 4.
        text = re.sub(r"\bdifference\s+(?:between|of)\s+([a-z]{0,3}\d{1,4}[a-z]{0,2})\s+and\b", r"\1 less", text)
        parts = re.findall(r"[-+−–]|\b(?:plus|minus|less|and)\b|[A-Za-z]{0,3}\d{1,4}[A-Za-z]{0,2}\b", text)
        keys = {k.lower(): k for k in known}
        if len(parts) >= 3 and len(parts) % 2 == 1 and all(parts[i] in keys for i in range(0, len(parts), 2)) \
                and all(parts[i] in PLUS | MINUS for i in range(1, len(parts), 2)):
            return [(1, keys[parts[0]])] + [(-1 if parts[i] in MINUS else 1, keys[parts[i + 1]])
                                            for i in range(1, len(parts), 2)]
    w = re.escape(word.lower())
    m = re.search(r"\b%ss?\s*(\d+)((?:\s*(?:[-+−–]|plus|minus|less|and)\s*(?:%ss?\s*)?\d+)+)" % (w, w),
                  label.lower())
    if not m:
        return []
    out = [(1, m.group(1))]
    for op, n in re.findall(r"([-+−–]|plus|minus|less|and)\s*(?:%ss?\s*)?(\d+)" % w, m.group(2)):
        out.append((-1 if op in MINUS else 1, n))
    if any(n not in known for _, n in out) or len(out) < 2:
        return []
    return out


def check(p, form, cites, only=None):
    """Each sum a label writes (or only that of line `only`), recomputed
    from the boxes it names."""
    calcs, findings = [], []
    name = p.doc.name
    for x in form.lines:
        if not x.terms or only is not None and x is not only:
            continue
        parts = [(s, form.line(k)) for s, k in x.terms]
        value = sum((s * y.amount for s, y in parts), Decimal(0))
        ok = agrees(value, x.amount)
        cur = x.currency
        formula = " ".join(("" if i == 0 and s > 0 else "+ " if s > 0 else "− ") + "%s %s" % (form.key_name, y.key)
                           for i, (s, y) in enumerate(parts)).strip()
        worked = " ".join(("" if i == 0 and s > 0 else "+ " if s > 0 else "− ") + fmt(y.amount, cur)
                          for i, (s, y) in enumerate(parts)).strip()
        where = "%s %s" % (form.key_name, x.key)
        n = cites.for_row("%s %s of %s" % ("Stated" if ok else "Wrong stated", where, name), p, x.index)
        calcs.append({
            "label": "%s %s (%s)" % (name, where, p.where(x.index)),
            "calculated_value": float(value), "expected_total": float(value),
            "stated_value": float(x.amount), "stated_total": float(x.amount),
            "variance": float(x.amount - value), "formula_applied": "%s = %s" % (where, formula),
            "is_reconciled": ok, "is_verified": ok, "source_document": name, "currency": cur,
            "stated_label": "Stated in %s" % where, "expected_label": "Recomputed from %s" % formula,
            "row_number": p.table.row_numbers[x.index]})
        if ok:
            findings.append("%s of %s, %s, agrees: %s = %s.%s" % (
                where, md_name(name), fmt(x.amount, cur), formula, worked, ref(n)))
        else:
            findings.append("**%s of %s states %s, but %s = %s = %s: a difference of %s. Not verified.**%s" % (
                where, md_name(name), fmt(x.amount, cur), formula, worked, fmt(value, cur),
                fmt(x.amount - value, cur), ref(n)))
    return calcs, findings


# Words a question and a form's label use for one thing.
SAME = {"owe": "pay", "owed": "pay", "owes": "pay", "owing": "pay", "payable": "pay", "paid": "pay",
        "reclaim": "reclaim", "reclaimed": "reclaim", "reclaimable": "reclaim", "recoverable": "reclaim"}


def _word(w):
    from .grammar import stem
    low = w.lower()
    return SAME.get(low) or stem(low)


# "GST-free sales including exports": a second box added to the one named.
INCLUDING = re.compile(r"\b(?:including|plus|together\s+with|along\s+with)\s+([^\W\d_]+(?:[\s-][^\W\d_]+)?)\W*$",
                       re.I)


def row_for(question, form):
    """(the lines a question names, the lines that tie for it, the
    question's words no line holds). A question names one line when its
    label holds every word the question asks by (by their common stem) and
    no other holds as many; several lines when it asks a total and each of
    the tied ones holds every other word ("total purchases including GST":
    capital and non-capital purchases, both including GST), or when what
    it names "including" another thing names one line each ("GST-free
    sales including exports")."""
    m = INCLUDING.search(question or "")
    if m:
        first = _row_for(question[:m.start()], form)[0]
        second = _row_for(m.group(1), form)[0]
        if len(first) == 1 and len(second) == 1 and first[0] is not second[0]:
            return first + second, first + second, set()
    return _row_for(question, form)


def _row_for(question, form):
    asked = {_word(w) for w in re.findall(r"[^\W\d_]+", question or "") if w.lower() not in QUESTION_ONLY}
    if not asked:
        return [], [], set()
    scored = []
    for x in form.lines:
        # A sum the label writes ("(box 3 - box 4)") is no word of what it is.
        label = re.sub(r"\([^()]*\d[^()]*\)", " ", x.label) if x.terms else x.label
        have = {_word(w) for w in re.findall(r"[^\W\d_]+", label)}
        scored.append((asked & have, x))
    # What a line is about counts first, "total" after: "total purchases"
    # is the purchases lines before "Total sales".
    rank = {id(x): (len(n - TOTAL_WORDS), len(n)) for n, x in scored}
    scored.sort(key=lambda s: rank[id(s[1])], reverse=True)
    best = len(scored[0][0])
    if not best:
        return [], [], asked
    tied = [x for n, x in scored if rank[id(x)] == rank[id(scored[0][1])]]
    missing = asked - scored[0][0]
    if len(tied) == 1:
        return ([tied[0]] if not missing else []), tied, missing
    if missing and missing <= TOTAL_WORDS and all(n == scored[0][0] for n, x in scored[:len(tied)]):
        return tied, tied, set()
    return [], tied, set()
