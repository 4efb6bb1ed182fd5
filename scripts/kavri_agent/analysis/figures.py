"""Identifiers and dates as they appear in financial documents, and the plain
numbers of a piece of prose (what the narration guard compares). Amounts,
currencies and number formats are read in `money`."""

import functools
import re
from datetime import date
from decimal import Decimal, InvalidOperation


def numbers_in_text(line):
    """Every plain number in a line (quantities, prices, amounts)."""
    out = []
    for m in re.finditer(r"(?<![\w./-])[$€£]?(\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?)(?![\w/]|[.-]\d)", line):
        try:
            out.append(Decimal(m.group(1).replace(",", "")))
        except InvalidOperation:
            pass
    return out


def normalise_id(text):
    """"INV-0042", "inv 0042" and "INV0042" are one identifier."""
    s = str(text).replace("-", "").replace(" ", "")
    if s.isascii() and s.isalnum():
        return s.upper()
    return re.sub(r"[^0-9A-Za-z]", "", s).upper()


ID_IN_TEXT = re.compile(r"\b(?:INV|INVOICE|PO|DOC|REF|TXN|BILL|CN|DN|JE|VCH|RCPT|ORD|SO)[-_#/ ]?\d[\w-]*\b",
                        re.IGNORECASE)

MONTHS = {m: i + 1 for i, m in enumerate(
    ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"])}
DATE_PATTERNS = (
    (re.compile(r"\b(\d{4})-(\d{1,2})-(\d{1,2})\b"), ("y", "m", "d")),
    (re.compile(r"\b(\d{4})/(\d{1,2})/(\d{1,2})\b"), ("y", "m", "d")),
    (re.compile(r"\b(\d{1,2})/(\d{1,2})/(\d{4})\b"), ("a", "b", "y")),
    (re.compile(r"\b(\d{1,2})\.(\d{1,2})\.(\d{4})\b"), ("d", "m", "y")),
    (re.compile(r"\b(\d{1,2})[ -]([A-Za-z]{3,9})[ -,]*(\d{4})\b"), ("d", "mon", "y")),
    (re.compile(r"\b([A-Za-z]{3,9})\.? (\d{1,2}),? (\d{4})\b"), ("mon", "d", "y")),
)


@functools.lru_cache(maxsize=8192)
def parse_date(text):
    """The first date in a text, or None. Slashed day/month order is read
    as month/day unless the first number cannot be a month."""
    s = str(text)
    if len(s) == 10 and s[4] == "-" and s[7] == "-":
        try:
            return date.fromisoformat(s)
        except ValueError:
            pass
    for pattern, order in DATE_PATTERNS:
        m = pattern.search(s)
        if not m:
            continue
        parts = dict(zip(order, m.groups()))
        try:
            if "mon" in parts:
                month = MONTHS.get(parts["mon"][:3].lower())
                if month is None:
                    continue
                return date(int(parts["y"]), month, int(parts["d"]))
            if "a" in parts:
                a, b = int(parts["a"]), int(parts["b"])
                month, day = (a, b) if a <= 12 else (b, a)
                return date(int(parts["y"]), month, day)
            return date(int(parts["y"]), int(parts["m"]), int(parts["d"]))
        except ValueError:
            continue
    return None
