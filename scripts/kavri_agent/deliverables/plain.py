"""The two text deliverables: the markdown report and the CSV workpaper."""

import csv
import io

from .document import (
    CITATION_COLUMNS,
    Amount,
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
    plain_number,
    reconciliation_rows,
    workpaper_tables,
)


def _md_escape(text):
    return text.replace("\\", "\\\\").replace("*", "\\*").replace("`", "\\`")


def _md_runs(runs):
    out = []
    for r in runs:
        if r.code:
            piece = f"`{r.text}`" if "`" not in r.text else f"`` {r.text} ``"
        else:
            piece = _md_escape(r.text)
            if r.bold and r.italic:
                piece = f"***{piece}***"
            elif r.bold:
                piece = f"**{piece}**"
            elif r.italic:
                piece = f"*{piece}*"
        if r.href:
            piece = f"[{piece}]({r.href})"
        out.append(piece)
    return "".join(out)


def _md_cell(value):
    return " ".join(cell_text(value).split()).replace("|", "\\|")


def _md_table(columns, rows, align_of, title=""):
    marks = {"right": "---:", "center": ":---:", "left": ":---"}
    lines = [f"**{_md_escape(title)}**", ""] if title else []
    lines.append("| " + " | ".join(_md_cell(c) for c in columns) + " |")
    lines.append("| " + " | ".join(marks.get(align_of(i), "---") for i in range(len(columns))) + " |")
    for row in rows:
        cells = [(row[i] if i < len(row) else "") for i in range(len(columns))]
        lines.append("| " + " | ".join(_md_cell(c) for c in cells) + " |")
    return "\n".join(lines)


def render_markdown(doc):
    """The report as markdown text, block for block what the DOCX and the
    PDF show."""
    parts = [f"# {doc.title}"]
    for block in doc.blocks:
        if isinstance(block, Heading):
            parts.append("#" * min(max(block.level, 2), 6) + " " + block.text)
        elif isinstance(block, Paragraph):
            parts.append(_md_runs(block.runs))
        elif isinstance(block, Quote):
            parts.append("> " + _md_runs(block.runs))
        elif isinstance(block, CodeBlock):
            fence = "````" if "```" in block.text else "```"
            parts.append(f"{fence}\n{block.text}\n{fence}")
        elif isinstance(block, Rule):
            parts.append("---")
        elif isinstance(block, ListBlock):
            lines = []
            counters = {}
            for level, runs in block.items:
                counters[level] = counters.get(level, 0) + 1
                for deeper in [k for k in counters if k > level]:
                    del counters[deeper]
                marker = f"{counters[level]}." if block.ordered else "-"
                lines.append("   " * level + f"{marker} {_md_runs(runs)}")
            parts.append("\n".join(lines))
        elif isinstance(block, Table):
            parts.append(_md_table(block.columns, block.rows, block.align, block.title))
        elif isinstance(block, Reconciliation):
            rows = [list(r) for r in reconciliation_rows(block)]
            parts.append(_md_table(["Figure", "Value"], rows, lambda i: "right" if i == 1 else "left"))
        elif isinstance(block, Citations):
            parts.append(_md_table(CITATION_COLUMNS, citation_rows(block.items), lambda i: "left"))
    return "\n\n".join(parts) + "\n"


# A text cell that starts like this is run as a formula by spreadsheet
# programs that open the CSV; such cells are written with a leading
# apostrophe so they stay text.
_FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


def csv_cell(value):
    if isinstance(value, Amount):
        # A plain number a spreadsheet reads as one; the currency is in the header.
        return format(value.value, "f")
    if plain_number(value) is not None:
        return cell_text(value)
    text = cell_text(value)
    if text.startswith(_FORMULA_START):
        return "'" + text
    return text


def render_csv(doc):
    """The workpaper's primary table as CSV bytes (UTF-8 with a byte-order
    mark, which spreadsheet programs need to read it as UTF-8)."""
    table = workpaper_tables(doc)[0]
    buf = io.StringIO()
    writer = csv.writer(buf, lineterminator="\r\n")
    # Each amount column names its one currency in the header; a column
    # holding several currencies is followed by a column naming each row's.
    width = len(table.columns)
    currencies = [{c.currency for c in (row[i] for row in table.rows if i < len(row)) if isinstance(c, Amount)}
                  for i in range(width)]
    header = []
    for i, name in enumerate(table.columns):
        named = currencies[i] - {""}
        header.append(csv_cell(f"{cell_text(name)} ({next(iter(named))})" if len(named) == 1 else name))
        if len(named) > 1:
            header.append(csv_cell(f"{cell_text(name)} currency"))
    writer.writerow(header)
    for row in table.rows:
        out = []
        for i in range(width):
            value = row[i] if i < len(row) else ""
            out.append(csv_cell(value))
            if len(currencies[i] - {""}) > 1:
                out.append(value.currency if isinstance(value, Amount) else "")
        writer.writerow(out)
    return buf.getvalue().encode("utf-8-sig")
