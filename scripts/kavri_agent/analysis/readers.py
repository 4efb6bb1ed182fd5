"""Readers that turn an attached file into tables (with their source row
numbers) and pages of text (with their page numbers): CSV, TSV, JSON, TXT,
MD, XLSX and DOCX (zip + XML), PDF text (Debian's `pdftotext` when present,
else a small reader for simple text PDFs).

Readers never execute anything from a document; Office files are read as
XML with entity expansion refused and with caps on their unpacked size, and
`pdftotext` runs with fixed arguments, no shell and a time-out."""

import codecs
import csv
import datetime
import itertools
import json
import operator
import os
import re
import shutil
import subprocess
import zipfile
import zlib
from array import array
from xml.etree import ElementTree

MAX_ROWS = 250_000
ROW_BLOCK = 4096
MAX_XML_BYTES = 200 * 1024 * 1024
# A spreadsheet has at most 16,384 columns (XFD); no table of a finance
# document is wider, and a wider one is a crafted file.
MAX_COLUMNS = 16_384
# Rows of one text each above a table's header that are read as its titles.
MAX_TITLE_ROWS = 6
# Cells one table keeps (past them it is cut short, as at MAX_ROWS): twice
# a register of 250,000 rows of ten columns, and within the worker's
# memory budget.
MAX_CELLS = 5_000_000
# What a PDF without `pdftotext` may unpack, all content streams together.
MAX_PDF_STREAM_BYTES = 8 * 1024 * 1024
MAX_TEXT_CHARS = 20_000_000
# What a delimited file keeps of its text as the document's page.
PAGE_CHARS = 200_000
# The start of a delimited text whose lines tell its separator.
SNIFF_CHARS = 16384


class ReadError(Exception):
    pass


def _too_wide(width):
    return ReadError("it has %s columns; at most %s can be read" % (format(width, ","), format(MAX_COLUMNS, ",")))




class Table:
    """Rows of cell texts. `row_numbers[i]` is where data row i stands in
    its source: the spreadsheet or file line number (header = 1)."""

    def __init__(self, name, columns, rows, row_numbers, page=None, truncated=False):
        self.name = name
        self.columns = columns
        self.rows = rows
        self.row_numbers = row_numbers
        self.page = page
        self.truncated = truncated
        self.titles = []  # (line, text) of the title rows above the header
        self._columns = {}
        # Column index -> its distinct texts, where the reading already
        # held them (a dict's keys): given to the typed model, then dropped.
        self.distinct = {}

    def __getstate__(self):
        # The cached columns are left out (they are taken again when
        # needed), and the rows go by column, each column's repeated texts
        # once: loaded back, a register's repeated cells are one object
        # each again, as when the file was read.
        state = dict(self.__dict__)
        state["_columns"] = {}
        state["distinct"] = {}
        state["rows"] = _pack_rows(self.rows, self.__dict__.get("_columns") or {})
        return state

    def __setstate__(self, state):
        state = dict(state)
        state["rows"] = _unpack_rows(state["rows"])
        self.__dict__.update(state)

    def column(self, j):
        """The texts of column `j`, one per row ("" where a row is short),
        taken out of the rows once: a long table is scanned by column many
        times."""
        columns = self.__dict__.setdefault("_columns", {})
        got = columns.get(j)
        if got is None:
            try:
                got = list(map(operator.itemgetter(j), self.rows))
            except IndexError:
                got = [r[j] if j < len(r) else "" for r in self.rows]
            columns[j] = got
        return got


class Document:
    def __init__(self, name, kind, file_path=None, attachment_id=None):
        self.name = name
        self.kind = kind
        self.file_path = file_path
        self.attachment_id = attachment_id
        self.tables = []
        self.pages = []  # text of page 1, 2, ...
        self.notes = []

    @property
    def has_pages(self):
        return self.kind in ("pdf", "docx")


# -- text decoding -------------------------------------------------------

def _encodings(head):
    return ("utf-8-sig", "utf-16") if head[:2] in (b"\xff\xfe", b"\xfe\xff") else ("utf-8-sig",)


def decode_text(data):
    for enc in _encodings(data):
        try:
            return data.decode(enc)
        except UnicodeDecodeError:
            pass
    return data.decode("cp1252", errors="replace")


TEXT_BLOCK = 1 << 20


def _file_encoding(f):
    """The encoding `decode_text` would read the whole file with, found by
    decoding it a block at a time without keeping the text; the file is
    left at its start."""
    head = f.read(2)
    for enc in _encodings(head):
        f.seek(0)
        decoder = codecs.getincrementaldecoder(enc)()
        try:
            while True:
                block = f.read(TEXT_BLOCK)
                decoder.decode(block, not block)
                if not block:
                    f.seek(0)
                    return enc
        except UnicodeDecodeError:
            pass
    f.seek(0)
    return "cp1252"


def _text_blocks(f, encoding):
    """The file's text in pieces of about TEXT_BLOCK bytes, decoded as
    `decode_text` decodes the whole."""
    decoder = codecs.getincrementaldecoder(encoding)("replace" if encoding == "cp1252" else "strict")
    while True:
        block = f.read(TEXT_BLOCK)
        text = decoder.decode(block, not block)
        if text:
            yield text
        if not block:
            return


# -- delimited text -------------------------------------------------------

def _looks_numeric(cell):
    c = cell.strip().replace(",", "").replace("$", "").replace("(", "-").replace(")", "")
    if not c:
        return False
    try:
        float(c)
        return True
    except ValueError:
        return False


def _is_header(row):
    cells = [c for c in row if c.strip()]
    if not cells:
        return False
    texty = sum(1 for c in cells if not _looks_numeric(c))
    return texty >= max(1, (len(cells) + 1) // 2) or _numbered_periods(cells)


def _numbered_periods(cells):
    """"Week, 1, 2, 3, 4, 5, 6, Total": a forecast's or a schedule's
    periods numbered as its columns' names, 1 to n in order, after a
    label and before at most a total."""
    nums = [c.strip() for c in cells[1:]]
    while nums and not nums[-1].isdigit():
        nums.pop()
    if len(cells) - 1 - len(nums) > 1 or len(nums) < 3 or _looks_numeric(cells[0]):
        return False
    return nums == [str(i) for i in range(1, len(nums) + 1)]


# Past this many rows, a column more than half of whose cells are distinct
# (identifiers, amounts) is no longer looked up for repeats: the lookup
# would hold about as much as it saves.
SHARE_AFTER_ROWS = 32768


class _Sharing:
    """Keeps one object per repeated cell text of each column: a register
    repeats its dates, parties, descriptions and statuses on every row, and
    each repeat then costs a reference instead of a string. Past
    SHARE_AFTER_ROWS rows, a column more than half of whose cells were new
    is no longer looked up."""

    def __init__(self):
        self.pools = []
        self.seen = 0
        self.columns = None  # the last rows given, by column, when they were all as wide

    def rows(self, cells):
        pools = self.pools
        widths = set(map(len, cells))
        width = max(widths)
        uniform = len(widths) == 1
        while len(pools) < width:
            pools.append({})
        self.seen += len(cells)
        self.columns = None
        if uniform and not width:
            return cells
        if uniform:
            columns = list(zip(*cells))
            for j, pool in enumerate(pools[:width]):
                if pool is not None:
                    columns[j] = list(map(pool.setdefault, columns[j], columns[j]))
            cells = list(zip(*columns))
            self.columns = columns
        else:
            cells = [tuple([c if pool is None else pool.setdefault(c, c) for c, pool in zip(row, pools)])
                     for row in cells]
        if self.seen >= SHARE_AFTER_ROWS:
            for j, pool in enumerate(pools):
                if pool is not None and len(pool) * 2 > self.seen:
                    pools[j] = None
        return cells


def _row_numbers(numbers):
    """Source row numbers as compactly as they can be held: a range when
    they run without a gap (they always ascend)."""
    if numbers and numbers[-1] - numbers[0] == len(numbers) - 1:
        return range(numbers[0], numbers[-1] + 1)
    return numbers


def _pack_rows(rows, taken=None):
    """Rows of texts by column, for pickling: ("rows", the one width or each
    row's, columns), each column ("pool", distinct texts, codes) when it
    repeats its texts, else ("texts", texts). `taken` holds the columns
    already taken out of the rows, by index."""
    if not isinstance(rows, list) or not set(map(type, rows)) <= {tuple}:
        return ("plain", rows)
    widths = array("I", map(len, rows))
    width = max(widths, default=0)
    if rows and not width:
        return ("plain", rows)
    uniform = not widths or min(widths) == width
    columns = []
    for j in range(width):
        texts = (taken or {}).get(j) if uniform else None
        if texts is None:
            texts = list(map(operator.itemgetter(j), rows)) if uniform else [r[j] for r in rows if j < len(r)]
        head = texts[:SHARE_AFTER_ROWS]
        distinct = dict.fromkeys(texts) if len(set(head)) * 2 <= len(head) else None
        if distinct is None or len(distinct) * 2 > len(texts):
            columns.append(("texts", texts))
        else:
            index = {t: k for k, t in enumerate(distinct)}
            columns.append(("pool", list(distinct), array("I", map(index.__getitem__, texts))))
        del distinct
    return ("rows", width if uniform else widths, columns)


def _unpack_rows(packed):
    if packed[0] == "plain":
        return packed[1]
    _, widths, packed_columns = packed
    columns = []
    for column in packed_columns:
        if column[0] == "pool":
            columns.append(list(map(column[1].__getitem__, column[2])))
        else:
            columns.append(column[1])
    if isinstance(widths, int):
        return list(zip(*columns)) if widths else []
    cells = [iter(c) for c in columns]
    return [tuple([next(c) for c in cells[:w]]) for w in widths]


def _spans_over(above, header):
    """A header written on two rows ("Base imponible" over 21% and 10%, then
    "Cuota IVA" over 21% and 10% again): the names the header repeats are
    each qualified by the text above the first column of its run, or None
    when the header repeats none under such a text."""
    names = [c.strip() for c in header]
    twice = {n for n in names if n and names.count(n) > 1}
    groups = [j for j, c in enumerate(above) if c.strip() and j < len(names)]
    if not twice or not groups:
        return None
    out = list(names)
    spanned = False
    for g, start in enumerate(groups):
        end = groups[g + 1] if g + 1 < len(groups) else len(names)
        j = start
        while j < end and names[j] in twice:
            out[j] = "%s %s" % (above[start].strip(), names[j])
            spanned = True
            j += 1
    return out if spanned and len(set(out)) > len(set(names)) else None


# What a row of units under a header names: a currency, a percentage, or
# a count in the languages the readers serve.
UNIT_WORDS = {"%", "anzahl", "stück", "stk", "qty", "count", "no.", "units", "pcs", "h", "hrs", "hours", "std",
              "days", "tage", "nombre", "nb", "uds", "unidades", "aantal", "st", "stuks", "kg", "antal", "szt"}


def _is_units_row(row):
    """A row whose every text is a unit, one of them a currency ("EUR",
    "EUR", "Anzahl"): the header's second line, not data."""
    from .money import ISO_CODES
    cells = [c.strip() for c in row if c.strip()]
    if len(cells) < 2:
        return False
    currencies = [c for c in cells if c in ISO_CODES or c in ("€", "$", "£", "¥", "₹")]
    return bool(currencies) and all(c in currencies or c.lower() in UNIT_WORDS for c in cells)


def table_from_rows(name, raw_rows, first_line=1, page=None):
    """Builds a table from rows of cells: the first non-empty row is the
    header when it reads like one, else columns are named by position."""
    rows = []
    numbers = array("q")
    header = None
    truncated = False
    strip = str.strip
    add, number = rows.append, numbers.append
    sharing = _Sharing()
    offset = -1
    raw_rows = iter(raw_rows)
    # Title rows ("Aged creditors as at 31/12/2025", "Invoice,INV-30417")
    # hold one or two texts each above a wider header: the first few rows
    # are looked at together, and those narrower than the widest are kept
    # apart as titles.
    leading = []
    for offset, row in enumerate(raw_rows):
        if len(row) > MAX_COLUMNS:
            raise _too_wide(len(row))
        if "".join(row).strip():
            leading.append((offset, row, sum(1 for c in row if c.strip())))
            if len(leading) > MAX_TITLE_ROWS + 1:
                break
    last = offset
    widest = max((n for _, _, n in leading), default=0)
    narrow = min(2, widest - 1)
    cut = 0
    while cut < len(leading) - 1 and cut < MAX_TITLE_ROWS and leading[cut][2] <= narrow:
        cut += 1
    if cut == 0 and len(leading) >= 3 and leading[0][2] > len(leading[1][1]) \
            and len({len(r) for _, r, _ in leading[1:]}) == 1 and _is_header(leading[1][1]):
        # An accounting export's format record ("EXTF;700;21;Buchungsstapel;…")
        # holds more filled fields than the header below it has columns,
        # and every row after it keeps the header's width: it is a title.
        cut = 1
    titles = [(first_line + o, " ".join(c.strip() for c in r if c.strip())) for o, r, _ in leading[:cut]]
    body = leading[cut:]
    if body and _is_header(body[0][1]):
        header = [c.strip() for c in body[0][1]]
        spanned = cut and leading[cut - 1][0] == body[0][0] - 1 and _spans_over(leading[cut - 1][1], header)
        if spanned:
            header = spanned
            titles = titles[:-1]
        body = body[1:]
        if _numbered_periods([c for c in header if c]) and header[0]:
            # "Week, 1, 2, …": each period named as the document counts them
            # ("Week 3"), with what a second header row says of it ("Week
            # commencing, 06/04/2026, …") beside it.
            numbered = [j for j, c in enumerate(header) if j and c.isdigit()]
            second = [c.strip() for c in body[0][1]] if body else []
            if len(second) > numbered[-1] and second[0] and not _looks_numeric(second[0]) and all(
                    second[j] and not _looks_numeric(second[j]) for j in numbered):
                body = body[1:]
            else:
                second = None
            header = [header[0]] + ["%s %s%s" % (header[0], c, " (%s)" % second[j] if second else "")
                                    if j in numbered else c for j, c in enumerate(header) if j]
        if body and _is_units_row(body[0][1]):
            # "EUR", "Anzahl" under "Umsatz netto", "Kunden": the header's
            # second line says what each column counts in.
            units = [c.strip() for c in body[0][1]]
            header = [("%s (%s)" % (h, u) if h else u) if u else h
                      for h, u in itertools.zip_longest(header, units, fillvalue="")]
            body = body[1:]
    elif body:
        header = ["Column %d" % (i + 1) for i in range(len(body[0][1]))]
    for (offset, _, _), row in zip(body, sharing.rows([tuple(map(strip, r)) for _, r, _ in body]) if body else ()):
        if len(rows) >= MAX_ROWS:
            truncated = True
            break
        add(row)
        number(first_line + offset)
    offset = last
    # A large file is taken in blocks of rows: each block's cells are
    # stripped in one pass and, when none of its rows is left empty and the
    # block fits under the row limit, it is kept whole. Rows are tuples: a
    # tuple of texts is compact and drops out of the cycle collector's
    # sight after its first look, where a list would be walked by every
    # full collection for as long as the document is kept.
    cell_count = sum(map(len, rows))
    # The rows kept whole in blocks are also kept by column, as the
    # sharing has them: the typed model reads a table column by column.
    # Rows of another width, or taken one by one, leave the columns to be
    # taken out of the rows when asked.
    head = len(rows)
    width = len(header) if header is not None else 0
    by_column = [[] for _ in range(width)] if rows and all(len(r) == width for r in rows) else None
    while not truncated:
        block = list(itertools.islice(raw_rows, ROW_BLOCK))
        if not block:
            break
        widths = list(map(len, block))
        if max(widths) > MAX_COLUMNS:
            raise _too_wide(max(widths))
        if cell_count + sum(widths) > MAX_CELLS:
            # As at the row limit: the rows that fit are kept and the
            # table is marked as cut short.
            keep = list(itertools.accumulate(widths, initial=cell_count))
            block = block[:next(k for k, n in enumerate(keep) if n > MAX_CELLS) - 1]
            truncated = True
            if not block:
                break
        cell_count += sum(map(len, block))
        cells = [tuple(map(strip, row)) for row in block]
        first = first_line + offset + 1
        offset += len(block)
        whole = all(map(any, cells)) and not truncated
        room = MAX_ROWS - len(rows)
        if whole and len(cells) > room:
            # No row of the block is empty: it is kept as far as the row
            # limit, past which a row left out cuts the table short. The
            # rows left out are not shared, so the sharing's pools hold
            # the kept rows' texts only.
            cells = cells[:room]
            truncated = True
        cells = sharing.rows(cells) if cells else cells
        if whole:
            rows.extend(cells)
            numbers.extend(range(first, first + len(cells)))
            if by_column is not None:
                if sharing.columns is not None and len(sharing.columns) == width:
                    for kept, column in zip(by_column, sharing.columns):
                        kept.extend(column if len(column) <= room else column[:room])
                else:
                    by_column = None
            continue
        by_column = None
        for k, row in enumerate(cells):
            if not any(row):
                continue
            if len(rows) >= MAX_ROWS:
                truncated = True
                break
            add(row)
            number(first + k)
    if header is None:
        return None
    width = max([len(header)] + [len(r) for r in rows[:1000]])
    header = header + ["Column %d" % (i + 1) for i in range(len(header), width)]
    for i, h in enumerate(header):
        if not h:
            header[i] = "Column %d" % (i + 1)
    table = Table(name, header, rows, _row_numbers(numbers), page=page, truncated=truncated)
    table.titles = titles or []
    if by_column is not None and len(header) == width:
        for j, kept in enumerate(by_column):
            column = [r[j] for r in rows[:head]]
            column.extend(kept)
            table._columns[j] = column
        if len(rows) == sharing.seen:
            # Every row the sharing saw was kept: the pool of a column
            # still looked up is exactly its texts.
            table.distinct = {j: pool.keys() for j, pool in enumerate(sharing.pools[:width]) if pool is not None}
    return table


def stacked_tables(table):
    """A sheet holding two tables one under the other ("Receipts" above,
    then "Payments" with a header of its own): the tables apart, each with
    its own header and its caption as its title. A header row is one whose
    first cell is the first header's, reading as a header, with at least
    half its filled cells the first header's at the same place, and not
    the same header repeated (a report printed page by page repeats its
    header word for word; that is left to the model)."""
    head = [h.strip().lower() for h in table.columns]
    if len(head) < 2 or not table.rows:
        return [table]
    written = table.columns[0].strip()
    col0 = table.column(0)
    # The rows whose first cell is the header's, found at C speed: a long
    # register is not walked row by row for a second table it rarely holds.
    hits = set()
    for spelling in {written, written.lower(), written.upper(), written.title()}:
        i = 0
        while True:
            try:
                i = col0.index(spelling, i) + 1
            except ValueError:
                break
            hits.add(i - 1)
    cuts = []
    for i in sorted(hits):
        if i < 1:
            continue
        row = [c.strip().lower() for c in table.rows[i]]
        filled = [j for j, c in enumerate(row) if c]
        same = sum(1 for j in filled if j < len(head) and row[j] == head[j])
        if row[:len(head)] != head[:len(row)] and 2 * same >= len(filled) and _is_header(table.rows[i]):
            cuts.append(i)
    if not cuts:
        return [table]
    out = []
    start, header, titles = 0, table.columns, list(getattr(table, "titles", []) or [])
    caption_of_part = False
    for cut in cuts + [len(table.rows)]:
        end = cut
        caption = []
        # A caption row of one text just above the next header is that table's title.
        if cut < len(table.rows) and cut - 1 > start and sum(1 for c in table.rows[cut - 1] if c.strip()) == 1:
            end = cut - 1
            caption = [(table.row_numbers[cut - 1], " ".join(c.strip() for c in table.rows[cut - 1] if c.strip()))]
        name = table.name if not out else "%s: %s" % (table.name, titles[-1][1]) if caption_of_part \
            else "%s (%d)" % (table.name, len(out) + 1)
        part = Table(name, list(header),
                     table.rows[start:end], table.row_numbers[start:end], page=table.page, truncated=table.truncated)
        part.titles = titles
        out.append(part)
        if cut < len(table.rows):
            header = [c.strip() or "Column %d" % (j + 1) for j, c in enumerate(table.rows[cut])]
            header += ["Column %d" % (j + 1) for j in range(len(header), len(table.columns))]
            # The sheet's title holds for each table; the first table's own
            # caption (a word or two: "Receipts") does not.
            titles = [t for t in getattr(table, "titles", []) or [] if len(t[1].split()) > 2] + caption
            start = cut + 1
            caption_of_part = bool(caption)
    out = [t for t in out if t.rows]
    for t in out:
        # Tables stacked on one sheet are different things (receipts, payments):
        # a figure is never summed across them.
        t.stacked_on = table.name if len(out) > 1 else None
    return out


def sniff_delimiter(text):
    """The separator that splits the first lines into the same number (two
    or more) of fields most often: a decimal comma inside a `;` file does
    not make it a comma file. None when no separator does."""
    lines = [ln for ln in text[:SNIFF_CHARS].splitlines()[:40] if ln.strip()]
    if not lines:
        return None
    best = None
    for d in ("\t", ";", "|", ","):
        try:
            counts = [len(r) for r in csv.reader(lines, delimiter=d)]
        except csv.Error:
            continue
        if not counts or max(counts) < 2:
            continue
        common = max(set(counts), key=counts.count)
        score = (counts.count(common) / len(counts), common if common >= 2 else 0)
        if common >= 2 and (best is None or score > best[0]):
            best = (score, d)
    if best is None or best[0][0] < 0.6:
        return None
    return best[1]


_LINE = re.compile(r"[^\n]*\n|[^\n]+")
LINE_CHUNK = 1 << 20


def _lines(text):
    """The text's lines, each with its line break, a stretch of about a
    megabyte at a time: rows are read as they are needed, so a large file
    is never held as a list of every row (or a second copy)."""

    def stretches():
        start, end_of_text = 0, len(text)
        while start < end_of_text:
            end = text.find("\n", start + LINE_CHUNK)
            end = end_of_text if end < 0 else end + 1
            yield _LINE.findall(text, start, end)
            start = end

    return itertools.chain.from_iterable(stretches())


def _stream_lines(pieces):
    """The lines of a text that arrives in pieces, each with its line
    break, as `_lines` gives them for the whole text."""

    def stretches():
        pending = []  # a line begun in earlier pieces
        for piece in pieces:
            cut = piece.rfind("\n") + 1
            if not cut:
                pending.append(piece)
                continue
            start = 0
            if pending:
                start = piece.find("\n") + 1
                pending.append(piece[:start])
                yield ["".join(pending)]
                pending = []
            yield _LINE.findall(piece, start, cut)
            if cut < len(piece):
                pending.append(piece[cut:])
        if pending:
            yield ["".join(pending)]

    return itertools.chain.from_iterable(stretches())


def read_delimited(text, name, delimiter=None):
    return _read_delimited(_lines(text), text, name, delimiter)


def read_delimited_file(f, name, delimiter=None):
    """(table or None, the text's first PAGE_CHARS) of a delimited file
    open in binary. The text is decoded and split as the rows are taken:
    a large file is never held whole, as bytes or as text, beside its
    table, and reading ends at the row limit."""
    pieces = _text_blocks(f, _file_encoding(f))
    head = []
    size = 0
    for piece in pieces:
        head.append(piece)
        size += len(piece)
        if size >= max(PAGE_CHARS, SNIFF_CHARS):
            break
    start = "".join(head)
    table = _read_delimited(_stream_lines(itertools.chain(head, pieces)), start, name, delimiter)
    return table, start[:PAGE_CHARS]


def _read_delimited(lines, head, name, delimiter):
    """`head` is the start of the text (its first lines tell the
    separator when none is given)."""
    if delimiter is None:
        delimiter = sniff_delimiter(head) or ","
    reader = csv.reader(lines, delimiter=delimiter)
    try:
        return table_from_rows(name, reader, first_line=1)
    except csv.Error as err:
        raise ReadError("not a readable %s file: %s" % ("TSV" if delimiter == "\t" else "CSV", err))


# -- JSON -----------------------------------------------------------------

def _scalar(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v) if isinstance(v, float) else str(v)
    if isinstance(v, str):
        return v
    return json.dumps(v, ensure_ascii=False)


def _records_table(name, records):
    columns = []
    for rec in records[:1000]:
        for key in rec:
            if key not in columns:
                columns.append(key)
    rows = [[_scalar(rec.get(c)) for c in columns] for rec in records[:MAX_ROWS]]
    # JSON records have no lines; number them as a spreadsheet would
    # (header = 1) so "row N" means the Nth record plus one.
    return Table(name, [str(c) for c in columns], rows, list(range(2, len(rows) + 2)),
                 truncated=len(records) > MAX_ROWS)


def read_json(text, doc):
    try:
        _read_json(text, doc)
    except RecursionError:
        # The parser and the walk below go one level of the interpreter's
        # stack per level of nesting; no record list is nested this deep.
        raise ReadError("its JSON is nested too deeply to read")


def _read_json(text, doc):
    try:
        value = json.loads(text)
    except ValueError as err:
        raise ReadError("not valid JSON: %s" % err)
    found = []

    def walk(v, path):
        if isinstance(v, list) and v and all(isinstance(x, dict) for x in v):
            found.append((path or "records", v))
        elif isinstance(v, dict):
            for k, x in v.items():
                walk(x, (path + "." if path else "") + str(k))

    walk(value, "")
    for path, records in found:
        doc.tables.append(_records_table(path, records))
    doc.pages.append(json.dumps(value, ensure_ascii=False, indent=1)[:MAX_TEXT_CHARS])


# -- markdown and plain text ------------------------------------------------

MD_TABLE_ROW = re.compile(r"^\s*\|(.+)\|\s*$")
MD_RULE = re.compile(r"^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$")


def read_text(text, doc):
    doc.pages.append(text[:MAX_TEXT_CHARS])
    lines = text.splitlines()
    # A text file that is one delimited table (a `;` or tab export saved
    # as .txt) is read as that table.
    body = [ln for ln in lines if ln.strip()]
    d = sniff_delimiter(text) if len(body) >= 2 else None
    if d is not None and d != "," and not any(MD_TABLE_ROW.match(ln) for ln in body[:3]):
        table = read_delimited(text, doc.name, d)
        if table is not None and len(table.columns) >= 2:
            doc.tables.append(table)
            return
    i = 0
    count = 0
    while i < len(lines):
        if MD_TABLE_ROW.match(lines[i]) and i + 1 < len(lines) and MD_RULE.match(lines[i + 1]):
            start = i
            raw = [[c.strip() for c in MD_TABLE_ROW.match(lines[i]).group(1).split("|")]]
            i += 2
            while i < len(lines) and MD_TABLE_ROW.match(lines[i]):
                raw.append([c.strip() for c in MD_TABLE_ROW.match(lines[i]).group(1).split("|")])
                i += 1
            count += 1
            table = table_from_rows("Table %d" % count, raw, first_line=start + 1)
            if table is not None:
                # Line numbers of the text file; the rule line is skipped.
                table.row_numbers = [n + 1 if n > start + 1 else n for n in table.row_numbers]
                doc.tables.append(table)
            continue
        i += 1


# -- Office files (zip + XML) ----------------------------------------------

def _unzip(zf, member):
    """A member's bytes; a damaged, encrypted or oddly packed member is a
    ReadError naming what is wrong, not a failure of the whole turn."""
    info = zf.getinfo(member)
    if info.file_size > MAX_XML_BYTES:
        raise ReadError("%s is too large to read" % member)
    if info.flag_bits & 0x1:
        raise ReadError("it is encrypted (password-protected); save it without a password and attach it again")
    if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        raise ReadError("%s is packed with a compression method this reader does not support (method %d)" % (
            member, info.compress_type))
    try:
        return zf.read(member)
    except (zipfile.BadZipFile, zlib.error, EOFError) as err:
        raise ReadError("the file is damaged (%s)" % err)
    except (NotImplementedError, RuntimeError) as err:
        raise ReadError("%s cannot be unpacked (%s)" % (member, err))


def _xml(zf, member):
    data = _unzip(zf, member)
    # Anywhere in the part, not only near its start: the parser would act on
    # a declaration wherever it stands.
    if b"<!DOCTYPE" in data or b"<!ENTITY" in data:
        raise ReadError("document type declarations are not accepted")
    try:
        return ElementTree.fromstring(data)
    except ElementTree.ParseError as err:
        raise ReadError("broken XML in %s: %s" % (member, err))


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _col_index(ref):
    letters = re.match(r"[A-Z]{1,4}", ref or "")
    if not letters:
        return None
    n = 0
    for ch in letters.group(0):
        n = n * 26 + (ord(ch) - 64)
    if n > MAX_COLUMNS or (ref[len(letters.group(0)):len(letters.group(0)) + 1] or "1").isalpha():
        raise ReadError("a cell (%s) lies beyond the last spreadsheet column, XFD" % ref[:24])
    return n - 1


def _xlsx_number(text):
    """Spreadsheet numbers are stored as binary floats; show them as the
    cell would (1425, 0.3), not as their float spelling."""
    try:
        v = float(text)
    except (TypeError, ValueError):
        return text or ""
    if v != v or v in (float("inf"), float("-inf")):
        return text
    if v.is_integer() and abs(v) < 1e15:
        return str(int(v))
    return repr(round(v, 9))


# Built-in number formats 5 to 8 are the locale's currency; custom ones name
# theirs as "[$€-407]", "[$USD]", "\"£\"" or a bare symbol.
_FORMAT_CURRENCY = re.compile(r"\[\$([^\]-]+)|\[\$-?[0-9A-F]*\]|\"([^\"]*)\"|([$€£¥₹])")
_ISO = re.compile(r"^[A-Z]{3}$")


def _format_currency(code):
    """The currency mark a cell's number format shows, or ""."""
    for m in _FORMAT_CURRENCY.finditer(code or ""):
        mark = (m.group(1) or m.group(2) or m.group(3) or "").strip()
        if mark in ("$", "€", "£", "¥", "₹", "US$") or _ISO.match(mark):
            return mark
    return ""


# Built-in number formats that show a date, a time or both.
_DATE_FORMATS = {14: "date", 15: "date", 16: "date", 17: "date", 18: "time", 19: "time", 20: "time", 21: "time",
                 22: "datetime", 45: "time", 46: "time", 47: "time"}
_FORMAT_LITERALS = re.compile(r'"[^"]*"|\\.|\[(?!h\]|m\]|s\])[^\]]*\]|_.|\*.', re.I)


def _format_kind(code):
    """"date", "time", "datetime" or "" for a custom number format code
    ("dd/mm/yyyy", "d-mmm-yy", "[$-409]mmmm d, yyyy;@", "yyyy-mm-dd hh:mm")."""
    bare = _FORMAT_LITERALS.sub("", (code or "").split(";")[0]).lower()
    if "0" in bare or "#" in bare or "?" in bare:
        return ""  # a number format with a "d" or "y" in a quoted unit
    has_date = "d" in bare or "y" in bare or ("m" in bare and "h" not in bare and "s" not in bare)
    has_time = "h" in bare or "s" in bare
    if has_date and has_time:
        return "datetime"
    return "date" if has_date else "time" if has_time else ""


def _xlsx_date_styles(zf, names):
    """Per cell style index, whether its number format shows a date, a
    time or both ("" when it shows a number)."""
    if "xl/styles.xml" not in names:
        return []
    root = _xml(zf, "xl/styles.xml")
    kinds = {str(n): k for n, k in _DATE_FORMATS.items()}
    for el in root.iter():
        if _local(el.tag) == "numFmt":
            kinds[el.get("numFmtId")] = _format_kind(el.get("formatCode"))
    for el in root.iter():
        if _local(el.tag) == "cellXfs":
            return [kinds.get(xf.get("numFmtId"), "") for xf in el if _local(xf.tag) == "xf"]
    return []


def _xlsx_date(serial, kind, date1904):
    """A date cell's serial number as the text a user sees it as, in ISO
    form: "2026-01-05", "2026-01-05 14:30", "14:30:00"."""
    try:
        v = float(serial)
    except (TypeError, ValueError):
        return serial
    if not (0 <= v < 2958466):  # past 9999-12-31 it is no date
        return serial
    base = datetime.datetime(1904, 1, 1) if date1904 else datetime.datetime(1899, 12, 30)
    moment = base + datetime.timedelta(days=v)
    seconds = round((v - int(v)) * 86400)
    if kind == "time" and v < 1:
        return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    if kind == "datetime" and seconds:
        moment = base + datetime.timedelta(days=int(v), seconds=seconds)
        return moment.strftime("%Y-%m-%d %H:%M")
    return moment.date().isoformat()


def _xlsx_currencies(zf, names):
    """Currency mark per cell style index of a workbook."""
    if "xl/styles.xml" not in names:
        return []
    root = _xml(zf, "xl/styles.xml")
    formats = {str(n): "$" for n in (5, 6, 7, 8)}
    for el in root.iter():
        if _local(el.tag) == "numFmt":
            formats[el.get("numFmtId")] = _format_currency(el.get("formatCode"))
    out = []
    for el in root.iter():
        if _local(el.tag) == "cellXfs":
            out = [formats.get(xf.get("numFmtId"), "") for xf in el if _local(xf.tag) == "xf"]
            break
    return out


def _sheet_page(rows):
    """A sheet's text page: its first rows, tab-separated, without the
    empty cells that end a row, and at most PAGE_CHARS long (as a delimited
    file's page): a row reaching column XFD is not 16,384 cells of text."""
    lines = []
    size = 0
    for row in rows[:2000]:
        end = len(row)
        while end and not row[end - 1]:
            end -= 1
        line = "\t".join(row[:end])
        size += len(line) + 1
        if size > PAGE_CHARS:
            break
        lines.append(line)
    return "\n".join(lines)


def read_xlsx(path, doc):
    try:
        zf = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError) as err:
        raise ReadError("not a readable XLSX workbook: %s" % err)
    with zf:
        names = set(zf.namelist())
        shared = []
        if "xl/sharedStrings.xml" in names:
            for si in _xml(zf, "xl/sharedStrings.xml"):
                shared.append("".join(t.text or "" for t in si.iter() if _local(t.tag) == "t"))
        sheets = []
        if "xl/workbook.xml" in names:
            rels = {}
            if "xl/_rels/workbook.xml.rels" in names:
                for rel in _xml(zf, "xl/_rels/workbook.xml.rels"):
                    target = rel.get("Target", "")
                    target = target.lstrip("/")
                    if not target.startswith("xl/"):
                        target = "xl/" + target
                    rels[rel.get("Id")] = target
            for el in _xml(zf, "xl/workbook.xml").iter():
                if _local(el.tag) == "sheet":
                    rid = next((v for k, v in el.attrib.items() if _local(k) == "id"), None)
                    target = rels.get(rid)
                    if target in names:
                        sheets.append((el.get("name") or target, target))
        if not sheets:
            sheets = [(n.rsplit("/", 1)[-1][:-4], n) for n in sorted(names)
                      if re.fullmatch(r"xl/worksheets/sheet\d+\.xml", n)]
        if not sheets:
            raise ReadError("the workbook has no worksheets")
        style_currency = _xlsx_currencies(zf, names)
        style_date = _xlsx_date_styles(zf, names)
        date1904 = False
        if "xl/workbook.xml" in names:
            for el in _xml(zf, "xl/workbook.xml").iter():
                if _local(el.tag) == "workbookPr":
                    date1904 = (el.get("date1904") or "").lower() in ("1", "true")
        for sheet_name, member in sheets:
            root = _xml(zf, member)
            raw = {}
            last = 0
            cell_count = 0
            for row in root.iter():
                if _local(row.tag) != "row":
                    continue
                # A row without its number follows the one before it.
                try:
                    rnum = int(row.get("r") or last + 1)
                except ValueError:
                    raise ReadError("a row of %s has no usable row number (%r)" % (sheet_name, row.get("r")[:24]))
                last = rnum
                cells = {}
                pos = 0
                for c in row:
                    if _local(c.tag) != "c":
                        continue
                    idx = _col_index(c.get("r"))
                    idx = pos if idx is None else idx
                    if idx >= MAX_COLUMNS:
                        raise _too_wide(idx + 1)
                    pos = idx + 1
                    t = c.get("t")
                    value = ""
                    v = next((x for x in c if _local(x.tag) == "v"), None)
                    if t == "s" and v is not None:
                        try:
                            value = shared[int(v.text)]
                        except (ValueError, IndexError, TypeError):
                            value = ""
                    elif t == "inlineStr":
                        value = "".join(x.text or "" for x in c.iter() if _local(x.tag) == "t")
                    elif t == "b" and v is not None:
                        value = "TRUE" if v.text == "1" else "FALSE"
                    elif v is not None:
                        value = v.text or ""
                        style = c.get("s")
                        kind = style_date[int(style)] if style and style.isdigit() and \
                            int(style) < len(style_date) else ""
                        if kind and t not in ("str", "e", "d"):
                            # A date cell holds a serial number; it is read as the date it shows.
                            value = _xlsx_date(value, kind, date1904)
                        elif t == "d":
                            value = value[:10] if kind != "datetime" else value[:16].replace("T", " ")
                        elif t not in ("str", "e"):
                            value = _xlsx_number(value)
                            # A number shown in a currency keeps it: the sheet may mix them.
                            style = c.get("s")
                            if style and style.isdigit() and int(style) < len(style_currency) and value:
                                mark = style_currency[int(style)]
                                if mark:
                                    value = (mark + value) if not _ISO.match(mark) else (mark + " " + value)
                    cells[idx] = value
                if cells:
                    width = max(cells) + 1
                    cell_count += width
                    raw[rnum] = [cells.get(i, "") for i in range(width)]
                # Past the row limit the table is cut short where it is built.
                if len(raw) > MAX_ROWS + 1 or cell_count > MAX_CELLS:
                    break
            if not raw:
                continue
            ordered = sorted(raw)
            rows = [raw[n] for n in ordered]
            table = table_from_rows(sheet_name, rows, first_line=ordered[0])
            if table is not None:
                table.truncated = table.truncated or cell_count > MAX_CELLS
                # Map positions back to the sheet's own row numbers.
                index = {i + ordered[0]: n for i, n in enumerate(ordered)}
                table.row_numbers = [index.get(n, n) for n in table.row_numbers]
                doc.tables.extend(stacked_tables(table))
                doc.pages.append(_sheet_page(rows))


def read_docx(path, doc):
    try:
        zf = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError) as err:
        raise ReadError("not a readable DOCX document: %s" % err)
    with zf:
        if "word/document.xml" not in zf.namelist():
            raise ReadError("the document has no body (word/document.xml)")
        root = _xml(zf, "word/document.xml")
    page = 1
    pages = {1: []}
    body = next((el for el in root.iter() if _local(el.tag) == "body"), root)

    def text_of(el):
        nonlocal page
        out = []
        for x in el.iter():
            name = _local(x.tag)
            if name == "t":
                out.append(x.text or "")
            elif name == "tab":
                out.append("\t")
            elif name == "br" and any(_local(k) == "type" and v == "page" for k, v in x.attrib.items()):
                page += 1
                pages.setdefault(page, [])
            elif name == "lastRenderedPageBreak":
                pass
        return "".join(out)

    tcount = 0
    for block in body:
        name = _local(block.tag)
        if name == "p":
            line = text_of(block)
            pages.setdefault(page, []).append(line)
        elif name == "tbl":
            raw = []
            for tr in block.iter():
                if _local(tr.tag) != "tr":
                    continue
                raw.append([text_of(tc) for tc in tr if _local(tc.tag) == "tc"])
            tcount += 1
            start_page = page
            table = table_from_rows("Table %d" % tcount, raw, first_line=1, page=start_page)
            if table is not None:
                doc.tables.append(table)
            pages.setdefault(page, []).extend("\t".join(r) for r in raw)
    doc.pages = ["\n".join(pages[p]) for p in sorted(pages)]


# -- PDF --------------------------------------------------------------------

def read_pdf(path, doc):
    """A PDF's text, page by page. A file that is not a PDF, ends before its
    end-of-file marker or that the PDF reader rejects "could not be read",
    with the reason, rather than being read as whatever bytes it holds."""
    with open(path, "rb") as f:
        data = f.read()
    if b"%PDF-" not in data[:1024]:  # readers accept a header within the first kilobyte
        raise ReadError("it is not a PDF file (it does not begin with the %PDF- header)")
    if b"%%EOF" not in data[-2048:]:
        raise ReadError("the PDF file is truncated or damaged (it has no end-of-file marker)")
    exe = shutil.which("pdftotext")
    text = None
    if exe:
        try:
            done = subprocess.run([exe, "-layout", "-enc", "UTF-8", "-q", os.fspath(path), "-"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=60, check=False)
        except subprocess.TimeoutExpired:
            raise ReadError("the PDF reader took longer than a minute on it")
        except OSError:
            done = None
        if done is not None:
            if done.returncode != 0:
                why = done.stderr.decode("utf-8", "replace").strip().splitlines()
                raise ReadError("the PDF is damaged or encrypted: the PDF reader could not parse it%s" % (
                    " (%s)" % why[-1][:160] if why else ""))
            text = done.stdout.decode("utf-8", "replace")
    if text is None:
        text = "\f".join(simple_pdf_pages(data))
    pages = text.split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    if not any(p.strip() for p in pages):
        doc.notes.append("no text layer found (a scanned PDF needs text recognition, which this daemon "
                         "does not do)")
    doc.pages = pages


# The end of a stream's dictionary and the keyword that opens its data.
_STREAM = re.compile(rb">>[ \t\r\n\f\0]*stream\r?\n")
# How far before its data a stream's dictionary is looked for.
STREAM_DICT_BYTES = 4096


def simple_pdf_pages(data):
    """Text of an uncomplicated PDF: each content stream that draws text is
    one page, in file order. Fonts with their own encodings are beyond it.
    Each byte is looked at a bounded number of times, and all streams
    together unpack to at most MAX_PDF_STREAM_BYTES."""
    pages = []
    pos = 0
    budget = MAX_PDF_STREAM_BYTES
    while True:
        m = _STREAM.search(data, pos)
        if not m:
            break
        start = m.end()
        end = data.find(b"endstream", start)
        if end < 0:
            break
        # The dictionary: back to the object's start, within a window and
        # never before the previous stream's end.
        window = data[max(pos, m.start() - STREAM_DICT_BYTES):m.start()]
        obj = window.rfind(b"obj")
        info = window[obj + 3:] if obj >= 0 else window
        pos = end + 9
        raw = data[start:end].rstrip(b"\r\n")
        if b"FlateDecode" in info:
            try:
                inflater = zlib.decompressobj()
                raw = inflater.decompress(raw, budget)
            except zlib.error:
                continue
            if inflater.unconsumed_tail:
                raise ReadError("its content streams unpack to more than %d MB" % (MAX_PDF_STREAM_BYTES >> 20))
        elif b"/Filter" in info:
            continue
        budget -= len(raw)
        if budget <= 0:
            raise ReadError("its content streams unpack to more than %d MB" % (MAX_PDF_STREAM_BYTES >> 20))
        if b"BT" not in raw:
            continue
        text = _pdf_content_text(raw)
        if text.strip():
            pages.append(text)
    return pages


def _pdf_string(raw, i):
    """Reads a literal string starting after "(" at i; returns (text, next)."""
    out = bytearray()
    depth = 1
    n = len(raw)
    while i < n:
        ch = raw[i]
        if ch == 0x5C:  # backslash
            i += 1
            if i >= n:
                break
            e = raw[i]
            table = {ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("b"): 8, ord("f"): 12}
            if e in table:
                out.append(table[e])
            elif 0x30 <= e <= 0x37:
                digits = bytes([e])
                while len(digits) < 3 and i + 1 < n and 0x30 <= raw[i + 1] <= 0x37:
                    i += 1
                    digits += bytes([raw[i]])
                out.append(int(digits, 8) & 0xFF)
            elif e in (10, 13):
                pass
            else:
                out.append(e)
        elif ch == 0x28:
            depth += 1
            out.append(ch)
        elif ch == 0x29:
            depth -= 1
            if depth == 0:
                return out.decode("latin-1"), i + 1
            out.append(ch)
        else:
            out.append(ch)
        i += 1
    return out.decode("latin-1"), i


_TOKEN = re.compile(rb"\s*(\(|<[0-9A-Fa-f\s]*>|\[|\]|/[^\s/\[\]()<>]+|[-+]?\d*\.?\d+|[A-Za-z'\"*]+|.)", re.DOTALL)


PDF_OPERANDS = 65536
_NUMBER = re.compile(rb"[-+]?\d*\.?\d+")
_NUMBER_START = frozenset(b"+-.0123456789")
_OPERATOR = re.compile(rb"[A-Za-z*]+")


def _pdf_content_text(raw):
    lines = [[]]
    operands = []
    i = 0
    n = len(raw)
    match = _TOKEN.match
    while i < n:
        if len(operands) > PDF_OPERANDS:
            # No operator takes this many; a stream of bare numbers must
            # not hold them all.
            del operands[:-PDF_OPERANDS // 2]
        m = match(raw, i)
        if not m:
            break
        tok = m.group(1)
        i = m.end()
        if tok[0] in _NUMBER_START and _NUMBER.fullmatch(tok):
            operands.append(float(tok))
        elif tok == b"(":
            s, i = _pdf_string(raw, i)
            operands.append(s)
        elif tok.startswith(b"<") and tok.endswith(b">"):
            hexd = re.sub(rb"\s", b"", tok[1:-1])
            if len(hexd) % 2:
                hexd += b"0"
            try:
                operands.append(bytes.fromhex(hexd.decode()).decode("latin-1"))
            except ValueError:
                operands.append("")
        elif tok == b"[":
            operands.append("[")
        elif tok == b"]":
            parts = []
            while operands and operands[-1] != "[":
                parts.append(operands.pop())
            if operands:
                operands.pop()
            arr = []
            for p in reversed(parts):
                if isinstance(p, float):
                    if p < -200:
                        arr.append(" ")
                else:
                    arr.append(p)
            operands.append("".join(arr))
        elif tok in (b"Tj", b"TJ"):
            if operands and isinstance(operands[-1], str):
                lines[-1].append(operands[-1])
            operands = []
        elif tok in (b"'", b'"'):
            lines.append([])
            if operands and isinstance(operands[-1], str):
                lines[-1].append(operands[-1])
            operands = []
        elif tok in (b"Td", b"TD"):
            nums = [o for o in operands if isinstance(o, float)]
            if len(nums) >= 2 and abs(nums[-1]) > 0.01:
                lines.append([])
            elif len(nums) >= 2 and nums[-2] > 0 and lines[-1]:
                lines[-1].append(" ")
            operands = []
        elif tok in (b"T*", b"ET"):
            lines.append([])
            operands = []
        elif tok == b"Tm":
            lines.append([])
            operands = []
        elif _OPERATOR.fullmatch(tok):
            operands = []
    return "\n".join("".join(parts) for parts in lines if parts)


# -- dispatch ----------------------------------------------------------------

KINDS = {"csv": "csv", "tsv": "tsv", "txt": "text", "md": "markdown", "markdown": "markdown", "json": "json",
         "xlsx": "xlsx", "docx": "docx", "pdf": "pdf"}


def kind_of(filename, mime_type=""):
    base = filename.rsplit("/", 1)[-1].rsplit("\\", 1)[-1]
    ext = base.rsplit(".", 1)[-1].lower() if "." in base else ""
    if ext in KINDS:
        return KINDS[ext]
    mime = (mime_type or "").lower()
    for key, kind in (("csv", "csv"), ("tab-separated", "tsv"), ("json", "json"), ("markdown", "markdown"),
                      ("spreadsheetml", "xlsx"), ("wordprocessingml", "docx"), ("pdf", "pdf"),
                      ("text/", "text")):
        if key in mime:
            return kind
    return None


def read_document(path, name, mime_type="", attachment_id=None):
    """Reads one file; raises ReadError with a reason a user can act on."""
    kind = kind_of(name, mime_type)
    if kind is None:
        raise ReadError("this file type cannot be read (readable: CSV, TSV, JSON, TXT, MD, XLSX, DOCX, PDF)")
    doc = Document(name, kind, file_path=path, attachment_id=attachment_id)
    if kind in ("xlsx", "docx", "pdf"):
        {"xlsx": read_xlsx, "docx": read_docx, "pdf": read_pdf}[kind](path, doc)
        return doc
    if kind in ("csv", "tsv"):
        with open(path, "rb") as f:
            table, page = read_delimited_file(f, name, "\t" if kind == "tsv" else None)
        if table is not None:
            doc.tables.extend(stacked_tables(table))
        doc.pages.append(page)
        return doc
    with open(path, "rb") as f:
        text = decode_text(f.read())
    if kind == "json":
        read_json(text, doc)
    else:
        read_text(text, doc)
    return doc
