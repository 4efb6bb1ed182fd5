"""Excel workpaper (.xlsx) of a `Document`: one sheet per table, with real
numbers where the answer gives numbers and the reconciliation written as
live formulas, so the reviewer can check the arithmetic in the sheet."""

import re

from ..analysis.money import NO_DECIMALS, currency_label
from .document import Amount, cell_text, format_amount, plain_number, variance_label, workpaper_tables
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

S_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
MAX_CELL_CHARS = 32767  # the most a spreadsheet cell holds

# Cell formats, indexes into cellXfs below.
XF_HEADER, XF_TEXT, XF_NUMBER, XF_AMOUNT, XF_LABEL = 1, 2, 3, 4, 5

_STYLE_HEAD = (
    XML_HEAD
    + f'<styleSheet xmlns="{S_NS}">'
)
_STYLE_BODY = (
    '<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>'
    '<font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>'
    '<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '<fill><patternFill patternType="solid"><fgColor rgb="FFDCE6F2"/><bgColor indexed="64"/></patternFill></fill></fills>'
    '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
    '<border><left style="thin"><color rgb="FFA6A6A6"/></left><right style="thin"><color rgb="FFA6A6A6"/></right>'
    '<top style="thin"><color rgb="FFA6A6A6"/></top><bottom style="thin"><color rgb="FFA6A6A6"/></bottom><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
)
_BASE_XFS = (
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1"/>'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1" applyAlignment="1">'
    '<alignment vertical="top" wrapText="1"/></xf>'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1" applyAlignment="1"><alignment vertical="top"/></xf>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" applyBorder="1"/>'
    '<xf numFmtId="0" fontId="1" fillId="0" borderId="1" xfId="0" applyFont="1" applyBorder="1"/>'
)


def currency_format(currency, places=2):
    """The number format of amounts in one currency: the symbol (or ISO
    code) before the number, negatives with a leading minus."""
    number = "#,##0.00" if places else "#,##0"
    if not currency:
        return number
    mark = currency_label(currency)
    return f'"{mark}"{number};-"{mark}"{number}'


class Styles:
    """The workbook's cell formats: the fixed ones above and one amount
    format per currency the workpaper holds (two where a currency without a
    minor unit also has amounts with cents, as an average may)."""

    def __init__(self):
        self.formats = []  # (currency, decimal places)

    def amount(self, currency, *values):
        """The format of amounts `values` of one currency shown together:
        as the answer writes them, without decimals where the currency has
        no minor unit and every one of them is whole."""
        if not currency:
            return XF_AMOUNT
        whole = currency in NO_DECIMALS and all(v == v.to_integral_value() for v in values)
        key = (currency, 0 if whole else 2)
        if key not in self.formats:
            self.formats.append(key)
        return XF_LABEL + 1 + self.formats.index(key)

    def xml(self):
        fmts = ['<numFmt numFmtId="164" formatCode="#,##0.00"/>'] + [
            f'<numFmt numFmtId="{165 + k}" formatCode="{esc(currency_format(c, places))}"/>'
            for k, (c, places) in enumerate(self.formats)
        ]
        xfs = _BASE_XFS + "".join(
            f'<xf numFmtId="{165 + k}" fontId="0" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" applyBorder="1"/>'
            for k in range(len(self.formats))
        )
        return (
            _STYLE_HEAD
            + f'<numFmts count="{len(fmts)}">{"".join(fmts)}</numFmts>'
            + _STYLE_BODY
            + f'<cellXfs count="{6 + len(self.formats)}">{xfs}</cellXfs>'
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            "</styleSheet>"
        )


def col_name(index):
    """0 -> A, 25 -> Z, 26 -> AA."""
    name = ""
    index += 1
    while index:
        index, rem = divmod(index - 1, 26)
        name = chr(65 + rem) + name
    return name


def _text_cell(ref, text, style=XF_TEXT):
    text = cell_text(text)[:MAX_CELL_CHARS]
    return f'<c r="{ref}" s="{style}" t="inlineStr"><is><t xml:space="preserve">{esc(text)}</t></is></c>'


def _number_cell(ref, number, style=XF_NUMBER):
    return f'<c r="{ref}" s="{style}"><v>{format(number, "f")}</v></c>'


def _formula_cell(ref, formula, cached, style, text=False):
    if text:
        return f'<c r="{ref}" s="{style}" t="str"><f>{esc(formula)}</f><v>{esc(cached)}</v></c>'
    return f'<c r="{ref}" s="{style}"><f>{esc(formula)}</f><v>{format(cached, "f")}</v></c>'


def _sheet(rows_xml, widths):
    cols = "".join(
        f'<col min="{i + 1}" max="{i + 1}" width="{w}" customWidth="1"/>' for i, w in enumerate(widths)
    )
    return (
        XML_HEAD
        + f'<worksheet xmlns="{S_NS}" xmlns:r="{NS_DOC_REL}">'
        '<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>'
        "</sheetView></sheetViews>"
        '<sheetFormatPr defaultRowHeight="15"/>'
        f"<cols>{cols}</cols><sheetData>{''.join(rows_xml)}</sheetData>"
        '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
        "</worksheet>"
    )


def _widths(columns, rows):
    out = []
    for i in range(len(columns)):
        texts = [cell_text(columns[i])] + [cell_text(r[i]) for r in rows if i < len(r)]
        out.append(min(max(max(len(t) for t in texts) + 2, 8), 60))
    return out


def _table_sheet(table, styles):
    rows = ["<row r=\"1\">" + "".join(_text_cell(f"{col_name(i)}1", c, XF_HEADER) for i, c in enumerate(table.columns)) + "</row>"]
    for r, row in enumerate(table.rows, start=2):
        cells = []
        for i, value in enumerate(row):
            ref = f"{col_name(i)}{r}"
            if isinstance(value, Amount):
                # Money stays a number the sheet can add, shown in its currency.
                cells.append(_number_cell(ref, value.value, styles.amount(value.currency, value.value)))
                continue
            number = plain_number(value)
            cells.append(_number_cell(ref, number) if number is not None else _text_cell(ref, value))
        rows.append(f'<row r="{r}">{"".join(cells)}</row>')
    return _sheet(rows, _widths(table.columns, table.rows))


def _reconciliation_sheet(recon, styles):
    xf = styles.amount(recon.currency, recon.expected, recon.stated, recon.variance)
    rows = [
        '<row r="1">' + _text_cell("A1", "Figure", XF_HEADER) + _text_cell("B1", "Amount", XF_HEADER) + "</row>",
        '<row r="2">' + _text_cell("A2", recon.expected_label, XF_LABEL) + _number_cell("B2", recon.expected, xf) + "</row>",
        '<row r="3">' + _text_cell("A3", recon.stated_label, XF_LABEL) + _number_cell("B3", recon.stated, xf) + "</row>",
    ]
    # The variance is a live formula when it is what the figures give;
    # a variance the answer states otherwise is kept as stated.
    if recon.variance == recon.stated - recon.expected:
        variance = _formula_cell("B4", "B3-B2", recon.variance, xf)
    else:
        variance = _number_cell("B4", recon.variance, xf)
    rows.append('<row r="4">' + _text_cell("A4", variance_label(recon), XF_LABEL) + variance + "</row>")
    status = _formula_cell("B5", 'IF(ABS(B4)>0.001,"DISCREPANCY","RECONCILED")', recon.status, XF_TEXT, text=True)
    rows.append('<row r="5">' + _text_cell("A5", "Status", XF_LABEL) + status + "</row>")
    if recon.formula:
        rows.append('<row r="6">' + _text_cell("A6", "Formula applied", XF_LABEL) + _text_cell("B6", recon.formula) + "</row>")
    return _sheet(rows, [max(34, len(recon.stated_label) + 2, len(variance_label(recon)) + 2),
                         max(18, len(format_amount(recon.stated)) + 8)])


def _sheet_name(title, used):
    name = re.sub(r"[\[\]:*?/\\]", " ", title or "Sheet").strip().strip("'") or "Sheet"
    name = name[:31]
    candidate, n = name, 2
    while candidate.lower() in used:
        suffix = f" ({n})"
        candidate = name[: 31 - len(suffix)] + suffix
        n += 1
    used.add(candidate.lower())
    return candidate


def render(doc):
    """The .xlsx file's bytes."""
    tables = workpaper_tables(doc)
    used = set()
    sheets = []
    styles = Styles()
    for table in tables:
        if table.role == "reconciliation" and doc.reconciliation is not None:
            xml = _reconciliation_sheet(doc.reconciliation, styles)
        else:
            xml = _table_sheet(table, styles)
        sheets.append((_sheet_name(table.title, used), xml))

    workbook = (
        XML_HEAD
        + f'<workbook xmlns="{S_NS}" xmlns:r="{NS_DOC_REL}"><bookViews><workbookView/></bookViews><sheets>'
        + "".join(f'<sheet name="{esc(name)}" sheetId="{i}" r:id="rId{i}"/>' for i, (name, _) in enumerate(sheets, 1))
        + '</sheets><calcPr calcId="191029" fullCalcOnLoad="1"/></workbook>'
    )
    n = len(sheets)
    wb_rels = relationships(
        [(f"rId{i}", NS_DOC_REL + "/worksheet", f"worksheets/sheet{i}.xml") for i in range(1, n + 1)]
        + [(f"rId{n + 1}", NS_DOC_REL + "/styles", "styles.xml")]
    )
    sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
    ctypes = content_types(
        {},
        [("/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")]
        + [(f"/xl/worksheets/sheet{i}.xml", sheet_type) for i in range(1, n + 1)]
        + [
            ("/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"),
            ("/docProps/core.xml", CORE_TYPE),
            ("/docProps/app.xml", APP_TYPE),
        ],
    )
    parts = [
        ("[Content_Types].xml", ctypes),
        ("_rels/.rels", package_rels("xl/workbook.xml")),
        ("xl/workbook.xml", workbook),
        ("xl/_rels/workbook.xml.rels", wb_rels),
        ("xl/styles.xml", styles.xml()),
    ]
    parts += [(f"xl/worksheets/sheet{i}.xml", xml) for i, (_, xml) in enumerate(sheets, 1)]
    parts += [("docProps/core.xml", core_props(doc.title)), ("docProps/app.xml", app_props())]
    return zip_parts(parts)
