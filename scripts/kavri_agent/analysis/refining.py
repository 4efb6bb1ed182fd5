"""Rewrites of a stored answer (shorter, as a table, more detailed, simpler,
formal, executive summary, rewrite). A rewrite is made from the answer's own
structured parts, so it cannot bring in a figure, and it keeps every one of
them: each calculation with its verdict, every exception row. "Verified" is
said only of what the original verified."""

from decimal import Decimal

from .money import fmt
from .wording import esc, md_table, quote

REFINE_ACTIONS = ("SHORTER", "TABLE", "MORE_DETAILED", "SIMPLER", "FORMAL", "EXECUTIVE_SUMMARY", "REWRITE")
# Tables that hold findings (kept by every rewrite); the rest is context.
CONTEXT_TABLES = ("Documents read",)


def _money(value, cur):
    if value is None:
        return "N/A"
    try:
        return fmt(Decimal(str(value)), cur or "")
    except ArithmeticError:
        return str(value)


def calc_sentence(c, plain=False):
    label = esc(c.get("label", "Calculation"))  # may quote a document's values
    cur = c.get("currency") or ""
    calc = c.get("calculated_value")
    stated = c.get("stated_value")
    if c.get("not_verifiable"):
        return "%s: the stated %s covers lines in %s, which are not added across currencies — not verifiable." % (
            label, _money(stated, cur), ", ".join(c.get("currencies") or []) or "several currencies")
    if stated is None:
        return "%s: %s." % (label, _money(calc, cur))
    ok = c.get("is_verified") is True
    var = c.get("variance")
    if plain:
        return "%s — we worked it out as %s; the document says %s; the gap is %s%s." % (
            label, _money(calc, cur), _money(stated, cur), _money(var or 0, cur),
            " (they match)" if ok else " (this does not match and needs a closer look)")
    return "%s: recomputed %s, stated %s, variance %s — %s." % (
        label, _money(calc, cur), _money(stated, cur), _money(var or 0, cur), "agrees" if ok else "does not agree")


def refine(action, message, instruction=None):
    meta = message.get("metadata") or {}
    answer_parts = meta.get("response_spec") or {}
    calcs = answer_parts.get("calculations") or []
    if isinstance(calcs, dict):
        calcs = [calcs]
    checks = [c for c in calcs if isinstance(c, dict)]
    figures = [c for c in (answer_parts.get("figures") or []) if isinstance(c, dict)]
    # Every figure is kept: the checks of stated figures and the computed ones.
    calcs = figures + checks
    tables = [t for t in (answer_parts.get("tables") or []) if isinstance(t, dict)]
    findings_tables = [t for t in tables if t.get("title") not in CONTEXT_TABLES]
    citations = answer_parts.get("citations") or []
    original = message.get("content", "")
    heading = original.split("\n", 1)[0] if original.startswith("#") else "### Answer"
    verified = message.get("is_verified") is True
    checked = [c for c in calcs if c.get("stated_value") is not None or c.get("not_verifiable")]
    failing = [c for c in checked if c.get("is_verified") is not True]
    if verified:
        verdict = "Verified: every stated figure checked agrees with its recomputation."
    elif failing:
        verdict = "Not verified: %d of the %d checked figures %s not agree with the documents or could not " \
                  "be checked." % (len(failing), len(checked), "does" if len(failing) == 1 else "do")
    else:
        verdict = "Not verified: the documents state no figure that could be checked."
    every_calc = ["- " + calc_sentence(c) for c in calcs]
    kept_tables = [md_table(t) for t in findings_tables]
    body = []
    if action == "SHORTER":
        body.append(verdict)
        body.append("\n".join(every_calc))
        body.extend(kept_tables)
    elif action == "EXECUTIVE_SUMMARY":
        body.append("**Executive summary.** " + verdict)
        body.append("\n".join(every_calc))
        body.extend(kept_tables)
        if citations:
            body.append("Supported by %d cited source excerpt%s." % (len(citations), "" if len(citations) == 1
                                                                     else "s"))
    elif action == "TABLE":
        body.append(verdict)
        if calcs:
            body.append(md_table({"title": "Figures", "columns": ["Check", "Recomputed", "Stated", "Variance",
                                                                 "Result"],
                                  "alignment": ["left", "right", "right", "right", "left"],
                                  "rows": [[c.get("label", ""), _money(c.get("calculated_value"), c.get("currency")),
                                            _money(c.get("stated_value"), c.get("currency")),
                                            _money(c.get("variance"), c.get("currency")),
                                            "not verifiable" if c.get("not_verifiable") else "—"
                                            if c.get("stated_value") is None else "agrees"
                                            if c.get("is_verified") is True else "does not agree"]
                                           for c in calcs]}))
        body.extend(md_table(t) for t in tables)
        if not tables and not calcs:
            body.append("This answer has no tabular figures.")
    elif action == "MORE_DETAILED":
        body.append(original.split("\n", 1)[1].strip() if "\n" in original else original)
        body.extend(md_table(t) for t in tables)
        if calcs:
            body.append("**Calculations:**\n" + "\n".join(
                "- %s Formula: %s" % (calc_sentence(c), c.get("formula_applied", "—")) for c in calcs))
        if citations:
            body.append("**Sources:**\n" + "\n".join(
                "- [%d] %s, %s: “%s”" % (i + 1, c.get("source_document", "Attached Document"),
                                         ("page %s" % c["page_number"]) if c.get("page_number") else
                                         ("row %s" % c["row_number"]) if c.get("row_number") else "document",
                                         quote(c.get("excerpt", ""))) for i, c in enumerate(citations)
                if isinstance(c, dict)))
    elif action == "SIMPLER":
        body.append("In plain terms: " + ("the numbers check out." if verified else
                                          "not everything adds up the way the documents say, or could not be "
                                          "checked."))
        body.append("\n".join("- " + calc_sentence(c, plain=True) for c in calcs))
        body.extend(kept_tables)
    elif action == "FORMAL":
        body.append("**Subject:** %s" % heading.lstrip("# ").strip())
        body.append("**Findings.** " + verdict)
        body.append("\n".join("%d. %s" % (i + 1, calc_sentence(c)) for i, c in enumerate(calcs)))
        body.extend(kept_tables)
        body.append("**Basis.** All amounts were recomputed from the attached documents; the cited "
                    "excerpts identify the source rows and pages.")
    else:  # REWRITE
        body.append(verdict)
        body.append("\n".join(every_calc))
        body.extend(kept_tables)
    if instruction:
        body.append("*Requested: %s*" % quote(instruction))
    label = action.replace("_", " ").lower()
    return heading + " (" + label + ")\n\n" + "\n\n".join(b for b in body if b) + "\n"
