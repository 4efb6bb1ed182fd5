"""Small documents written by the tests themselves: XLSX and DOCX packages
(zip + XML) and simple text PDFs, so the readers meet real files."""

import io
import zipfile
import zlib
from xml.sax.saxutils import escape


def xlsx_bytes(rows, sheet="Invoice"):
    """A one-sheet workbook; str cells become shared strings, numbers stay numbers."""
    strings = []
    index = {}

    def col(i):
        name = ""
        i += 1
        while i:
            i, r = divmod(i - 1, 26)
            name = chr(65 + r) + name
        return name

    xml_rows = []
    for r, row in enumerate(rows, start=1):
        cells = []
        for c, value in enumerate(row):
            ref = "%s%d" % (col(c), r)
            if value is None:
                continue
            if isinstance(value, (int, float)):
                cells.append('<c r="%s"><v>%r</v></c>' % (ref, value))
            else:
                if value not in index:
                    index[value] = len(strings)
                    strings.append(value)
                cells.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, index[value]))
        xml_rows.append('<row r="%d">%s</row>' % (r, "".join(cells)))
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    files = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                               'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
        "xl/workbook.xml": '<?xml version="1.0"?><workbook %s %s><sheets><sheet name="%s" sheetId="1" r:id="rId1"/>'
                           '</sheets></workbook>' % (ns, rel_ns, escape(sheet)),
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                                      'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
                                      'openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                                      'Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/sharedStrings.xml": '<?xml version="1.0"?><sst %s>%s</sst>' % (
            ns, "".join("<si><t>%s</t></si>" % escape(s) for s in strings)),
        "xl/worksheets/sheet1.xml": '<?xml version="1.0"?><worksheet %s><sheetData>%s</sheetData></worksheet>' % (
            ns, "".join(xml_rows)),
    }
    return _zip(files)


def workbook_bytes(sheets, date1904=False):
    """A workbook of several sheets, [(name, rows)]. A cell is a str, a
    number, None, or (serial, format): a number shown through a built-in
    number format id or a custom format code, as a date cell is stored."""
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    strings, index, styles, custom = [], {}, [0], {}
    files = {}
    for k, (name, rows) in enumerate(sheets, start=1):
        xml_rows = []
        for r, row in enumerate(rows, start=1):
            cells = []
            for c, value in enumerate(row):
                ref = "%s%d" % (chr(65 + c), r)
                if value is None:
                    continue
                if isinstance(value, tuple):
                    serial, fmt = value
                    if isinstance(fmt, str):
                        fmt = custom.setdefault(fmt, 164 + len(custom))
                    if fmt not in styles:
                        styles.append(fmt)
                    cells.append('<c r="%s" s="%d"><v>%r</v></c>' % (ref, styles.index(fmt), serial))
                elif isinstance(value, (int, float)):
                    cells.append('<c r="%s"><v>%r</v></c>' % (ref, value))
                else:
                    if value not in index:
                        index[value] = len(strings)
                        strings.append(value)
                    cells.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, index[value]))
            xml_rows.append('<row r="%d">%s</row>' % (r, "".join(cells)))
        files["xl/worksheets/sheet%d.xml" % k] = '<?xml version="1.0"?><worksheet %s><sheetData>%s</sheetData>' \
                                                 '</worksheet>' % (ns, "".join(xml_rows))
    files["[Content_Types].xml"] = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/' \
                                   '2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>'
    files["xl/workbook.xml"] = '<?xml version="1.0"?><workbook %s %s>%s<sheets>%s</sheets></workbook>' % (
        ns, rel_ns, '<workbookPr date1904="1"/>' if date1904 else "",
        "".join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (escape(n), k, k)
                for k, (n, _) in enumerate(sheets, start=1)))
    files["xl/_rels/workbook.xml.rels"] = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.' \
                                          'org/package/2006/relationships">%s</Relationships>' % "".join(
        '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'worksheet" Target="worksheets/sheet%d.xml"/>' % (k, k) for k in range(1, len(sheets) + 1))
    files["xl/sharedStrings.xml"] = '<?xml version="1.0"?><sst %s>%s</sst>' % (
        ns, "".join("<si><t>%s</t></si>" % escape(s) for s in strings))
    files["xl/styles.xml"] = '<?xml version="1.0"?><styleSheet %s><numFmts>%s</numFmts><cellXfs>%s</cellXfs>' \
                             '</styleSheet>' % (ns, "".join('<numFmt numFmtId="%d" formatCode="%s"/>' % (i, escape(
                                 code, {'"': "&quot;"})) for code, i in custom.items()),
                                                "".join('<xf numFmtId="%d"/>' % f for f in styles))
    return _zip(files)


def docx_bytes(blocks):
    """blocks: ("p", text) paragraphs, ("break",) page breaks, ("table", rows)."""
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    body = []
    for block in blocks:
        if block[0] == "p":
            body.append("<w:p><w:r><w:t>%s</w:t></w:r></w:p>" % escape(block[1]))
        elif block[0] == "break":
            body.append('<w:p><w:r><w:br w:type="page"/></w:r></w:p>')
        else:
            rows = "".join("<w:tr>%s</w:tr>" % "".join(
                "<w:tc><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:tc>" % escape(str(c)) for c in row) for row in block[1])
            body.append("<w:tbl>%s</w:tbl>" % rows)
    files = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                               'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
        "word/document.xml": '<?xml version="1.0"?><w:document xmlns:w="%s"><w:body>%s</w:body></w:document>' % (
            w, "".join(body)),
    }
    return _zip(files)


def _zip(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    return buf.getvalue()


def pdf_bytes(pages, compress=False):
    """A PDF whose pages show the given lines of text in Helvetica."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages_obj = add(None)
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    for lines in pages:
        ops = ["BT", "/F1 11 Tf", "72 760 Td", "14 TL"]
        for line in lines:
            text = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
            ops.append("(%s) Tj T*" % text)
        ops.append("ET")
        stream = "\n".join(ops).encode("latin-1")
        if compress:
            data = zlib.compress(stream)
            content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        else:
            content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R"
                        b" >> >> /Contents %d 0 R >>" % (pages_obj, font, content)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_obj
    objects[pages_obj - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = io.BytesIO()
    out.write(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(out.tell())
        out.write(b"%d 0 obj\n" % i + body + b"\nendobj\n")
    xref = out.tell()
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
    for off in offsets:
        out.write(b"%010d 00000 n \n" % off)
    out.write(b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref))
    return out.getvalue()
