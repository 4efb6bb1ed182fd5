"""Word report (.docx) of a `Document`: WordprocessingML parts in a zip,
with real heading and list styles so the file navigates and reflows like
one written in a word processor."""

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
    Table,
    cell_text,
    citation_rows,
    reconciliation_rows,
)
from .ooxml import (
    APP_TYPE,
    CORE_TYPE,
    NS_DOC_REL,
    XML_HEAD,
    app_props,
    content_types,
    core_props,
    esc,
    package_rels,
    relationships,
    zip_parts,
)

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"

# Letter page with one-inch margins, in twentieths of a point.
PAGE_W, PAGE_H, MARGIN = 12240, 15840, 1440
TEXT_W = PAGE_W - 2 * MARGIN


def _run(text, bold=False, italic=False, code=False, size=None, color=None):
    props = []
    if code:
        props.append('<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:cs="Consolas"/>')
    if bold:
        props.append("<w:b/>")
    if italic:
        props.append("<w:i/>")
    if color:
        props.append(f'<w:color w:val="{color}"/>')
    if size:
        props.append(f'<w:sz w:val="{size}"/>')
    rpr = f"<w:rPr>{''.join(props)}</w:rPr>" if props else ""
    # Line breaks inside one run become Word's own breaks.
    pieces = esc(text).split("\n")
    body = "<w:br/>".join(f'<w:t xml:space="preserve">{p}</w:t>' for p in pieces)
    return f"<w:r>{rpr}{body}</w:r>"


def _runs(runs):
    out = []
    for r in runs:
        out.append(_run(r.text, r.bold, r.italic, r.code))
        if r.href and r.href != r.text:
            out.append(_run(f" ({r.href})", italic=True, color="1F4E79"))
    return "".join(out)


def _para(content, style=None, extra_ppr=""):
    ppr = f'<w:pStyle w:val="{style}"/>' if style else ""
    ppr += extra_ppr
    return f"<w:p>{f'<w:pPr>{ppr}</w:pPr>' if ppr else ''}{content}</w:p>"


class _Numbering:
    """List definitions: one bullet list, and a numbered list that starts
    again at 1 for every ordered list of the document."""

    def __init__(self):
        self.ordered_nums = []

    def bullet_num(self):
        return 1

    def new_ordered_num(self):
        num_id = 2 + len(self.ordered_nums)
        self.ordered_nums.append(num_id)
        return num_id

    def xml(self):
        def levels(fmt, texts):
            out = []
            for lvl, text in enumerate(texts):
                indent = 720 * (lvl + 1)
                out.append(
                    f'<w:lvl w:ilvl="{lvl}"><w:start w:val="1"/><w:numFmt w:val="{fmt}"/>'
                    f'<w:lvlText w:val="{text}"/><w:lvlJc w:val="left"/>'
                    f'<w:pPr><w:ind w:left="{indent}" w:hanging="360"/></w:pPr></w:lvl>'
                )
            return "".join(out)

        parts = [XML_HEAD, f'<w:numbering xmlns:w="{W_NS}">']
        parts.append(f'<w:abstractNum w:abstractNumId="0">{levels("bullet", ["•", "–", "▪"])}</w:abstractNum>')
        parts.append(f'<w:abstractNum w:abstractNumId="1">{levels("decimal", ["%1.", "%2.", "%3."])}</w:abstractNum>')
        parts.append('<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>')
        for num_id in self.ordered_nums:
            parts.append(
                f'<w:num w:numId="{num_id}"><w:abstractNumId w:val="1"/>'
                '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>'
            )
        parts.append("</w:numbering>")
        return "".join(parts)


def _table(columns, rows, align_of, title=""):
    ncols = max(1, len(columns))
    # Wider columns for longer content, within reason, so numbers stay on
    # one line and prose gets the room.
    weights = []
    for i in range(ncols):
        header = cell_text(columns[i]) if i < len(columns) else ""
        longest = max([len(header)] + [len(cell_text(r[i])) for r in rows if i < len(r)])
        # A header word is never broken (bold text runs wider).
        word = max([len(w) for w in header.split()] or [0])
        weights.append(min(max(longest + 2, word + 4, 6), 40))
    total = sum(weights)
    widths = [max(600, TEXT_W * w // total) for w in weights]
    border = '<w:{0} w:val="single" w:sz="4" w:space="0" w:color="A6A6A6"/>'
    borders = "".join(border.format(side) for side in ("top", "left", "bottom", "right", "insideH", "insideV"))
    out = []
    if title:
        out.append(_para(_run(title), "Caption"))
    out.append(
        f'<w:tbl><w:tblPr><w:tblStyle w:val="KavriTable"/><w:tblW w:w="{sum(widths)}" w:type="dxa"/>'
        f"<w:tblBorders>{borders}</w:tblBorders><w:tblLayout w:type=\"fixed\"/>"
        '<w:tblCellMar><w:left w:w="80" w:type="dxa"/><w:right w:w="80" w:type="dxa"/></w:tblCellMar>'
        '<w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0" w:firstColumn="0" w:lastColumn="0" w:noHBand="0" w:noVBand="1"/>'
        "</w:tblPr>"
    )
    out.append("<w:tblGrid>" + "".join(f'<w:gridCol w:w="{w}"/>' for w in widths) + "</w:tblGrid>")

    def cell(text, width, align, header):
        shade = '<w:shd w:val="clear" w:color="auto" w:fill="DCE6F2"/>' if header else ""
        jc = {"right": "right", "center": "center"}.get(align, "left")
        return (
            f'<w:tc><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/>{shade}</w:tcPr>'
            f'<w:p><w:pPr><w:spacing w:before="20" w:after="20"/><w:jc w:val="{jc}"/></w:pPr>'
            f"{_run(text, bold=header, size=20)}</w:p></w:tc>"
        )

    out.append('<w:tr><w:trPr><w:tblHeader/><w:cantSplit/></w:trPr>')
    for i in range(ncols):
        out.append(cell(columns[i] if i < len(columns) else "", widths[i], align_of(i), True))
    out.append("</w:tr>")
    for row in rows:
        out.append("<w:tr><w:trPr><w:cantSplit/></w:trPr>")
        for i in range(ncols):
            out.append(cell(cell_text(row[i]) if i < len(row) else "", widths[i], align_of(i), False))
        out.append("</w:tr>")
    out.append("</w:tbl>")
    out.append(_para("", extra_ppr='<w:spacing w:after="120"/>'))
    return "".join(out)


def _body(doc, numbering):
    out = [_para(_run(doc.title), "Title")]
    for block in doc.blocks:
        if isinstance(block, Heading):
            out.append(_para(_run(block.text), f"Heading{min(block.level, 3)}"))
        elif isinstance(block, Paragraph):
            out.append(_para(_runs(block.runs)))
        elif isinstance(block, Quote):
            out.append(_para(_runs(block.runs), "Quote"))
        elif isinstance(block, CodeBlock):
            out.append(_para(_run(block.text, code=True, size=18), "CodeBlock"))
        elif isinstance(block, Rule):
            out.append(
                _para("", extra_ppr='<w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="A6A6A6"/></w:pBdr>')
            )
        elif isinstance(block, ListBlock):
            num_id = numbering.new_ordered_num() if block.ordered else numbering.bullet_num()
            for level, runs in block.items:
                out.append(
                    _para(
                        _runs(runs),
                        "ListParagraph",
                        f'<w:numPr><w:ilvl w:val="{level}"/><w:numId w:val="{num_id}"/></w:numPr>',
                    )
                )
        elif isinstance(block, Table):
            out.append(_table(block.columns, block.rows, block.align, block.title))
        elif isinstance(block, Reconciliation):
            rows = reconciliation_rows(block)
            out.append(_table(["Figure", "Value"], [list(r) for r in rows],
                              lambda i, n=len(rows): "right" if i == 1 else "left"))
        elif isinstance(block, Citations):
            out.append(_table(CITATION_COLUMNS, citation_rows(block.items), lambda i: "left"))
    out.append(
        f'<w:sectPr><w:pgSz w:w="{PAGE_W}" w:h="{PAGE_H}"/>'
        f'<w:pgMar w:top="{MARGIN}" w:right="{MARGIN}" w:bottom="{MARGIN}" w:left="{MARGIN}"'
        ' w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>'
    )
    return "".join(out)


STYLES = (
    XML_HEAD
    + f'<w:styles xmlns:w="{W_NS}">'
    '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>'
    '<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US"/></w:rPr></w:rPrDefault>'
    '<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="264" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>'
    '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>'
    '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>'
    '<w:pPr><w:pBdr><w:bottom w:val="single" w:sz="8" w:space="4" w:color="1F4E79"/></w:pBdr><w:spacing w:after="240"/></w:pPr>'
    '<w:rPr><w:b/><w:color w:val="1F3864"/><w:sz w:val="44"/></w:rPr></w:style>'
    + "".join(
        f'<w:style w:type="paragraph" w:styleId="Heading{n}"><w:name w:val="heading {n}"/><w:basedOn w:val="Normal"/>'
        f'<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="{b}" w:after="80"/>'
        f'<w:outlineLvl w:val="{n - 1}"/></w:pPr><w:rPr><w:b/><w:color w:val="1F4E79"/><w:sz w:val="{s}"/></w:rPr></w:style>'
        for n, b, s in ((1, 360, 32), (2, 280, 28), (3, 200, 24))
    )
    + '<w:style w:type="paragraph" w:styleId="ListParagraph"><w:name w:val="List Paragraph"/><w:basedOn w:val="Normal"/>'
    '<w:qFormat/><w:pPr><w:spacing w:after="40"/><w:contextualSpacing/></w:pPr></w:style>'
    '<w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Quote"/><w:basedOn w:val="Normal"/><w:qFormat/>'
    '<w:pPr><w:ind w:left="567" w:right="567"/></w:pPr><w:rPr><w:i/><w:color w:val="404040"/></w:rPr></w:style>'
    '<w:style w:type="paragraph" w:styleId="Caption"><w:name w:val="caption"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/>'
    '<w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="120" w:after="60"/></w:pPr><w:rPr><w:b/><w:color w:val="1F4E79"/><w:sz w:val="20"/></w:rPr></w:style>'
    '<w:style w:type="paragraph" w:styleId="CodeBlock"><w:name w:val="Code Block"/><w:basedOn w:val="Normal"/>'
    '<w:pPr><w:shd w:val="clear" w:color="auto" w:fill="F2F2F2"/></w:pPr></w:style>'
    '<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/>'
    '<w:tblPr><w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>'
    '<w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>'
    '<w:style w:type="table" w:styleId="KavriTable"><w:name w:val="Kavri Table"/><w:basedOn w:val="TableNormal"/></w:style>'
    "</w:styles>"
)


def render(doc):
    """The .docx file's bytes."""
    numbering = _Numbering()
    body = _body(doc, numbering)
    document = (
        XML_HEAD
        + f'<w:document xmlns:w="{W_NS}" xmlns:r="{NS_DOC_REL}"><w:body>{body}</w:body></w:document>'
    )
    doc_rels = relationships(
        [
            ("rId1", NS_DOC_REL + "/styles", "styles.xml"),
            ("rId2", NS_DOC_REL + "/numbering", "numbering.xml"),
        ]
    )
    ctypes = content_types(
        {},
        [
            ("/word/document.xml", MAIN_TYPE),
            ("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"),
            ("/word/numbering.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"),
            ("/docProps/core.xml", CORE_TYPE),
            ("/docProps/app.xml", APP_TYPE),
        ],
    )
    return zip_parts(
        [
            ("[Content_Types].xml", ctypes),
            ("_rels/.rels", package_rels("word/document.xml")),
            ("word/document.xml", document),
            ("word/_rels/document.xml.rels", doc_rels),
            ("word/styles.xml", STYLES),
            ("word/numbering.xml", numbering.xml()),
            ("docProps/core.xml", core_props(doc.title)),
            ("docProps/app.xml", app_props()),
        ]
    )
