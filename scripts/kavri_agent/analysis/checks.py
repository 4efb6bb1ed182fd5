"""The checks an answer makes: every total a document states is recomputed
from its own lines (per currency), a trial balance's debits against its
credits, a statement's running balance line by line, the line arithmetic of
an invoice, and the reconciliation of two documents item by item.

Each check gives calculation records (the `Calculation` of a ResponseSpec,
with the currency of its figures) and findings, one line of text each. A
check is verified only when the engine's own arithmetic agrees with the
stated figure in the same currency; a figure over lines in several
currencies is "not verifiable" and never verified."""

import bisect
import re
from decimal import ROUND_HALF_UP, Decimal

from . import forms, money, periods
from .figures import normalise_id, parse_date
from .profiling import Items
from .money import agrees, as_number, fmt
from .profiling import OPENING_LABEL, PAYMENT_WORDS, SUBTOTAL_LABEL, TAX_LABEL, TOTAL_LABEL
from .table import _TAX_WORDS
from .wording import esc, md_name, plural, ref

MAX_TABLE_ROWS = 50
NOT_LINE_ITEM = re.compile(r"total|\btax\b|\bvat\b|\bgst\b|amount due|\bdue\b|deposit|credit limit|carried|"
                           r"balance", re.I)


def _calc(label, expected, stated, currency, formula, ok, doc_name, **extra):
    record = {
        "label": label,
        "calculated_value": as_number(expected) if expected is not None else None,
        "expected_total": as_number(expected) if expected is not None else None,
        "stated_value": as_number(stated), "stated_total": as_number(stated),
        "variance": as_number(stated - expected) if expected is not None else None,
        "formula_applied": formula, "is_reconciled": ok, "is_verified": ok,
        "source_document": doc_name, "currency": currency,
        "stated_label": "Stated total", "expected_label": "Recomputed total",
    }
    record.update(extra)
    return record


def _mixed(totals, stated_currency):
    """The currencies a stated figure would have to add across, when more
    than one (an unnamed currency goes with any one named)."""
    named = set(totals.by) - {""}
    if stated_currency:
        named.add(stated_currency)
    return sorted(named) if len(named) > 1 else None


def _in_own_currency(totals, currency):
    """The lines a figure covers that are in its own currency: what a
    calculation card can show beside it (never a sum across currencies)."""
    return totals.by.get(currency, Decimal(0)) + (totals.by.get("", Decimal(0)) if currency else Decimal(0))


def _not_verifiable(kind, where, name, amount, scur, totals, n):
    return ("**The %s stated on %s of %s, %s, cannot be verified: the lines it covers are in %s (%s), and "
            "amounts in different currencies are not added together. Not verifiable.**%s" % (
                kind, where, md_name(name), fmt(amount, scur), " and ".join(sorted(set(totals.by) - {""})),
                totals.text(), ref(n)))


# -- stated totals of a table -------------------------------------------------------

def _decimal(minor, exponent):
    return Decimal(minor).scaleb(-exponent)


# "Is the VAT right?", "Check the IVA on every invoice": the tax is what is
# asked, not the document's other totals.
TAX_ASKED = re.compile(r"\b(?:%s|igic|utgst|taxes|steuer\w*|mehrwertsteuer|umsatzsteuer|impuesto|imposta|"
                       r"cuotas?)\b|消費税" % _TAX_WORDS, re.I)
TOTALS_ASKED = re.compile(r"\b(?:(?:sub|grand\s+)?totals?|sums?|summen?|foot|footing|balances?|everything|"
                          r"whole|invoice\s+amounts?)\b", re.I)


RATE_ASKED = re.compile(r"(?<![\d.,])(\d{1,2}(?:[.,]\d{1,2})?)\s*%")


def asked_subject(prompt):
    """"tax" when a check asks about the tax alone, else None (everything)."""
    text = prompt or ""
    return "tax" if TAX_ASKED.search(text) and not TOTALS_ASKED.search(text) else None


def asked_rate(prompt):
    """The one rate a check of the tax names ("Is the moms 25% on every
    line?"), else None."""
    rates = {Decimal(m.group(1).replace(",", ".")) for m in RATE_ASKED.finditer(prompt or "")}
    if len(rates) != 1 or asked_subject(prompt) != "tax":
        return None
    return rates.pop(), frozenset(w.lower() for w in TAX_ASKED.findall(prompt or ""))


def verify_table(p, cites, subject=None, rate=None):
    """Every figure the table's summary rows state, in every amount column
    (an aging's Total row in each bucket), against what its rows add up to
    in the typed model; a trial balance's debits against its credits; a
    statement's balances; each line's quantity × price. With `subject`
    "tax", the tax figures alone (each tax row, each tax column's total,
    each line's tax), when the table has any: what was asked is what the
    verdict is about; `rate`, the rate the question says the tax is at,
    for a tax column whose heading names none."""
    from .table import is_tax_column, stated_figures
    form = forms.form_of(p)
    if form is not None:
        # A form's boxes are figures of their own: what it states are the
        # sums its labels write, not totals of the rows above.
        return forms.check(p, form, cites)
    def of_tax(f):
        return f.kind in ("tax", "tax_base") or is_tax_column(p.typed.columns[f.column])

    if subject == "tax":
        calcs, findings = _verify_stated(p, cites, of_tax)
        c, f = _tax_per_line(p, cites, "tax", rate)
        if calcs or c:
            # The rest is still recomputed and shown, apart: it is not what
            # the verdict is about.
            rest_c, rest_f = _verify_stated(p, cites, lambda x: not of_tax(x))
            c2, f2 = _whole_table_checks(p, cites, "other")
            for calc in rest_c + c2:
                calc["in_verdict"] = False
            return calcs + c + rest_c + c2, findings + f + ["Apart from the tax asked about: " + x
                                                            for x in rest_f + f2]
    calcs, findings = _verify_stated(p, cites, lambda f: True)
    c, f = _whole_table_checks(p, cites)
    return calcs + c, findings + f


def _whole_table_checks(p, cites, rates=None):
    """The checks over the table as a whole, in the order the answer tells
    their findings; `rates` as `_tax_per_line` takes it."""
    calcs, findings = [], []
    for check in (_running_balance, _opening_to_closing, _line_arithmetic, _deductions, _net_movement, _payouts,
                  _roll_forward, _schedule_roll, _cross_foot):
        c, f = check(p, cites)
        calcs.extend(c)
        findings.extend(f)
    c, f = _tax_per_line(p, cites, rates)
    return calcs + c, findings + f


def _verify_stated(p, cites, wanted):
    """The stated figures of the table that `wanted` takes, each against its
    recomputation, as calculations and findings."""
    from .table import stated_figures
    calcs, findings = [], []
    name = p.doc.name
    t = p.typed
    primary = {p.amount_col, p.debit_col, p.credit_col} - {None}
    tb_rows = set(p.stated_dc)
    figures = stated_figures(t)
    # The profile's own column first, then the others, row by row.
    figures.sort(key=lambda f: (f.column not in primary, f.row, f.column))
    for f in figures:
        if not wanted(f):
            continue
        index = f.row
        if index in tb_rows:
            if f.column == p.debit_col:
                c, fl = _trial_balance(p, index, cites)
                calcs.extend(c)
                findings.extend(fl)
            if f.column in (p.debit_col, p.credit_col):
                continue
        col = t.columns[f.column]
        exp = col.exponent
        where = p.where(index)
        amount = _decimal(f.stated, exp)
        scur = f.currency
        kind = f.kind.replace("_", " ")
        of_col = "" if f.column in primary else " of %s" % col.name
        if f.kind == "tax":
            if f.rate is None:
                continue
            value = _decimal(f.value, exp)
            base = value / f.rate * 100 if f.rate else Decimal(0)
            ok = f.agrees
            formula = "%s%% × the base it applies to" % _rate_text(f.rate)
            n = cites.for_row("%s tax of %s" % ("Stated" if ok else "Wrong stated", name), p, index)
            calcs.append(_calc("%s tax%s (%s)" % (name, of_col, where), value, amount, scur,
                               "tax = %s; variance = stated − recomputed" % formula, ok, name,
                               row_number=p.table.row_numbers[index]))
            if ok:
                findings.append("The tax stated on %s of %s, %s, agrees with %s%% of its base.%s" % (
                    where, md_name(name), fmt(amount, scur), _rate_text(f.rate), ref(n)))
            else:
                findings.append("**The tax stated on %s of %s is %s, but %s%% of its base is %s: a difference of "
                                "%s. Not verified.**%s" % (where, md_name(name), fmt(amount, scur), _rate_text(f.rate),
                                                          fmt(value, scur), fmt(amount - value, scur), ref(n)))
            del base
            continue
        expected = money.Totals()
        for c, v in f.expected.items():
            expected.add(_decimal(v, exp), c)
        if f.mixed:
            mixed = _mixed(expected, scur)
            n = cites.for_row("Unverifiable stated %s of %s" % (kind, name), p, index)
            calcs.append(_calc("%s %s%s (%s)" % (name, kind, of_col, where), _in_own_currency(expected, scur), amount,
                               scur, "%s over lines in %s: not added across currencies" % (kind, ", ".join(mixed)),
                               False, name, not_verifiable=True, currencies=mixed,
                               row_number=p.table.row_numbers[index],
                               expected_label="Lines in %s only" % (scur or "no named currency")))
            findings.append(_not_verifiable(kind, where, name, amount, scur, expected, n))
            continue
        value = sum(expected.by.values(), Decimal(0))
        cur = scur or (expected.currencies[0] if expected.by else "")
        ok = f.agrees
        signed = [i for i in p.signed if i < index]
        if "line" in f.basis:
            formula = "sum of %s" % plural(f.lines, "line item")
        elif f.basis in ("the subtotals above", "the totals above"):
            formula = "sum of " + f.basis[4:]
        else:
            formula = f.basis[4:] if f.basis.startswith("the ") else f.basis
        if signed and f.column in primary:
            formula += " (%s counted as payments or credits)" % plural(len(signed), "line")
        n = cites.for_row("%s %s of %s" % ("Stated" if ok else "Wrong stated", kind, name), p, index)
        calcs.append(_calc("%s %s%s (%s)" % (name, kind, of_col, where), value, amount, cur,
                           "%s = %s; variance = stated − recomputed" % (kind, formula), ok, name,
                           row_number=p.table.row_numbers[index]))
        if p.table.page:
            calcs[-1]["page_number"] = p.table.page
        if ok:
            findings.append("The %s%s stated on %s of %s, %s, agrees with the recomputed %s.%s" % (
                kind, of_col, where, md_name(name), fmt(amount, cur), formula, ref(n)))
        else:
            findings.append("**The %s%s stated on %s of %s is %s, but the recomputed figure (%s) is %s: "
                            "a difference of %s. Not verified.**%s" % (
                                kind, of_col, where, md_name(name), fmt(amount, cur), formula, fmt(value, cur),
                                fmt(amount - value, cur), ref(n)))
    return calcs, findings


BASE_COLUMN = re.compile(r"\bnet\b|netto|neto|\bht\b|excl|exkl|ekskl|z[áa]klad|grundlag|underlag|podstaw|produtos|sub[\s-]?total|\bbase\b|imponible|imponibile|"
                         r"taxable|before\s+tax|belopp|bedrag|betrag", re.I)


def _tax_per_line(p, cites, which=None, asked=None):
    """A figure each line states as a rate of another of its figures: a tax
    column whose heading states its rate ("IVA 16%", "BTW 21%") against
    that rate × the line's amount before tax, and a column beside a rate
    column per line (a tax rate of 8% or 10%, a commission rate) against
    the line's rate × the amount it is that rate of. A column is taken as
    such only where most of its lines agree; the others are the faults.
    `which` "tax" keeps to tax columns, "other" to the rest (commissions);
    `asked` is the rate the question gives a tax column that names none.
    A line stating no tax at all is exempt, and said to be."""
    from .table import H_RATE, H_TAX, RATE_IN_LABEL, is_tax_column
    t = p.typed
    if t is None:
        return [], []
    cols = [c for c in t.columns if c.type == "amount" and c.role == "amount"]
    cells = t.rows.columns
    lines = [k for k in range(len(t.rows)) if t.rows.role(k) == "line"]
    calcs, findings = [], []
    done = set()
    rate_cols = [c for c in t.columns if c.type == "percent" and (H_RATE.search(c.name) or H_TAX.search(c.name))]
    # "Is the IPI 5% on every note?" beside an ICMS column: the rate is the IPI's.
    named = {w.lower() for c in cols for w in H_TAX.findall(c.name)} & asked[1] if asked is not None else set()
    for tax in cols if which != "other" else ():
        m = RATE_IN_LABEL.search(tax.name)
        if m:
            rate = Decimal(m.group(1).replace(",", "."))
        elif asked is not None and is_tax_column(tax) and not rate_cols and (
                not named or {w.lower() for w in H_TAX.findall(tax.name)} & named):
            rate = asked[0]
        else:
            continue
        if not is_tax_column(tax):
            continue
        bases = [c for c in cols if c.index < tax.index and BASE_COLUMN.search(c.name) and not is_tax_column(c)]
        # A base at each rate ("Base 21%", "Base 10%"): the one at the tax's rate.
        at_rate = [c for c in bases if m and (RATE_IN_LABEL.search(c.name) or m).group(1) == m.group(1)]
        base = (at_rate or bases or [None])[-1]
        if base is None or base.exponent != tax.exponent:
            if which == "tax":
                # Asked about the tax: one that cannot be recomputed says so.
                calcs.append(_calc("%s %s (every line)" % (p.doc.name, tax.name), None, Decimal(0), t.currency or "",
                                   "%s = %s%% × an amount before tax no column holds" % (tax.name, _rate_text(rate)),
                                   False, p.doc.name, not_verifiable=True))
                findings.append("**I could not check %s of %s line by line: no column holds the amount before tax "
                                "it is charged on. Not verifiable.**" % (esc(tax.name), md_name(p.doc.name)))
            continue
        rows = [k for k in lines if cells[tax.index][k] is not None and cells[base.index][k] is not None]
        found = _rate_lines(p, cites, tax, base, rows, lambda k: rate)
        if found:
            done.add(tax.index)
            calcs.extend(found[0])
            findings.extend(found[1])
    # Only a column that says it is a rate: a variance in % of the budget is
    # a figure of its own, not a rate something was charged at.
    for rate_col in rate_cols:
        rates = cells[rate_col.index]
        for col in cols:
            if col.index in done or which and (which == "tax") != is_tax_column(col):
                continue
            best = None
            for base in cols:
                if base is col or base.exponent != col.exponent:
                    continue
                rows = [k for k in lines if cells[col.index][k] is not None and cells[base.index][k] is not None
                        and rates[k] is not None]
                agree = [k for k in rows if cells[col.index][k] and _is_rate_of(
                    cells[col.index][k], cells[base.index][k], rates[k])]
                if len(agree) >= 2 and 2 * len(agree) >= len(rows) and (best is None or len(agree) > best[0]):
                    best = (len(agree), base, rows)
            if best is None:
                continue
            found = _rate_lines(p, cites, col, best[1], best[2], lambda k: rates[k], rate_col)
            if found:
                done.add(col.index)
                calcs.extend(found[0])
                findings.extend(found[1])
    return calcs, findings


def _is_rate_of(value, base, rate):
    """Is `value` (minor units) `rate` % of `base`, rounded either way to the
    minor unit (half up, down or up: the rule differs by country and by
    what is rounded, the line or the invoice)?"""
    exact = Decimal(base) * Decimal(rate) / 100
    return abs(Decimal(value) - exact) < 1


def _rate_lines(p, cites, col, base, rows, rate_of, rate_col=None):
    """The lines of `rows` whose `col` is not their rate × `base`, as
    calculations and findings; None when most lines disagree (the column
    is not that rate of that base)."""
    from .table import is_tax_column
    t = p.typed
    cells = t.rows.columns
    # A tax of nothing on a line with a base is an exempt line (insurance,
    # a zero-rated sale), not a fault: it is named, and left out.
    exempt = [k for k in rows if is_tax_column(col) and cells[col.index][k] == 0 and cells[base.index][k]]
    rows = [k for k in rows if k not in exempt]
    agree = [k for k in rows if _is_rate_of(cells[col.index][k], cells[base.index][k], rate_of(k))]
    if not rows or 2 * len(agree) < len(rows):
        return None
    exp = col.exponent
    name = p.doc.name
    rates = {_rate_text(Decimal(rate_of(k))) for k in rows}
    rate_name = rate_col.name if rate_col is not None else "%s%%" % rates.pop()
    calcs, findings = [], []
    for k in rows:
        if k in agree:
            continue
        cur = p.row_currency(k)
        rate = Decimal(rate_of(k))
        b, got = _decimal(cells[base.index][k], exp), _decimal(cells[col.index][k], exp)
        want = (b * rate / 100).quantize(Decimal(1).scaleb(-exp), rounding=ROUND_HALF_UP)
        n = cites.for_row("Wrong %s on a line of %s" % (col.name, name), p, k)
        label = (p.cell(k, p.id_col) if p.id_col is not None else "") or next(
            (v for v in t.rows[k].cells if isinstance(v, str) and v.strip() and money.split_cell(v) is None),
            "") or p.where(k)
        calcs.append(_calc("%s %s (%s)" % (name, col.name, p.where(k)), want, got, cur,
                           "%s = %s × %s" % (col.name, rate_name, base.name), False, name,
                           row_number=p.table.row_numbers[k]))
        findings.append("**%s of %s (%s): %s%% of %s is %s, but the %s stated is %s: a difference of %s. Not "
                        "verified.**%s" % (p.where(k).capitalize(), md_name(name), esc(label.strip()),
                                           _rate_text(rate), fmt(b, cur), fmt(want, cur), esc(col.name),
                                           fmt(got, cur), fmt(got - want, cur), ref(n)))
    if len(agree) == len(rows):
        whole = _decimal(sum(cells[col.index][k] for k in rows), exp)
        calcs.append(_calc("%s %s (every line)" % (name, col.name), whole, whole, t.currency or "",
                           "%s = %s × %s on each of %s" % (col.name, rate_name, base.name,
                                                          plural(len(rows), "line")), True, name))
        findings.append("Every line's %s of %s is %s of its %s." % (
            esc(col.name), md_name(name), esc(rate_name),
            esc(base.name)))
    if exempt:
        findings.append("%s of %s state%s no %s and %s taken as exempt: %s." % (
            plural(len(exempt), "line"), md_name(name), "s" if len(exempt) == 1 else "", esc(col.name),
            "is" if len(exempt) == 1 else "are", ", ".join(p.where(k) for k in exempt)))
    return calcs, findings


TOTAL_COLUMN = re.compile(r"^\s*(?:totals?|sum|summe|gesamt|totale|totaal|razem|summa|fy\b.*|full[\s-]+year|"
                          r"year\s+total|annual|h[12]\s+total)\s*(?:\(.*\))?\s*$", re.I)


def _cross_foot(p, cites):
    """A row total beside its parts (months, quarters, buckets): each
    line's total column against the sum of the amount columns before it,
    when it is that sum on most lines (a column named "Total" that is not
    a row's sum is left alone)."""
    t = p.typed
    if t is None:
        return [], []
    cols = [c for c in t.columns if c.type == "amount" and c.role == "amount"]
    totals = [c for c in cols if TOTAL_COLUMN.match(c.name)]
    if len(totals) != 1:
        return [], []
    total = totals[0]
    parts = [c for c in cols if c.index < total.index and c is not total]
    if len(parts) < 2 or len({c.exponent for c in parts + [total]}) != 1:
        return [], []
    cells = t.rows.columns
    rows = [k for k in range(len(t.rows)) if t.rows.role(k) == "line" and cells[total.index][k] is not None]
    sums = {k: sum(cells[c.index][k] or 0 for c in parts) for k in rows}
    agree = [k for k in rows if sums[k] == cells[total.index][k]]
    if not rows or 2 * len(agree) < len(rows):
        return [], []
    exp = total.exponent
    name = p.doc.name
    formula = " + ".join(c.name for c in parts)
    calcs, findings = [], []
    for k in rows:
        if k in agree:
            continue
        cur = p.row_currency(k)
        want, got = _decimal(sums[k], exp), _decimal(cells[total.index][k], exp)
        n = cites.for_row("Wrong row total of %s" % name, p, k)
        label = next((v for v in t.rows[k].cells if isinstance(v, str)), "") or p.where(k)
        calcs.append(_calc("%s %s (%s)" % (name, total.name, p.where(k)), want, got, cur,
                           "%s = %s" % (total.name, formula), False, name, row_number=p.table.row_numbers[k]))
        findings.append("**%s of %s (%s): %s add up to %s, but its %s states %s: a difference of %s. Not "
                        "verified.**%s" % (p.where(k).capitalize(), md_name(name), esc(label), esc(formula),
                                           fmt(want, cur), esc(total.name), fmt(got, cur), fmt(got - want, cur),
                                           ref(n)))
    if len(agree) == len(rows):
        whole = _decimal(sum(sums.values()), exp)
        calcs.append(_calc("%s %s (every line)" % (name, total.name), whole, whole, t.currency or "",
                           "%s = %s on each of %s" % (total.name, formula, plural(len(rows), "line")), True, name))
        findings.append("Every line's %s of %s is the sum of %s." % (esc(total.name), md_name(name), esc(formula)))
    return calcs, findings


OPENING_COLUMN = re.compile(r"opening|initial|inicial|iniziale|anfang|begin|d[ée]but|b/?f\b|brought", re.I)
CLOSING_COLUMN = re.compile(r"closing|final|finale|schluss|\bend|\beind|fin\b|c/?f\b|carried", re.I)


def _roll_forward(p, cites):
    """A trial balance with its movements (opening balance, debits,
    credits, closing balance per account): each account's closing balance
    is its opening balance + debits − credits."""
    t = p.typed
    if t is None:
        return [], []
    cols = [c for c in t.columns if c.type == "amount"]
    debit = [c for c in cols if c.role == "debit"]
    credit = [c for c in cols if c.role == "credit"]
    opening = [c for c in cols if OPENING_COLUMN.search(c.name) and c.role not in ("debit", "credit")]
    closing = [c for c in cols if CLOSING_COLUMN.search(c.name) and c.role not in ("debit", "credit")]
    if len(debit) != 1 or len(credit) != 1 or len(opening) != 1 or len(closing) != 1:
        return [], []
    cells = t.rows.columns
    o, d, c, e = (x.index for x in (opening[0], debit[0], credit[0], closing[0]))
    exp = {x.exponent for x in (opening[0], debit[0], credit[0], closing[0])}
    if len(exp) != 1:
        return [], []
    exp = exp.pop()
    calcs, findings = [], []
    name = p.doc.name
    lines = [k for k in range(len(t.rows)) if t.rows.role(k) == "line" and cells[e][k] is not None]
    n = len(lines)
    if not n:
        return [], []

    def departures(sign):
        out = []
        for k in lines:
            want = (cells[o][k] or 0) + sign * ((cells[d][k] or 0) - (cells[c][k] or 0))
            if want != cells[e][k]:
                out.append((k, _decimal(want, exp), _decimal(cells[e][k], exp)))
        return out
    # A ledger kept with debits positive closes at opening + debits −
    # credits; one kept with credits positive (a creditors' trial balance)
    # at opening − debits + credits. The convention is the one its lines
    # bear out; where neither holds on most lines the columns are not
    # what this check assumes, and it says nothing.
    plus, minus = departures(1), departures(-1)
    sign, wrong = (1, plus) if len(plus) <= len(minus) else (-1, minus)
    if len(wrong) > n / 2:
        return [], []
    formula = "%s %s %s %s %s" % (opening[0].name, "+" if sign > 0 else "−", debit[0].name,
                                  "−" if sign > 0 else "+", credit[0].name)
    for k, want, got in wrong:
        cur = p.row_currency(k)
        ref_n = cites.for_row("Wrong closing balance of %s" % name, p, k)
        label = next((v for v in t.rows[k].cells if isinstance(v, str) and not v.isdigit()), "") or p.where(k)
        calcs.append(_calc("%s %s (%s)" % (name, closing[0].name, p.where(k)), want, got, cur,
                           "%s = %s" % (closing[0].name, formula), False, name,
                           row_number=p.table.row_numbers[k]))
        findings.append("**%s of %s (%s): %s gives %s, but %s states %s: a difference of %s. Not verified.**%s" % (
            p.where(k).capitalize(), md_name(name), esc(label), formula, fmt(want, cur), closing[0].name, fmt(got, cur),
            fmt(got - want, cur), ref(ref_n)))
    if not wrong:
        total = _decimal(sum(cells[e][k] for k in range(len(t.rows)) if t.rows.role(k) == "line"
                             and cells[e][k] is not None), exp)
        cur = t.currency or ""
        calcs.append(_calc("%s %s (every line)" % (name, closing[0].name), total, total, cur,
                           "%s = %s on each of %s" % (closing[0].name, formula, plural(n, "line")), True, name))
        findings.append("Every account of %s closes as it should: %s = %s on all %s." % (
            md_name(name), closing[0].name, formula, plural(n, "line")))
    return calcs, findings


SCHEDULE_ROWS = 5000   # the rows a schedule's movement is learnt from


def _balance_pairs(cols):
    """(opening, closing) columns of a schedule: each opening column with
    the closing column whose other words are its own ("Verbindlichkeit
    Anfang" with "Verbindlichkeit Ende", not "Buchwert Ende")."""
    opening = [c for c in cols if OPENING_COLUMN.search(c.name)]
    closing = [c for c in cols if CLOSING_COLUMN.search(c.name) and c not in opening]

    def rest(c, pattern):
        return {w.lower() for w in re.findall(r"[^\W\d_]+", c.name) if not pattern.search(w)} - {"balance", "saldo"}
    pairs = []
    for o in opening:
        if len(opening) == 1 and len(closing) == 1:
            pairs.append((o, closing[0]))
            break
        same = [c for c in closing if rest(c, CLOSING_COLUMN) == rest(o, OPENING_COLUMN)]
        if len(same) == 1:
            pairs.append((o, same[0]))
    return pairs


def _schedule_roll(p, cites):
    """A loan, lease or asset schedule: each row's closing balance is its
    opening balance moved by the row's own figures (− principal, or +
    interest − payment), and each row opens where the one before closed.
    Which columns move it, and which way, is what most of its rows bear
    out; a schedule none of its columns explains is left alone."""
    import itertools
    t = p.typed
    if t is None:
        return [], []
    cols = [c for c in t.columns if c.type == "amount" and c.role in ("amount", "balance")]
    if any(c.role == "debit" for c in t.columns) and any(c.role == "credit" for c in t.columns):
        return [], []   # a trial balance with its movements is _roll_forward's
    cells = t.rows.columns
    name = p.doc.name
    calcs, findings = [], []
    for o_col, e_col in _balance_pairs(cols):
        movers = [c for c in cols if c is not o_col and c is not e_col and not OPENING_COLUMN.search(c.name)
                  and not CLOSING_COLUMN.search(c.name) and c.exponent == e_col.exponent]
        if o_col.exponent != e_col.exponent or not movers:
            continue
        o, e = o_col.index, e_col.index
        lines = [k for k in range(len(t.rows)) if t.rows.role(k) == "line" and cells[o][k] is not None
                 and cells[e][k] is not None]
        if len(lines) < 3:
            continue
        sample = lines[:SCHEDULE_ROWS]
        best = None
        for size in (1, 2, 3):
            for chosen in itertools.combinations(movers, size):
                for signs in itertools.product((1, -1), repeat=size):
                    terms = list(zip(signs, chosen))
                    agree = sum(1 for k in sample if cells[o][k] + sum(s * (cells[c.index][k] or 0)
                                                                        for s, c in terms) == cells[e][k])
                    if best is None or agree > best[0]:
                        best = (agree, terms)
        # Most of its rows must be explained, and not by chance.
        if best is None or best[0] * 4 < len(sample) * 3 or best[0] < 2:
            continue
        terms = best[1]
        exp = e_col.exponent
        formula = "%s %s" % (o_col.name, " ".join("%s %s" % ("+" if s > 0 else "−", c.name) for s, c in terms))
        wrong = []
        for k in lines:
            want = cells[o][k] + sum(s * (cells[c.index][k] or 0) for s, c in terms)
            if want != cells[e][k]:
                wrong.append((k, want))
        breaks = [(a, b) for a, b in zip(lines, lines[1:]) if cells[o][b] != cells[e][a]]
        for k, want in wrong:
            cur = p.row_currency(k)
            w, got = _decimal(want, exp), _decimal(cells[e][k], exp)
            n = cites.for_row("Wrong %s of %s" % (e_col.name, name), p, k)
            label = p.where(k)
            calcs.append(_calc("%s %s (%s)" % (name, e_col.name, label), w, got, cur,
                               "%s = %s" % (e_col.name, formula), False, name, row_number=p.table.row_numbers[k]))
            findings.append("**%s of %s: %s gives %s, but its %s states %s: a difference of %s. Not "
                            "verified.**%s" % (label.capitalize(), md_name(name), esc(formula), fmt(w, cur),
                                               esc(e_col.name), fmt(got, cur), fmt(got - w, cur), ref(n)))
        for a, b in breaks:
            cur = p.row_currency(b)
            want, got = _decimal(cells[e][a], exp), _decimal(cells[o][b], exp)
            n = cites.for_row("%s not carried on in %s" % (e_col.name, name), p, b)
            calcs.append(_calc("%s %s (%s)" % (name, o_col.name, p.where(b)), want, got, cur,
                               "%s = the %s of %s" % (o_col.name, e_col.name, p.where(a)), False, name,
                               row_number=p.table.row_numbers[b]))
            findings.append("**%s of %s opens at %s, but %s closes at %s: a difference of %s. Not verified.**%s" % (
                p.where(b).capitalize(), md_name(name), fmt(got, cur), p.where(a), fmt(want, cur),
                fmt(got - want, cur), ref(n)))
        if not wrong and not breaks:
            last = _decimal(cells[e][lines[-1]], exp)
            cur = t.currency or ""
            calcs.append(_calc("%s %s (every row)" % (name, e_col.name), last, last, cur,
                               "%s = %s on each of %s, each opening at the closing before" % (
                                   e_col.name, formula, plural(len(lines), "row")), True, name))
            findings.append("Every row of %s rolls forward: %s = %s on all %s, and each opens where the one before "
                            "closed." % (md_name(name), esc(e_col.name), esc(formula), plural(len(lines), "row")))
    return calcs, findings


def _deductions(p, cites):
    """A footer's "Less paid by company card": when its words name a value
    the lines hold in a text column ("Company card" under "Paid by"), the
    figure is those lines' sum; otherwise it is said to be taken as stated,
    so no figure of the document goes unmentioned."""
    from .table import DEDUCTION
    t = p.typed
    R = t.rows
    col = p.amount_col
    if col is None:
        return [], []
    texts = [c for c in t.columns if c.type == "text" and c.role != "identifier"]
    name = p.doc.name
    calcs, findings = [], []
    for k in sorted(i for i, role in R.roles.items() if role == "adjustment" and DEDUCTION.match(R.labels.get(i, ""))):
        stated = p.number(col, k)
        if stated is None:
            continue
        label = R.labels[k]
        words = label.lower()
        cur = p.row_currency(k)
        where = p.where(k)
        best = None
        for c in texts:
            values = {v for i, v in enumerate(R.columns[c.index]) if R.role(i) == "line" and isinstance(v, str)}
            for v in values:
                v_ = v.strip().lower()
                if len(v_) >= 4 and re.search(r"\b%s\b" % re.escape(v_), words) and (best is None or len(v_) > len(best[1])):
                    best = (c, v_, v.strip())
        if best is None:
            findings.append("The deduction on %s of %s, “%s” %s, is taken as stated: no lines are named by it, "
                            "so it is not checked." % (where, md_name(name), label, fmt(stated, cur)))
            continue
        c, v_, shown = best
        rows = [i for i, a in p.items if isinstance(R.columns[c.index][i], str)
                and R.columns[c.index][i].strip().lower() == v_]
        summed = sum((abs(p.number(col, i) or 0) for i in rows), Decimal(0))
        ok = agrees(summed, abs(stated))
        n = cites.for_row("%s deduction of %s" % ("Stated" if ok else "Wrong stated", name), p, k)
        calcs.append(_calc("%s deduction (%s)" % (name, where), summed, abs(stated), cur,
                           "sum of the %s where %s is %s; variance = stated − recomputed" % (
                               plural(len(rows), "line"), c.name, shown), ok, name,
                           row_number=p.table.row_numbers[k]))
        if ok:
            findings.append("The deduction stated on %s of %s, %s, agrees with the %s whose %s is “%s”.%s" % (
                where, md_name(name), fmt(abs(stated), cur), plural(len(rows), "line"), c.name, shown, ref(n)))
        else:
            findings.append("**The deduction stated on %s of %s is %s, but the %s whose %s is “%s” add up to %s: "
                            "a difference of %s. Not verified.**%s" % (
                                where, md_name(name), fmt(abs(stated), cur), plural(len(rows), "line"), c.name, shown,
                                fmt(summed, cur), fmt(abs(stated) - summed, cur), ref(n)))
    return calcs, findings


def _net_movement(p, cites):
    """A "Net cash movement" or "Surplus/(deficit)" row under a total of
    receipts and a total of payments is the one less the other (payments
    written as negatives are added), checked in every figure column."""
    t = p.typed
    R = t.rows
    name = p.doc.name
    cols = [c for c in t.columns if c.type == "amount" and c.role in ("amount", "debit", "credit")]
    calcs, findings = [], []
    nets = sorted(i for i, role in R.roles.items() if role == "net")
    for n_, k in enumerate(nets):
        start = nets[n_ - 1] if n_ else -1
        totals = [i for i in range(start + 1, k) if R.roles.get(i) in ("total", "subtotal")]
        if len(totals) < 2:
            continue
        a, b = totals[-2], totals[-1]
        where = p.where(k)
        for c in cols:
            stated, ins, outs = p.number(c.index, k), p.number(c.index, a), p.number(c.index, b)
            if stated is None or ins is None or outs is None:
                continue
            cur = p.row_currency(k)
            want = ins + outs if outs < 0 else ins - outs
            ok = agrees(want, stated)
            formula = "“%s” %s “%s”" % (R.labels.get(a, p.where(a)), "+" if outs < 0 else "−", R.labels.get(b, p.where(b)))
            ref_n = cites.for_row("%s net movement of %s" % ("Stated" if ok else "Wrong stated", name), p, k)
            calcs.append(_calc("%s %s (%s)" % (name, c.name, where), want, stated, cur, formula, ok, name,
                               row_number=p.table.row_numbers[k]))
            if ok:
                findings.append("The net figure of %s stated on %s of %s, %s, agrees with %s.%s" % (
                    esc(c.name), where, md_name(name), fmt(stated, cur), esc(formula), ref(ref_n)))
            else:
                findings.append("**The net figure of %s stated on %s of %s is %s, but %s is %s: a difference of %s. "
                                "Not verified.**%s" % (esc(c.name), where, md_name(name), fmt(stated, cur),
                                                       esc(formula), fmt(want, cur), fmt(stated - want, cur),
                                                       ref(ref_n)))
    return calcs, findings


# A payment processor's balance export: a payout line pays out the net of
# the lines since the payout before it (charges less fees, refunds,
# chargebacks), so the export reconciles within itself.
PAYOUT = re.compile(r"\b(payouts?|auszahlung|versement|uitbetaling|transfer\s+to\s+bank|bank\s+transfer)\b", re.I)
NET_AMOUNT = re.compile(r"^\s*(net|netto|neto|net\s+amount)\b", re.I)


def payout_rows(p):
    """The payout lines of a processor's export (none where payouts are
    not a few lines among the charges they pay out)."""
    t = p.typed
    if t is None or p.amount_col is None:
        return []
    cells = t.rows.columns
    # Each text column's distinct values are searched, not its rows: a
    # register of a quarter of a million lines holds a few hundred.
    named = {c.index: {v for v in set(cells[c.index]) if isinstance(v, str) and PAYOUT.search(v)}
             for c in t.columns if c.type == "text"}
    named = {j: vs for j, vs in named.items() if vs}
    if not named:
        return []
    items = [i for i, _ in p.items]
    paid = [i for i in items if any(cells[j][i] in vs for j, vs in named.items())]
    return paid if paid and len(paid) * 2 <= len(items) else []


def _payouts(p, cites):
    """Each payout line against the net of the lines since the payout
    before it. Lines after the last payout are not yet paid out."""
    paid = payout_rows(p)
    if not paid:
        return [], []
    t = p.typed
    items = [i for i, _ in p.items]
    net = next((c.index for c in t.columns if c.type == "amount" and NET_AMOUNT.search(c.name)), p.amount_col)
    name = p.doc.name
    col = p.table.columns[net]
    calcs, findings = [], []
    previous = -1
    for k in paid:
        batch = [i for i in items if previous < i < k and i not in paid]
        previous = k
        stated = p.number(net, k)
        if stated is None or not batch:
            continue
        summed = sum((p.number(net, i) or Decimal(0) for i in batch), Decimal(0))
        cur = p.row_currency(k)
        ok = agrees(abs(stated), summed) and (stated <= 0) == (summed >= 0)
        where = p.where(k)
        n = cites.for_row("%s payout of %s" % ("Matching" if ok else "Unmatched", name), p, k)
        calcs.append(_calc("%s payout (%s)" % (name, where), summed, abs(stated), cur,
                           "payout = sum of %s over the %s since the payout before it" % (col, plural(len(batch), "line")),
                           ok, name, row_number=p.table.row_numbers[k], stated_label="Payout",
                           expected_label="Net of the lines it pays out"))
        if ok:
            findings.append("The payout on %s of %s, %s, matches the %s of the %s before it (%s column).%s" % (
                where, md_name(name), fmt(abs(stated), cur), "net", plural(len(batch), "line"), col, ref(n)))
        else:
            findings.append("**The payout on %s of %s is %s, but the net of the %s before it (%s column) is %s: a "
                            "difference of %s. Not verified.**%s" % (where, md_name(name), fmt(abs(stated), cur),
                                                                    plural(len(batch), "line"), col, fmt(summed, cur),
                                                          fmt(abs(stated) - summed, cur), ref(n)))
    return calcs, findings


def _rate_text(rate):
    return format(rate.normalize(), "f")


def _opening_to_closing(p, cites):
    """A statement's closing balance is its opening balance moved by every
    line between them, in the direction the running balance moves (money
    in up, money out down; a customer ledger's debits up)."""
    opening = [i for role, i, _ in p.balances if role == "opening"]
    closing = [i for role, i, _ in p.balances if role == "closing"]
    col = p.balance_col if p.balance_col is not None else p.amount_col
    if not opening or not closing or col is None:
        return [], []
    o, c = opening[0], closing[-1]
    ob, cb = p.number(col, o), p.number(col, c)
    if ob is None or cb is None or c < o or periods.period_table(p) is not None:
        # (A forecast's rows are its lines across periods: one column of it
        # moves by receipts and payments alike, written unsigned.)
        return [], []
    from .table import H_IN, H_OUT
    roles, labels = p.typed.rows.roles, p.typed.rows.labels
    if any(roles.get(k) == "note" and H_OUT.search(labels.get(k, "")) for k in range(o, c)) and any(
            roles.get(k) == "note" and H_IN.search(labels.get(k, "")) for k in range(o, c)):
        # Sections of receipts and of payments, each written unsigned: which
        # way a line moves the balance is its section's, not its figure's.
        return [], []
    sign = _balance_sign(p)
    lines = [(i, a) for i, a in p.items if o < i < c]
    moved = sum((a for _, a in lines), Decimal(0)) * sign
    expected = ob + moved
    ok = agrees(expected, cb)
    name = p.doc.name
    cur = p.row_currency(c)
    where = p.where(c)
    n = cites.for_row("%s closing balance of %s" % ("Stated" if ok else "Wrong stated", name), p, c)
    cites.for_row("Opening balance of %s" % name, p, o)
    calc = _calc("%s closing balance (%s)" % (name, where), expected, cb, cur,
                 "closing = opening %s %s the %s between them" % (fmt(ob, cur), "+" if sign > 0 else "−",
                                                                  plural(len(lines), "line")), ok, name,
                 row_number=p.table.row_numbers[c], stated_label="Stated closing balance",
                 expected_label="Opening balance moved by the lines")
    if ok:
        text = "The closing balance stated on %s of %s, %s, agrees: the opening balance %s moved by %s gives it.%s" % (
            where, md_name(name), fmt(cb, cur), fmt(ob, cur), plural(len(lines), "line"), ref(n))
    else:
        text = "**The closing balance stated on %s of %s is %s, but the opening balance %s moved by %s gives %s: " \
               "a difference of %s. Not verified.**%s" % (where, md_name(name), fmt(cb, cur), fmt(ob, cur),
                                                         plural(len(lines), "line"), fmt(expected, cur),
                                                         fmt(cb - expected, cur), ref(n))
    return [calc], [text]


def _balance_sign(p):
    """+1 when a line's amount (as the profile counts it) raises the
    balance, −1 when it lowers it: decided by the running balance where
    there is one, else by the columns' roles (money out lowers a bank
    balance)."""
    if p.balance_col is not None:
        prev = None
        votes = 0
        for i, a in p.items:
            b = p.number(p.balance_col, i)
            if b is None:
                continue
            if prev is not None and a:
                votes += 1 if agrees(b - prev, a) else -1 if agrees(b - prev, -a) else 0
            prev = b
        if votes:
            return 1 if votes > 0 else -1
    roles = {c.role: c.name for c in p.typed.columns}
    out_name = roles.get("debit", "")
    return -1 if re.search(r"paid\s+out|money\s+out|withdraw|ausgang|payments?|expenditure", out_name, re.I) else 1


def _debit_credit_sums(p):
    """The line rows in order with running sums of their debits and
    credits (made once per table: a ledger of many accounts states as
    many totals)."""
    got = getattr(p, "_debit_credit_sums", None)
    if got is None:
        rows, d_run, c_run = [], [Decimal(0)], [Decimal(0)]
        for i, _ in p.items:
            rows.append(i)
            d_run.append(d_run[-1] + (p.number(p.debit_col, i) or 0))
            c_run.append(c_run[-1] + (p.number(p.credit_col, i) or 0))
        got = p._debit_credit_sums = (rows, d_run, c_run)
    return got


def _money_in_and_out(debit_name, credit_name):
    from .table import H_IN, H_OUT
    either = re.compile(r"paid\s+(?:in|out)|money\s+(?:in|out)|deposits?|withdrawals?|eingang|ausgang|"
                        r"uitgaven|ontvangsten", re.I)
    return any(h.search(n) for h in (H_IN, H_OUT, either) for n in (debit_name, credit_name))


def _trial_balance(p, index, cites):
    """A total row with both a debit and a credit figure: each column's
    stated total against its lines, and debits against credits."""
    name = p.doc.name
    where = p.where(index)
    cur = p.row_currency(index)
    sd, sc = p.stated_dc[index]
    # A ledger detail grouped by account states a total after each
    # account's lines and a grand total at the foot: an account's total
    # covers the lines since the total before it, the grand total every
    # line. Each account's debits need not equal its credits, nor need a
    # ledger of selected accounts balance: debits against credits is a
    # trial balance's test, made where one total closes all its lines.
    roles = p.typed.rows.roles if p.typed is not None else {}
    before = [k for k in p.stated_dc if k < index]
    grouped = len(p.stated_dc) > 1 or any(role == "subtotal" for role in roles.values())
    closes_all = roles.get(index) == "grand_total" or (
        roles.get(index) == "total" and before and all(roles.get(k) == "subtotal" for k in before))
    start = -1 if closes_all or not before else max(before)
    rows, d_run, c_run = _debit_credit_sums(p)
    lo, hi = bisect.bisect_right(rows, start), bisect.bisect_left(rows, index)
    covered = rows[lo:hi]
    d_sum, c_sum = d_run[hi] - d_run[lo], c_run[hi] - c_run[lo]
    dname, cname = p.table.columns[p.debit_col], p.table.columns[p.credit_col]
    n = cites.for_row("Stated totals of %s" % name, p, index)
    calcs, findings = [], []
    for col, stated, summed in ((dname, sd, d_sum), (cname, sc, c_sum)):
        ok = agrees(stated, summed)
        calcs.append(_calc("%s %s total (%s)" % (name, col, where), summed, stated, cur,
                           "%s total = sum of the %s column over %d lines; variance = stated − recomputed" % (
                               col, col, len(covered)), ok, name,
                           row_number=p.table.row_numbers[index]))
        if ok:
            findings.append("The %s total stated on %s of %s, %s, agrees with its lines.%s" % (
                col, where, md_name(name), fmt(stated, cur), ref(n)))
        else:
            findings.append("**The %s total stated on %s of %s is %s, but its lines add up to %s: it is %s by %s. "
                            "Not verified.**%s" % (col, where, md_name(name), fmt(stated, cur), fmt(summed, cur),
                                                   "overstated" if stated > summed else "understated",
                                                   fmt(abs(stated - summed), cur), ref(n)))
    if grouped or _money_in_and_out(dname, cname):
        # Receipts need not equal payments: a cash book's two columns are
        # money in and money out, not a ledger's two sides.
        return calcs, findings
    balanced = agrees(d_sum, c_sum)
    calcs.append(_calc("%s debits against credits" % name, d_sum, c_sum, cur,
                       "debits (sum of %s) against credits (sum of %s)" % (dname, cname), balanced, name,
                       stated_label="Total credits (from the lines)", expected_label="Total debits (from the lines)"))
    if balanced:
        findings.append("The lines of %s balance: debits %s = credits %s." % (
            md_name(name), fmt(d_sum, cur), fmt(c_sum, cur)))
    else:
        findings.append("**The lines of %s do not balance: debits %s against credits %s, a difference of %s.**" % (
            md_name(name), fmt(d_sum, cur), fmt(c_sum, cur), fmt(d_sum - c_sum, cur)))
    return calcs, findings


def _running_balance(p, cites):
    """A statement's balance column: each balance is the one before plus the
    line's amount. Names the first line where it departs."""
    if p.balance_col is None or len(p.items) < 2:
        return [], []
    seq = []
    # The balance a statement opens with is where the running starts.
    opening = [i for role, i, _ in p.balances if role == "opening"]
    first = p.items[0][0]
    if opening and opening[0] < first and p.number(p.balance_col, opening[0]) is not None:
        seq.append((opening[0], Decimal(0), p.number(p.balance_col, opening[0])))
    for i, amount in p.items:
        b = p.number(p.balance_col, i)
        if b is not None:
            seq.append((i, amount, b))
    if len(seq) < 2:
        return [], []
    seeded = 1 if seq[0][0] not in {i for i, _ in p.items[:1]} else 0

    def departures(sign):
        prev = seq[0][2]
        out = []
        for i, amount, b in seq[1:]:
            expected = prev + sign * amount
            if not agrees(expected, b):
                out.append((i, prev, amount, expected, b))
            prev = b
        return out

    plus, minus = departures(1), departures(-1)
    sign, bad = (1, plus) if len(plus) <= len(minus) else (-1, minus)
    name = p.doc.name
    cur = p.row_currency(seq[0][0])
    col = p.table.columns[p.balance_col]
    if not bad:
        return [_calc("%s running balance" % name, seq[-1][2], seq[-1][2], cur,
                      "each %s = previous %s %s the line's amount, over %d lines" % (
                          col, col, "+" if sign > 0 else "−", len(seq) - seeded), True, name,
                      stated_label="Final balance (stated)", expected_label="Final balance (recomputed)")], [
            "The %s column of %s runs correctly over all %d lines%s." % (
                col, md_name(name), len(seq) - seeded, " from the opening balance" if seeded else "")]
    i, prev, amount, expected, b = bad[0]
    n = cites.for_row("Running balance departs in %s" % name, p, i, column=col)
    calc = _calc("%s running balance (%s)" % (name, p.where(i)), expected, b, cur,
                 "previous %s %s %s %s = %s; the line states %s" % (
                     col, fmt(prev, cur), "+" if sign > 0 else "−", fmt(abs(amount), cur), fmt(expected, cur),
                     fmt(b, cur)), False, name, row_number=p.table.row_numbers[i],
                 stated_label="Stated balance", expected_label="Recomputed balance")
    text = "**The running balance of %s first departs on %s: the previous balance %s %s %s gives %s, but the " \
           "line states %s (a difference of %s). Not verified.**%s" % (
               md_name(name), p.where(i), fmt(prev, cur), "+" if sign * amount >= 0 else "−", fmt(abs(amount), cur),
               fmt(expected, cur), fmt(b, cur), fmt(b - expected, cur), ref(n))
    if len(bad) > 1:
        text += " %s further line%s depart as well." % (len(bad) - 1, "" if len(bad) == 2 else "s")
    return [calc], [text]


# "Ale %", "Discount %", "Rabatt": a line's discount, taken off its quantity × price.
DISCOUNT_HEADER = re.compile(r"\bale\b|discount|\bdisc\b|rabatt?|remise|descuento|\bdto\b|sconto|korting|sleva|"
                             r"alennus|desconto", re.I)


def line_terms(p, i):
    """(quantity, unit price less the line's discount) of row i, or None
    where the row does not state both."""
    if p.qty_col is None or p.price_col is None:
        return None
    q, pr = p.number(p.qty_col, i), p.number(p.price_col, i)
    if q is None or pr is None:
        return None
    disc = next((c.index for c in (p.typed.columns if p.typed is not None else ())
                 if c.type == "percent" and DISCOUNT_HEADER.search(c.name)), None)
    d = p.typed.rows.columns[disc][i] if disc is not None else None
    if d:
        pr = (pr * (100 - Decimal(d)) / 100).quantize(Decimal("0.0001"))
    return q, pr


def _line_arithmetic(p, cites):
    if p.qty_col is None or p.price_col is None or p.amount_col is None:
        return [], []
    name = p.doc.name
    wrong = []
    checked = 0
    for i, amount in p.items:
        terms = line_terms(p, i)
        if terms is None:
            continue
        q, pr = terms
        checked += 1
        stated = p.number(p.amount_col, i)
        if not agrees(q * pr, stated):
            wrong.append((i, q, pr, stated))
    if not checked:
        return [], []
    cur = p.currency
    ok = not wrong
    calcs = [_calc("%s line arithmetic" % name, sum((q * pr for i, q, pr, a in wrong), Decimal(0)),
                   sum((a for i, q, pr, a in wrong), Decimal(0)), cur,
                   "%s × %s = %s on each of %d lines" % (
                       p.table.columns[p.qty_col], p.table.columns[p.price_col], p.table.columns[p.amount_col],
                       checked), ok, name, stated_label="Stated line amounts", expected_label="Quantity × price")]
    findings = []
    if ok:
        findings.append("All %d lines of %s agree: quantity × unit price = amount." % (checked, md_name(name)))
    for i, q, pr, amount in wrong[:5]:
        n = cites.for_row("Line arithmetic in %s" % name, p, i)
        findings.append("**%s of %s: %s × %s = %s, but the line states %s.**%s" % (
            p.where(i), md_name(name), q, fmt(pr, cur), fmt(q * pr, cur), fmt(amount, cur), ref(n)))
    if len(wrong) > 5:
        findings.append("%d more lines of %s do not multiply out." % (len(wrong) - 5, md_name(name)))
    return calcs, findings


# -- stated totals in running text ---------------------------------------------------

def verify_text(doc, cites):
    """Stated totals in running text (PDF, DOCX or text pages): the line items
    above a stated subtotal or total are added up, payments and credits with
    their minus sign, and compared in their own currency."""
    calcs, findings = [], []
    all_lines = [line for page in doc.pages for line in page.splitlines()]
    dec = money.text_decimal(all_lines)
    if dec is None:
        example = money.ambiguous_in_text(all_lines)
        if example:
            findings.append("Amounts such as “%s” in %s can be read with a decimal point or a decimal comma and "
                            "nothing in the document settles it, so they were not used." % (example, md_name(doc.name)))
    for pno, page in enumerate(doc.pages, start=1):
        lines = page.splitlines()
        candidates = []
        subtotal = None
        tax = money.Totals()
        for ln, line in enumerate(lines):
            low = line.lower()
            found = money.amounts_in_line(line, dec)
            if re.search(r"\b(description|item|qty|quantity)\b", low) and re.search(r"amount|total|price", low) \
                    and not found:
                candidates = []
                continue
            if not found:
                continue
            value, start, _, cur = found[-1]
            label_text = line[:start]
            if OPENING_LABEL.search(label_text):
                candidates.append((ln, value, cur))
                continue
            if SUBTOTAL_LABEL.search(label_text):
                kind = "subtotal"
            elif TAX_LABEL.search(label_text.strip()):
                tax.add(value, cur)
                continue
            elif TOTAL_LABEL.search(label_text.strip()) or re.search(r"\btotal\b", label_text, re.I):
                kind = "total"
            else:
                if not NOT_LINE_ITEM.search(line) and re.search(r"[A-Za-z]{3,}", label_text):
                    if value > 0 and PAYMENT_WORDS.search(label_text):
                        value = -value
                    candidates.append((ln, value, cur))
                continue
            if not candidates and kind == "total" and subtotal is None:
                continue
            expected = money.Totals()
            if kind == "subtotal":
                for _, v, c in candidates:
                    expected.add(v, c)
                formula = "sum of %d line items" % len(candidates)
                subtotal = (value, cur)
            elif subtotal is not None:
                expected.add(*subtotal)
                formula = "stated subtotal %s" % fmt(*subtotal)
            else:
                for _, v, c in candidates:
                    expected.add(v, c)
                formula = "sum of %d line items" % len(candidates)
            for c, v in tax.by.items():
                if kind != "subtotal":
                    expected.add(v, c)
            if tax.by and kind != "subtotal":
                formula += " + tax %s" % tax.text()
            negatives = sum(1 for _, v, _ in candidates if v < 0)
            if negatives and kind != "total" or (negatives and subtotal is None):
                formula += " (%s counted as payments or credits)" % plural(negatives, "line")
            where = ("page %d" % pno) if doc.has_pages else ("line %d" % (ln + 1))
            mixed = _mixed(expected, cur)
            if mixed:
                n = cites.add("Unverifiable stated %s of %s" % (kind, doc.name), doc, line.strip(),
                              page=pno if doc.has_pages else None)
                calcs.append(_calc("%s %s (page %d, line %d)" % (doc.name, kind, pno, ln + 1),
                                   _in_own_currency(expected, cur), value, cur,
                                   "%s over lines in %s: not added across currencies" % (kind, ", ".join(mixed)),
                                   False, doc.name, not_verifiable=True, currencies=mixed, page_number=pno,
                                   expected_label="Lines in %s only" % (cur or "no named currency")))
                findings.append(_not_verifiable(kind, where, doc.name, value, cur, expected, n))
            else:
                total = sum(expected.by.values(), Decimal(0))
                cur = cur or (expected.currencies[0] if expected.by else "")
                ok = agrees(value, total)
                n = cites.add("%s %s of %s" % ("Stated" if ok else "Wrong stated", kind, doc.name), doc,
                              line.strip(), page=pno if doc.has_pages else None)
                calcs.append(_calc("%s %s (page %d, line %d)" % (doc.name, kind, pno, ln + 1), total, value, cur,
                                   "%s = %s; variance = stated − recomputed" % (kind, formula), ok, doc.name,
                                   page_number=pno))
                if ok:
                    findings.append("The %s on %s of %s, %s, agrees with the %s.%s" % (
                        kind, where, md_name(doc.name), fmt(value, cur), formula, ref(n)))
                else:
                    findings.append("**The %s on %s of %s is %s, but the %s come to %s: a difference of %s. "
                                    "Not verified.**%s" % (kind, where, md_name(doc.name), fmt(value, cur), formula,
                                                            fmt(total, cur), fmt(value - total, cur), ref(n)))
            if kind == "total":
                candidates, subtotal, tax = [], None, money.Totals()
            elif kind == "subtotal":
                candidates = []
    c, f = _text_running_balance(doc, dec, cites)
    return calcs + c, findings + f


def _text_running_balance(doc, dec, cites):
    """A statement in running text with a balance column: on each line the
    last amount is the balance and the one before it the movement, so the
    balance moves by exactly that amount, up or down. Names the first line
    where it does not."""
    seen_header = False
    prev = None
    checked = 0
    bad = []
    cur = ""
    for pno, page in enumerate(doc.pages, start=1):
        for ln, line in enumerate(page.splitlines()):
            found = money.amounts_in_line(line, dec)
            if not found:
                if re.search(r"\bbalance\b", line, re.I) and re.search(r"amount|debit|credit|paid|charge", line, re.I):
                    seen_header = True
                continue
            if not seen_header:
                continue
            if OPENING_LABEL.search(line):
                prev = found[-1][0]
                continue
            if len(found) < 2:
                continue
            amount, balance = found[-2][0], found[-1][0]
            cur = cur or found[-1][3]
            if prev is not None:
                checked += 1
                if not (agrees(prev + amount, balance) or agrees(prev - amount, balance)):
                    bad.append((pno, ln, line, prev, amount, balance))
            prev = balance
    if checked < 2:
        return [], []
    name = doc.name
    if not bad:
        return [], ["The running balance of %s moves by each line's amount on all %d lines checked." % (
            md_name(name), checked)]
    pno, ln, line, prev, amount, balance = bad[0]
    where = ("page %d, line %d" % (pno, ln + 1)) if doc.has_pages else ("line %d" % (ln + 1))
    n = cites.add("Running balance departs in %s" % name, doc, line.strip(), page=pno if doc.has_pages else None)
    calc = _calc("%s running balance (%s)" % (name, where), prev + amount, balance, cur,
                 "previous balance %s ± the line's %s should give the line's balance" % (
                     fmt(prev, cur), fmt(abs(amount), cur)), False, name, page_number=pno,
                 stated_label="Stated balance", expected_label="Previous balance plus the line")
    text = ("**The running balance of %s first departs on %s: the previous balance %s moved by %s gives %s or %s, "
            "but the line states %s. Not verified.**%s" % (
                md_name(name), where, fmt(prev, cur), fmt(abs(amount), cur), fmt(prev + abs(amount), cur),
                fmt(prev - abs(amount), cur), fmt(balance, cur), ref(n)))
    if len(bad) > 1:
        text += " %d further line%s depart as well." % (len(bad) - 1, "" if len(bad) == 2 else "s")
    return [calc], [text]


# -- duplicates ----------------------------------------------------------------------

def duplicates(p):
    """Groups of rows that repeat one document: the same identifier, or
    (without identifiers) the same amount, date and party. [(reason, [row
    indexes])]"""
    groups = {}
    for i, amount in p.items:
        if p.id_col is not None:
            key = normalise_id(p.cell(i, p.id_col))
            if not key:
                continue
            groups.setdefault(("identifier", key), []).append(i)
        else:
            d = parse_date(p.cell(i, p.date_col)) if p.date_col is not None else None
            party = p.cell(i, p.desc_col).strip().lower() if p.desc_col is not None else ""
            groups.setdefault(("amount, date and party", (amount, p.row_currency(i), d, party)), []).append(i)
    out = []
    for (reason, key), rows in groups.items():
        if len(rows) > 1:
            out.append((reason, rows))
    if p.id_col is not None:
        # Same amount, date and party under two identifiers: likely one bill keyed twice.
        seen = {}
        for i, amount in p.items:
            d = parse_date(p.cell(i, p.date_col)) if p.date_col is not None else None
            party = p.cell(i, p.desc_col).strip().lower() if p.desc_col is not None else ""
            if d is None or not party:
                continue
            seen.setdefault((amount, p.row_currency(i), d, party), []).append(i)
        ids_in = {tuple(r) for _, r in out}
        for key, rows in seen.items():
            if len(rows) > 1 and tuple(rows) not in ids_in and len({normalise_id(p.cell(i, p.id_col))
                                                                     for i in rows}) > 1:
                out.append(("amount, date and party", rows))
    out.sort(key=lambda g: g[1][0])
    return out


# -- reconciliation ------------------------------------------------------------------

class Match:
    def __init__(self):
        self.matched = []      # (key, amount, index a, index b)
        self.mismatched = []   # (key, amount a, amount b, index a, index b)
        self.currency_differs = []  # (key, amount a, amount b, index a, index b)
        self.only_a = []       # (key, amount, index)
        self.only_b = []
        self.duplicates_a = []
        self.duplicates_b = []
        self.flipped = False
        self.method = ""
        self.id_cols = None      # (column of a, column of b) when matched by identifier
        self.window = None       # days, when amounts were paired by date within a window
        self.window_pairs = []   # (index a, index b, days apart) of pairs whose dates differ
        self.by_category = False  # matched by a category both hold, each side's rows per value added


def _group_by_id(p, sign=1, col=None):
    col = p.id_col if col is None else col
    by = {}
    blank = []
    for i, amount in p.items:
        key = normalise_id(p.cell(i, col))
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


def _same_currency(pa, ia, pb, ib):
    a, b = pa.row_currency(ia), pb.row_currency(ib)
    return not a or not b or a == b


def id_columns(pa, pb):
    """The pair of columns, one per document, whose values name the same
    items most often: a ledger's "Reference" against a statement's
    "Supplier invoice", whatever each calls it. None when no pair shares
    enough of its values."""
    def candidates(p):
        out = {}
        if p.typed is None:
            return out
        for c in p.typed.columns:
            if c.type not in ("text", "code") or c.role in ("currency",):
                continue
            values = {normalise_id(p.cell(i, c.index)) for i, _ in p.items} - {""}
            if len(values) >= max(1, 0.6 * len(p.items)) and any(ch.isdigit() for v in values for ch in v[:12]):
                out[c.index] = values
        return out

    ca, cb = candidates(pa), candidates(pb)
    best = None
    for ja, va in ca.items():
        for jb, vb in cb.items():
            shared = len(va & vb)
            if shared and shared >= 0.5 * min(len(va), len(vb)) and (best is None or shared > best[0]):
                best = (shared, ja, jb)
    if best is None:
        if pa.id_col is not None and pb.id_col is not None:
            return pa.id_col, pb.id_col
        return None
    return best[1], best[2]


def match_by_id(pa, pb, cols=None):
    ja, jb = cols or (pa.id_col, pb.id_col)
    m = Match()
    m.id_cols = (ja, jb)
    a_by, a_blank = _group_by_id(pa, 1, ja)
    b_by, b_blank = _group_by_id(pb, 1, jb)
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
        b_by, b_blank = _group_by_id(pb, -1, jb)
    for key, (sa, ia, dups) in a_by.items():
        if dups:
            m.duplicates_a.append((key, dups))
        other = b_by.get(key)
        if other is None:
            m.only_a.append((key, sa, ia))
        elif not _same_currency(pa, ia, pb, other[1]):
            m.currency_differs.append((key, sa, other[0], ia, other[1]))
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
    _pair_unreferenced(pa, pb, m)
    m.method = "by %s / %s and amount" % (pa.table.columns[ja], pb.table.columns[jb])
    return m


def _pair_unreferenced(pa, pb, m, window=None):
    """Lines that carry no identifier on either side (a payment, a bank
    charge) paired by amount and date within `window` days, nearest first,
    one to one, as a reconciliation without identifiers pairs them."""
    window = DATE_WINDOW_DAYS if window is None else window
    da, db = _dates_of(pa), _dates_of(pb)
    if da is None or db is None:
        return
    blank_a = [x for x in m.only_a if not x[0]]
    blank_b = [x for x in m.only_b if not x[0]]
    candidates = []
    for xa in blank_a:
        for xb in blank_b:
            _, a, i = xa
            _, b, j = xb
            if da[i] is None or db[j] is None or not agrees(a, b) or not _same_currency(pa, i, pb, j):
                continue
            days = abs((db[j] - da[i]).days)
            if days <= window:
                candidates.append((days, i, j, xa, xb))
    used_a, used_b = set(), set()
    for days, i, j, xa, xb in sorted(candidates, key=lambda c: c[:3]):
        if i in used_a or j in used_b:
            continue
        used_a.add(i)
        used_b.add(j)
        m.only_a.remove(xa)
        m.only_b.remove(xb)
        m.matched.append(("", xa[1], i, j))
        if days:
            m.window_pairs.append((i, j, days))
            m.window = window


DATE_WINDOW_DAYS = 5


def _dates_of(p):
    """Each row's date as the typed model read it (None where it has none,
    or where the column's day/month order is ambiguous)."""
    if p.date_col is None or p.typed is None:
        return None
    col = p.typed.columns[p.date_col]
    if col.type != "date" or col.reading.get("date_order") == "ambiguous":
        return None
    return p.typed.rows.columns[p.date_col]


def match_by_amount(pa, pb, window=DATE_WINDOW_DAYS):
    """Without identifiers: equal amounts in one currency, one to one; when
    both documents have dates, only within `window` days of each other, the
    nearest dates paired first (a cash book and a bank feed a day or two
    apart). A document that writes the same items with the opposite sign
    (receipts as credits) is compared with its signs turned, when that
    pairs more of them."""
    m = Match()
    da, db = _dates_of(pa), _dates_of(pb)
    use_dates = da is not None and db is not None

    def key_of(p, i, amount):
        return amount.quantize(Decimal("0.01"))

    def pair(sign):
        pool = {}
        for j, amount in pb.items:
            pool.setdefault(key_of(pb, j, amount * sign), []).append(j)
        paired, used_b, near = {}, set(), []
        if use_dates:
            candidates = []
            for i, amount in pa.items:
                if da[i] is None:
                    continue
                for j in pool.get(key_of(pa, i, amount), ()):
                    if db[j] is None or not _same_currency(pa, i, pb, j):
                        continue
                    days = abs((db[j] - da[i]).days)
                    if days <= window:
                        candidates.append((days, i, j))
            candidates.sort()
            for days, i, j in candidates:
                if i in paired or j in used_b:
                    continue
                paired[i] = j
                used_b.add(j)
                if days:
                    near.append((i, j, days))
        else:
            for i, amount in pa.items:
                for j in pool.get(key_of(pa, i, amount), ()):
                    if j not in used_b and _same_currency(pa, i, pb, j):
                        paired[i] = j
                        used_b.add(j)
                        break
        return paired, used_b, near

    same, opposite = pair(1), pair(-1)
    sign = 1
    if len(opposite[0]) > len(same[0]):
        sign, m.flipped = -1, True
    paired, used_b, m.window_pairs = opposite if sign < 0 else same
    for i, amount in pa.items:
        if i in paired:
            m.matched.append(("", amount, i, paired[i]))
        else:
            m.only_a.append(("", amount, i))
    for j, amount in pb.items:
        if j not in used_b:
            m.only_b.append(("", amount * sign, j))
    m.method = "by amount" + (" and date within %d days" % window if use_dates else "")
    m.window = window if use_dates else None
    return m


class _Measured:
    """A profile whose line items are another of its amount columns: the
    one a prompt names ("reconcile gross pay"), not the one the table
    would be added up by."""

    def __init__(self, p, col):
        self._p = p
        self.amount_col = col
        self.items = Items()
        lines = {i for i, _ in p.items}
        roles = p.typed.rows
        for i in range(len(p.table.rows)):
            v = p.number(col, i)
            if v is not None and (i in lines or roles.role(i) == "line"):
                self.items.append((i, v))

    def amount_label(self):
        return self.table.columns[self.amount_col]

    def row_currency(self, i):
        # A column named for its currency ("Amount (EUR)") holds it on every row.
        return self.typed.columns[self.amount_col].currency or self._p.row_currency(i)

    @property
    def currency(self):
        cs = {self.row_currency(i) for i, _ in self.items}
        return cs.pop() if len(cs) == 1 else ""

    def __getattr__(self, name):
        return getattr(self._p, name)


def _column_in_currency_of(p, other):
    """Where the other document is in one currency and this one's amounts
    are in another, this one's column in the other's currency (a parent's
    receivable kept in pounds and in euros, against the subsidiary's euros)."""
    if p.typed is None or other.typed is None or other.amount_col is None:
        return None
    theirs = other.typed.columns[other.amount_col].currency or other.currency
    ours = p.typed.columns[p.amount_col].currency if p.amount_col is not None else None
    if not theirs or not ours or theirs == ours:
        return None
    found = [c.index for c in p.typed.columns if c.type == "amount" and c.role == "amount" and c.currency == theirs]
    return found[0] if len(found) == 1 else None


def named_amount(p, prompt):
    """The amount column of `p` a prompt names by its header's words, or
    None: "gross pay" names "Gross pay (GBP)" and "Gross pay per GL"."""
    from . import grammar, query
    if not prompt or p.typed is None:
        return None
    schema = query.schema_of(p)
    for w in grammar.classify(prompt, schema):
        if w.kind != "column":
            continue
        found = [schema.column(k) for k in w.value]
        found = [c for c in found if c.type == "amount" and c.role in ("amount", "debit", "credit")]
        if found:
            return found[0].index
    return None


def category_columns(pa, pb):
    """A column both documents hold under one heading with the same values, by which a
    summary (one row per value) is compared with the detail it sums: a GL
    line per department against the payroll's employees. None when there
    is none, or when neither side is such a summary."""
    def values(p):
        out = {}
        for c in p.typed.columns if p.typed is not None else ():
            if c.type not in ("text", "code") or c.role in ("currency", "identifier"):
                continue
            cells = [normalise_id(p.cell(i, c.index)) for i, _ in p.items]
            if all(cells):
                out[c.index] = cells
        return out

    from .profiling import NATURE_HEADER
    from .questions import column_key
    va, vb = values(pa), values(pb)
    best = None
    for ja, ca in va.items():
        for jb, cb in vb.items():
            # The same heading on both sides ("Department"), and not a line's
            # description: two narratives that share a few words are no key.
            name_a, name_b = pa.table.columns[ja], pb.table.columns[jb]
            if column_key(name_a) != column_key(name_b) or NATURE_HEADER.search(name_a):
                continue
            sa, sb = set(ca), set(cb)
            shared = len(sa & sb)
            summary = len(sa) == len(ca) or len(sb) == len(cb)
            if summary and shared >= 2 and shared >= 0.5 * min(len(sa), len(sb)) and (
                    best is None or shared > best[0]):
                best = (shared, ja, jb)
    return None if best is None else best[1:]


def reconcile(pa, pb, cites, prompt=""):
    a_name, b_name = pa.doc.name, pb.doc.name
    measured, several = [], False  # which columns were compared, said where a table has a choice
    for side in (0, 1):
        p, other = (pa, pb)[side], (pb, pa)[side]
        col = named_amount(p, prompt)
        if col is None:
            col = _column_in_currency_of(p, other)
        if col is not None and col != p.amount_col:
            p = _Measured(p, col)
            if side == 0:
                pa = p
            else:
                pb = p
        amounts = [c for c in p.typed.columns if c.type == "amount"] if p.typed is not None else []
        measured.append("“%s” of %s" % (esc(p.amount_label()), md_name(p.doc.name)))
        several = several or len(amounts) > 1
    cols = id_columns(pa, pb)
    by_category = cols is None and category_columns(pa, pb)
    if by_category:
        cols = by_category
    m = match_by_id(pa, pb, cols) if cols is not None else match_by_amount(pa, pb)
    m.by_category = bool(by_category)
    if m.by_category:
        m.method = "per %s / %s" % (pa.table.columns[cols[0]], pb.table.columns[cols[1]])
    sign_b = -1 if m.flipped else 1
    total_a, total_b = money.Totals(), money.Totals()
    for i, a in pa.items:
        total_a.add(a, pa.row_currency(i))
    for i, b in pb.items:
        total_b.add(b * sign_b, pb.row_currency(i))
    # An unnamed currency on one side goes with the other side's one currency.
    named = sorted((set(total_a.by) | set(total_b.by)) - {""})
    assumed = []
    if len(named) == 1:
        for t, nm in ((total_a, a_name), (total_b, b_name)):
            if "" in t.by:
                t.add(t.by.pop(""), named[0])
                assumed.append(nm)
    currencies = sorted(set(total_a.by) | set(total_b.by)) or [""]

    def cur_a(i):
        c = pa.row_currency(i)
        return c if c or len(named) != 1 else named[0]

    def cur_b(i):
        c = pb.row_currency(i)
        return c if c or len(named) != 1 else named[0]

    per = {}
    for c in currencies:
        per[c] = {"diffs": Decimal(0), "only_a": Decimal(0), "only_b": Decimal(0), "matched": Decimal(0),
                  "n_matched": 0, "n_diff": 0, "n_only_a": 0, "n_only_b": 0}
    for key, a, b, ia, ib in m.mismatched:
        s = per[cur_a(ia)]
        s["diffs"] += b - a
        s["n_diff"] += 1
    for key, a, ia in m.only_a:
        s = per[cur_a(ia)]
        s["only_a"] += a
        s["n_only_a"] += 1
    for key, b, ib in m.only_b:
        s = per[cur_b(ib)]
        s["only_b"] += b
        s["n_only_b"] += 1
    for key, a, ia, ib in m.matched:
        s = per[cur_a(ia)]
        s["matched"] += a
        s["n_matched"] += 1
    for key, a, b, ia, ib in m.currency_differs:
        # Each side's item stands alone in its own currency.
        per[cur_a(ia)]["only_a"] += a
        per[cur_a(ia)]["n_only_a"] += 1
        per[cur_b(ib)]["only_b"] += b
        per[cur_b(ib)]["n_only_b"] += 1
    exceptions_exist = bool(m.mismatched or m.only_a or m.only_b or m.currency_differs)
    calcs = []
    all_agree = True
    for c in currencies:
        ta, tb = total_a.by.get(c, Decimal(0)), total_b.by.get(c, Decimal(0))
        s = per[c]
        variance = tb - ta
        bridge = s["diffs"] + s["only_b"] - s["only_a"]
        explained = agrees(bridge, variance)
        agree = agrees(variance, Decimal(0)) and not exceptions_exist
        all_agree = all_agree and agree
        suffix = " (%s)" % c if len(currencies) > 1 and c else ""
        calcs.append({
            "label": "Reconciliation of %s against %s%s" % (a_name, b_name, suffix),
            "calculated_value": as_number(ta), "expected_total": as_number(ta),
            "stated_value": as_number(tb), "stated_total": as_number(tb),
            "variance": as_number(variance),
            "formula_applied": "variance = total of %s − total of %s = amount differences %s + only in %s %s "
                               "− only in %s %s" % (b_name, a_name, fmt(s["diffs"], c), b_name, fmt(s["only_b"], c),
                                                    a_name, fmt(s["only_a"], c)),
            "is_reconciled": agree, "is_verified": agree, "is_explained": explained,
            "currency": c, "expected_label": "Total of " + a_name, "stated_label": "Total of " + b_name,
            "matched_count": s["n_matched"], "mismatched_count": s["n_diff"],
            "only_in_first_count": s["n_only_a"], "only_in_second_count": s["n_only_b"],
            "match_method": m.method,
        })

    def id_text(p, i):
        v = p.cell(i, m.id_cols[0 if p is pa else 1]) if m.id_cols else ""
        return v if v else p.where(i)

    exceptions = []
    for key, a, b, ia, ib in sorted(m.mismatched, key=lambda x: -abs(x[2] - x[1])):
        status = "Amount differs"
        if money.is_transposition(a, b):
            status = "Amount differs (likely transposition)"
        exceptions.append((status, id_text(pa, ia), a, b, b - a, cur_a(ia), cur_a(ia),
                           "%s / %s" % (pa.where(ia), pb.where(ib)), (pa, ia), (pb, ib)))
    for key, a, b, ia, ib in m.currency_differs:
        exceptions.append(("Currency differs (%s / %s)" % (cur_a(ia) or "none", cur_b(ib) or "none"),
                           id_text(pa, ia), a, b, None, cur_a(ia), cur_b(ib),
                           "%s / %s" % (pa.where(ia), pb.where(ib)), (pa, ia), (pb, ib)))
    for key, a, ia in sorted(m.only_a, key=lambda x: -abs(x[1])):
        exceptions.append(("Only in " + a_name, id_text(pa, ia), a, None, -a, cur_a(ia), cur_a(ia), pa.where(ia),
                           (pa, ia), None))
    for key, b, ib in sorted(m.only_b, key=lambda x: -abs(x[1])):
        exceptions.append(("Only in " + b_name, id_text(pb, ib), None, b, b, cur_b(ib), cur_b(ib), pb.where(ib),
                           (pb, ib), None))

    refs = {}
    for status, ident, a, b, diff, c, cb, where, first, second in exceptions[:12]:
        refs[(status, ident)] = cites.for_row("%s: %s" % (status, ident), *first)
        if second is not None:
            cites.for_row("%s: %s" % (status, ident), *second)
    multi = len(currencies) > 1
    rows = []
    for c in currencies:
        s = per[c]
        label = (" (%s)" % c) if multi and c else ""
        ta, tb = total_a.by.get(c, Decimal(0)), total_b.by.get(c, Decimal(0))
        rows += [
            ["Total of " + a_name + label, str(sum(1 for i, _ in pa.items if cur_a(i) == c)), fmt(ta, c)],
            ["Total of " + b_name + label, str(sum(1 for i, _ in pb.items if cur_b(i) == c)), fmt(tb, c)],
            ["Matched " + m.method + label, str(s["n_matched"]), fmt(s["matched"], c)],
            ["Amount differences (second − first)" + label, str(s["n_diff"]), fmt(s["diffs"], c)],
            ["Only in " + a_name + label, str(s["n_only_a"]), fmt(s["only_a"], c)],
            ["Only in " + b_name + label, str(s["n_only_b"]), fmt(s["only_b"], c)],
            ["Variance (second − first)" + label, "", fmt(tb - ta, c)],
        ]
    tables = [{"title": "Reconciliation summary", "columns": ["Measure", "Count", "Amount"],
               "alignment": ["left", "right", "right"], "rows": rows}]
    if exceptions:
        shown = exceptions[:MAX_TABLE_ROWS]
        title = "Exceptions" if len(exceptions) <= MAX_TABLE_ROWS else \
            "Exceptions (largest %d of %d)" % (MAX_TABLE_ROWS, len(exceptions))
        tables.append({
            "title": title,
            "columns": ["Item", "Status", a_name, b_name, "Difference", "Source"],
            "alignment": ["left", "left", "right", "right", "right", "left"],
            "rows": [[ident, status, fmt(a, c) if a is not None else "—", fmt(b, cb) if b is not None else "—",
                      fmt(diff, c) if diff is not None else "—", where]
                     for status, ident, a, b, diff, c, cb, where, _, _ in shown],
        })
    findings = []
    first = calcs[0]
    c0 = currencies[0]
    if all_agree:
        findings.append("The two documents reconcile: all %d records match %s and the totals agree at %s." % (
            len(m.matched), m.method, total_a.text()))
    elif multi:
        findings.append("The documents hold amounts in %s; each currency is reconciled on its own, never added "
                        "to another: %s." % (", ".join(c or "an unnamed currency" for c in currencies), "; ".join(
                            "%s: %s against %s, variance **%s**" % (
                                c or "unnamed", fmt(total_b.by.get(c, Decimal(0)), c),
                                fmt(total_a.by.get(c, Decimal(0)), c),
                                fmt(total_b.by.get(c, Decimal(0)) - total_a.by.get(c, Decimal(0)), c))
                            for c in currencies)))
    elif agrees(Decimal(str(first["variance"])), Decimal(0)):
        findings.append("The totals agree at %s, but %s do not match one for one; the differences offset each "
                        "other. Not verified." % (fmt(total_a.by.get(c0, Decimal(0)), c0),
                                                  plural(len(exceptions), "item")))
    else:
        ta, tb = total_a.by.get(c0, Decimal(0)), total_b.by.get(c0, Decimal(0))
        findings.append("The documents do not reconcile: the total of %s is %s against %s for %s, a variance of "
                        "**%s**. Not verified." % (md_name(b_name), fmt(tb, c0), fmt(ta, c0), md_name(a_name),
                                                   fmt(tb - ta, c0)))
    bullets = []
    for c in currencies:
        s = per[c]
        label = (" (%s)" % c) if multi and c else ""
        bullets += [
            "Matched %s%s: **%d** record%s (%s)." % (m.method, label, s["n_matched"],
                                                    "" if s["n_matched"] == 1 else "s", fmt(s["matched"], c)),
            "Amounts that differ%s: **%d**, net %s." % (label, s["n_diff"], fmt(s["diffs"], c)),
            "Only in %s%s: **%d** (%s)." % (md_name(a_name), label, s["n_only_a"], fmt(s["only_a"], c)),
            "Only in %s%s: **%d** (%s)." % (md_name(b_name), label, s["n_only_b"], fmt(s["only_b"], c)),
        ]
        variance = total_b.by.get(c, Decimal(0)) - total_a.by.get(c, Decimal(0))
        bridge = s["diffs"] + s["only_b"] - s["only_a"]
        if agrees(bridge, variance):
            if not agrees(variance, Decimal(0)) or exceptions_exist:
                bullets.append("The variance%s is fully explained item by item: differences %s + only in %s %s − "
                               "only in %s %s = %s." % (label, fmt(s["diffs"], c), md_name(b_name),
                                                        fmt(s["only_b"], c), md_name(a_name), fmt(s["only_a"], c),
                                                        fmt(variance, c)))
        else:
            bullets.append("**The item-level differences%s (%s) do not add up to the variance (%s); the "
                           "unexplained remainder is %s.**" % (label, fmt(bridge, c), fmt(variance, c),
                                                               fmt(variance - bridge, c)))
    for nm in assumed:
        bullets.append("%s names no currency; its amounts were taken to be in %s, the only currency the other "
                       "document names." % (md_name(nm), named[0]))
    if m.window_pairs:
        shown = sorted(m.window_pairs, key=lambda x: (-x[2], x[0]))[:10]
        bullets.append("Paired by amount with dates up to %d days apart (%d pair%s): %s%s." % (
            m.window, len(m.window_pairs), "" if len(m.window_pairs) == 1 else "s", "; ".join(
                "%s of %s with %s of %s, %s day%s apart" % (pa.where(i), md_name(a_name), pb.where(j), md_name(b_name),
                                                          days, "" if days == 1 else "s") for i, j, days in shown),
            "; and %d more" % (len(m.window_pairs) - len(shown)) if len(m.window_pairs) > len(shown) else ""))
    if m.currency_differs:
        bullets.append("**%s recorded in one currency in %s and another in %s; they were not compared.**" % (
            plural(len(m.currency_differs), "item"), md_name(a_name), md_name(b_name)))
    if m.flipped:
        bullets.append("%s records these items with the opposite sign; they were compared by magnitude." % (
            md_name(b_name)))
    if several:
        bullets.append("Compared: %s." % " against ".join(measured))
    if m.by_category:
        bullets.append("Each %s's rows were added together and compared with the other document's." % esc(
            pa.table.columns[m.id_cols[0]]))
    for p, dups, nm in ((pa, m.duplicates_a, a_name), (pb, m.duplicates_b, b_name)):
        if m.by_category:
            break
        for key, rws in dups[:3]:
            for i in rws[:4]:
                cites.for_row("Duplicate %s in %s" % (key, nm), p, i)
            bullets.append("%s appears %d times in %s (%s); its amounts were added together." % (
                esc(key), len(rws), md_name(nm), ", ".join(p.where(i) for i in rws[:4])))
    findings.append("\n".join("- " + b for b in bullets))
    if exceptions:
        lines = ["Largest exceptions:"]
        for status, ident, a, b, diff, c, cb, where, _, _ in exceptions[:5]:
            if diff is None:
                shown = "%s / %s" % (fmt(a, c), fmt(b, cb))
            elif a is None or b is None:
                # An item on one side only: its own amount, as its document has
                # it, and apart from that what it does to the variance (an
                # item missing from the second side lowers it).
                shown = "%s (its effect on the variance: %s)" % (fmt(a if b is None else b, c), fmt(diff, c))
            else:
                shown = fmt(diff, c)
            lines.append("- %s — %s: %s%s" % (esc(ident), esc(status), shown, ref(refs.get((status, ident)))))
        findings.append("\n".join(lines))
    facts = []
    for c in currencies:
        ta, tb = total_a.by.get(c, Decimal(0)), total_b.by.get(c, Decimal(0))
        facts += ["total of %s: %s" % (a_name, fmt(ta, c)), "total of %s: %s" % (b_name, fmt(tb, c)),
                  "variance: %s" % fmt(tb - ta, c)]
    facts.append("matched: %d, amount differences: %d, only in first: %d, only in second: %d" % (
        len(m.matched), len(m.mismatched), len(m.only_a), len(m.only_b)))
    return calcs, tables, findings, facts
