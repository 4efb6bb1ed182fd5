"""PDF report of a `Document`, written by a small PDF writer of our own.

The text uses the standard Helvetica and Courier faces (every PDF reader
has them, so nothing is embedded) in the Windows-1252 encoding; text is
laid out with the faces' real glyph widths, so lines wrap and tables fit
the page as they would in a word processor. Pages are US Letter with a
footer naming the report and "Page N of M".
"""

import datetime
import hashlib
import unicodedata
import zlib

from .document import (
    CITATION_COLUMNS,
    Citations,
    CodeBlock,
    Heading,
    ListBlock,
    Paragraph,
    Quote,
    Reconciliation,
    Rule,
    Run,
    Table,
    cell_text,
    citation_rows,
    reconciliation_rows,
)

PAGE_W, PAGE_H = 612.0, 792.0
LEFT, RIGHT, TOP, BOTTOM = 60.0, 60.0, 64.0, 64.0
TEXT_W = PAGE_W - LEFT - RIGHT

# Advance widths (per 1000 units of the font size) of Windows-1252 codes 32
# to 255 in Helvetica and Helvetica-Bold, from the faces' published metrics.
# The oblique faces share the upright widths; Courier is 600 throughout.
_HELVETICA = [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
    722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
    278, 278, 333, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 333, 0, 556, 0, 222, 556,
    333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0, 0, 222, 222, 333, 333, 350, 556, 1000,
    333, 1000, 500, 333, 944, 0, 500, 667, 278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556,
    584, 333, 737, 333, 400, 584, 333, 333, 333, 578, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278, 722, 722, 778, 778,
    778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611, 556, 556, 556, 556, 556, 556, 889, 500,
    556, 556, 556, 556, 278, 278, 278, 278, 556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556,
    556, 500, 556, 500,
]
_HELVETICA_BOLD = [
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778,
    722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333,
    278, 333, 333, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 333, 0, 556, 0, 278, 556,
    500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0, 0, 278, 278, 500, 500, 350, 556, 1000,
    333, 1000, 556, 333, 944, 0, 500, 667, 278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556,
    584, 333, 737, 333, 400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278, 722, 722, 778, 778,
    778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611, 556, 556, 556, 556, 556, 556, 889, 556,
    556, 556, 556, 556, 278, 278, 278, 278, 611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611,
    611, 556, 611, 556,
]

# name -> (base font, widths or None for fixed 600)
FONTS = {
    "F1": ("Helvetica", _HELVETICA),
    "F2": ("Helvetica-Bold", _HELVETICA_BOLD),
    "F3": ("Helvetica-Oblique", _HELVETICA),
    "F4": ("Helvetica-BoldOblique", _HELVETICA_BOLD),
    "F5": ("Courier", None),
}

# Characters outside Windows-1252 that have a plain stand-in.
_STAND_INS = {
    "\u2212": "-", "\u2010": "-", "\u2011": "-", "\u2012": "-", "\u2015": "-",
    "\u2192": "->", "\u2190": "<-", "\u2194": "<->", "\u21d2": "=>",
    "\u2264": "<=", "\u2265": ">=", "\u2260": "!=", "\u2248": "~",
    "\u2713": "OK", "\u2714": "OK", "\u2705": "OK", "\u2717": "X", "\u2718": "X", "\u274c": "X",
    "\u26a0": "!", "\u25c6": "\u2022", "\u25aa": "\u2022", "\u25cf": "\u2022", "\u2023": "\u2022",
    "\u2009": " ", "\u200a": " ", "\u2007": " ", "\u202f": " ", "\u2002": " ", "\u2003": " ",
    "\u200b": "", "\u200d": "", "\ufe0f": "", "\u2032": "'", "\u2033": '"',
}


def encode(text):
    """Text as Windows-1252 bytes; what the font cannot show gets its plain
    stand-in, its letter without accents, or a question mark."""
    out = bytearray()
    for ch in text:
        if ch == "\t":
            out += b"    "
            continue
        if ch == "\n":
            out += b" "
            continue
        try:
            b = ch.encode("cp1252")
            if b[0] >= 32 and b[0] != 127:
                out += b
                continue
            continue
        except UnicodeEncodeError:
            pass
        if ch in _STAND_INS:
            sub = _STAND_INS[ch]
            out += sub.encode("cp1252")
            continue
        base = "".join(c for c in unicodedata.normalize("NFKD", ch) if not unicodedata.combining(c))
        try:
            enc = base.encode("cp1252") if base else b"?"
            out += enc if all(32 <= x != 127 for x in enc) else b"?"
        except UnicodeEncodeError:
            out += b"?"
    return bytes(out)


def width(data, font, size):
    """Width in points of encoded bytes in one font."""
    widths = FONTS[font][1]
    if widths is None:
        return 0.6 * size * len(data)
    return sum(widths[b - 32] if b >= 32 else 0 for b in data) * size / 1000.0


def _literal(data):
    out = bytearray(b"(")
    for b in data:
        if b in (0x28, 0x29, 0x5C):
            out += b"\\" + bytes([b])
        elif 32 <= b < 127:
            out.append(b)
        else:
            out += b"\\%03o" % b
    out += b")"
    return bytes(out)


def _font_for(run):
    if run.code:
        return "F5"
    return {(False, False): "F1", (True, False): "F2", (False, True): "F3", (True, True): "F4"}[(run.bold, run.italic)]


def _num(v):
    return (b"%.2f" % v).rstrip(b"0").rstrip(b".") or b"0"


class _Pages:
    """Pages as lists of drawing operators, with a cursor `y` that moves
    down the page and a new page whenever content would cross the bottom
    margin."""

    def __init__(self):
        self.pages = []
        self.new_page()

    def new_page(self):
        self.ops = []
        self.pages.append(self.ops)
        self.y = PAGE_H - TOP

    def ensure(self, height):
        if self.y - height < BOTTOM and self.y < PAGE_H - TOP:
            self.new_page()

    def text(self, x, y, font, size, data, rgb=(0, 0, 0)):
        if not data:
            return
        self.ops.append(
            b"BT %s %s %s rg /%s %s Tf %s %s Td %s Tj ET"
            % (_num(rgb[0]), _num(rgb[1]), _num(rgb[2]), font.encode(), _num(size), _num(x), _num(y), _literal(data))
        )

    def line(self, x1, y1, x2, y2, w=0.5, gray=0.65):
        self.ops.append(b"%s G %s w %s %s m %s %s l S" % (_num(gray), _num(w), _num(x1), _num(y1), _num(x2), _num(y2)))

    def fill(self, x, y, w, h, rgb):
        values = tuple(_num(v) for v in (*rgb, x, y, w, h))
        self.ops.append(b"%s %s %s rg %s %s %s %s re f" % values)


def _wrap(runs, max_w, size):
    """Runs broken into lines of (font, bytes, width) pieces that fit max_w."""
    lines = [[]]
    line_w = 0.0

    def push(font, data, w):
        nonlocal line_w
        cur = lines[-1]
        if cur and cur[-1][0] == font:
            cur[-1] = (font, cur[-1][1] + data, cur[-1][2] + w)
        else:
            cur.append((font, data, w))
        line_w += w

    for run in runs:
        font = _font_for(run)
        text = run.text
        if run.href and run.href != run.text:
            text += f" ({run.href})"
        words = encode(text).split(b" ")
        for n, word in enumerate(words):
            piece = word if n == 0 else b" " + word
            w = width(piece, font, size)
            if line_w + w <= max_w or not lines[-1] and w <= max_w:
                push(font, piece, w)
                continue
            if lines[-1]:
                lines.append([])
                line_w = 0.0
            piece = word
            # A word wider than the line is cut where it reaches the edge;
            # a line too narrow for one character still takes one, so
            # every turn of this loop places a piece and it ends.
            while piece and width(piece, font, size) > max_w - line_w:
                cut = len(piece)
                while cut > 1 and width(piece[:cut], font, size) > max_w - line_w:
                    cut -= 1
                if cut <= 1 and lines[-1]:
                    lines.append([])
                    line_w = 0.0
                    continue
                push(font, piece[:cut], width(piece[:cut], font, size))
                piece = piece[cut:]
                lines.append([])
                line_w = 0.0
            if piece:
                push(font, piece, width(piece, font, size))
    return [ln for ln in lines if ln] or [[]]


class _Writer:
    BODY = 10.5
    LEAD = 1.38

    def __init__(self, title):
        self.p = _Pages()
        self.title = title

    def gap(self, h):
        self.p.y -= h

    def lines(self, lines, x, size, rgb=(0, 0, 0), align_w=None, align="left"):
        lead = size * self.LEAD
        for line in lines:
            self.p.ensure(lead)
            self.p.y -= lead
            lw = sum(w for _, _, w in line)
            cx = x
            if align_w is not None and align == "right":
                cx = x + align_w - lw
            elif align_w is not None and align == "center":
                cx = x + (align_w - lw) / 2
            for font, data, w in line:
                self.p.text(cx, self.p.y + size * 0.28, font, size, data, rgb)
                cx += w

    def paragraph(self, runs, x=LEFT, w=TEXT_W, size=BODY, rgb=(0, 0, 0)):
        self.lines(_wrap(runs, w, size), x, size, rgb)
        self.gap(size * 0.6)

    def heading(self, text, level):
        size = {1: 16.0, 2: 13.5}.get(level, 11.5)
        lines = _wrap([Run(text, bold=True)], TEXT_W, size)
        # Keep a heading with the first lines that follow it.
        self.p.ensure(size * self.LEAD * len(lines) + size + 3 * self.BODY * self.LEAD)
        self.gap(size * 0.7)
        self.lines(lines, LEFT, size, (0.12, 0.31, 0.47))
        self.gap(size * 0.35)

    def title_block(self):
        size = 22.0
        lines = _wrap([Run(self.title, bold=True)], TEXT_W, size)
        self.lines(lines, LEFT, size, (0.12, 0.22, 0.39))
        self.gap(6)
        self.p.line(LEFT, self.p.y, PAGE_W - RIGHT, self.p.y, 1.2, 0.3)
        stamp = datetime.datetime.now().strftime("%B %d, %Y")
        self.gap(4)
        line = _wrap([Run(f"Prepared on this workstation by Kavri · {stamp}", italic=True)], TEXT_W, 9)
        self.lines(line, LEFT, 9, (0.35, 0.35, 0.35))
        self.gap(10)

    def list_block(self, block):
        for n, (level, runs) in enumerate(block.items, start=1):
            indent = LEFT + 14 + 16 * level
            marker = f"{n}." if block.ordered and level == 0 else ("\u2022" if level == 0 else "\u2013")
            lines = _wrap(runs, PAGE_W - RIGHT - indent - 4, self.BODY)
            lead = self.BODY * self.LEAD
            self.p.ensure(lead)
            first_y = self.p.y - lead
            mdata = encode(marker)
            self.p.text(indent - 4 - width(mdata, "F1", self.BODY), first_y + self.BODY * 0.28, "F1", self.BODY, mdata)
            self.lines(lines, indent + 4, self.BODY)
            self.gap(2)
        self.gap(self.BODY * 0.5)

    def code(self, text):
        size = 8.5
        lead = size * 1.3
        rows = []
        for raw in text.split("\n"):
            data = encode(raw.replace("\t", "    "))
            per = max(1, int((TEXT_W - 12) / (0.6 * size)))
            rows.extend([data[i : i + per] for i in range(0, len(data), per)] or [b""])
        for data in rows:
            self.p.ensure(lead)
            self.p.fill(LEFT, self.p.y - lead, TEXT_W, lead, (0.95, 0.95, 0.95))
            self.p.y -= lead
            self.p.text(LEFT + 6, self.p.y + size * 0.3, "F5", size, data, (0.15, 0.15, 0.15))
        self.gap(8)

    def quote(self, runs):
        top = self.p.y
        start_page = len(self.p.pages)
        italic = [Run(r.text, r.bold, True, r.code, r.href) for r in runs]
        self.lines(_wrap(italic, TEXT_W - 20, self.BODY), LEFT + 14, self.BODY, (0.3, 0.3, 0.3))
        if len(self.p.pages) == start_page:
            self.p.line(LEFT + 4, top - 2, LEFT + 4, self.p.y + 2, 2, 0.7)
        self.gap(self.BODY * 0.6)

    def rule(self):
        self.gap(6)
        self.p.line(LEFT, self.p.y, PAGE_W - RIGHT, self.p.y, 0.6, 0.7)
        self.gap(8)

    def table(self, columns, rows, align_of, title=""):
        size = 9.0
        pad = 4.0
        lead = size * 1.3
        ncols = max(1, len(columns))
        if title:
            self.p.ensure(2 * lead + 4 * lead)
            self.lines(_wrap([Run(title, bold=True)], TEXT_W, 10), LEFT, 10, (0.12, 0.31, 0.47))
            self.gap(3)
        texts = [[cell_text(columns[i]) if i < len(columns) else "" for i in range(ncols)]]
        texts += [[cell_text(r[i]) if i < len(r) else "" for i in range(ncols)] for r in rows]
        natural = []
        for i in range(ncols):
            widest = max(width(encode(t[i]), "F2" if k == 0 else "F1", size) for k, t in enumerate(texts))
            natural.append(widest + 2 * pad)
        minimum = [min(n, 48.0) for n in natural]
        if sum(natural) <= TEXT_W:
            widths = natural[:]
            spare = TEXT_W - sum(widths)
            # Give leftover room to the widest columns, so prose breathes.
            total = sum(natural)
            widths = [w + spare * (n / total) for w, n in zip(widths, natural)]
        elif sum(minimum) <= TEXT_W:
            room = TEXT_W - sum(minimum)
            extra = [n - m for n, m in zip(natural, minimum)]
            scale = room / sum(extra) if sum(extra) > 0 else 0
            widths = [m + e * scale for m, e in zip(minimum, extra)]
        else:
            # More columns than the page holds at their least width (an
            # export of twenty-odd fields): each gets its share of the page,
            # however narrow, rather than a width below its own padding.
            widths = [TEXT_W * m / sum(minimum) for m in minimum]

        def wrap_row(cells, header):
            return [_wrap([Run(c, bold=header)], widths[i] - 2 * pad, size) for i, c in enumerate(cells)]

        def row_height(wrapped):
            return max(len(w) for w in wrapped) * lead + 2 * pad - 2

        def draw(wrapped, header):
            height = row_height(wrapped)
            top = self.p.y
            xs = [LEFT]
            for w in widths:
                xs.append(xs[-1] + w)
            if header:
                self.p.fill(LEFT, top - height, xs[-1] - LEFT, height, (0.86, 0.9, 0.95))
            for i, lines in enumerate(wrapped):
                y = top - pad + 1
                for line in lines:
                    y -= lead
                    lw = sum(w for _, _, w in line)
                    a = align_of(i)
                    if a == "right":
                        cx = xs[i + 1] - pad - lw
                    elif a == "center":
                        cx = xs[i] + (widths[i] - lw) / 2
                    else:
                        cx = xs[i] + pad
                    for font, data, w in line:
                        self.p.text(cx, y + size * 0.3, font, size, data)
                        cx += w
            self.p.y = top - height
            self.p.line(LEFT, top, xs[-1], top)
            self.p.line(LEFT, self.p.y, xs[-1], self.p.y)
            for xv in xs:
                self.p.line(xv, top, xv, self.p.y)

        header = wrap_row(texts[0], True)
        # The header comes back at the top of each later page only while it
        # leaves most of the page to rows; a taller one (long header texts
        # in narrow columns) is shown once, carried over like a tall row.
        repeated = row_height(header) <= (PAGE_H - TOP - BOTTOM) / 3

        def next_page():
            self.p.new_page()
            if repeated:
                draw(header, True)

        def place(remaining, is_header):
            turn = self.p.new_page if is_header else next_page
            capacity = PAGE_H - TOP - BOTTOM - (row_height(header) if repeated and not is_header else 0)
            while True:
                if self.p.y - row_height(remaining) >= BOTTOM:
                    draw(remaining, is_header)
                    return
                if row_height(remaining) <= capacity:
                    # The row fits a fresh page: move it whole.
                    turn()
                    continue
                # Taller than a page: fill this one, carry the rest over.
                room = int((self.p.y - BOTTOM - 2 * pad + 2) // lead)
                if room >= 1:
                    draw([c[:room] for c in remaining], is_header)
                    remaining = [c[room:] or [[]] for c in remaining]
                turn()

        self.p.ensure(row_height(header) + lead * 2 + 2 * pad)
        place(header, True)
        for cells in texts[1:]:
            place(wrap_row(cells, False), False)
        self.gap(10)

    def footers(self):
        total = len(self.p.pages)
        label = encode("Kavri · " + self.title)
        size = 8.0
        while label and width(label, "F1", size) > TEXT_W - 90:
            label = label[:-1]
        for n, ops in enumerate(self.p.pages, start=1):
            self.p.ops = ops
            self.p.line(LEFT, BOTTOM - 14, PAGE_W - RIGHT, BOTTOM - 14, 0.4, 0.75)
            self.p.text(LEFT, BOTTOM - 28, "F1", size, label, (0.4, 0.4, 0.4))
            num = encode(f"Page {n} of {total}")
            self.p.text(PAGE_W - RIGHT - width(num, "F1", size), BOTTOM - 28, "F1", size, num, (0.4, 0.4, 0.4))


def _text_string(text):
    """A PDF text string in UTF-16 with its byte-order mark."""
    return b"<FEFF" + text.encode("utf-16-be").hex().upper().encode() + b">"


def render(doc):
    """The PDF file's bytes."""
    w = _Writer(doc.title)
    w.title_block()
    for block in doc.blocks:
        if isinstance(block, Heading):
            w.heading(block.text, block.level)
        elif isinstance(block, Paragraph):
            w.paragraph(block.runs)
        elif isinstance(block, Quote):
            w.quote(block.runs)
        elif isinstance(block, CodeBlock):
            w.code(block.text)
        elif isinstance(block, Rule):
            w.rule()
        elif isinstance(block, ListBlock):
            w.list_block(block)
        elif isinstance(block, Table):
            w.table(block.columns, block.rows, block.align, block.title)
        elif isinstance(block, Reconciliation):
            rows = [list(r) for r in reconciliation_rows(block)]
            w.table(["Figure", "Value"], rows, lambda i: "right" if i == 1 else "left")
        elif isinstance(block, Citations):
            w.table(CITATION_COLUMNS, citation_rows(block.items), lambda i: "left")
    w.footers()
    return _assemble(w.p.pages, doc.title)


def _assemble(pages, title):
    objects = []  # bodies, numbered from 1

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages_obj = add(None)
    font_refs = []
    for name, (base, _) in FONTS.items():
        font = b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base.encode()
        font_refs.append((name, add(font)))
    resources = b"<< /Font << " + b" ".join(b"/%s %d 0 R" % (n.encode(), r) for n, r in font_refs) + b" >> >>"
    kids = []
    for ops in pages:
        data = zlib.compress(b"\n".join(ops), 6)
        content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(data), data))
        kids.append(
            add(
                b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] /Resources %s /Contents %d 0 R >>"
                % (pages_obj, _num(PAGE_W), _num(PAGE_H), resources, content)
            )
        )
    objects[pages_obj - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids),
        len(kids),
    )
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_obj
    now = datetime.datetime.now(datetime.timezone.utc).strftime("D:%Y%m%d%H%M%SZ").encode()
    info = add(
        b"<< /Title %s /Creator (Kavri) /Producer (Kavri) /CreationDate (%s) /ModDate (%s) >>"
        % (_text_string(title), now, now)
    )

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    file_id = hashlib.md5(bytes(out)).hexdigest().encode()
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R /ID [<%s> <%s>] >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1,
        catalog,
        info,
        file_id,
        file_id,
        xref,
    )
    return bytes(out)
