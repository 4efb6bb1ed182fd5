"""How answers are worded: document names and quoted text set safely in
markdown, citations numbered as they are made, tables as markdown, and the
closing verdict of an answer."""

import re

MAX_CITATIONS = 40


def md_name(text):
    """A document name set in the answer: markdown and HTML characters are
    neutralised so a name cannot restyle or inject into the answer."""
    text = re.sub(r"[\r\n\t]+", " ", str(text))
    return "`" + text.replace("`", "'") + "`"


def esc(text):
    """Text from a document set inside markdown: it reads as itself and
    cannot restyle the answer."""
    text = re.sub(r"\s+", " ", str(text)).strip()
    return re.sub(r"([\\`*_\[\]#|~])", r"\\\1", text).replace("<", "&lt;").replace(">", "&gt;")


def quote(text, limit=160):
    text = re.sub(r"\s+", " ", str(text)).strip()
    text = text[:limit] + ("…" if len(text) > limit else "")
    return text.replace("<", "‹").replace(">", "›").replace("*", "∗").replace("_", " ").replace("`", "'")


def ref(n):
    return " [%d]" % n if n else ""


def plural(n, word, many=None):
    return "%d %s" % (n, word if n == 1 else (many or word + "s"))


class Citations:
    """The evidence of one answer, numbered in the order the text cites it."""

    def __init__(self):
        self.items = []

    def add(self, label, doc, excerpt, page=None, row=None, column=None):
        for n, item in enumerate(self.items, start=1):
            if item["source_document"] == doc.name and item.get("row_number") == row \
                    and item.get("page_number") == page and row is not None:
                return n
        if len(self.items) >= MAX_CITATIONS:
            return None
        cid = "cit_%d" % (len(self.items) + 1)
        item = {"citation_id": cid, "label": label, "source_document": doc.name, "excerpt": excerpt[:300]}
        if page:
            item["page_number"] = page
        if row is not None:
            item["row_number"] = row
        if column:
            item["column"] = column
        if doc.file_path:
            item["file_path"] = doc.file_path
        if doc.attachment_id:
            item["attachment_id"] = doc.attachment_id
        self.items.append(item)
        return len(self.items)

    def for_row(self, label, profile, index, column=None):
        table = profile.table
        row = table.rows[index]
        excerpt = ", ".join(c for c in row if c)
        return self.add(label, profile.doc, excerpt, page=table.page, row=table.row_numbers[index],
                        column=column or profile.amount_label())


def md_table(table):
    """A table set in markdown; every cell is the document's text, escaped
    like any other (a cell cannot restyle the answer or carry markup)."""
    cols = [esc(c) for c in table.get("columns", [])]
    align = table.get("alignment") or []
    out = ["**%s**" % esc(table.get("title", "Table")), "", "| " + " | ".join(cols) + " |",
           "|" + "|".join("---:" if i < len(align) and align[i] == "right" else "---"
                          for i in range(len(cols))) + "|"]
    for row in table.get("rows", []):
        out.append("| " + " | ".join(esc(c) for c in row) + " |")
    return "\n".join(out)


def method_note(result, docs):
    sources = ", ".join(md_name(d.name) for d in docs)
    checked = [c for c in result.calculations if (c.get("stated_value") is not None or c.get("not_verifiable"))
               and c.get("in_verdict", True)]
    stated = [c.get("stated") for c in result.figures]
    if result.kind == "question" and not result.is_verified and stated and all(stated):
        verdict = "The answer's figure is one the document states; nothing in the document works it out or " \
                  "nothing agrees with it, so it is not marked verified."
    elif result.kind == "question" and not result.is_verified:
        verdict = "The answer's figures are computed from the documents' rows; none of them is a figure the " \
                  "documents state and that was checked, so this answer is not marked verified."
    elif result.is_verified and any(c.get("in_verdict") is False for c in result.calculations):
        verdict = "Every stated figure the question asks about was recomputed from the documents' own rows, in " \
                  "its own currency, and agrees to the cent; the figures listed apart from it do not decide this " \
                  "verdict."
    elif result.is_verified:
        verdict = "Every stated figure checked above was recomputed from the documents' own rows, in its own " \
                  "currency, and agrees to the cent."
    elif any(c.get("not_verifiable") for c in checked):
        verdict = "At least one stated figure could not be verified (see above), so this answer is not " \
                  "marked verified."
    elif any(c.get("is_verified") is False for c in checked):
        verdict = "At least one stated figure does not agree with its recomputation, so this answer is not " \
                  "marked verified."
    elif checked:
        verdict = "Every stated figure checked above agrees with its recomputation, but the rest of what was " \
                  "asked is not a stated figure that was checked, so this answer as a whole is not marked verified."
    else:
        verdict = "No stated total was available to check, so nothing here is marked verified."
    return "*%s Sources: %s.*" % (verdict, sources)
