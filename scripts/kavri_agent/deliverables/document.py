"""The neutral document behind every deliverable of one answer.

An answer arrives as markdown text plus the structured `ResponseSpec` of the
chat stream (tables, calculations, citations). `build_document` turns both
into one `Document`: a title and a list of blocks in reading order. Every
writer (markdown, DOCX, PDF, CSV, XLSX, PPTX) renders this same object, so a
report says the same thing in each of its formats and a deck's slides are
derived from the same figures as the workpaper.
"""

import re
from dataclasses import dataclass, field
from decimal import Decimal, InvalidOperation

from ..analysis.money import NO_DECIMALS, SYMBOLS, currency_label

# A discrepancy is a variance whose absolute value is above this; the page
# uses the same threshold for its calculation card.
DISCREPANCY_THRESHOLD = Decimal("0.001")

DEFAULT_TITLE = "Kavri Analysis Report"


# --- blocks -----------------------------------------------------------------


@dataclass
class Run:
    """A piece of inline text with one style."""

    text: str
    bold: bool = False
    italic: bool = False
    code: bool = False
    href: str = ""


@dataclass
class Heading:
    level: int
    text: str


@dataclass
class Paragraph:
    runs: list


@dataclass
class Quote:
    runs: list


@dataclass
class ListBlock:
    ordered: bool
    # (nesting level from 0, runs) per item
    items: list


@dataclass
class CodeBlock:
    text: str


@dataclass
class Rule:
    pass


@dataclass
class Table:
    title: str
    columns: list  # header texts
    rows: list  # rows of cells; a cell is a text, an int or a Decimal
    alignment: list = field(default_factory=list)  # "left"/"right"/"center" per column or ""
    role: str = ""  # "reconciliation", "evidence" or "findings" for the tables a workpaper adds

    def align(self, index):
        """Alignment of a column: the given one, else right for numbers."""
        if index < len(self.alignment) and self.alignment[index] in ("left", "right", "center"):
            return self.alignment[index]
        for row in self.rows:
            if index < len(row) and cell_text(row[index]).strip():
                return "right" if is_numeric_cell(row[index]) else "left"
        return "left"


@dataclass
class Amount:
    """A money amount of the answer: its value, its currency ("" when no
    document names one; "$" for a dollar of unknown country; else an ISO
    code) and the text the answer shows."""

    value: Decimal
    currency: str = ""
    text: str = ""


# Amounts as the engine writes them: an optional sign, the currency's symbol
# or ISO code, thousands grouped with commas, and two decimals, or none for a
# whole amount of a currency without a minor unit ("¥210,400").
_AMOUNT_TEXT = re.compile(r"^(?P<neg>-)?(?:(?P<mark>%s)|(?P<code>[A-Z]{3}) )?"
                          r"(?P<num>\d{1,3}(?:,\d{3})*)(?P<cents>\.\d{2})?$"
                          % "|".join(re.escape(mark) for mark, _ in SYMBOLS))
_SYMBOL_CODES = dict(SYMBOLS)


def amount_from_text(text):
    """The `Amount` a cell text in the answer's money format holds, else None."""
    if not isinstance(text, str):
        return None
    m = _AMOUNT_TEXT.match(text.strip())
    if not m:
        return None
    cur = _SYMBOL_CODES[m.group("mark")] if m.group("mark") else m.group("code") or ""
    if not m.group("cents") and cur not in NO_DECIMALS:
        return None  # a count, or a figure the answer never writes as money
    value = Decimal(m.group("num").replace(",", "") + (m.group("cents") or ""))
    return Amount(-value if m.group("neg") else value, cur, text.strip())


def currency_of(value):
    """The currency of a calculation's figures as the answer names it."""
    if not isinstance(value, str):
        return ""
    value = value.strip()
    return value if value == "$" or re.fullmatch(r"[A-Z]{3}", value) else ""


@dataclass
class Reconciliation:
    expected: Decimal
    stated: Decimal
    variance: Decimal
    formula: str = ""
    currency: str = ""
    expected_label: str = "Expected (calculated) total"
    stated_label: str = "Stated total"

    @property
    def is_discrepancy(self):
        return abs(self.variance) > DISCREPANCY_THRESHOLD

    @property
    def status(self):
        return "DISCREPANCY" if self.is_discrepancy else "RECONCILED"

    def summary(self):
        """The `financial_summary` record: three plain numbers."""
        return {
            "expected": decimal_to_json(self.expected),
            "stated": decimal_to_json(self.stated),
            "variance": decimal_to_json(self.variance),
        }


@dataclass
class CitationItem:
    label: str
    source: str
    page: str
    excerpt: str
    citation_id: str = ""
    row: str = ""

    @property
    def where(self):
        """"Page N", "Row N" or "N/A": where in its source the excerpt stands."""
        if self.page:
            return f"Page {self.page}"
        if self.row:
            return f"Row {self.row}"
        return "N/A"


@dataclass
class Citations:
    items: list


@dataclass
class Document:
    title: str
    blocks: list
    reconciliation: object = None  # Reconciliation or None
    citations: list = field(default_factory=list)

    def tables(self):
        return [b for b in self.blocks if isinstance(b, Table)]


# --- small helpers ----------------------------------------------------------

_XML_BAD = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")


def clean_text(value):
    """Text safe for every writer: control characters and lone surrogates
    cannot appear in XML or be drawn, so they go."""
    if value is None:
        return ""
    if not isinstance(value, str):
        value = str(value)
    return _XML_BAD.sub("", value.replace("\r\n", "\n").replace("\r", "\n"))


def parse_decimal(value):
    """A number or a numeric text ("1,234.50", "$19,250", "(306.25)") as a
    Decimal; None when it is not one."""
    if value is None or isinstance(value, bool):
        return None
    if isinstance(value, (int, Decimal)):
        return Decimal(value)
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            return None
        return Decimal(repr(value))
    if not isinstance(value, str):
        return None
    text = value.strip().replace(",", "").replace(" ", "")
    negative = False
    if text.startswith("(") and text.endswith(")"):
        negative, text = True, text[1:-1]
    for sign in ("$", "€", "£", "¥"):
        text = text.replace(sign, "")
    if not re.fullmatch(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?", text):
        return None
    try:
        number = Decimal(text)
    except InvalidOperation:
        return None
    return -number if negative else number


def decimal_to_json(number):
    """Decimal to a JSON number: whole values as int, others as float."""
    if number == number.to_integral_value():
        return int(number)
    return float(number)


def format_amount(number):
    """US form with thousands separators and two decimals: 18,943.75."""
    return f"{Decimal(number).quantize(Decimal('0.01')):,.2f}"


def format_money(number, currency=""):
    """An amount with its currency as the answer writes it: -$1,234.50,
    CHF 10.00, ¥384,000 (a whole amount of a currency without a minor unit
    has no decimals); without a currency as `format_amount`."""
    value = abs(Decimal(number))
    whole = currency in NO_DECIMALS and value == value.to_integral_value()
    text = f"{value:,.0f}" if whole else format_amount(value)
    return ("-" if Decimal(number) < 0 else "") + currency_label(currency) + text


def variance_label(recon):
    """What the variance is the difference of, in the figures' own names."""
    if (recon.expected_label, recon.stated_label) == ("Expected (calculated) total", "Stated total"):
        return "Variance (stated minus expected)"
    return f"Variance ({recon.stated_label} minus {recon.expected_label})"


def cell_text(cell):
    if isinstance(cell, Amount):
        return cell.text or format_amount(cell.value)
    if isinstance(cell, Decimal):
        return format(cell, "f")
    if isinstance(cell, bool):
        return "true" if cell else "false"
    if cell is None:
        return ""
    return clean_text(cell)


_PLAIN_NUMBER = re.compile(r"-?(0|[1-9]\d*)(\.\d+)?")


def is_numeric_cell(cell):
    """Numbers and texts that are plain decimal numbers or money amounts."""
    if isinstance(cell, (int, Decimal, Amount)) and not isinstance(cell, bool):
        return True
    return isinstance(cell, str) and parse_decimal(cell) is not None


def plain_number(cell):
    """The cell as a Decimal when it is a number or a plain decimal text
    ("1234.5", not "00123" or "$5"), which spreadsheets may hold as a
    number without changing what it says; else None."""
    if isinstance(cell, bool):
        return None
    if isinstance(cell, Amount):
        return cell.value
    if isinstance(cell, (int, Decimal)):
        return Decimal(cell)
    if isinstance(cell, str) and _PLAIN_NUMBER.fullmatch(cell.strip()):
        return Decimal(cell.strip())
    return None


def runs_text(runs):
    return "".join(r.text for r in runs)


def slug(text, fallback="Kavri_Report", limit=60):
    """A file-name stem made of letters, digits, '_' and '-' only."""
    words = re.findall(r"[A-Za-z0-9]+", text or "")
    stem = "_".join(words)[:limit].strip("_")
    return stem or fallback


# --- inline markdown --------------------------------------------------------

_INLINE = re.compile(
    r"(?P<code>`+)(?P<codetext>.+?)(?P=code)"
    r"|\[(?P<ltext>[^\]]+)\]\((?P<lurl>[^)\s]+)\)"
    r"|(?P<bmark>\*\*|__)(?P<btext>.+?)(?P=bmark)"
    r"|(?<![\w*])\*(?P<itext>[^*\s][^*]*?)\*(?!\*)"
    r"|\\(?P<esc>[\\`*_{}\[\]()#+\-.!|])",
    re.S,
)


def _safe_href(url):
    return url if re.match(r"(?i)(https?:|mailto:)", url) else ""


def parse_inline(text, bold=False, italic=False):
    """Markdown emphasis, code spans and links of one line as runs."""
    runs = []
    pos = 0
    for m in _INLINE.finditer(text):
        if m.start() > pos:
            runs.append(Run(text[pos:m.start()], bold, italic))
        if m.group("code"):
            runs.append(Run(m.group("codetext").strip(), bold, italic, code=True))
        elif m.group("ltext") is not None:
            href = _safe_href(m.group("lurl"))
            for r in parse_inline(m.group("ltext"), bold, italic):
                r.href = href
                runs.append(r)
        elif m.group("bmark"):
            runs.extend(parse_inline(m.group("btext"), True, italic))
        elif m.group("itext") is not None:
            runs.extend(parse_inline(m.group("itext"), bold, True))
        else:
            runs.append(Run(m.group("esc"), bold, italic))
        pos = m.end()
    if pos < len(text):
        runs.append(Run(text[pos:], bold, italic))
    # Neighbouring runs of one style read better as one.
    merged = []
    for r in runs:
        if not r.text:
            continue
        if merged and (merged[-1].bold, merged[-1].italic, merged[-1].code, merged[-1].href) == (
            r.bold, r.italic, r.code, r.href
        ):
            merged[-1].text += r.text
        else:
            merged.append(r)
    return merged


def strip_inline(text):
    return runs_text(parse_inline(text))


# --- block markdown ---------------------------------------------------------

_HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
_LIST_ITEM = re.compile(r"^(\s*)([-*+]|\d{1,9}[.)])\s+(.*)$")
_TABLE_SEP = re.compile(r"^\s*\|?\s*:?-{1,}:?\s*(\|\s*:?-{1,}:?\s*)*\|?\s*$")
_RULE = re.compile(r"^\s*([-*_])(\s*\1){2,}\s*$")
_FENCE = re.compile(r"^\s*(```|~~~)")


def _split_row(line):
    line = line.strip()
    if line.startswith("|"):
        line = line[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    cells = re.split(r"(?<!\\)\|", line)
    return [strip_inline(c.strip().replace("\\|", "|")) for c in cells]


def _alignment(sep_line, count):
    cells = _split_row(sep_line)
    out = []
    for c in cells[:count]:
        c = c.strip()
        if c.startswith(":") and c.endswith(":"):
            out.append("center")
        elif c.endswith(":"):
            out.append("right")
        elif c.startswith(":"):
            out.append("left")
        else:
            out.append("")
    return out + [""] * (count - len(out))


def parse_markdown(text):
    """Block structure of an answer: headings, paragraphs, lists, tables,
    quotes, code blocks and rules."""
    lines = clean_text(text).split("\n")
    blocks = []
    para = []
    i = 0

    def flush():
        if para:
            joined = " ".join(s.strip() for s in para)
            blocks.append(Paragraph(parse_inline(joined)))
            para.clear()

    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            flush()
            i += 1
            continue
        if _FENCE.match(line):
            flush()
            fence = _FENCE.match(line).group(1)
            body = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith(fence):
                body.append(lines[i])
                i += 1
            blocks.append(CodeBlock("\n".join(body)))
            i += 1
            continue
        m = _HEADING.match(stripped)
        if m:
            flush()
            blocks.append(Heading(len(m.group(1)), strip_inline(m.group(2))))
            i += 1
            continue
        if "|" in stripped and i + 1 < len(lines) and _TABLE_SEP.match(lines[i + 1]) and "-" in lines[i + 1]:
            flush()
            columns = _split_row(stripped)
            align = _alignment(lines[i + 1], len(columns))
            rows = []
            i += 2
            while i < len(lines) and "|" in lines[i] and lines[i].strip():
                cells = _split_row(lines[i])
                cells = (cells + [""] * len(columns))[: len(columns)]
                rows.append(cells)
                i += 1
            title = ""
            # A bold or plain one-line caption right above a table names it.
            if blocks and isinstance(blocks[-1], Paragraph) and len(runs_text(blocks[-1].runs)) <= 80:
                title = runs_text(blocks.pop().runs).rstrip(":")
            blocks.append(Table(title, columns, rows, align))
            continue
        if _RULE.match(stripped):
            flush()
            blocks.append(Rule())
            i += 1
            continue
        if stripped.startswith(">"):
            flush()
            quoted = []
            while i < len(lines) and lines[i].strip().startswith(">"):
                quoted.append(lines[i].strip()[1:].strip())
                i += 1
            blocks.append(Quote(parse_inline(" ".join(quoted))))
            continue
        m = _LIST_ITEM.match(line)
        if m:
            flush()
            ordered = m.group(2)[0].isdigit()
            items = []
            while i < len(lines):
                m = _LIST_ITEM.match(lines[i])
                if m and m.group(2)[0].isdigit() == ordered or (m and items and len(m.group(1)) >= 2):
                    indent = len(m.group(1).expandtabs(4))
                    items.append([min(indent // 2, 2), m.group(3)])
                    i += 1
                elif items and lines[i].strip() and lines[i].startswith((" ", "\t")) and not _LIST_ITEM.match(lines[i]):
                    items[-1][1] += " " + lines[i].strip()  # continuation line
                    i += 1
                else:
                    break
            blocks.append(ListBlock(ordered, [(lvl, parse_inline(t)) for lvl, t in items]))
            continue
        para.append(line)
        i += 1
    flush()
    return blocks


# --- the structured part of an answer ---------------------------------------


def _spec_cell(value):
    if isinstance(value, bool) or value is None:
        return cell_text(value)
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        d = parse_decimal(value)
        return d if d is not None else ""
    if isinstance(value, (dict, list)):
        return clean_text(str(value))
    return amount_from_text(value) or clean_text(value)


def spec_tables(response_spec):
    """The `ResponseTable` entries of a ResponseSpec as tables; malformed
    entries (no columns) are left out, ragged rows padded or cut."""
    out = []
    tables = (response_spec or {}).get("tables") if isinstance(response_spec, dict) else None
    if not isinstance(tables, list):
        return out
    for t in tables:
        if not isinstance(t, dict) or not isinstance(t.get("columns"), list) or not t["columns"]:
            continue
        columns = [clean_text(c) for c in t["columns"]]
        rows = []
        for row in t.get("rows") or []:
            if not isinstance(row, list):
                continue
            cells = [_spec_cell(c) for c in row]
            rows.append((cells + [""] * len(columns))[: len(columns)])
        align = t.get("alignment") if isinstance(t.get("alignment"), list) else []
        align = [a.lower() if isinstance(a, str) else "" for a in align]
        title = clean_text(t.get("title")) or "Financial Data Table"
        out.append(Table(title, columns, rows, align))
    return out


def spec_reconciliation(response_spec):
    """The answer's reconciled figures, read the way the page reads a
    calculation: the first element of an array; calculated value else
    expected total; stated value else stated total; the variance as given,
    else stated minus calculated. None unless both totals are there."""
    if not isinstance(response_spec, dict):
        return None
    calc = response_spec.get("calculations")
    if isinstance(calc, list):
        calc = calc[0] if calc else None
    if not isinstance(calc, dict):
        return None

    def first(*keys):
        for k in keys:
            if calc.get(k) is not None:
                return parse_decimal(calc.get(k))
        return None

    expected = first("calculated_value", "expected_total")
    stated = first("stated_value", "stated_total")
    if expected is None or stated is None:
        return None
    variance = parse_decimal(calc.get("variance")) if calc.get("variance") is not None else None
    if variance is None:
        variance = stated - expected
    # The figures' own names: a ledger total compared with a register total
    # is not a "stated total"; only a total the document states is.
    expected_label = clean_text(calc.get("expected_label")).strip() or "Expected (calculated) total"
    stated_label = clean_text(calc.get("stated_label")).strip() or "Stated total"
    return Reconciliation(expected, stated, variance, clean_text(calc.get("formula_applied")),
                          currency_of(calc.get("currency")), expected_label, stated_label)


def spec_citations(response_spec):
    if not isinstance(response_spec, dict) or not isinstance(response_spec.get("citations"), list):
        return []
    out = []
    for n, c in enumerate(response_spec["citations"], start=1):
        if isinstance(c, str):
            out.append(CitationItem(f"Citation #{n}", "Attached Document", "", clean_text(c)))
        elif isinstance(c, dict):
            page = c.get("page_number")
            row = c.get("row_number")
            out.append(
                CitationItem(
                    clean_text(c.get("label")) or f"Citation #{n}",
                    clean_text(c.get("source_document")) or "Attached Document",
                    "" if page in (None, 0, "0", "") else clean_text(page),
                    clean_text(c.get("excerpt")),
                    clean_text(c.get("citation_id")),
                    "" if row in (None, 0, "0", "") or isinstance(row, bool) else clean_text(row),
                )
            )
    return out


def _same_table(a, b):
    def names(t):
        return [s.strip().lower() for s in t.columns]

    return names(a) == names(b) and len(a.rows) == len(b.rows)


def build_document(answer_text, response_spec=None, title=None):
    """One answer as a `Document`: the answer's own blocks, then the
    ResponseSpec's tables that the text does not already show, the reconciliation
    and the evidence."""
    blocks = parse_markdown(answer_text or "")
    doc_title = clean_text(title).strip() if title else ""
    # A leading top heading is the title; a leading heading that repeats
    # the given title is not shown twice.
    if blocks and isinstance(blocks[0], Heading):
        first = blocks[0].text.strip()
        if (blocks[0].level == 1 and not doc_title) or first.lower() == doc_title.lower():
            blocks.pop(0)
            doc_title = doc_title or first
    doc_title = doc_title or DEFAULT_TITLE

    text_tables = [b for b in blocks if isinstance(b, Table)]
    for t in text_tables:
        t.rows = [[amount_from_text(c) or c for c in row] for row in t.rows]
    extra = [t for t in spec_tables(response_spec) if not any(_same_table(t, s) for s in text_tables)]
    if extra:
        blocks.append(Heading(2, "Supporting Tables"))
        blocks.extend(extra)
    recon = spec_reconciliation(response_spec)
    if recon is not None:
        blocks.append(Heading(2, "Reconciliation"))
        blocks.append(recon)
    cites = spec_citations(response_spec)
    if cites:
        blocks.append(Heading(2, "Evidence"))
        blocks.append(Citations(cites))
    return Document(doc_title, blocks, recon, cites)


def reconciliation_rows(recon):
    """The reconciliation as label/value rows, shared by every writer."""
    rows = [
        (recon.expected_label, format_money(recon.expected, recon.currency)),
        (recon.stated_label, format_money(recon.stated, recon.currency)),
        (variance_label(recon), format_money(recon.variance, recon.currency)),
        ("Status", recon.status),
    ]
    if recon.formula:
        rows.append(("Formula applied", recon.formula))
    return rows


CITATION_COLUMNS = ["Ref ID", "Source Document", "Page / Section", "Citation / Excerpt"]


def citation_rows(items):
    return [[c.citation_id or c.label, c.source, c.where, c.excerpt] for c in items]


def workpaper_tables(doc):
    """The tables a workpaper holds, primary first: the answer's tables;
    without any, the reconciliation figures; without those, the findings
    as numbered rows. Never empty."""
    tables = list(doc.tables())
    if doc.reconciliation is not None:
        r = doc.reconciliation
        recon = Table(
            "Reconciliation",
            ["Metric", "Amount"],
            [[r.expected_label, Amount(r.expected, r.currency, format_money(r.expected, r.currency))],
             [r.stated_label, Amount(r.stated, r.currency, format_money(r.stated, r.currency))],
             ["Variance", Amount(r.variance, r.currency, format_money(r.variance, r.currency))]],
            ["left", "right"],
            "reconciliation",
        )
        tables.append(recon)
    if doc.citations:
        tables.append(Table("Evidence", list(CITATION_COLUMNS), citation_rows(doc.citations), [], "evidence"))
    if not tables:
        findings = []
        for b in doc.blocks:
            if isinstance(b, (Paragraph, Quote)):
                findings.append(runs_text(b.runs))
            elif isinstance(b, ListBlock):
                findings.extend(runs_text(runs) for _, runs in b.items)
        if not findings:
            findings = [doc.title]
        rows = [[n, f] for n, f in enumerate(findings, 1)]
        tables.append(Table("Findings", ["#", "Finding"], rows, ["right", "left"], "findings"))
    return tables
