"""Amounts, identifiers and dates as they appear in financial documents, read
exactly (Decimal, never binary floating point) and written back in one money
format."""

import functools
import re
from datetime import date
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation

CENT = Decimal("0.01")
HALF_CENT = Decimal("0.005")

CURRENCY_MARKS = ("US$", "USD", "EUR", "GBP", "CAD", "AUD", "$", "€", "£")
_CELL_AMOUNT = re.compile(r"^[+-]?(\d{1,3}(,\d{3})+|\d+)?(\.\d+)?$")


_PLAIN_NUMBER = re.compile(r"-?\d+(?:\.\d+)?")
_GROUPED_NUMBER = re.compile(r"-?\d{1,3}(?:,\d{3})+(?:\.\d+)?")


def parse_amount(cell):
    """Whole-cell amount: "1,425.00", "$1425", "(50.00)", "-$3.10", "12.50-",
    "100.00 CR". Anything else (dates, percentages, words) is None."""
    if cell is None:
        return None
    s = str(cell).strip()
    # Most cells of an export are plain numbers: read those directly.
    if _PLAIN_NUMBER.fullmatch(s):
        return Decimal(s)
    if _GROUPED_NUMBER.fullmatch(s):
        return Decimal(s.replace(",", ""))
    if not s or len(s) > 40 or "%" in s:
        return None
    negative = False
    if s.startswith("(") and s.endswith(")"):
        negative, s = True, s[1:-1].strip()
    upper = s.upper()
    for suffix in (" CR", "CR"):
        if upper.endswith(suffix) and len(s) > len(suffix):
            negative, s = not negative, s[: -len(suffix)].strip()
            upper = s.upper()
            break
    if s.endswith("-") and len(s) > 1:
        negative, s = not negative, s[:-1].strip()
    if s.startswith(("-", "−")):
        negative, s = not negative, s[1:].strip()
    elif s.startswith("+"):
        s = s[1:].strip()
    for mark in CURRENCY_MARKS:
        if s.upper().startswith(mark):
            s = s[len(mark):].strip()
            break
        if s.upper().endswith(mark):
            s = s[: -len(mark)].strip()
            break
    if s.startswith(("-", "−")):
        negative, s = not negative, s[1:].strip()
    s = s.replace(" ", "")
    if not s or not _CELL_AMOUNT.match(s) or s in (".", ""):
        return None
    try:
        value = Decimal(s.replace(",", ""))
    except InvalidOperation:
        return None
    return -value if negative else value


# An amount inside running text: a currency mark, thousands separators or
# exactly two decimals make a number read as money; dates, phone numbers and
# bare counts do not.
TEXT_AMOUNT = re.compile(
    r"(?<![\w./-])(?P<neg>[-−]|\()?\s?(?P<cur>US\$|\$|€|£|USD\s?|EUR\s?|GBP\s?)?"
    r"(?P<num>\d{1,3}(?:,\d{3})+(?:\.\d{1,4})?|\d+\.\d{2}(?!\d)|\d+)(?P<close>\))?(?![\w/]|[.-]\d)")


def amounts_in_text(line):
    """[(Decimal, start, end)] of the money amounts in one line of text."""
    out = []
    for m in TEXT_AMOUNT.finditer(line):
        num = m.group("num")
        has_cur = bool(m.group("cur"))
        if not has_cur and "," not in num and "." not in num:
            continue
        try:
            value = Decimal(num.replace(",", ""))
        except InvalidOperation:
            continue
        if m.group("neg") or (m.group("close") and line[:m.start("num")].rstrip().endswith("(")):
            value = -value
        out.append((value, m.start(), m.end()))
    return out


def numbers_in_text(line):
    """Every plain number in a line (quantities, prices, amounts)."""
    out = []
    for m in re.finditer(r"(?<![\w./-])[$€£]?(\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?)(?![\w/]|[.-]\d)", line):
        try:
            out.append(Decimal(m.group(1).replace(",", "")))
        except InvalidOperation:
            pass
    return out


def cents(value):
    return value.quantize(CENT, rounding=ROUND_HALF_UP)


def agrees(a, b):
    """Two amounts agree when they are equal to the cent."""
    return abs(a - b) < HALF_CENT


def money(value, currency=""):
    """1425 -> "1,425.00"; with currency "$": "$1,425.00", "-$50.00"."""
    if value is None:
        return "N/A"
    q = cents(value)
    sign = "-" if q < 0 else ""
    return sign + currency + "{:,.2f}".format(abs(q))


def as_number(value):
    """A JSON number for an amount, to the cent."""
    return float(cents(value))


def detect_currency(cells):
    for cell in cells:
        s = str(cell)
        for mark in ("$", "€", "£"):
            if mark in s:
                return mark
    return ""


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
