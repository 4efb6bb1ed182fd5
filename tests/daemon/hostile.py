"""Builds small hostile attachments in memory, the way a crafted or damaged
file reaches the daemon: workbooks whose cells claim impossible columns or
omit their row numbers, a CSV of a million columns (or one such row), PDFs that only a bounded
reader survives, XML parts with a document type declaration past their first
kilobytes, deeply nested JSON, and zips with a bad CRC, a deflate64 member or
encryption. Shared by the worker tests and the benchmark.

`HOSTILE` lists (name, filename, mime, builder, what the user is told); the
told text is None where the file is readable and must be read in full."""

import io
import struct
import zipfile
import zlib

XLSX_MIME = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"

_CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?>'
                  '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
_NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def _zip(members, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as zf:
        for name, text in members:
            zf.writestr(name, text)
    return out.getvalue()


def xlsx(sheet_rows_xml, method=zipfile.ZIP_DEFLATED):
    """A one-sheet workbook whose sheet data is `sheet_rows_xml`."""
    return _zip([
        ("[Content_Types].xml", _CONTENT_TYPES),
        ("xl/worksheets/sheet1.xml", '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (_NS, sheet_rows_xml)),
    ], method)


def _inline(ref, text):
    r = ' r="%s"' % ref if ref else ""
    return '<c%s t="inlineStr"><is><t>%s</t></is></c>' % (r, text)


def _number(ref, value):
    r = ' r="%s"' % ref if ref else ""
    return '<c%s><v>%s</v></c>' % (r, value)


def register_rows(count, numbered=True):
    """A supplier register: header, `count` invoices and no row numbers
    unless `numbered`."""
    def row(n, cells):
        return '<row%s>%s</row>' % (' r="%d"' % n if numbered else "", "".join(cells))

    rows = [row(1, [_inline("A1" if numbered else None, "Invoice"), _inline("B1" if numbered else None, "Supplier"),
                    _inline("C1" if numbered else None, "Amount")])]
    for i in range(2, count + 2):
        rows.append(row(i, [_inline("A%d" % i if numbered else None, "INV-%05d" % i),
                            _inline("B%d" % i if numbered else None, "Nordwind GmbH"),
                            _number("C%d" % i if numbered else None, "%d.25" % (i % 900))]))
    return "".join(rows)


def far_column_xlsx():
    # A few hundred bytes naming a cell twelve letters to the right.
    return xlsx('<row r="1">%s%s</row>' % (_inline("A1", "Amount"), _number("ZZZZZZZZZZZZ1", "1")))


def wide_padding_xlsx():
    # Every row names its last cell at XFD: a reader that pads rows to
    # their widest cell builds 16,384 cells per row.
    rows = "".join('<row r="%d">%s%s</row>' % (i, _number("A%d" % i, i), _number("XFD%d" % i, i))
                   for i in range(1, 2001))
    return xlsx(rows)


def unnumbered_rows_xlsx():
    return xlsx(register_rows(30_000, numbered=False))


def million_columns_csv():
    return b"Amount" + b",1" * 1_000_000 + b"\n1" + b",2" * 10 + b"\n"


def wide_later_row_csv():
    # An ordinary header and rows, then one row of a million fields.
    return (b"Invoice,Amount\n" + b"".join(b"INV-%d,%d.00\n" % (i, i) for i in range(1, 50))
            + b"INV-50" + b",9" * 1_000_000 + b"\n")


def _pdf(objects):
    body = b"%PDF-1.4\n"
    for n, (info, stream) in enumerate(objects, 1):
        body += b"%d 0 obj\n<< /Length %d %s >>\nstream\n" % (n, len(stream), info) + stream + b"\nendstream\nendobj\n"
    return body + b"trailer\n<< >>\n%%EOF\n"


def unclosed_dictionaries_pdf():
    # Six megabytes of dictionaries that never open a stream.
    return b"%PDF-1.4\n" + b"<< /Type /Page " * 400_000 + b"\n%%EOF\n"


def inflate_bomb_pdf():
    # Compressed streams that unpack to 40 MB each.
    bomb = zlib.compress(b"1 " * (20 * 1024 * 1024), 9)
    return _pdf([(b"/Filter /FlateDecode", bomb)] * 3)


def docx(document_xml):
    return _zip([("[Content_Types].xml", _CONTENT_TYPES), ("word/document.xml", document_xml)])


def late_doctype_docx():
    # The declaration stands after 4 KB of an ordinary XML comment.
    return docx('<?xml version="1.0"?><!--%s--><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">]>'
                '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                '<w:body><w:p><w:r><w:t>&a;</w:t></w:r></w:p></w:body></w:document>' % ("x" * 5000))


def nested_json():
    return b'{"invoices": ' + b"[" * 200_000 + b"]" * 200_000 + b"}"


def _patch_member(data, name, edit_local, edit_central):
    """Rewrites the local and central headers of member `name`."""
    out = bytearray(data)
    encoded = name.encode()
    local = out.find(b"PK\x03\x04")
    while local >= 0:
        n = struct.unpack_from("<H", out, local + 26)[0]
        if bytes(out[local + 30:local + 30 + n]) == encoded:
            edit_local(out, local)
        local = out.find(b"PK\x03\x04", local + 4)
    central = out.find(b"PK\x01\x02")
    while central >= 0:
        n = struct.unpack_from("<H", out, central + 28)[0]
        if bytes(out[central + 46:central + 46 + n]) == encoded:
            edit_central(out, central)
        central = out.find(b"PK\x01\x02", central + 4)
    return bytes(out)


def bad_crc_xlsx():
    data = bytearray(xlsx(register_rows(20), zipfile.ZIP_STORED))
    at = data.find(b"Nordwind GmbH")
    data[at] = ord("M")  # stored bytes no longer match their CRC-32
    return bytes(data)


def bad_crc_docx():
    data = bytearray(_zip([("[Content_Types].xml", _CONTENT_TYPES), (
        "word/document.xml", '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                             '<w:body><w:p><w:r><w:t>Total due 1,250.00</w:t></w:r></w:p></w:body></w:document>')],
        zipfile.ZIP_STORED))
    at = data.find(b"Total due")
    data[at] = ord("t")
    return bytes(data)


def deflate64_xlsx():
    def method(out, at, offset):
        struct.pack_into("<H", out, at + offset, 9)

    return _patch_member(xlsx(register_rows(20)), "xl/worksheets/sheet1.xml",
                         lambda out, at: method(out, at, 8), lambda out, at: method(out, at, 10))


def encrypted_xlsx():
    def flag(out, at, offset):
        struct.pack_into("<H", out, at + offset, struct.unpack_from("<H", out, at + offset)[0] | 1)

    return _patch_member(xlsx(register_rows(20)), "xl/worksheets/sheet1.xml",
                         lambda out, at: flag(out, at, 6), lambda out, at: flag(out, at, 8))


HOSTILE = [
    ("cell at column ZZZZZZZZZZZZ", "far.xlsx", XLSX_MIME, far_column_xlsx, "beyond the last spreadsheet column"),
    ("rows padded to column XFD", "padded.xlsx", XLSX_MIME, wide_padding_xlsx, None),
    ("30,000 rows without r=", "unnumbered.xlsx", XLSX_MIME, unnumbered_rows_xlsx, None),
    ("CSV of 1,000,000 columns", "wide.csv", "text/csv", million_columns_csv, "at most 16,384 can be read"),
    ("CSV row of 1,000,000 fields", "wide-row.csv", "text/csv", wide_later_row_csv, "at most 16,384 can be read"),
    ("6 MB PDF of dictionaries", "dicts.pdf", "application/pdf", unclosed_dictionaries_pdf, None),
    ("PDF inflate bomb", "bomb.pdf", "application/pdf", inflate_bomb_pdf, "unpack to more than"),
    ("DOCTYPE after 4 KB", "doctype.docx", DOCX_MIME, late_doctype_docx, "document type declarations"),
    ("JSON nested 200,000 deep", "nested.json", "application/json", nested_json, "nested too deeply"),
    ("XLSX with a bad CRC", "crc.xlsx", XLSX_MIME, bad_crc_xlsx, "damaged"),
    ("DOCX with a bad CRC", "crc.docx", DOCX_MIME, bad_crc_docx, "damaged"),
    ("deflate64 member", "deflate64.xlsx", XLSX_MIME, deflate64_xlsx, "compression method"),
    ("encrypted zip", "locked.xlsx", XLSX_MIME, encrypted_xlsx, "encrypted"),
]
