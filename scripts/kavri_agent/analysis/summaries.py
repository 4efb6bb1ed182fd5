"""Extractive summaries of one document: what it is, who the parties are,
the dates it covers, its key figures and totals with citations, and the
checks that pass or fail. Every sentence is taken or computed from the
document itself."""

import re
from collections import Counter
from decimal import Decimal

from . import money
from .figures import parse_date
from .money import fmt
from .wording import esc, md_name, plural, quote, ref

PARTY_LINE = re.compile(r"^\s*(bill(ed)?\s+to|sold\s+to|ship\s+to|customer|client|vendor|supplier|from|to|"
                        r"account\s+name|payee|issued\s+to|invoice\s+to)\s*[:\-]\s*(.+)$", re.I)
TITLE_LINE = re.compile(r"\b(invoice|statement|ledger|register|trial\s+balance|receipt|credit\s+note|report|"
                        r"purchase\s+order|quote|quotation|balance\s+sheet|profit|contract|agreement)\b", re.I)
PARTY_HEADER = re.compile(r"vendor|supplier|customer|client|payee|party|name", re.I)


def pick(prompt, docs):
    """The document a summary is about: the one the prompt names, else the
    first."""
    low = (prompt or "").lower()
    for d in docs:
        stem = d.name.rsplit(".", 1)[0].lower()
        if d.name.lower() in low or (len(stem) >= 3 and re.search(r"\b" + re.escape(stem) + r"\b", low)):
            return d
    return docs[0]


def summarise(doc, profile, checks, cites):
    """Markdown parts of the summary; `checks` are the findings already made
    for this document."""
    parts = []
    if profile is not None:
        t = profile.table
        what = "a table of %s and %s (%s)" % (plural(len(t.rows), "row"), plural(len(t.columns), "column"),
                                              ", ".join("“%s”" % esc(c) for c in t.columns[:12]))
    elif doc.pages:
        what = "%s of text" % plural(len(doc.pages), "page")
    else:
        what = "an empty document"
    title = _title_line(doc)
    parts.append("**What it is.** %s is %s%s." % (md_name(doc.name), what,
                                                  (", headed “%s”" % quote(title, 100)) if title else ""))
    parties = _parties(doc, profile, cites)
    if parties:
        parts.append("**Parties.** " + parties)
    span = _dates(doc, profile)
    if span:
        parts.append("**Dates.** " + span)
    figures = _figures(doc, profile, cites)
    if figures:
        parts.append("**Key figures.**\n" + "\n".join("- " + f for f in figures))
    if checks:
        parts.append("**Checks.**\n" + "\n".join("- " + f for f in checks))
    else:
        parts.append("**Checks.** The document states no total that could be recomputed.")
    return parts


def _title_line(doc):
    for page in doc.pages[:1]:
        for line in page.splitlines()[:8]:
            if line.strip() and TITLE_LINE.search(line) and len(line.strip()) <= 120:
                return line.strip()
    return ""


def _parties(doc, profile, cites):
    if profile is not None:
        cols = [j for j, c in enumerate(profile.table.columns) if PARTY_HEADER.search(c)]
        if not cols:
            return ""
        j = cols[0]
        counts = Counter(profile.cell(i, j).strip() for i, _ in profile.items if profile.cell(i, j).strip())
        if not counts:
            return ""
        top = counts.most_common(5)
        return "%s names %s; the most frequent: %s." % (
            "“%s”" % esc(profile.table.columns[j]), plural(len(counts), "party", "parties"),
            ", ".join("%s (%s)" % (esc(name), plural(n, "row")) for name, n in top))
    found = []
    for pno, page in enumerate(doc.pages, start=1):
        for line in page.splitlines():
            m = PARTY_LINE.match(line)
            if m and len(found) < 4:
                n = cites.add("Party in %s" % doc.name, doc, line.strip(), page=pno if doc.has_pages else None)
                found.append("%s: %s%s" % (m.group(1).strip().capitalize(), esc(m.group(3).strip()[:80]), ref(n)))
    return "; ".join(found) + "." if found else ""


def _dates(doc, profile):
    if profile is not None and profile.date_col is not None:
        ds = [d for d in (parse_date(profile.cell(i, profile.date_col)) for i, _ in profile.items) if d]
    else:
        ds = [d for d in (parse_date(line) for page in doc.pages for line in page.splitlines()) if d]
    if not ds:
        return ""
    lo, hi = min(ds), max(ds)
    return ("%s." % lo.isoformat()) if lo == hi else "from %s to %s." % (lo.isoformat(), hi.isoformat())


def _figures(doc, p, cites):
    out = []
    if p is not None:
        totals = money.Totals()
        for i, a in p.items:
            totals.add(a, p.row_currency(i))
        out.append("%s in “%s” add up to %s%s." % (
            plural(len(p.items), "line item"), esc(p.amount_label()), totals.text(),
            " (each currency on its own)" if not totals.single else ""))
        for j in p.numeric_cols:
            if j in (p.amount_col, p.debit_col, p.credit_col, p.balance_col, p.id_col):
                continue
            values = [v[0] for v in p.values(j) if v is not None]
            if values:
                out.append("“%s” holds %s adding up to %s." % (
                    esc(p.table.columns[j]), plural(len(values), "number"), fmt(sum(values, Decimal(0)))))
        if p.signed:
            out.append("%s counted as payments or credits (minus)." % plural(len(p.signed), "line"))
        if p.items:
            big_i, big = max(p.items, key=lambda x: x[1])
            n = cites.for_row("Largest line of %s" % doc.name, p, big_i)
            out.append("Largest line: %s on %s.%s" % (fmt(big, p.row_currency(big_i)), p.where(big_i), ref(n)))
        for kind, i, amount, label in p.stated[:4]:
            n = cites.for_row("Stated %s of %s" % (kind, doc.name), p, i)
            out.append("Stated %s: %s on %s.%s" % (kind, fmt(amount, p.row_currency(i)), p.where(i), ref(n)))
        return out
    dec = money.text_decimal(line for page in doc.pages for line in page.splitlines())
    for pno, page in enumerate(doc.pages, start=1):
        for line in page.splitlines():
            if re.search(r"\b(total|balance|amount due|subtotal)\b", line, re.I):
                found = money.amounts_in_line(line, dec)
                if found and len(out) < 6:
                    value, _, _, cur = found[-1]
                    n = cites.add("Figure in %s" % doc.name, doc, line.strip(), page=pno if doc.has_pages else None)
                    where = ("page %d" % pno) if doc.has_pages else "the text"
                    out.append("“%s”: %s (%s).%s" % (quote(line, 80), fmt(value, cur), where, ref(n)))
    return out
