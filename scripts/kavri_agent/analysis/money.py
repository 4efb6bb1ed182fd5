"""Money as documents write it: the currency of each value and the number
format of each column.

A value's currency comes from its own cell (a symbol or an ISO code before
or after the number), else from a currency column of its row, else from its
column's header ("Amount (EUR)"), else from the one currency the rest of its
column uses. Amounts in different currencies are never added together:
every total here is kept per currency (`Totals`).

A column's number format is decided from all of its values: which character
is the decimal mark ("." or ","), which group the thousands (",", ".", space,
apostrophe). A value like "1,234" fits both conventions; when nothing in the
column or in the rest of the document settles it, the column is reported as
ambiguous and its numbers are not used, never guessed."""

import itertools
import operator
import re
from typing import NamedTuple
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation

CENT = Decimal("0.01")
HALF_CENT = Decimal("0.005")

ISO_CODES = frozenset("""USD EUR GBP CAD AUD NZD CHF JPY CNY HKD SGD INR ZAR SEK NOK DKK PLN CZK HUF MXN BRL
AED SAR ILS TRY KRW TWD THB MYR IDR PHP RUB RON BGN ISK NGN KES EGP ARS CLP COP""".split())

# Longest first, so "US$" is seen before "$".
SYMBOLS = (("US$", "USD"), ("CA$", "CAD"), ("C$", "CAD"), ("AU$", "AUD"), ("A$", "AUD"), ("NZ$", "NZD"),
           ("HK$", "HKD"), ("S$", "SGD"), ("R$", "BRL"), ("$", "$"), ("€", "EUR"), ("£", "GBP"), ("¥", "JPY"),
           ("₹", "INR"), ("₩", "KRW"), ("₪", "ILS"), ("zł", "PLN"), ("Fr.", "CHF"), ("CHF", "CHF"), ("円", "JPY"),
           ("￥", "JPY"), ("元", "CNY"))
# The rand is written "R 12 400,00" or "R312,00": an "R" before a figure that
# has a separator in it (a bare "R12" is a code, not an amount).
_RAND = re.compile(r"^R\s?(?=\d[\d ]*[.,'\u00a0\u202f\u2009 ]\d)")
# How a currency is written back: its own symbol where it has an unshared
# one, else its code.
DISPLAY = {"USD": "$", "EUR": "€", "GBP": "£", "JPY": "¥", "INR": "₹"}
# Excel number formats per currency (one per currency on every sheet).
DOLLAR = "$"  # a bare "$" is a dollar whose country only the document can tell
# Currencies written with a bare "$" at home: the peso of Mexico, Chile,
# Colombia and Argentina as much as the dollars.
DOLLAR_SIGN_CODES = frozenset("USD CAD AUD NZD HKD SGD MXN CLP COP ARS".split())
# Words that name the Mexican peso outright.
_MXN_WORDS = re.compile(r"\bpesos?\s+mexicanos?\b|\bmoneda\s+nacional\b", re.I)

POINT, COMMA = ".", ","
# A text with every ASCII digit written as 9: what a number text says about
# its format depends on where its digits stand, not on which they are.
_SHAPE = str.maketrans("0123456789", "9999999999")
SHAPE = _SHAPE

_PLAIN = re.compile(r"-?\d+(?:\.\d+)?")
_CORE = re.compile(r"^\d[\d.,'’\u00a0\u202f\u2009 ]*$")
_ISO_EDGE = re.compile(r"^([A-Z]{3})\s*(.+)$|^(.+?)\s*([A-Z]{3})$")
_GROUPS = {POINT: ",'’\u00a0\u202f\u2009 ", COMMA: ".'’\u00a0\u202f\u2009 "}
# Indian grouping: the last three digits, then pairs ("1,23,45,678").
_INDIAN = re.compile(r"\d{1,2}(?:,\d{2})*,\d{3}")
# Currencies with no minor unit: "¥1,080" groups its thousands, it has no decimals.
NO_DECIMALS = frozenset(("JPY", "KRW", "CLP", "ISK", "VND"))


def currency_label(code):
    """The symbol or code a currency is shown with ("" for unknown)."""
    if not code:
        return ""
    if code == DOLLAR:
        return "$"
    return DISPLAY.get(code, code + " ")


def fmt(value, code="", decimals=None):
    """1425 -> "1,425.00"; with "USD": "$1,425.00"; "CHF": "CHF 1,425.00";
    "JPY": "¥1,425" (yen have no minor unit); negatives lead with the
    sign: "-€50.00"."""
    if value is None:
        return "N/A"
    if decimals is None:
        decimals = 0 if code in NO_DECIMALS and value == value.to_integral_value() else 2
    q = value.quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP)
    sign = "-" if q < 0 else ""
    return sign + currency_label(code) + ("{:,.%df}" % decimals).format(abs(q))


def cents(value):
    return value.quantize(CENT, rounding=ROUND_HALF_UP)


def agrees(a, b):
    """Two amounts agree when they are equal to the cent."""
    return abs(a - b) < HALF_CENT


def as_number(value):
    """A JSON number for an amount, to the cent."""
    return float(cents(value))


def code_of(text):
    """The currency a short text names ("USD", "eur", "€", "US$"), or ""."""
    s = str(text or "").strip()
    if s.upper() in ISO_CODES:
        return s.upper()
    for mark, code in SYMBOLS:
        if s == mark:
            return code
    return ""


def _three_letter_words(text):
    """Three capitals standing as a word of their own, or as one part of a
    joined name ("Amount (EUR)", "Importe_MXN", "AmountUSD", "EURBetrag"),
    never inside a word ("CUSTOMER COPY" names no Colombian peso)."""
    return re.findall(r"(?<![A-Z])[A-Z]{3}(?![A-Z](?![a-z]))", text or "")


def dollar_sign_currency(texts):
    """The one "$" currency that headers or a title name outright ("Moneda:
    MXN", "Importe (pesos mexicanos)", "Amount CAD"), or "" when they name
    none or several."""
    named = set()
    for text in texts:
        named |= {w for w in _three_letter_words(text) if w in DOLLAR_SIGN_CODES}
        if _MXN_WORDS.search(text or ""):
            named.add("MXN")
    return named.pop() if len(named) == 1 else ""


def header_currency(header):
    """A currency named by a column header: "Amount (EUR)", "USD amount",
    "Betrag €"."""
    for word in _three_letter_words(header):
        if word in ISO_CODES:
            return word
    for mark, code in SYMBOLS:
        if mark in (header or "") and mark not in ("Fr.",):
            return code
    return ""


class Cell:
    """A cell taken apart: the number text left once signs and currency are
    removed, whether it is negative, and the currency it names."""

    __slots__ = ("core", "negative", "currency")

    def __init__(self, core, negative, currency):
        self.core = core
        self.negative = negative
        self.currency = currency


def split_cell(cell):
    """Sign markers (-x, (x), x-, x CR / x DR, +x) and a currency before or
    after the number; None when the cell is not a number at all."""
    s = str(cell).strip()
    if not s or len(s) > 40 or "%" in s:
        return None
    negative = False
    if s.startswith("(") and s.endswith(")"):
        negative, s = True, s[1:-1].strip()
    upper = s.upper()
    if upper.endswith(("CR", "DR")) and len(s) > 2 and not s[-3:-2].isalpha():
        if upper.endswith("CR"):
            negative = not negative
        s = s[:-2].strip()
    if s.endswith(("-", "−")) and len(s) > 1:
        negative, s = not negative, s[:-1].strip()
    currency = ""
    for _ in range(2):
        if s.startswith(("-", "−")):
            negative, s = not negative, s[1:].strip()
        elif s.startswith("+"):
            s = s[1:].strip()
        if currency:
            break
        for mark, code in SYMBOLS:
            if s.startswith(mark):
                currency, s = code, s[len(mark):].strip()
                break
            if s.endswith(mark):
                currency, s = code, s[:-len(mark)].strip()
                break
        else:
            m = _ISO_EDGE.match(s)
            if m:
                code = m.group(1) or m.group(4)
                if code in ISO_CODES:
                    currency = code
                    s = (m.group(2) if m.group(1) else m.group(3)).strip()
            elif _RAND.match(s):
                currency, s = "ZAR", s[1:].strip()
    if s.startswith(("-", "−")):
        negative, s = not negative, s[1:].strip()
    if not s or not _CORE.match(s) or not s[-1].isdigit():
        return None
    return Cell(s, negative, currency)


def formats_of(core):
    """Which decimal marks a number text can be read with: {".", ","} when
    either reading works (plain digits, or "1,234" / "1.234"), one of them
    when only one does, empty when neither."""
    has_point, has_comma = "." in core, "," in core
    other = any(ch in core for ch in "'’\u00a0\u202f\u2009 ")
    if not has_point and not has_comma:
        return {POINT, COMMA} if _grouped_ok(core, "") else set()
    if has_point and has_comma:
        dec = POINT if core.rfind(".") > core.rfind(",") else COMMA
        return {dec} if _valid(core, dec) else set()
    sep = "." if has_point else ","
    as_group = COMMA if sep == "." else POINT  # the format in which sep groups thousands
    out = set()
    if _valid(core, as_group):
        out.add(as_group)
    if _valid(core, sep):
        out.add(sep)
    if other and len(out) == 2:
        # "1 234,5" / "1'234.5": the space or apostrophe groups, so the
        # point or comma is the decimal mark.
        out = {sep}
    return out


def _grouped_ok(core, dec):
    return _valid(core, POINT) or _valid(core, COMMA)


def _valid(core, dec):
    """Is `core` a well-formed number when `dec` is the decimal mark?"""
    groups = _GROUPS[dec]
    if dec in core:
        whole, _, frac = core.rpartition(dec)
        if not frac.isdigit() or not whole:
            return False
    else:
        whole = core
    if whole.isdigit():
        return True
    # Thousands groups: one kind of separator, groups of exactly three
    # (or India's pairs above the last three, with a decimal point).
    seps = {ch for ch in whole if not ch.isdigit()}
    if dec == POINT and seps == {","} and _INDIAN.fullmatch(whole):
        return True
    if len(seps) != 1 or not seps <= set(groups):
        return False
    parts = whole.split(seps.pop())
    return 1 <= len(parts[0]) <= 3 and all(len(p) == 3 and p.isdigit() for p in parts[1:]) and parts[0].isdigit()


def to_decimal(core, dec):
    """The value of a number text read with decimal mark `dec` (None when
    it is not well formed that way)."""
    if _PLAIN.fullmatch(core) and (dec == POINT or "." not in core):
        return Decimal(core)
    if not _valid(core, dec):
        return None
    digits = "".join(ch for ch in core if ch.isdigit() or ch == dec)
    if dec == COMMA:
        digits = digits.replace(",", ".")
    try:
        return Decimal(digits)
    except InvalidOperation:
        return None


class ColumnFormat:
    """How the numbers of one column are written. `decimal` is "." or ",",
    or None while undecided; `ambiguous` holds an example value when the
    column could be read either way; `conflict` one when its values use
    both conventions."""

    __slots__ = ("decimal", "ambiguous", "conflict", "currencies")

    def __init__(self):
        self.decimal = None
        self.ambiguous = ""
        self.conflict = ""
        self.currencies = set()

    @property
    def usable(self):
        return self.decimal is not None and not self.conflict

    def describe(self):
        if self.decimal == COMMA:
            return "decimal comma"
        return "decimal point"


def column_format(values, currency=""):
    """Decides a column's format from its values (texts); `currency` is
    one the column's header names."""
    f = ColumnFormat()
    possible = {POINT, COMMA}
    evidence = {POINT: "", COMMA: ""}
    # What a value tells depends only on where its digits stand, not on
    # which digits they are: a value with the shape of one seen before
    # ("INV-9999", "9,999.99") adds nothing, so each shape is read once.
    seen = set()
    values = list(values)
    shapes = "\n".join(values).translate(_SHAPE).split("\n")
    if len(shapes) != len(values):  # a value with a line break of its own
        shapes = [v.translate(_SHAPE) for v in values]
    for v, shape in zip(values, shapes):
        if shape in seen:
            continue
        seen.add(shape)
        c = split_cell(v)
        if c is None:
            continue
        if c.currency:
            f.currencies.add(c.currency)
        can = formats_of(c.core)
        if len(can) == 2 and (c.currency or currency) in NO_DECIMALS:
            # A yen figure has no decimals: its one separator groups.
            can = {COMMA} if "." in c.core else {POINT}
        if not can:
            continue
        if len(can) == 1:
            (one,) = can
            evidence[one] = evidence[one] or v
        elif not c.core.isdigit() and not f.ambiguous:
            f.ambiguous = v
        possible &= can
    if not possible:
        f.conflict = "%s and %s" % (evidence[POINT] or "?", evidence[COMMA] or "?")
        return f
    if len(possible) == 1:
        f.decimal = possible.pop()
        f.ambiguous = ""
    elif not f.ambiguous:
        f.decimal = POINT  # plain digits only: both readings give the same value
    return f


_GROUPED = {POINT: re.compile(r"-?\d{1,3}(?:,\d{3})+(?:\.\d+)?"), COMMA: re.compile(r"-?\d{1,3}(?:\.\d{3})+(?:,\d+)?")}
_PLAIN_COMMA = re.compile(r"-?\d+(?:,\d+)?")
# A number with no currency and no sign but a leading minus, plain or with
# its thousands grouped: the common spelling of a register's amounts.
_SIMPLE = {POINT: re.compile(r"-?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?"),
           COMMA: re.compile(r"-?(?:\d{1,3}(?:\.\d{3})+|\d+)(?:,\d+)?")}


class Amounts:
    """The numbers of a column, as `read_value` reads each of its cells,
    held as two columns: `numbers[i]` (a Decimal, or None where cell i
    holds no number) and, only when some cell names one, `currencies[i]`.
    Indexed or iterated it gives what `read_value` gives, (number,
    currency) or None; a long register's amounts take no pair each."""

    __slots__ = ("numbers", "currencies")

    def __init__(self, numbers, currencies=None):
        self.numbers = numbers
        self.currencies = currencies

    def __len__(self):
        return len(self.numbers)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(len(self.numbers)))]
        n = self.numbers[i]
        if n is None:
            return None
        return n, (self.currencies[i] if self.currencies is not None else "")

    def __iter__(self):
        currencies = self.currencies if self.currencies is not None else itertools.repeat("")
        return (None if n is None else (n, c) for n, c in zip(self.numbers, currencies))


# Cells read in one go: what the bulk reading builds on the way (the cells
# joined, their shapes) stays this size however long the column.
COLUMN_BLOCK = 16384
# Past this many cells, a column more than half of whose numbers are
# distinct is no longer looked up for repeats.
SHARE_AFTER_CELLS = 32768


class _Figures(dict):
    """One Decimal per number text of a column: a register repeats its
    amounts (fees, rents, standard prices), and each repeat then costs a
    reference. Decimals are immutable, so sharing one changes no sum."""

    def __missing__(self, text):
        value = self[text] = Decimal(text)
        return value


# Cells read to minor units in one go: small enough that the texts a block
# makes on the way are made again in the room the last block's left.
UNITS_BLOCK = 4096


class MinorUnits(NamedTuple):
    """A column read straight to integers: `units[i]` is cell i in
    10^-places units, None where it is blank; `blank` says whether any is."""
    units: list
    places: int
    blank: bool


# What `int` lets stand around or inside a number's digits: such a cell is
# not the common spelling.
_INT_LENIENT = ("+", "_", " ", "\t", "\r", "\x0b", "\x0c")


def plain_minor_units(cells, dec):
    """`MinorUnits` of a column whose every filled cell is a number in the
    common spelling (`_SIMPLE`: digits, grouped thousands, a leading minus)
    with the same number of decimal places. None when some cell is written
    otherwise (a currency, a sign after it, other places), for
    `read_amounts` to read. A register's amounts are read this way without
    a Decimal each: which cells qualify is a matter of their shapes, and
    the integers come from one pass over the cells joined, a block at a
    time: what each block makes on the way (its text, its shapes, a text per
    cell) is let go before the next, and the next one is made in its room."""
    if not cells:
        return None
    units = []
    places = None
    for k in range(0, len(cells), UNITS_BLOCK):
        block = cells[k:k + UNITS_BLOCK]
        try:
            blob = "\n".join(block)
        except TypeError:  # a cell that is not text
            return None
        fixed = _fixed_places(blob, blob.translate(_SHAPE), len(block), dec)
        if fixed is None or places not in (None, fixed):
            return _shaped_minor_units(cells, dec)
        places = fixed
        lines = blob.encode().translate(None, dec.encode()).split(b"\n")
        if len(lines) != len(block):  # a cell holds a line break
            return None
        # Every line is digits perhaps after a minus, or `int` says which
        # is not: a minus inside the digits.
        try:
            units += map(int, lines)
        except ValueError:
            return None
    return MinorUnits(units, places, False)


def _shaped_minor_units(cells, dec):
    """`plain_minor_units` of a column not all of whose cells are digits
    with the same places: each distinct shape is matched once."""
    try:
        blob = "\n".join(cells)
    except TypeError:  # a cell that is not text
        return None
    if blob.count("\n") != len(cells) - 1:  # a cell holds a line break
        return None
    simple = _SIMPLE[dec].fullmatch
    shapes = set(blob.translate(_SHAPE).split("\n"))
    places = set()
    for shape in shapes:
        if not shape:
            continue
        if not simple(shape):
            return None
        _, mark, fraction = shape.rpartition(dec)
        places.add(len(fraction) if mark else 0)
    if len(places) != 1:
        return None
    texts = blob.replace(COMMA if dec == POINT else POINT, "").replace(dec, "").split("\n")
    del blob
    if "" in shapes:
        return MinorUnits([int(t) if t else None for t in texts], places.pop(), True)
    return MinorUnits(list(map(int, texts)), places.pop(), False)


def _fixed_places(blob, shapes, count, dec):
    """P when each of the `count` cells joined in `blob` by line breaks
    (`shapes` the same with every digit a 9) ends with a digit, the decimal
    mark and P digits, holds no other mark, and nothing else but digits
    and a minus `int` would read (where the minus stands, `int` tells);
    else None. A register's amounts ("-1234.50") are told by a few counts
    over the whole text, not a shape per cell: as many line ends preceded
    by that ending as lines, and as many marks, leave no line without one
    and none with two."""
    first = shapes.partition("\n")[0]
    _, mark, fraction = first.rpartition(dec)
    if not mark or not fraction or not blob.isascii():
        return None
    ending = "9" + dec + fraction
    if blob.count(dec) != count or not shapes.endswith(ending) or shapes.count(ending + "\n") != count - 1:
        return None
    if any(c in blob for c in _INT_LENIENT) or (COMMA if dec == POINT else POINT) in blob:
        return None
    return len(fraction)


def read_column(cells, dec):
    """`read_value` over a whole column, as a list."""
    return list(read_amounts(cells, dec))


def read_amounts(cells, dec):
    """`read_value` over a whole column, as `Amounts`. The cells in the
    common spelling (`_SIMPLE`), and those that only add a currency or a
    sign around it ("$1,234.56", "(1.234,56 €)"), are found by their shape
    and converted in bulk; the others, and the blanks, are read one by one."""
    cells = cells if isinstance(cells, list) else list(cells)
    numbers = []
    currencies = None
    figures = _Figures()
    for k in range(0, len(cells), COLUMN_BLOCK):
        if figures is not None and k >= SHARE_AFTER_CELLS and len(figures) * 2 > k:
            figures = None
        got, named = _read_block(cells[k:k + COLUMN_BLOCK], dec, figures)
        if named is not None and currencies is None:
            currencies = [""] * len(numbers)
        if currencies is not None:
            currencies.extend(named if named is not None else itertools.repeat("", len(got)))
        numbers.extend(got)
    return Amounts(numbers, currencies)


def _read_block(cells, dec, figures=None):
    """(numbers, currencies or None when no cell names one) of some cells;
    `figures` gives the Decimal of a number text, when given."""
    simple = _SIMPLE[dec].fullmatch
    try:
        blob = "\n".join(cells)
    except TypeError:  # a cell that is not text
        pairs = [read_value(c, dec) if c else None for c in cells]
        named = [p[1] if p is not None else "" for p in pairs]
        return [p[0] if p is not None else None for p in pairs], (named if any(named) else None)
    framed = {}
    if blob.count("\n") == len(cells) - 1:
        # Whether a cell is simple depends only on its shape (`_SHAPE`),
        # and a column has few shapes: each is tested once.
        shapes = blob.translate(_SHAPE).split("\n")
        odd_shapes = {shape for shape in set(shapes) if not simple(shape)}
        odd = list(itertools.compress(itertools.count(), map(odd_shapes.__contains__, shapes))) if odd_shapes else []
        # Whether a cell holds a number at all is a matter of its shape too:
        # the shape itself, read as a cell, tells for every cell it stands for.
        live = {shape for shape in odd_shapes if shape and read_value(shape, dec) is not None}
        for shape in live:
            frame = _frame(shape, simple)
            if frame is not None:
                framed[shape] = frame
        reread = [i for i in odd if shapes[i] in live] if live else []
    else:  # a cell holds a line break
        odd = list(itertools.compress(itertools.count(), map(operator.not_, map(simple, cells))))
        reread = odd
    if odd:
        texts = list(cells)
        for i in odd:
            texts[i] = "0"
        if framed:
            rest = []
            for i in reread:
                frame = framed.get(shapes[i])
                if frame is None:
                    rest.append(i)
                else:
                    texts[i] = cells[i].strip()[frame[0]:frame[1]]
            reread = rest
        # A simple cell holds nothing but digits, separators and a leading
        # minus, so one join carries them all.
        blob = "\n".join(texts)
        del texts
    if dec == POINT:
        blob = blob.replace(",", "")
    else:
        blob = blob.replace(".", "").replace(",", ".")
    numbers = list(map(Decimal if figures is None else figures.__getitem__, blob.split("\n")))
    del blob
    named = None
    for i in odd:
        frame = framed.get(shapes[i]) if framed else None
        if frame is None:
            numbers[i] = None
        else:
            if frame[2]:
                numbers[i] = -numbers[i]
            if frame[3]:
                if named is None:
                    named = [""] * len(cells)
                named[i] = frame[3]
    for i in reread:
        cell = cells[i]
        got = read_value(cell, dec) if cell else None
        numbers[i] = got[0] if got is not None else None
        if got is not None and got[1]:
            if named is None:
                named = [""] * len(cells)
            named[i] = got[1]
    return numbers, named


def _frame(shape, simple):
    """(start, end, negative, currency) when every cell of this shape is a
    simple number framed by signs and a currency: its number is the stripped
    cell's [start:end], from the first digit to the last (the marks around a
    number hold no digits). None when the shape needs reading cell by cell."""
    stripped = shape.strip()
    if _PLAIN.fullmatch(stripped):
        return None  # a plain number with spaces around it keeps its own sign as written
    c = split_cell(stripped)
    if c is None:
        return None
    digits = [k for k, ch in enumerate(stripped) if ch.isdigit()]
    start, end = digits[0], digits[-1] + 1
    core = stripped[start:end]
    if core != c.core or core.startswith("-") or not simple(core):
        return None
    return start, end, c.negative, c.currency


def read_value(cell, dec):
    """(Decimal, currency) of a cell in a column whose decimal mark is
    `dec`, or None when the cell holds no number written that way."""
    s = cell.strip() if isinstance(cell, str) else str(cell)
    if dec == POINT and _PLAIN.fullmatch(s):
        return Decimal(s), ""
    c = split_cell(s)
    if c is None:
        return None
    value = to_decimal(c.core, dec)
    if value is None:
        return None
    return (-value if c.negative else value), c.currency


class Totals:
    """Sums kept per currency; "" is an amount whose currency no document
    names."""

    __slots__ = ("by",)

    def __init__(self):
        self.by = {}

    def add(self, value, currency=""):
        self.by[currency] = self.by.get(currency, Decimal(0)) + value

    @property
    def currencies(self):
        return sorted(self.by)

    @property
    def single(self):
        return len(self.by) <= 1

    def only(self):
        """(currency, total) when all amounts share one currency."""
        if not self.by:
            return "", Decimal(0)
        if len(self.by) != 1:
            raise ValueError("amounts in more than one currency")
        return next(iter(self.by.items()))

    def text(self):
        if not self.by:
            return fmt(Decimal(0))
        return " + ".join(fmt(v, c) for c, v in sorted(self.by.items()))


def is_transposition(a, b):
    """Two amounts whose difference is a swap of two neighbouring digits
    (1,254.00 keyed as 1,524.00): the difference divides by 9 and the digit
    strings differ only by that swap."""
    if a is None or b is None or a == b:
        return False
    da = format(abs(cents(a)), "f").replace(".", "")
    db = format(abs(cents(b)), "f").replace(".", "")
    if len(da) != len(db) or (cents(a) - cents(b)) * 100 % 9 != 0:
        return False
    diff = [i for i in range(len(da)) if da[i] != db[i]]
    return len(diff) == 2 and diff[1] == diff[0] + 1 and da[diff[0]] == db[diff[1]] and da[diff[1]] == db[diff[0]]


# -- amounts inside running text ------------------------------------------------

_TEXT_CUR = r"US\$|C\$|A\$|\$|€|£|¥|(?:%s)(?=[\s\d])" % "|".join(sorted(ISO_CODES))
TEXT_AMOUNT = re.compile(
    r"(?<![\w./,-])(?P<neg>[-−]|\()?\s?(?P<cur>" + _TEXT_CUR + r")?\s?"
    r"(?P<num>\d{1,3}(?:[.,'’\u00a0]\d{3})+(?:[.,]\d{1,4})?|\d+[.,]\d{2}(?!\d)|\d+)(?P<close>\))?"
    r"(?P<suf>\s?(?:€|£|\$|(?:%s)\b))?(?P<tail>-(?!\w)|\s?CR\b|\s?DR\b)?(?![\w/]|[.,-]\d)"
    % "|".join(sorted(ISO_CODES)))


def text_decimal(lines):
    """The decimal mark the money amounts of a text settle on, or None when
    none of them settles it (then "1,234" is read as neither)."""
    votes = {POINT: 0, COMMA: 0}
    for line in lines:
        for m in TEXT_AMOUNT.finditer(line):
            can = formats_of(m.group("num"))
            if len(can) == 1:
                votes[next(iter(can))] += 1
    if not votes[POINT] and not votes[COMMA]:
        return None
    return COMMA if votes[COMMA] > votes[POINT] else POINT


def ambiguous_in_text(lines):
    """An amount of a text that reads two ways ("1,234") when nothing in the
    text settles which, else ""."""
    for line in lines:
        for m in TEXT_AMOUNT.finditer(line):
            num = m.group("num")
            if not num.isdigit() and len(formats_of(num)) == 2:
                return num
    return ""


def amounts_in_line(line, dec=POINT):  # dec None: only amounts that read one way
    """[(Decimal, start, end, currency)] of the money amounts in one line: a
    currency mark, grouping or decimals make a number money; dates, phone
    numbers and bare counts are not."""
    out = []
    for m in TEXT_AMOUNT.finditer(line):
        num = m.group("num")
        cur = (m.group("cur") or m.group("suf") or "").strip()
        if not cur and num.isdigit():
            continue
        can = formats_of(num)
        if dec is None and len(can) == 2 and not num.isdigit():
            continue  # "1,234" with nothing to say which reading is meant
        use = dec if dec in can else (next(iter(can)) if can else None)
        if use is None:
            continue
        value = to_decimal(num, use)
        if value is None:
            continue
        if m.group("neg") == "(" and not m.group("close"):
            continue
        tail = (m.group("tail") or "").strip().upper()
        if (m.group("neg") and m.group("neg") in "-−(") or tail in ("-", "CR"):
            value = -value
        code = code_of(cur) if cur else ""
        out.append((value, m.start(), m.end(), code))
    return out
