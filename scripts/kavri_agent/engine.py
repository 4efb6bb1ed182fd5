"""The grounded analysis engine: reads a conversation's documents, finds
amounts, totals, dates and identifiers, reconciles documents against each
other, recomputes every stated total, and answers with markdown, tables,
calculations (expected, stated, variance) and citations naming the document
and the page or row each figure came from.

Every figure in an answer is one the engine read or recomputed from the
documents; a question it cannot ground is answered by saying what is
missing. A calculation is marked verified only when the engine's own
arithmetic agrees with the figure it checks."""

import re
from decimal import Decimal

from . import readers
from .figures import (ID_IN_TEXT, agrees, amounts_in_text, as_number, detect_currency, money, normalise_id,
                      parse_amount, parse_date)

MAX_TABLE_ROWS = 50      # rows of one answer table (the rest is counted)
MAX_CITATIONS = 12
SAMPLE_ROWS = 400

RECONCILE_WORDS = re.compile(r"reconcil|\bmatch|tie[ -]?out|\btie\b|compar|against|differen|discrepanc|"
                             r"variance|\bagree", re.I)
TOTAL_WORDS = re.compile(r"\btotal|\bsum\b|add(s)? up|verif|check|recalc|recomput|foot", re.I)

TOTAL_LABEL = re.compile(r"^\s*(grand\s+)?totals?\b|\btotal\s+(due|amount|invoiced|payable)|"
                         r"\bamount\s+due\b|\bbalance\s+due\b|\binvoice\s+total\b", re.I)
SUBTOTAL_LABEL = re.compile(r"^\s*sub[\s-]?totals?\b|\bsub[\s-]?totals?\b", re.I)
TAX_LABEL = re.compile(r"^\s*(sales\s+tax|tax|vat|gst|hst)\b", re.I)
SUMMARY_HINT = re.compile(r"total|tax|vat|gst|hst|due", re.I)
NOT_LINE_ITEM = re.compile(r"total|\btax\b|\bvat\b|\bgst\b|balance|amount due|\bdue\b|paid|payment|deposit|"
                           r"discount|credit limit|opening|closing|carried|brought forward", re.I)

ID_HEADER = [(re.compile(r"invoice\s*(id|no|num|number|#|ref)?|inv\b|inv[\s_#-]*(no|id|num)", re.I), 6),
             (re.compile(r"\b(document|doc)\s*(id|no|number|#)|reference|\bref\b|voucher|receipt|"
                         r"transaction\s*(id|no)|txn|\bpo\b|order\s*(id|no)", re.I), 5),
             (re.compile(r"\bid\b|number|\bno\b|#|code|key", re.I), 3)]
AMOUNT_HEADER = [(re.compile(r"amount|\bamt\b", re.I), 6), (re.compile(r"total", re.I), 5),
                 (re.compile(r"\bnet\b|value|paid|payment", re.I), 4), (re.compile(r"gross|balance|sum", re.I), 3),
                 (re.compile(r"price|cost|fee|charge", re.I), 2)]
DEBIT_HEADER = re.compile(r"debit|^dr$", re.I)
CREDIT_HEADER = re.compile(r"credit|^cr$", re.I)
DATE_HEADER = re.compile(r"date|posted|period|\bdue\b", re.I)
DESC_HEADER = re.compile(r"desc|memo|narrat|vendor|supplier|customer|client|name|payee|item|detail|account",
                         re.I)
QTY_HEADER = re.compile(r"\bqty\b|quantity|units\b|\bhours\b", re.I)
PRICE_HEADER = re.compile(r"unit\s*(price|cost)|\bprice\b|\brate\b", re.I)


class Stage:
    READING = "Reading attachments..."
    EXTRACTING = "Extracting figures..."
    CALCULATING = "Calculating totals..."
    VERIFYING = "Verifying arithmetic..."
    WRITING = "Writing answer..."


class Analysis:
    """What a turn answers: the markdown text, the structured parts and the
    verified flag, plus the plain facts a local model may narrate."""

    def __init__(self):
        self.heading = ""
        self.body = ""
        self.tables = []
        self.calculations = []
        self.citations = []
        self.is_verified = False
        self.kind = "overview"
        self.facts = []
        self.documents = []

    @property
    def text(self):
        return self.heading + self.body

    def response_spec(self):
        response_spec = {"tables": self.tables, "calculations": self.calculations, "citations": self.citations,
                "classification": "FINANCIAL_RECONCILIATION" if self.kind == "reconciliation"
                else "DOCUMENT_ANALYSIS", "analysis_kind": self.kind,
                "documents": self.documents}
        return response_spec


# -- intent and plan ------------------------------------------------------

def intent(prompt, attachments):
    if not attachments:
        return "missing"
    if RECONCILE_WORDS.search(prompt or "") and len(attachments) >= 2:
        return "reconciliation"
    if RECONCILE_WORDS.search(prompt or ""):
        return "reconciliation"
    if TOTAL_WORDS.search(prompt or ""):
        return "totals"
    if not (prompt or "").strip():
        return "reconciliation" if len(attachments) >= 2 else "totals"
    return "overview"


def heading_for(kind, names):
    """The first line of an answer, known before any document is read."""
    if kind == "missing":
        return "### No documents to work from\n\n"
    if kind == "reconciliation" and len(names) >= 2:
        return "### Reconciliation: %s against %s\n\n" % (_md(names[0]), _md(names[1]))
    if kind == "reconciliation":
        return "### Reconciliation of %s\n\n" % _md(names[0])
    if kind == "totals":
        return "### Total verification: %s\n\n" % ", ".join(_md(n) for n in names)
    return "### Document review: %s\n\n" % ", ".join(_md(n) for n in names)


def _md(text):
    """A document name set in the answer: markdown and HTML characters are
    neutralised so a name cannot restyle or inject into the answer."""
    text = re.sub(r"[\r\n\t]+", " ", str(text))
    return "`" + text.replace("`", "'") + "`"


# -- table profiles ---------------------------------------------------------

class Profile:
    """Which columns of a table hold the identifier, amount, date, etc.,
    and which rows are line items or stated totals."""

    def __init__(self, doc, table):
        self.doc = doc
        self.table = table
        self.id_col = None
        self.amount_col = None
        self.debit_col = None
        self.credit_col = None
        self.date_col = None
        self.desc_col = None
        self.qty_col = None
        self.price_col = None
        self.items = []        # (row index, amount)
        self.stated = []       # (kind, row index, amount, label)
        self.blank_amount_rows = 0
        self.currency = ""

    @property
    def usable(self):
        return self.amount_col is not None or (self.debit_col is not None and self.credit_col is not None)

    def amount_label(self):
        if self.amount_col is not None:
            return self.table.columns[self.amount_col]
        return "%s − %s" % (self.table.columns[self.debit_col], self.table.columns[self.credit_col])

    def row_amount(self, row):
        if self.amount_col is not None:
            return parse_amount(row[self.amount_col]) if self.amount_col < len(row) else None
        d = parse_amount(row[self.debit_col]) if self.debit_col < len(row) else None
        c = parse_amount(row[self.credit_col]) if self.credit_col < len(row) else None
        if d is None and c is None:
            return None
        return (d or Decimal(0)) - (c or Decimal(0))

    def where(self, index):
        if self.table.page:
            return "page %d, table row %d" % (self.table.page, self.table.row_numbers[index])
        return "row %d" % self.table.row_numbers[index]


def _column_stats(table):
    sample = table.rows[:SAMPLE_ROWS]
    stats = []
    for j, name in enumerate(table.columns):
        values = [r[j] for r in sample if j < len(r) and r[j].strip()]
        numeric = sum(1 for v in values if parse_amount(v) is not None)
        decimals = sum(1 for v in values if parse_amount(v) is not None and "." in v)
        unique = len(set(values))
        dates = sum(1 for v in values[:100] if parse_date(v) is not None and parse_amount(v) is None)
        stats.append({"name": name, "filled": len(values), "numeric": numeric, "decimals": decimals,
                      "unique": unique, "dates": dates, "n": len(sample)})
    return stats


def _score(name, table):
    best = 0
    for pattern, weight in table:
        if pattern.search(name):
            best = max(best, weight)
    return best


def profile_table(doc, table):
    p = Profile(doc, table)
    stats = _column_stats(table)
    n = max(1, len(table.rows[:SAMPLE_ROWS]))

    def numeric_ok(s):
        return s["filled"] and s["numeric"] >= 0.8 * s["filled"]

    # Amount: the best-named numeric column, else the rightmost one with decimals.
    scored = [(_score(s["name"], AMOUNT_HEADER), j) for j, s in enumerate(stats)
              if numeric_ok(s) and not QTY_HEADER.search(s["name"]) and not PRICE_HEADER.search(s["name"])
              and not DEBIT_HEADER.search(s["name"]) and not CREDIT_HEADER.search(s["name"])]
    named = [x for x in scored if x[0] > 0]
    debit = [j for j, s in enumerate(stats) if DEBIT_HEADER.search(s["name"]) and s["numeric"]]
    credit = [j for j, s in enumerate(stats) if CREDIT_HEADER.search(s["name"]) and s["numeric"]]
    if named:
        p.amount_col = sorted(named, key=lambda x: (-x[0], x[1]))[0][1]
    elif debit and credit:
        p.debit_col, p.credit_col = debit[0], credit[0]
    else:
        with_decimals = [j for j, s in enumerate(stats) if numeric_ok(s) and s["decimals"] >= 0.5 * s["filled"]]
        if with_decimals:
            p.amount_col = with_decimals[-1]
    if p.amount_col is not None and debit and credit and _score(stats[p.amount_col]["name"], AMOUNT_HEADER) < 6:
        # A ledger with debit and credit columns: its "balance" is not the amount.
        if re.search(r"balance", stats[p.amount_col]["name"], re.I):
            p.amount_col = None
            p.debit_col, p.credit_col = debit[0], credit[0]

    taken = {p.amount_col, p.debit_col, p.credit_col}
    # Identifier: a well-named column whose values are (nearly) unique.
    ids = []
    for j, s in enumerate(stats):
        if j in taken or not s["filled"] or s["filled"] < 0.8 * n or s["dates"] > 0.5 * s["filled"]:
            continue
        weight = _score(s["name"], ID_HEADER)
        if DESC_HEADER.search(s["name"]) and weight < 5:
            continue
        if s["decimals"] > 0.2 * s["filled"]:
            continue
        if weight and s["unique"] >= 0.6 * s["filled"]:
            ids.append((weight, s["unique"] / s["filled"], -j, j))
        elif s["unique"] >= 0.9 * s["filled"] and sum(
                1 for r in table.rows[:SAMPLE_ROWS] if j < len(r) and ID_IN_TEXT.fullmatch(r[j].strip())) \
                >= 0.8 * s["filled"]:
            # Unnamed, but its values read as document numbers (INV-1001, PO 77).
            ids.append((2, s["unique"] / s["filled"], -j, j))
    if ids:
        p.id_col = max(ids)[3]
    for j, s in enumerate(stats):
        if j in taken or j == p.id_col:
            continue
        if p.date_col is None and (DATE_HEADER.search(s["name"]) or s["dates"] >= 0.8 * max(1, s["filled"])) \
                and s["dates"]:
            p.date_col = j
        elif p.qty_col is None and QTY_HEADER.search(s["name"]) and numeric_ok(s):
            p.qty_col = j
        elif p.price_col is None and PRICE_HEADER.search(s["name"]) and numeric_ok(s):
            p.price_col = j
        elif p.desc_col is None and DESC_HEADER.search(s["name"]) and not numeric_ok(s):
            p.desc_col = j
    if not p.usable:
        return p
    amount_cols = {p.amount_col, p.debit_col, p.credit_col}
    for i, row in enumerate(table.rows):
        amount = p.row_amount(row)
        kind = None
        label = ""
        # Only rows that mention a summary word can be a stated total.
        if SUMMARY_HINT.search("\x1f".join(row)):
            label = " ".join(c for j, c in enumerate(row)
                             if j not in amount_cols and c and parse_amount(c) is None)
        if not label:
            pass
        elif SUBTOTAL_LABEL.search(label):
            kind = "subtotal"
        elif TAX_LABEL.search(label) and (p.id_col is None or not (p.id_col < len(row) and row[p.id_col]
                                                                    and not TAX_LABEL.search(row[p.id_col]))):
            kind = "tax" if _looks_like_summary_row(row, p) else None
        elif TOTAL_LABEL.search(label) and _looks_like_summary_row(row, p):
            kind = "total"
        if amount is None:
            if kind is None:
                p.blank_amount_rows += 1
            continue
        if kind is not None:
            p.stated.append((kind, i, amount, label.strip()[:80]))
        else:
            p.items.append((i, amount))
    p.currency = detect_currency(r[p.amount_col] for r in table.rows[:50]
                                 if p.amount_col is not None and p.amount_col < len(r))
    return p


def _looks_like_summary_row(row, p):
    """A total row has its label and its amount and little else; a line item
    that merely mentions "total" in its description carries an identifier
    or a date of its own."""
    if p.id_col is not None and p.id_col < len(row) and row[p.id_col].strip():
        if TOTAL_LABEL.search(row[p.id_col]) or SUBTOTAL_LABEL.search(row[p.id_col]) or TAX_LABEL.search(
                row[p.id_col]):
            return True
        return False
    if p.date_col is not None and p.date_col < len(row) and parse_date(row[p.date_col]):
        return False
    return True


def best_profile(doc):
    profiles = [profile_table(doc, t) for t in doc.tables]
    usable = [p for p in profiles if p.usable and p.items]
    if not usable:
        return None
    return max(usable, key=lambda p: (p.id_col is not None, len(p.items)))


# -- citations ----------------------------------------------------------------

class Citations:
    def __init__(self):
        self.items = []

    def add(self, label, doc, excerpt, page=None, row=None, column=None):
        if len(self.items) >= MAX_CITATIONS:
            return None
        cid = "cit_%d" % (len(self.items) + 1)
        item = {"citation_id": cid, "label": label, "source_document": doc.name, "excerpt": excerpt[:300]}
        if page:
            item["page_number"] = page
        if row is not None:
            item["row_number"] = row
        if column:
            item["column"] = column
        if doc.file_path:
            item["file_path"] = doc.file_path
        if doc.attachment_id:
            item["attachment_id"] = doc.attachment_id
        self.items.append(item)
        return len(self.items)

    def for_row(self, label, profile, index, column=None):
        table = profile.table
        row = table.rows[index]
        excerpt = ", ".join(c for c in row if c)
        return self.add(label, profile.doc, excerpt, page=table.page, row=table.row_numbers[index],
                        column=column or profile.amount_label())


def _ref(n):
    return " [%d]" % n if n else ""


# -- totals verification --------------------------------------------------------

def verify_table(profile, cites):
    """Recomputes every total the table states. Returns calculation records
    and findings (text lines)."""
    calcs = []
    findings = []
    cur = profile.currency
    name = profile.doc.name
    items = profile.items
    lines_sum = sum((a for _, a in items), Decimal(0))
    group = Decimal(0)
    group_start = 0
    item_at = {i: a for i, a in items}
    stated = sorted(profile.stated, key=lambda s: s[1])
    subtotal_value = None
    tax_value = Decimal(0)
    has_tax = False
    pos = 0
    for kind, index, amount, label in stated:
        while pos < len(profile.table.rows) and pos < index:
            if pos in item_at:
                group += item_at[pos]
            pos += 1
        pos = index + 1
        where = profile.where(index)
        if kind == "subtotal":
            expected = group
            formula = "sum of %d line items above %s" % (_count_between(items, group_start, index), where)
            subtotal_value = amount
            group_start = index + 1
            group = Decimal(0)
        elif kind == "tax":
            has_tax = True
            tax_value += amount
            continue
        else:
            if subtotal_value is not None and has_tax:
                expected = subtotal_value + tax_value
                formula = "stated subtotal %s + tax %s" % (money(subtotal_value, cur), money(tax_value, cur))
            elif subtotal_value is not None:
                expected = subtotal_value
                formula = "stated subtotal %s" % money(subtotal_value, cur)
            else:
                expected = lines_sum + tax_value
                formula = "sum of %d line items" % len(items) + (
                    " + tax %s" % money(tax_value, cur) if has_tax else "")
        variance = amount - expected
        ok = agrees(amount, expected)
        n = cites.for_row("%s %s of %s" % ("Stated" if ok else "Wrong stated", kind, name), profile, index)
        calcs.append({
            "label": "%s %s (%s)" % (name, kind, where),
            "calculated_value": as_number(expected), "expected_total": as_number(expected),
            "stated_value": as_number(amount), "stated_total": as_number(amount),
            "variance": as_number(variance),
            "formula_applied": "%s = %s; variance = stated − recomputed" % (kind, formula),
            "is_reconciled": ok, "is_verified": ok,
            "source_document": name, "row_number": profile.table.row_numbers[index],
        })
        if profile.table.page:
            calcs[-1]["page_number"] = profile.table.page
        if ok:
            findings.append("The %s stated on %s of %s, %s, agrees with the recomputed %s.%s" % (
                kind, where, _md(name), money(amount, cur), formula, _ref(n)))
        else:
            findings.append("**The %s stated on %s of %s is %s, but the recomputed figure (%s) is %s: "
                            "a difference of %s. Not verified.**%s" % (
                                kind, where, _md(name), money(amount, cur), formula, money(expected, cur),
                                money(variance, cur), _ref(n)))
    # Line arithmetic: quantity x unit price = amount.
    if profile.qty_col is not None and profile.price_col is not None and profile.amount_col is not None:
        wrong = []
        checked = 0
        for i, amount in items:
            row = profile.table.rows[i]
            q = parse_amount(row[profile.qty_col]) if profile.qty_col < len(row) else None
            pr = parse_amount(row[profile.price_col]) if profile.price_col < len(row) else None
            if q is None or pr is None:
                continue
            checked += 1
            if not agrees(q * pr, amount):
                wrong.append((i, q, pr, amount))
        if checked:
            ok = not wrong
            calcs.append({
                "label": "%s line arithmetic" % name,
                "calculated_value": as_number(sum((q * pr for i, q, pr, a in wrong), Decimal(0))),
                "stated_value": as_number(sum((a for i, q, pr, a in wrong), Decimal(0))),
                "variance": as_number(sum((a - q * pr for i, q, pr, a in wrong), Decimal(0))),
                "formula_applied": "%s × %s = %s on each of %d lines" % (
                    profile.table.columns[profile.qty_col], profile.table.columns[profile.price_col],
                    profile.table.columns[profile.amount_col], checked),
                "is_reconciled": ok, "is_verified": ok, "source_document": name,
            })
            if ok:
                findings.append("All %d lines of %s agree: quantity × unit price = amount." % (checked, _md(name)))
            for i, q, pr, amount in wrong[:5]:
                n = cites.for_row("Line arithmetic in %s" % name, profile, i)
                findings.append("**%s of %s: %s × %s = %s, but the line states %s.**%s" % (
                    profile.where(i), _md(name), q, money(pr, cur), money(q * pr, cur), money(amount, cur),
                    _ref(n)))
            if len(wrong) > 5:
                findings.append("%d more lines of %s do not multiply out." % (len(wrong) - 5, _md(name)))
    return calcs, findings


def _count_between(items, start, end):
    return sum(1 for i, _ in items if start <= i < end)


def verify_text(doc, cites):
    """Stated totals in running text (PDF, DOCX or text pages): the line
    items above a stated subtotal or total are added up and compared."""
    calcs = []
    findings = []
    for pno, page in enumerate(doc.pages, start=1):
        lines = page.splitlines()
        candidates = []
        subtotal = None
        tax = Decimal(0)
        has_tax = False
        for ln, line in enumerate(lines):
            low = line.lower()
            found = amounts_in_text(line)
            if re.search(r"\b(description|item|qty|quantity)\b", low) and re.search(r"amount|total|price", low) \
                    and not found:
                candidates = []
                continue
            if not found:
                continue
            value = found[-1][0]
            label_text = line[:found[-1][1]]
            if SUBTOTAL_LABEL.search(label_text):
                kind = "subtotal"
            elif TAX_LABEL.search(label_text.strip()):
                has_tax = True
                tax += value
                continue
            elif TOTAL_LABEL.search(label_text.strip()) or re.search(r"\btotal\b", label_text, re.I):
                kind = "total"
            else:
                if not NOT_LINE_ITEM.search(line) and re.search(r"[A-Za-z]{3,}", label_text):
                    candidates.append((ln, value, line))
                continue
            if not candidates and kind == "total" and subtotal is None:
                continue
            items_sum = sum((v for _, v, _ in candidates), Decimal(0))
            if kind == "subtotal":
                expected, formula = items_sum, "sum of %d line items" % len(candidates)
                subtotal = value
            elif subtotal is not None:
                expected = subtotal + (tax if has_tax else 0)
                formula = "stated subtotal %s" % money(subtotal) + (" + tax %s" % money(tax) if has_tax else "")
            else:
                expected = items_sum + (tax if has_tax else 0)
                formula = "sum of %d line items" % len(candidates) + (" + tax %s" % money(tax) if has_tax else "")
            ok = agrees(value, expected)
            n = cites.add("%s %s of %s" % ("Stated" if ok else "Wrong stated", kind, doc.name), doc,
                          line.strip(), page=pno if doc.has_pages else None)
            calcs.append({
                "label": "%s %s (page %d, line %d)" % (doc.name, kind, pno, ln + 1),
                "calculated_value": as_number(expected), "expected_total": as_number(expected),
                "stated_value": as_number(value), "stated_total": as_number(value),
                "variance": as_number(value - expected),
                "formula_applied": "%s = %s; variance = stated − recomputed" % (kind, formula),
                "is_reconciled": ok, "is_verified": ok, "source_document": doc.name,
                "page_number": pno,
            })
            where = ("page %d" % pno) if doc.has_pages else ("line %d" % (ln + 1))
            if ok:
                findings.append("The %s on %s of %s, %s, agrees with the %s.%s" % (
                    kind, where, _md(doc.name), money(value), formula, _ref(n)))
            else:
                findings.append("**The %s on %s of %s is %s, but the %s come to %s: a difference of %s. "
                                "Not verified.**%s" % (kind, where, _md(doc.name), money(value), formula,
                                                        money(expected), money(value - expected), _ref(n)))
            if kind == "total":
                candidates, subtotal, tax, has_tax = [], None, Decimal(0), False
            elif kind == "subtotal":
                candidates = []
    return calcs, findings


# -- reconciliation -------------------------------------------------------------

class Match:
    def __init__(self):
        self.matched = []      # (key, amount, index a, index b)
        self.mismatched = []   # (key, amount a, amount b, index a, index b)
        self.only_a = []       # (key, amount, index)
        self.only_b = []
        self.duplicates_a = []
        self.duplicates_b = []
        self.flipped = False
        self.method = ""


def _group_by_id(p, sign=1):
    """{normalised id: [sum, first row index, all row indexes or None]} and
    the rows that carry no identifier."""
    by = {}
    blank = []
    col = p.id_col
    rows = p.table.rows
    for i, amount in p.items:
        row = rows[i]
        key = normalise_id(row[col]) if col < len(row) else ""
        if not key:
            blank.append((amount * sign, i))
            continue
        entry = by.get(key)
        if entry is None:
            by[key] = [amount * sign, i, None]
        else:
            entry[0] += amount * sign
            if entry[2] is None:
                entry[2] = [entry[1]]
            entry[2].append(i)
    return by, blank


def match_by_id(pa, pb):
    m = Match()
    a_by, a_blank = _group_by_id(pa)
    b_by, b_blank = _group_by_id(pb)
    # Ledgers often carry receivables with the opposite sign: decide by the
    # keys present in both, before anything is compared.
    same = opposite = 0
    for key in a_by.keys() & b_by.keys():
        sa, sb = a_by[key][0], b_by[key][0]
        if agrees(sa, sb):
            same += 1
        elif agrees(sa, -sb):
            opposite += 1
    if opposite > same:
        m.flipped = True
        b_by, b_blank = _group_by_id(pb, -1)
    for key, (sa, ia, dups) in a_by.items():
        if dups:
            m.duplicates_a.append((key, dups))
        other = b_by.get(key)
        if other is None:
            m.only_a.append((key, sa, ia))
        elif agrees(sa, other[0]):
            m.matched.append((key, sa, ia, other[1]))
        else:
            m.mismatched.append((key, sa, other[0], ia, other[1]))
    for amount, i in a_blank:
        m.only_a.append(("", amount, i))
    for key, (sb, ib, dups) in b_by.items():
        if dups:
            m.duplicates_b.append((key, dups))
        if key not in a_by:
            m.only_b.append((key, sb, ib))
    for amount, i in b_blank:
        m.only_b.append(("", amount, i))
    m.method = "by %s / %s and amount" % (pa.table.columns[pa.id_col], pb.table.columns[pb.id_col])
    return m


def match_by_amount(pa, pb):
    """Without identifiers: pair equal amounts, on the same date when both
    documents have dates."""
    m = Match()
    use_dates = pa.date_col is not None and pb.date_col is not None

    def key_of(p, i, amount):
        d = parse_date(p.table.rows[i][p.date_col]) if use_dates and p.date_col < len(p.table.rows[i]) else None
        return (amount.quantize(Decimal("0.01")), d)

    pool = {}
    for i, amount in pb.items:
        pool.setdefault(key_of(pb, i, amount), []).append((amount, i))
    used_b = set()
    for i, amount in pa.items:
        k = key_of(pa, i, amount)
        bucket = pool.get(k)
        if bucket:
            _, j = bucket.pop(0)
            used_b.add(j)
            m.matched.append(("", amount, i, j))
        else:
            m.only_a.append(("", amount, i))
    for j, amount in pb.items:
        if j not in used_b:
            m.only_b.append(("", amount, j))
    m.method = "by amount" + (" and date" if use_dates else "")
    return m


def reconcile(pa, pb, cites):
    cur = pa.currency or pb.currency
    a_name, b_name = pa.doc.name, pb.doc.name
    if pa.id_col is not None and pb.id_col is not None:
        m = match_by_id(pa, pb)
    else:
        m = match_by_amount(pa, pb)
    total_a = sum((a for _, a in pa.items), Decimal(0))
    total_b = sum((a for _, a in pb.items), Decimal(0))
    if m.flipped:
        total_b = -total_b
    variance = total_b - total_a
    diffs = sum((b - a for _, a, b, _, _ in m.mismatched), Decimal(0))
    only_a = sum((a for _, a, _ in m.only_a), Decimal(0))
    only_b = sum((b for _, b, _ in m.only_b), Decimal(0))
    bridge = diffs + only_b - only_a
    ties = agrees(bridge, variance)
    reconciled = agrees(variance, Decimal(0)) and not m.mismatched and not m.only_a and not m.only_b
    calc = {
        "label": "Reconciliation of %s against %s" % (a_name, b_name),
        "calculated_value": as_number(total_a), "expected_total": as_number(total_a),
        "stated_value": as_number(total_b), "stated_total": as_number(total_b),
        "variance": as_number(variance),
        "formula_applied": "variance = total of %s (%d rows) − total of %s (%d rows) = amount differences "
                           "%s + only in %s %s − only in %s %s" % (
                               b_name, len(pb.items), a_name, len(pa.items), money(diffs, cur), b_name,
                               money(only_b, cur), a_name, money(only_a, cur)),
        "is_reconciled": reconciled, "is_verified": ties,
        "matched_count": len(m.matched), "mismatched_count": len(m.mismatched),
        "only_in_first_count": len(m.only_a), "only_in_second_count": len(m.only_b),
        "match_method": m.method,
    }

    def id_text(p, i):
        row = p.table.rows[i]
        if p.id_col is not None and p.id_col < len(row) and row[p.id_col]:
            return row[p.id_col]
        return p.where(i)

    exceptions = []
    for key, a, b, ia, ib in sorted(m.mismatched, key=lambda x: -abs(x[2] - x[1])):
        exceptions.append(("Amount differs", id_text(pa, ia), a, b, b - a,
                           "%s / %s" % (pa.where(ia), pb.where(ib)), (pa, ia)))
    for key, a, ia in sorted(m.only_a, key=lambda x: -abs(x[1])):
        exceptions.append(("Only in " + a_name, id_text(pa, ia), a, None, -a, pa.where(ia), (pa, ia)))
    for key, b, ib in sorted(m.only_b, key=lambda x: -abs(x[1])):
        exceptions.append(("Only in " + b_name, id_text(pb, ib), None, b, b, pb.where(ib), (pb, ib)))

    findings = []
    refs = {}
    for status, ident, a, b, diff, where, (p, i) in exceptions[:8]:
        n = cites.for_row("%s: %s" % (status, ident), p, i)
        refs[(status, ident)] = n
    summary_table = {
        "title": "Reconciliation summary",
        "columns": ["Measure", "Count", "Amount"],
        "alignment": ["left", "right", "right"],
        "rows": [
            ["Total of " + a_name, str(len(pa.items)), money(total_a, cur)],
            ["Total of " + b_name, str(len(pb.items)), money(total_b, cur)],
            ["Matched " + m.method, str(len(m.matched)), money(sum((x[1] for x in m.matched), Decimal(0)), cur)],
            ["Amount differences (second − first)", str(len(m.mismatched)), money(diffs, cur)],
            ["Only in " + a_name, str(len(m.only_a)), money(only_a, cur)],
            ["Only in " + b_name, str(len(m.only_b)), money(only_b, cur)],
            ["Variance (second − first)", "", money(variance, cur)],
        ],
    }
    tables = [summary_table]
    if exceptions:
        shown = exceptions[:MAX_TABLE_ROWS]
        title = "Exceptions" if len(exceptions) <= MAX_TABLE_ROWS else \
            "Exceptions (largest %d of %d)" % (MAX_TABLE_ROWS, len(exceptions))
        tables.append({
            "title": title,
            "columns": ["Item", "Status", a_name, b_name, "Difference", "Source"],
            "alignment": ["left", "left", "right", "right", "right", "left"],
            "rows": [[ident, status, money(a, cur) if a is not None else "—",
                      money(b, cur) if b is not None else "—", money(diff, cur), where]
                     for status, ident, a, b, diff, where, _ in shown],
        })
    if reconciled:
        lead = "The two documents reconcile: all %d records match %s and the totals agree at %s." % (
            len(m.matched), m.method, money(total_a, cur))
    elif agrees(variance, Decimal(0)):
        lead = ("The totals agree at %s, but %d item%s do not match one for one; the differences offset "
                "each other." % (money(total_a, cur), len(exceptions), "" if len(exceptions) == 1 else "s"))
    else:
        lead = "The documents do not reconcile: the total of %s is %s against %s for %s, a variance of **%s**." % (
            _md(b_name), money(total_b, cur), money(total_a, cur), _md(a_name), money(variance, cur))
    findings.append(lead)
    bullets = [
        "Matched %s: **%d** record%s (%s)." % (m.method, len(m.matched), "" if len(m.matched) == 1 else "s",
                                               money(sum((x[1] for x in m.matched), Decimal(0)), cur)),
        "Amounts that differ: **%d**, net %s." % (len(m.mismatched), money(diffs, cur)),
        "Only in %s: **%d** (%s)." % (_md(a_name), len(m.only_a), money(only_a, cur)),
        "Only in %s: **%d** (%s)." % (_md(b_name), len(m.only_b), money(only_b, cur)),
    ]
    if m.flipped:
        bullets.append("%s records these items with the opposite sign; they were compared by magnitude." % (
            _md(b_name)))
    for key, rows in m.duplicates_a[:3]:
        bullets.append("%s appears %d times in %s (%s); its amounts were added together." % (
            _esc(key), len(rows), _md(a_name), ", ".join(pa.where(i) for i in rows[:4])))
    for key, rows in m.duplicates_b[:3]:
        bullets.append("%s appears %d times in %s (%s); its amounts were added together." % (
            _esc(key), len(rows), _md(b_name), ", ".join(pb.where(i) for i in rows[:4])))
    if ties:
        bullets.append("The variance is fully explained: differences %s + only in %s %s − only in %s %s = %s." % (
            money(diffs, cur), _md(b_name), money(only_b, cur), _md(a_name), money(only_a, cur),
            money(variance, cur)))
    else:
        bullets.append("**The item-level differences (%s) do not add up to the variance (%s); the unexplained "
                       "remainder is %s.**" % (money(bridge, cur), money(variance, cur), money(variance - bridge, cur)))
    findings.append("\n".join("- " + b for b in bullets))
    if exceptions:
        lines = ["Largest exceptions:"]
        for status, ident, a, b, diff, where, _ in exceptions[:5]:
            n = refs.get((status, ident))
            lines.append("- %s — %s: %s%s" % (_esc(ident), _esc(status), money(diff, cur), _ref(n)))
        findings.append("\n".join(lines))
    facts = [
        "total of %s: %s (%d rows)" % (a_name, money(total_a, cur), len(pa.items)),
        "total of %s: %s (%d rows)" % (b_name, money(total_b, cur), len(pb.items)),
        "variance: %s" % money(variance, cur),
        "matched: %d, amount differences: %d, only in first: %d, only in second: %d" % (
            len(m.matched), len(m.mismatched), len(m.only_a), len(m.only_b)),
    ]
    return calc, tables, findings, facts


# -- overview and lookup ---------------------------------------------------------

STOPWORDS = set("""a an the and or of to in on for with from by at is are was were be been this that these those
what which who whom how why when where does do did can could should would will please me my our your their it its
i we you they them us show tell give find list check verify total totals sum reconcile document documents file
files attached attachment attachments about there here any all each per vs versus against""".split())


def keyword_hits(prompt, docs, cites, limit=6):
    words = [w for w in re.findall(r"[A-Za-z0-9][A-Za-z0-9&.-]{2,}", prompt or "")
             if w.lower() not in STOPWORDS]
    if not words:
        return None, []
    hits = []
    for doc in docs:
        for table in doc.tables:
            for i, row in enumerate(table.rows):
                text = " ".join(row)
                low = text.lower()
                if any(w.lower() in low for w in words):
                    hits.append((doc, table, i, None, text))
                    if len(hits) >= 50:
                        break
        if not doc.tables:
            for pno, page in enumerate(doc.pages, start=1):
                for ln, line in enumerate(page.splitlines()):
                    low = line.lower()
                    if line.strip() and any(w.lower() in low for w in words):
                        hits.append((doc, None, ln, pno, line.strip()))
    lines = []
    for doc, table, i, pno, text in hits[:limit]:
        if table is not None:
            n = cites.add("%s row %d" % (doc.name, table.row_numbers[i]), doc, ", ".join(c for c in table.rows[i] if c),
                          page=table.page, row=table.row_numbers[i])
            where = "row %d" % table.row_numbers[i]
        else:
            n = cites.add("%s %s %d" % (doc.name, "page" if doc.has_pages else "line",
                                        pno if doc.has_pages else i + 1), doc, text,
                          page=pno if doc.has_pages else None)
            where = ("page %d" % pno) if doc.has_pages else ("line %d" % (i + 1))
        lines.append("- %s, %s: “%s”%s" % (_md(doc.name), where, _quote(text), _ref(n)))
    return words, lines


def _esc(text):
    """Text from a document set inside markdown: it reads as itself and
    cannot restyle the answer."""
    text = re.sub(r"\s+", " ", str(text)).strip()
    return re.sub(r"([\\`*_\[\]#|~])", r"\\\1", text).replace("<", "&lt;").replace(">", "&gt;")


def _quote(text):
    text = re.sub(r"\s+", " ", text).strip()
    text = text[:160] + ("…" if len(text) > 160 else "")
    return text.replace("<", "‹").replace(">", "›").replace("*", "∗").replace("_", " ").replace("`", "'")


def overview_rows(doc, profile):
    if profile is not None:
        t = profile.table
        total = sum((a for _, a in profile.items), Decimal(0))
        dates = [parse_date(r[profile.date_col]) for r in t.rows
                 if profile.date_col is not None and profile.date_col < len(r)]
        dates = [d for d in dates if d]
        span = "%s to %s" % (min(dates).isoformat(), max(dates).isoformat()) if dates else "—"
        col = profile.id_col
        ids = len({t.rows[i][col] for i, _ in profile.items if col < len(t.rows[i]) and t.rows[i][col]}) \
            if col is not None else 0
        return [doc.name, "%d rows × %d columns" % (len(t.rows), len(t.columns)), str(len(profile.items)),
                money(total, profile.currency), span, str(ids) if ids else "—"]
    pages = len(doc.pages)
    found = [a for page in doc.pages for line in page.splitlines() for a, _, _ in amounts_in_text(line)]
    dates = [d for d in (parse_date(line) for page in doc.pages for line in page.splitlines()) if d]
    span = "%s to %s" % (min(dates).isoformat(), max(dates).isoformat()) if dates else "—"
    return [doc.name, "%d page%s of text" % (pages, "" if pages == 1 else "s"), str(len(found)), "—", span, "—"]


# -- the turn ------------------------------------------------------------------------

def load_documents(attachments, progress=None):
    docs = []
    problems = []
    for att in attachments:
        try:
            doc = readers.read_document(att["file_path"], att["filename"], att.get("mime_type", ""),
                                        att["attachment_id"])
        except readers.ReadError as err:
            problems.append((att["filename"], str(err)))
            continue
        except OSError as err:
            problems.append((att["filename"], "could not be opened (%s)" % err.strerror))
            continue
        docs.append(doc)
    return docs, problems


def analyse(prompt, attachments, progress=lambda stage: None, cancelled=lambda: False):
    """Runs the whole analysis for one turn. `attachments` are store records
    (filename, file_path, mime_type, attachment_id)."""
    result = Analysis()
    names = [a["filename"] for a in attachments]
    kind = intent(prompt, attachments)
    result.kind = kind
    result.heading = heading_for(kind, names)
    if kind == "missing":
        result.body = missing_answer(prompt)
        return result
    progress(Stage.READING)
    docs, problems = load_documents(attachments)
    result.documents = [{"name": d.name, "kind": d.kind, "attachment_id": d.attachment_id,
                         "tables": len(d.tables), "pages": len(d.pages)} for d in docs]
    if cancelled():
        return result
    progress(Stage.EXTRACTING)
    profiles = {id(d): best_profile(d) for d in docs}
    cites = Citations()
    parts = []
    if problems:
        parts.append("\n".join("- %s could not be read: %s." % (_md(n), why) for n, why in problems))
    if not docs:
        parts.append("None of the attached documents could be read, so there is nothing I can compute. "
                     "Attach CSV, TSV, JSON, TXT, MD, XLSX, DOCX or text PDF files.")
        result.body = "\n\n".join(parts) + "\n"
        return result
    progress(Stage.CALCULATING)
    calcs = []
    checks = []
    tabular = [d for d in docs if profiles[id(d)] is not None]
    if kind == "reconciliation":
        if len(tabular) >= 2:
            pa, pb = profiles[id(tabular[0])], profiles[id(tabular[1])]
            calc, tables, findings, facts = reconcile(pa, pb, cites)
            calcs.append(calc)
            result.tables.extend(tables)
            parts.extend(findings)
            result.facts.extend(facts)
            if len(tabular) > 2:
                parts.append("Only the first two tabular documents were reconciled; %s %s not part of it." % (
                    ", ".join(_md(d.name) for d in tabular[2:]), "is" if len(tabular) == 3 else "are"))
        else:
            have = ", ".join(_md(d.name) for d in tabular) or "none"
            parts.append("A reconciliation needs two documents with line items and amounts (for example an "
                         "invoice register and a ledger export). Documents with usable line items: %s. "
                         "Attach the document to reconcile against; until then, here is what each document "
                         "states." % have)
            kind = result.kind = "totals"
    progress(Stage.VERIFYING)
    for doc in docs:
        p = profiles[id(doc)]
        if p is not None:
            c, f = verify_table(p, cites)
        else:
            c, f = verify_text(doc, cites)
        calcs.extend(c)
        checks.extend(f)
    if checks:
        parts.append("**Stated totals, recomputed:**\n" + "\n".join("- " + f for f in checks))
    elif kind == "totals":
        sums = []
        for doc in docs:
            p = profiles[id(doc)]
            if p is None:
                continue
            total = sum((a for _, a in p.items), Decimal(0))
            sums.append("- %s: %d line items in %s add up to %s; the document states no total to check "
                        "against." % (_md(doc.name), len(p.items), p.amount_label(), money(total, p.currency)))
            calcs.append({"label": "%s sum of %s" % (doc.name, p.amount_label()),
                          "calculated_value": as_number(total), "expected_total": as_number(total),
                          "formula_applied": "sum of %d line items" % len(p.items),
                          "is_verified": False, "source_document": doc.name})
        parts.append("\n".join(sums) if sums else "I found no amounts with a stated total in the documents.")
    if kind == "overview" or (kind == "totals" and not calcs):
        words, lines = keyword_hits(prompt, docs, cites)
        if lines:
            parts.append("**Where the documents mention %s:**\n%s" % (
                ", ".join("“%s”" % _quote(w) for w in words[:5]), "\n".join(lines)))
        elif words:
            parts.append("I could not find %s in the attached documents, so I cannot answer that from them. "
                         "Attach the document that holds it, or ask about the figures these documents "
                         "contain." % ", ".join("“%s”" % _quote(w) for w in words[:5]))
    result.tables.append({
        "title": "Documents read",
        "columns": ["Document", "Content", "Amounts", "Sum of amounts", "Dates", "Identifiers"],
        "alignment": ["left", "left", "right", "right", "left", "right"],
        "rows": [overview_rows(d, profiles[id(d)]) for d in docs],
    })
    for doc in docs:
        for note in doc.notes:
            parts.append("%s: %s." % (_md(doc.name), note))
        for t in doc.tables:
            if t.truncated:
                parts.append("%s: only the first %d rows of %s were read." % (
                    _md(doc.name), readers.MAX_ROWS, _md(t.name)))
    result.calculations = calcs
    result.citations = cites.items
    verified = [c for c in calcs if "is_verified" in c and c.get("stated_value") is not None]
    result.is_verified = bool(verified) and all(c["is_verified"] for c in verified)
    progress(Stage.WRITING)
    parts.append(method_note(result, docs))
    result.body = "\n\n".join(p for p in parts if p) + "\n"
    for c in calcs:
        result.facts.append("%s: recomputed %s, stated %s, variance %s" % (
            c["label"], c.get("calculated_value"), c.get("stated_value"), c.get("variance")))
    return result


def method_note(result, docs):
    sources = ", ".join(_md(d.name) for d in docs)
    if result.is_verified:
        verdict = "Every total above was recomputed from the documents' own rows and agrees to the cent."
    elif any(c.get("is_verified") is False and c.get("stated_value") is not None for c in result.calculations):
        verdict = "At least one stated figure does not agree with its recomputation, so this answer is not " \
                  "marked verified."
    else:
        verdict = "No stated total was available to check, so nothing here is marked verified."
    return "*%s Sources: %s.*" % (verdict, sources)


def missing_answer(prompt):
    return ("This engagement has no documents attached, and I only answer with figures I can read and "
            "recompute from your documents; I will not estimate them.\n\n"
            "To get an answer, attach the documents the question is about, for example:\n"
            "- an invoice register and a ledger export (CSV, XLSX) to reconcile them;\n"
            "- an invoice or statement (PDF, DOCX, TXT) to check its stated totals;\n"
            "- any table (CSV, TSV, JSON, MD) to total and summarise it.\n")


# -- refinement -------------------------------------------------------------------------

REFINE_ACTIONS = ("SHORTER", "TABLE", "MORE_DETAILED", "SIMPLER", "FORMAL", "EXECUTIVE_SUMMARY", "REWRITE")


def _md_table(table):
    cols = [str(c).replace("|", "/") for c in table.get("columns", [])]
    out = ["**%s**" % table.get("title", "Table"), "", "| " + " | ".join(cols) + " |",
           "|" + "|".join("---:" if (table.get("alignment") or [None] * 99)[i:i + 1] == ["right"] else "---"
                          for i in range(len(cols))) + "|"]
    for row in table.get("rows", []):
        out.append("| " + " | ".join(str(c).replace("|", "/") for c in row) + " |")
    return "\n".join(out)


def _calc_sentence(c, plain=False):
    label = c.get("label", "Calculation")
    calc = c.get("calculated_value")
    stated = c.get("stated_value")
    var = c.get("variance")
    if stated is None:
        return "%s: %s." % (label, money(Decimal(str(calc))) if calc is not None else "N/A")
    ok = c.get("is_verified")
    if plain:
        return "%s — we worked it out as %s; the document says %s; the gap is %s%s." % (
            label, money(Decimal(str(calc))), money(Decimal(str(stated))), money(Decimal(str(var or 0))),
            "" if ok else " (this needs a closer look)")
    return "%s: recomputed %s, stated %s, variance %s (%s)." % (
        label, money(Decimal(str(calc))), money(Decimal(str(stated))), money(Decimal(str(var or 0))),
        "verified" if ok else "not verified")


def refine(action, message, instruction=None):
    """Rewrites a stored answer from its own grounded parts: no new figure
    can appear, since every one comes from the stored calculations and
    tables."""
    meta = message.get("metadata") or {}
    response_spec = meta.get("response_spec") or {}
    calcs = response_spec.get("calculations") or []
    if isinstance(calcs, dict):
        calcs = [calcs]
    tables = response_spec.get("tables") or []
    citations = response_spec.get("citations") or []
    original = message.get("content", "")
    heading = original.split("\n", 1)[0] if original.startswith("#") else "### Answer"
    verified = bool(message.get("is_verified"))
    verdict = "All checked figures agree with their recomputation." if verified else \
        "Not every figure could be verified; see the items marked not verified."
    body = []
    if action == "SHORTER":
        body.append(verdict)
        body.extend("- " + _calc_sentence(c) for c in calcs[:3])
    elif action == "EXECUTIVE_SUMMARY":
        body.append("**Executive summary.** " + verdict)
        body.extend("- " + _calc_sentence(c) for c in calcs[:5])
        if len(citations):
            body.append("Supported by %d cited source excerpt%s." % (len(citations), "" if len(citations) == 1
                                                                     else "s"))
    elif action == "TABLE":
        body.extend(_md_table(t) for t in tables)
        if not tables:
            body.append("This answer has no tabular figures.")
    elif action == "MORE_DETAILED":
        body.append(original.split("\n", 1)[1].strip() if "\n" in original else original)
        body.extend(_md_table(t) for t in tables)
        if calcs:
            body.append("**Calculations:**\n" + "\n".join(
                "- %s Formula: %s" % (_calc_sentence(c), c.get("formula_applied", "—")) for c in calcs))
        if citations:
            body.append("**Sources:**\n" + "\n".join(
                "- [%d] %s, %s: “%s”" % (i + 1, c.get("source_document", "Attached Document"),
                                         ("page %s" % c["page_number"]) if c.get("page_number") else
                                         ("row %s" % c["row_number"]) if c.get("row_number") else "document",
                                         _quote(c.get("excerpt", ""))) for i, c in enumerate(citations)))
    elif action == "SIMPLER":
        body.append("In plain terms: " + ("the numbers check out." if verified else
                                          "some numbers do not add up the way the documents say."))
        body.extend("- " + _calc_sentence(c, plain=True) for c in calcs[:5])
    elif action == "FORMAL":
        body.append("**Subject:** %s" % heading.lstrip("# ").strip())
        body.append("**Findings.** " + verdict)
        body.extend("%d. %s" % (i + 1, _calc_sentence(c)) for i, c in enumerate(calcs))
        body.append("**Basis.** All amounts were recomputed from the attached documents; the cited "
                    "excerpts identify the source rows and pages.")
    else:  # REWRITE
        body.append(verdict)
        body.extend("- " + _calc_sentence(c) for c in calcs)
        body.extend(_md_table(t) for t in tables[:2])
    if instruction:
        body.append("*Requested: %s*" % _quote(instruction))
    label = action.replace("_", " ").lower()
    return heading + " (" + label + ")\n\n" + "\n\n".join(b for b in body if b) + "\n"
