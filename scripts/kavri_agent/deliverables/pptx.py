"""Slide deck (.pptx) of a `Document`, and the slides read back from it.

`build_slides` plans the deck as `Slide` records (title, subtitle, bullets,
notes, key figures, one table); `render` writes exactly those records as a
16:9 PresentationML package; `read_slides` reads them back from the file.
The slides endpoint serves what `read_slides` finds, so what the inspector
shows is what PowerPoint shows. Each kind of content sits in a shape with a
fixed name ("Title", "Subtitle", "Bullets", "Table", "KPI Expected", ...),
and the key figures carry their exact value in the shape's description.
"""

import datetime
import json
import re
import zipfile
import xml.etree.ElementTree as ET

from .document import (
    CITATION_COLUMNS,
    Citations,
    CodeBlock,
    Heading,
    ListBlock,
    Paragraph,
    Quote,
    Reconciliation,
    Table,
    cell_text,
    citation_rows,
    clean_text,
    format_money,
    is_numeric_cell,
    runs_text,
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

A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
NSDECL = f'xmlns:a="{A_NS}" xmlns:r="{NS_DOC_REL}" xmlns:p="{P_NS}"'
PML = "application/vnd.openxmlformats-officedocument.presentationml"

EMU_IN = 914400
SLIDE_W, SLIDE_H = 12192000, 6858000  # 13.333 x 7.5 inches, 16:9
MARGIN_X = int(0.6 * EMU_IN)
CONTENT_W = SLIDE_W - 2 * MARGIN_X

MAX_BULLETS = 6
MAX_BULLET_CHARS = 170
MAX_TABLE_ROWS = 8
MAX_SLIDES = 40

KPI_SHAPES = (("expected", "KPI Expected", "EXPECTED TOTAL"), ("stated", "KPI Stated", "STATED TOTAL"),
              ("variance", "KPI Variance", "VARIANCE / DELTA"))


# --- planning the deck ------------------------------------------------------


def _shorten(text, limit=MAX_BULLET_CHARS):
    """A quoted excerpt cut to fit a table cell, at a word, marked "…"."""
    text = " ".join(clean_text(text).split())
    if len(text) <= limit:
        return text
    cut = text[: limit - 1].rsplit(" ", 1)[0]
    return cut.rstrip(",;:") + "…"


def _whole(text):
    """Text of the deck's own wording is never cut: its box shrinks the
    type to fit instead (normAutofit)."""
    return " ".join(clean_text(text).split())


def _pack(text, limit=MAX_BULLET_CHARS):
    """A long point as several bullets, split between sentences only; a
    single sentence longer than the limit stays whole."""
    text = _whole(text)
    if len(text) <= limit:
        return [text] if text else []
    out, current = [], ""
    for sentence in _sentences(text):
        if current and len(current) + 1 + len(sentence) > limit:
            out.append(current)
            current = sentence
        else:
            current = f"{current} {sentence}".strip()
    if current:
        out.append(current)
    return out


def _sentences(text):
    parts = re.split(r"(?<=[.!?])\s+(?=[A-Z0-9])", " ".join(text.split()))
    return [p for p in parts if p]


def _slide(title, subtitle="", bullets=None, notes="", summary=None, table=None):
    slide = {
        "slide_number": 0,
        "title": _whole(title),
        "subtitle": _whole(subtitle),
        "bullets": [_whole(b) for b in (bullets or []) if b.strip()],
        "notes": clean_text(notes).strip(),
    }
    if summary is not None:
        slide["financial_summary"] = summary
    if table:
        slide["tables"] = [[[" ".join(cell_text(c).split()) for c in row] for row in table]]
    return slide


def _table_slides(title, subtitle, header, rows, notes=""):
    out = []
    chunks = [rows[i : i + MAX_TABLE_ROWS] for i in range(0, len(rows), MAX_TABLE_ROWS)] or [[]]
    for n, chunk in enumerate(chunks):
        name = title if n == 0 else f"{title} (cont.)"
        out.append(_slide(name, subtitle, notes=notes if n == 0 else "", table=[header] + chunk))
    return out


def build_slides(doc):
    """The deck of a `Document` as `Slide` records, numbered from 1."""
    date = datetime.date.today().strftime("%B %d, %Y").replace(" 0", " ")
    first_text = next((runs_text(b.runs) for b in doc.blocks if isinstance(b, Paragraph)), "")
    slides = [_slide(doc.title, f"Kavri Executive Briefing · {date}", notes=first_text)]

    recon = doc.reconciliation
    if recon is not None:
        status = "Audit Status: VERIFIED DISCREPANCY" if recon.is_discrepancy else "Audit Status: RECONCILED"
        notes = (
            f"{recon.expected_label} {format_money(recon.expected, recon.currency)}, "
            f"{recon.stated_label[:1].lower() + recon.stated_label[1:]} {format_money(recon.stated, recon.currency)}, "
            f"variance {format_money(recon.variance, recon.currency)}."
        )
        if recon.formula:
            notes += f" Formula applied: {recon.formula}."
        table = [
            ["Financial Metric", "Amount"],
            [recon.expected_label, format_money(recon.expected, recon.currency)],
            [recon.stated_label, format_money(recon.stated, recon.currency)],
            ["Variance", format_money(recon.variance, recon.currency)],
        ]
        # The key figures name their currency ("" when the documents name
        # none), so the studio writes each in it and never in a currency
        # the register is not in.
        summary = dict(recon.summary(), currency=recon.currency)
        slides.append(_slide("Reconciliation & Variance Analysis", status, notes=notes, summary=summary, table=table))

    # One slide per section of the answer: its points as bullets (more
    # points continue on a next slide), its whole text as the notes, each
    # table on a slide of its own.
    sections = []
    current = {"title": "Key Findings", "points": [], "notes": [], "tables": []}
    for block in doc.blocks:
        if isinstance(block, Heading):
            if current["points"] or current["tables"]:
                sections.append(current)
            current = {"title": block.text, "points": [], "notes": [], "tables": []}
        elif isinstance(block, Paragraph):
            text = runs_text(block.runs)
            current["points"].extend(_pack(text))
            current["notes"].append(text)
        elif isinstance(block, Quote):
            current["points"].extend(_pack(runs_text(block.runs)))
            current["notes"].append(runs_text(block.runs))
        elif isinstance(block, ListBlock):
            for _, runs in block.items:
                current["points"].extend(_pack(runs_text(runs)))
                current["notes"].append("- " + runs_text(runs))
        elif isinstance(block, CodeBlock):
            current["notes"].append(block.text)
        elif isinstance(block, Table):
            current["tables"].append(block)
        elif isinstance(block, (Reconciliation, Citations)):
            pass  # these have slides of their own
    if current["points"] or current["tables"]:
        sections.append(current)

    for sec in sections:
        points = sec["points"]
        notes = "\n".join(sec["notes"])
        for n in range(0, len(points), MAX_BULLETS):
            title = sec["title"] if n == 0 else f"{sec['title']} (cont.)"
            slides.append(_slide(title, "", points[n : n + MAX_BULLETS], notes if n == 0 else ""))
        for t in sec["tables"]:
            title = t.title or sec["title"]
            slides.extend(_table_slides(title, "", t.columns, t.rows))

    if doc.citations:
        rows = [[r[0], r[1], r[2], _shorten(r[3], 120)] for r in citation_rows(doc.citations)]
        notes = "\n".join(f"{c.label}: {c.excerpt}" for c in doc.citations if c.excerpt)
        slides.extend(_table_slides("Audit Evidence & Source Citations", "Grounding Artifact References",
                                    list(CITATION_COLUMNS), rows, notes))

    slides = slides[:MAX_SLIDES]
    for n, s in enumerate(slides, start=1):
        s["slide_number"] = n
    return slides


# --- writing ----------------------------------------------------------------


def _emu(inches):
    return int(inches * EMU_IN)


def _xfrm(x, y, cx, cy, tag="a:xfrm"):
    return f'<{tag}><a:off x="{x}" y="{y}"/><a:ext cx="{cx}" cy="{cy}"/></{tag}>'


def _run(text, size, bold=False, color="0F172A"):
    b = ' b="1"' if bold else ""
    return (
        f'<a:r><a:rPr lang="en-US" sz="{size}"{b} dirty="0"><a:solidFill><a:srgbClr val="{color}"/></a:solidFill>'
        f"</a:rPr><a:t>{esc(text)}</a:t></a:r>"
    )


def _textbox(shape_id, name, x, y, cx, cy, paragraphs, descr=None, fill=None, line=None, geom="rect",
             anchor="t", inset=0):
    d = f' descr="{esc(descr)}"' if descr is not None else ""
    fill_xml = f'<a:solidFill><a:srgbClr val="{fill}"/></a:solidFill>' if fill else "<a:noFill/>"
    line_xml = f'<a:ln w="12700"><a:solidFill><a:srgbClr val="{line}"/></a:solidFill></a:ln>' if line else "<a:ln><a:noFill/></a:ln>"
    ins = _emu(inset)
    return (
        f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="{esc(name)}"{d}/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>'
        f'<p:spPr>{_xfrm(x, y, cx, cy)}<a:prstGeom prst="{geom}"><a:avLst/></a:prstGeom>{fill_xml}{line_xml}</p:spPr>'
        f'<p:txBody><a:bodyPr wrap="square" lIns="{ins}" tIns="{ins}" rIns="{ins}" bIns="{ins}" anchor="{anchor}">'
        f"<a:normAutofit/></a:bodyPr><a:lstStyle/>{''.join(paragraphs)}</p:txBody></p:sp>"
    )


def _para(runs_xml, align="l"):
    return f'<a:p><a:pPr algn="{align}"/>{runs_xml}</a:p>'


def _rect(shape_id, name, x, y, cx, cy, color):
    return (
        f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="{name}"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>'
        f'<p:spPr>{_xfrm(x, y, cx, cy)}<a:prstGeom prst="rect"><a:avLst/></a:prstGeom>'
        f'<a:solidFill><a:srgbClr val="{color}"/></a:solidFill><a:ln><a:noFill/></a:ln></p:spPr></p:sp>'
    )


def _table_frame(shape_id, x, y, cx, rows):
    ncols = max(len(r) for r in rows)
    lengths = [max(len(r[i]) if i < len(r) else 0 for r in rows) for i in range(ncols)]
    weights = [min(max(n, 6), 48) for n in lengths]
    widths = [cx * w // sum(weights) for w in weights]
    widths[-1] += cx - sum(widths)
    size = 1200 if ncols <= 4 else (1100 if ncols <= 6 else 900)
    row_h = _emu(0.4)
    border = "".join(
        f'<a:{side} w="6350"><a:solidFill><a:srgbClr val="A6A6A6"/></a:solidFill></a:{side}>'
        for side in ("lnL", "lnR", "lnT", "lnB")
    )

    # Columns of numbers read right-aligned, as in the report.
    numeric = [
        len(rows) > 1 and all(is_numeric_cell(r[i]) for r in rows[1:] if i < len(r) and r[i].strip())
        for i in range(ncols)
    ]

    def cell(text, header, col):
        fill = "DCE6F2" if header else "FFFFFF"
        algn = "r" if numeric[col] else "l"
        return (
            f'<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:pPr algn="{algn}"/>{_run(text, size, header)}</a:p></a:txBody>'
            f'<a:tcPr marL="68580" marR="68580" marT="34290" marB="34290">{border}'
            f'<a:solidFill><a:srgbClr val="{fill}"/></a:solidFill></a:tcPr></a:tc>'
        )

    trs = []
    for n, row in enumerate(rows):
        cells = [row[i] if i < len(row) else "" for i in range(ncols)]
        trs.append(f'<a:tr h="{row_h}">' + "".join(cell(c, n == 0, i) for i, c in enumerate(cells)) + "</a:tr>")
    grid = "".join(f'<a:gridCol w="{w}"/>' for w in widths)
    return (
        f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{shape_id}" name="Table"/>'
        '<p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr>'
        f'{_xfrm(x, y, cx, row_h * len(rows), "p:xfrm")}'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">'
        f'<a:tbl><a:tblPr firstRow="1" bandRow="1"/><a:tblGrid>{grid}</a:tblGrid>{"".join(trs)}</a:tbl>'
        "</a:graphicData></a:graphic></p:graphicFrame>"
    )


_GROUP = (
    '<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
    '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>'
    '<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>'
)


def _kpi_labels(recon):
    """The key figures' captions: a ledger total compared with a register
    total is named as such, never "stated total"."""
    labels = {key: label for key, _, label in KPI_SHAPES}
    if recon is not None:
        labels["expected"] = recon.expected_label.upper()
        labels["stated"] = recon.stated_label.upper()
    return labels


def _slide_xml(slide, total, kpi_labels=None):
    shapes = []
    ids = iter(range(2, 1000))
    shapes.append(_rect(next(ids), "Accent Bar", 0, 0, SLIDE_W, _emu(0.08), "6366F1"))
    shapes.append(
        _textbox(next(ids), "Eyebrow", MARGIN_X, _emu(0.28), CONTENT_W, _emu(0.3),
                 [_para(_run("KAVRI COGNITIVE EXECUTIVE BRIEFING · AIR-GAPPED AUDIT", 1000, True, "10B981"))])
    )
    shapes.append(
        f'<p:sp><p:nvSpPr><p:cNvPr id="{next(ids)}" name="Title"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(MARGIN_X, _emu(0.6), CONTENT_W, _emu(0.8))}</p:spPr>'
        '<p:txBody><a:bodyPr wrap="square" lIns="0" tIns="0" rIns="0" bIns="0" anchor="b"><a:normAutofit/></a:bodyPr><a:lstStyle/>'
        f"{_para(_run(slide['title'], 3000, True))}</p:txBody></p:sp>"
    )
    y = _emu(1.45)
    if slide["subtitle"]:
        shapes.append(
            _textbox(next(ids), "Subtitle", MARGIN_X, y, CONTENT_W, _emu(0.45),
                     [_para(_run(slide["subtitle"], 1600, False, "475569"))])
        )
        y += _emu(0.55)
    else:
        y += _emu(0.15)
    bottom = SLIDE_H - _emu(0.75)

    summary = slide.get("financial_summary")
    if summary:
        gap = _emu(0.25)
        box_w = (CONTENT_W - 2 * gap) // 3
        for n, (key, name, label) in enumerate(KPI_SHAPES):
            value = summary[key]
            label = (kpi_labels or {}).get(key, label)
            shown = ("+" if key == "variance" and value > 0 else "") + format_money(value, summary.get("currency", ""))
            color = {"expected": "059669", "stated": "0F172A", "variance": "D97706"}[key]
            paras = [
                _para(_run(label, 1100, True, "64748B")),
                _para(_run(shown, 2400, True, color)),
            ]
            # The description holds the exact figure and its currency.
            figure = {"value": value, "currency": summary.get("currency", "")}
            shapes.append(
                _textbox(next(ids), name, MARGIN_X + n * (box_w + gap), y, box_w, _emu(1.05), paras,
                         descr=json.dumps(figure), fill="F8FAFC", line="CBD5E1", geom="roundRect", anchor="ctr", inset=0.15)
            )
        y += _emu(1.3)

    tables = slide.get("tables")
    if tables and tables[0]:
        rows = tables[0]
        shapes.append(_table_frame(next(ids), MARGIN_X, y, CONTENT_W, rows))
        y += _emu(0.4) * len(rows) + _emu(0.25)

    if slide["bullets"]:
        paras = []
        for b in slide["bullets"]:
            paras.append(
                '<a:p><a:pPr marL="342900" indent="-342900"><a:spcBef><a:spcPts val="600"/></a:spcBef>'
                '<a:buClr><a:srgbClr val="6366F1"/></a:buClr><a:buFont typeface="Arial"/><a:buChar char="◆"/></a:pPr>'
                f"{_run(b, 2000)}</a:p>"
            )
        shapes.append(
            f'<p:sp><p:nvSpPr><p:cNvPr id="{next(ids)}" name="Bullets"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
            f'<p:nvPr><p:ph idx="1"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(MARGIN_X, y, CONTENT_W, max(bottom - y, _emu(0.6)))}</p:spPr>'
            '<p:txBody><a:bodyPr wrap="square" lIns="0" tIns="0" rIns="0" bIns="0"><a:normAutofit/></a:bodyPr><a:lstStyle/>'
            f"{''.join(paras)}</p:txBody></p:sp>"
        )

    footer = f"Kavri · Deterministic local deliverable · Slide {slide['slide_number']} of {total}"
    shapes.append(
        _textbox(next(ids), "Footer", MARGIN_X, SLIDE_H - _emu(0.5), CONTENT_W, _emu(0.3),
                 [_para(_run(footer, 1000, False, "94A3B8"))])
    )
    return (
        XML_HEAD
        + f"<p:sld {NSDECL}><p:cSld><p:spTree>{_GROUP}{''.join(shapes)}</p:spTree></p:cSld>"
        "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>"
    )


def _notes_xml(slide):
    lines = slide["notes"].split("\n") if slide["notes"] else [""]
    paras = "".join(f'<a:p>{_run(line, 1200) if line else ""}</a:p>' for line in lines)
    return (
        XML_HEAD
        + f"<p:notes {NSDECL}><p:cSld><p:spTree>{_GROUP}"
        '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Slide Image"/><p:cNvSpPr><a:spLocks noGrp="1" noRot="1" noChangeAspect="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(381000, 685800, 6096000, 3429000)}</p:spPr></p:sp>'
        '<p:sp><p:nvSpPr><p:cNvPr id="3" name="Notes"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(685800, 4343400, 5486400, 4114800)}</p:spPr>'
        f"<p:txBody><a:bodyPr/><a:lstStyle/>{paras}</p:txBody></p:sp>"
        "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>"
    )


_CLR_MAP = (
    'bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" '
    'accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"'
)


def _theme(name):
    colors = [("dk2", "1E293B"), ("lt2", "E2E8F0"), ("accent1", "6366F1"), ("accent2", "38BDF8"),
              ("accent3", "10B981"), ("accent4", "F59E0B"), ("accent5", "EF4444"), ("accent6", "8B5CF6"),
              ("hlink", "2563EB"), ("folHlink", "7C3AED")]
    scheme = (
        '<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>'
        + "".join(f'<a:{k}><a:srgbClr val="{v}"/></a:{k}>' for k, v in colors)
    )
    fill = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
    line = '<a:ln w="{0}" cap="flat" cmpd="sng" algn="ctr">' + fill + '<a:prstDash val="solid"/></a:ln>'
    return (
        XML_HEAD
        + f'<a:theme xmlns:a="{A_NS}" name="{name}"><a:themeElements>'
        f'<a:clrScheme name="Kavri">{scheme}</a:clrScheme>'
        '<a:fontScheme name="Kavri"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>'
        '<a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>'
        f'<a:fmtScheme name="Kavri"><a:fillStyleLst>{fill * 3}</a:fillStyleLst>'
        f'<a:lnStyleLst>{line.format(6350)}{line.format(12700)}{line.format(19050)}</a:lnStyleLst>'
        "<a:effectStyleLst>" + "<a:effectStyle><a:effectLst/></a:effectStyle>" * 3 + "</a:effectStyleLst>"
        f"<a:bgFillStyleLst>{fill * 3}</a:bgFillStyleLst></a:fmtScheme>"
        "</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>"
    )


def _level_style(tag, size, bold=False, bullet=False):
    b = ' b="1"' if bold else ""
    bu = '<a:buFont typeface="Arial"/><a:buChar char="•"/>' if bullet else "<a:buNone/>"
    mar = ' marL="342900" indent="-342900"' if bullet else ""
    return (
        f'<{tag}><a:lvl1pPr{mar} algn="l">{bu}<a:defRPr sz="{size}"{b} kern="1200">'
        f'<a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="+mn-lt"/></a:defRPr></a:lvl1pPr></{tag}>'
    )


def _master_xml():
    title = (
        '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title Placeholder"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(MARGIN_X, _emu(0.6), CONTENT_W, _emu(0.8))}</p:spPr>'
        '<p:txBody><a:bodyPr anchor="b"><a:normAutofit/></a:bodyPr><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>Title</a:t></a:r></a:p></p:txBody></p:sp>'
    )
    body = (
        '<p:sp><p:nvSpPr><p:cNvPr id="3" name="Text Placeholder"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(MARGIN_X, _emu(1.9), CONTENT_W, _emu(4.8))}</p:spPr>'
        '<p:txBody><a:bodyPr><a:normAutofit/></a:bodyPr><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>Text</a:t></a:r></a:p></p:txBody></p:sp>'
    )
    styles = (
        "<p:txStyles>"
        + _level_style("p:titleStyle", 3000, True)
        + _level_style("p:bodyStyle", 2000, False, True)
        + _level_style("p:otherStyle", 1800)
        + "</p:txStyles>"
    )
    return (
        XML_HEAD
        + f'<p:sldMaster {NSDECL}><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val="FFFFFF"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>'
        f"<p:spTree>{_GROUP}{title}{body}</p:spTree></p:cSld>"
        f"<p:clrMap {_CLR_MAP}/>"
        '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>'
        f"{styles}</p:sldMaster>"
    )


def _layout_xml():
    title = (
        '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        '<p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="en-US"/></a:p></p:txBody></p:sp>'
    )
    body = (
        '<p:sp><p:nvSpPr><p:cNvPr id="3" name="Content Placeholder 2"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        '<p:nvPr><p:ph idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="en-US"/></a:p></p:txBody></p:sp>'
    )
    return (
        XML_HEAD
        + f'<p:sldLayout {NSDECL} type="obj" preserve="1"><p:cSld name="Title and Content"><p:spTree>{_GROUP}{title}{body}</p:spTree></p:cSld>'
        "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>"
    )


def _notes_master_xml():
    return (
        XML_HEAD
        + f'<p:notesMaster {NSDECL}><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>{_GROUP}'
        '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Slide Image Placeholder"/><p:cNvSpPr><a:spLocks noGrp="1" noRot="1" noChangeAspect="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="sldImg" idx="2"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(381000, 685800, 6096000, 3429000)}'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></p:spPr></p:sp>'
        '<p:sp><p:nvSpPr><p:cNvPr id="3" name="Notes Placeholder"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr>'
        f'<p:nvPr><p:ph type="body" sz="quarter" idx="3"/></p:nvPr></p:nvSpPr><p:spPr>{_xfrm(685800, 4343400, 5486400, 4114800)}'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="en-US"/></a:p></p:txBody></p:sp>'
        f"</p:spTree></p:cSld><p:clrMap {_CLR_MAP}/></p:notesMaster>"
    )


def render(doc, slides=None):
    """The .pptx file's bytes for the given slides (planned from the
    document when not given)."""
    slides = slides if slides is not None else build_slides(doc)
    n = len(slides)
    parts = []
    overrides = [("/ppt/presentation.xml", f"{PML}.presentation.main+xml")]
    pres_rels = [("rId1", NS_DOC_REL + "/slideMaster", "slideMasters/slideMaster1.xml")]
    sld_ids = []
    for i, slide in enumerate(slides, start=1):
        parts.append((f"ppt/slides/slide{i}.xml", _slide_xml(slide, n, _kpi_labels(doc.reconciliation))))
        parts.append(
            (
                f"ppt/slides/_rels/slide{i}.xml.rels",
                relationships(
                    [
                        ("rId1", NS_DOC_REL + "/slideLayout", "../slideLayouts/slideLayout1.xml"),
                        ("rId2", NS_DOC_REL + "/notesSlide", f"../notesSlides/notesSlide{i}.xml"),
                    ]
                ),
            )
        )
        parts.append((f"ppt/notesSlides/notesSlide{i}.xml", _notes_xml(slide)))
        parts.append(
            (
                f"ppt/notesSlides/_rels/notesSlide{i}.xml.rels",
                relationships(
                    [
                        ("rId1", NS_DOC_REL + "/notesMaster", "../notesMasters/notesMaster1.xml"),
                        ("rId2", NS_DOC_REL + "/slide", f"../slides/slide{i}.xml"),
                    ]
                ),
            )
        )
        overrides.append((f"/ppt/slides/slide{i}.xml", f"{PML}.slide+xml"))
        overrides.append((f"/ppt/notesSlides/notesSlide{i}.xml", f"{PML}.notesSlide+xml"))
        pres_rels.append((f"rId{i + 1}", NS_DOC_REL + "/slide", f"slides/slide{i}.xml"))
        sld_ids.append(f'<p:sldId id="{255 + i}" r:id="rId{i + 1}"/>')
    extra = [
        (f"rId{n + 2}", NS_DOC_REL + "/notesMaster", "notesMasters/notesMaster1.xml"),
        (f"rId{n + 3}", NS_DOC_REL + "/theme", "theme/theme1.xml"),
        (f"rId{n + 4}", NS_DOC_REL + "/presProps", "presProps.xml"),
        (f"rId{n + 5}", NS_DOC_REL + "/viewProps", "viewProps.xml"),
        (f"rId{n + 6}", NS_DOC_REL + "/tableStyles", "tableStyles.xml"),
    ]
    pres_rels += extra
    presentation = (
        XML_HEAD
        + f'<p:presentation {NSDECL} saveSubsetFonts="1">'
        '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
        f'<p:notesMasterIdLst><p:notesMasterId r:id="rId{n + 2}"/></p:notesMasterIdLst>'
        f"<p:sldIdLst>{''.join(sld_ids)}</p:sldIdLst>"
        f'<p:sldSz cx="{SLIDE_W}" cy="{SLIDE_H}"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>'
    )
    overrides += [
        ("/ppt/slideMasters/slideMaster1.xml", f"{PML}.slideMaster+xml"),
        ("/ppt/slideLayouts/slideLayout1.xml", f"{PML}.slideLayout+xml"),
        ("/ppt/notesMasters/notesMaster1.xml", f"{PML}.notesMaster+xml"),
        ("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
        ("/ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
        ("/ppt/presProps.xml", f"{PML}.presProps+xml"),
        ("/ppt/viewProps.xml", f"{PML}.viewProps+xml"),
        ("/ppt/tableStyles.xml", f"{PML}.tableStyles+xml"),
        ("/docProps/core.xml", CORE_TYPE),
        ("/docProps/app.xml", APP_TYPE),
    ]
    head = [
        ("[Content_Types].xml", content_types({}, overrides)),
        ("_rels/.rels", package_rels("ppt/presentation.xml")),
        ("ppt/presentation.xml", presentation),
        ("ppt/_rels/presentation.xml.rels", relationships(pres_rels)),
        ("ppt/slideMasters/slideMaster1.xml", _master_xml()),
        (
            "ppt/slideMasters/_rels/slideMaster1.xml.rels",
            relationships(
                [
                    ("rId1", NS_DOC_REL + "/slideLayout", "../slideLayouts/slideLayout1.xml"),
                    ("rId2", NS_DOC_REL + "/theme", "../theme/theme1.xml"),
                ]
            ),
        ),
        ("ppt/slideLayouts/slideLayout1.xml", _layout_xml()),
        (
            "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
            relationships([("rId1", NS_DOC_REL + "/slideMaster", "../slideMasters/slideMaster1.xml")]),
        ),
        ("ppt/notesMasters/notesMaster1.xml", _notes_master_xml()),
        (
            "ppt/notesMasters/_rels/notesMaster1.xml.rels",
            relationships([("rId1", NS_DOC_REL + "/theme", "../theme/theme2.xml")]),
        ),
        ("ppt/theme/theme1.xml", _theme("Kavri")),
        ("ppt/theme/theme2.xml", _theme("Kavri Notes")),
        ("ppt/presProps.xml", XML_HEAD + f"<p:presentationPr {NSDECL}/>"),
        (
            "ppt/viewProps.xml",
            XML_HEAD + f'<p:viewPr {NSDECL}><p:gridSpacing cx="76200" cy="76200"/></p:viewPr>',
        ),
        (
            "ppt/tableStyles.xml",
            XML_HEAD + f'<a:tblStyleLst xmlns:a="{A_NS}" def="{{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}}"/>',
        ),
    ]
    tail = [
        ("docProps/core.xml", core_props(doc.title)),
        ("docProps/app.xml", app_props(f"<PresentationFormat>Widescreen</PresentationFormat><Slides>{n}</Slides><Notes>{n}</Notes>")),
    ]
    return zip_parts(head + parts + tail)


# --- reading back -----------------------------------------------------------

_MAX_PART = 16 * 1024 * 1024
_NS = {"a": A_NS, "p": P_NS, "r": NS_DOC_REL}
_REL_NS = "{http://schemas.openxmlformats.org/package/2006/relationships}"


class DeckError(Exception):
    """The file is not a deck this module can read."""


def _part(zf, name):
    try:
        info = zf.getinfo(name)
    except KeyError:
        raise DeckError(f"missing part {name}")
    if info.file_size > _MAX_PART:
        raise DeckError(f"part {name} is too large")
    try:
        return ET.fromstring(zf.read(info))
    except ET.ParseError as e:
        raise DeckError(f"part {name} is not XML: {e}")


def _rels(zf, part_name):
    folder, _, base = part_name.rpartition("/")
    rels_name = f"{folder}/_rels/{base}.rels"
    if rels_name not in zf.namelist():
        return {}
    root = _part(zf, rels_name)
    out = {}
    for rel in root.findall(f"{_REL_NS}Relationship"):
        target = rel.get("Target", "")
        parts = (folder + "/" + target).split("/")
        resolved = []
        for p in parts:
            if p == "..":
                if resolved:
                    resolved.pop()
            elif p and p != ".":
                resolved.append(p)
        out[rel.get("Id")] = ("/".join(resolved), rel.get("Type", ""))
    return out


def _para_texts(el):
    return ["".join(t.text or "" for t in p.iter(f"{{{A_NS}}}t")) for p in el.iter(f"{{{A_NS}}}p")]


def read_slides(path):
    """The `Slide` records of a deck written by `render`, in slide order."""
    try:
        zf = zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as e:
        raise DeckError(f"not a slide deck: {e}")
    with zf:
        pres = _part(zf, "ppt/presentation.xml")
        rels = _rels(zf, "ppt/presentation.xml")
        slides = []
        for n, sld in enumerate(pres.iterfind("p:sldIdLst/p:sldId", _NS), start=1):
            target = rels.get(sld.get(f"{{{NS_DOC_REL}}}id"))
            if target is None:
                raise DeckError("slide list names a missing slide")
            slides.append(_read_slide(zf, target[0], n))
        return slides


def _kpi_figure(descr):
    """(value, currency) of a key figure's description: {"value", "currency"}
    as written now, or the bare number of an older deck (currency None)."""
    try:
        figure = json.loads(descr)
    except ValueError:
        return None, None
    currency = None
    if isinstance(figure, dict):
        currency = figure.get("currency")
        if not isinstance(currency, str):
            return None, None
        figure = figure.get("value")
    if isinstance(figure, (int, float)) and not isinstance(figure, bool):
        return figure, currency
    return None, None


def _read_slide(zf, name, number):
    root = _part(zf, name)
    slide = {"slide_number": number, "title": "", "subtitle": "", "bullets": [], "notes": ""}
    summary = {}
    currencies = set()
    for el in root.iter():
        if el.tag not in (f"{{{P_NS}}}sp", f"{{{P_NS}}}graphicFrame"):
            continue
        cnv = el.find(".//p:cNvPr", _NS)
        if cnv is None:
            continue
        shape = cnv.get("name", "")
        if shape == "Title":
            slide["title"] = " ".join(_para_texts(el))
        elif shape == "Subtitle":
            slide["subtitle"] = " ".join(_para_texts(el))
        elif shape == "Bullets":
            slide["bullets"] = [t for t in _para_texts(el) if t]
        elif shape == "Table":
            rows = []
            for tr in el.iter(f"{{{A_NS}}}tr"):
                rows.append([" ".join(_para_texts(tc)) for tc in tr.findall("a:tc", _NS)])
            slide["tables"] = [rows]
        else:
            for key, kpi_name, _ in KPI_SHAPES:
                if shape == kpi_name:
                    value, currency = _kpi_figure(cnv.get("descr", ""))
                    if value is not None:
                        summary[key] = value
                        currencies.add(currency)
    if len(summary) == 3:
        slide["financial_summary"] = {k: summary[k] for k, _, _ in KPI_SHAPES}
        # A deck made before figures named their currency names none, and
        # figures that disagree name none either: no currency is guessed.
        if len(currencies) == 1 and None not in currencies:
            slide["financial_summary"]["currency"] = currencies.pop()
    for target, rtype in _rels(zf, name).values():
        if rtype.endswith("/notesSlide"):
            notes = _part(zf, target)
            for sp in notes.iter(f"{{{P_NS}}}sp"):
                ph = sp.find(".//p:ph", _NS)
                if ph is not None and ph.get("type") == "body":
                    slide["notes"] = "\n".join(_para_texts(sp)).strip()
    return slide
