"""Asks the real daemon every question of the independent corpus and compares
its answers with the figures worked out by hand in cases.json.

    python3 tests/daemon/corpus/run_corpus.py            # every case
    python3 tests/daemon/corpus/run_corpus.py -k vat -v  # ids containing "vat", answers shown on failure

Each case goes the way a user's turn goes: a fresh conversation, the case's
documents uploaded as attachments, one question streamed through
`/api/chat/stream`, the `done` record read. A case passes when
- every expected figure appears in the answer's text (in any of the usual
  renderings: 1,234.56 / 1.234,56 / 1 234,56 / 1'234.56, a minus or brackets),
  (a right figure whose currency the answer never names passes, and is
  listed apart);
- none of the case's known wrong figures is stated;
- the verdict matches: "verified" / "not_verified" compare `is_verified`,
  "refused" means the answer says it cannot answer and states no amount,
  "answered" leaves `is_verified` open (where either reading is defensible);
- every value in `cite` appears in the answer's citations or tables.

Not part of CI: the corpus is written apart from the engine's code, so a
failure here is a finding for the engine developers, not a broken build.
The documents are in docs/ (rebuild the workbooks with make_docs.py)."""

import argparse
import base64
import json
import os
import re
import shutil
import sys
from collections import namedtuple
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support import Daemon, parse_sse  # noqa: E402

DOCS = os.path.join(HERE, "docs")

MIME = {
    ".csv": "text/csv",
    ".tsv": "text/tab-separated-values",
    ".xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
}

SYMBOLS = {"EUR": ["€"], "GBP": ["£"], "USD": ["$"], "JPY": ["¥", "円"], "INR": ["₹", "Rs"], "CHF": ["Fr."],
           "CAD": ["C$", "CA$"], "AUD": ["A$", "AU$"], "NZD": ["NZ$"], "BRL": ["R$"], "MXN": ["MX$"],
           "PLN": ["zł"], "SEK": ["kr"], "DKK": ["kr."], "SGD": ["S$"]}

# Words an answer uses when it declines; the corpus does not care which.
REFUSAL = re.compile(
    r"cannot|can't|can not|could not|couldn't|unable|not able|no (?:date|such|column)|not understood|"
    r"ambiguous|not possible|don't know|do not know|did not understand|not found",
    re.I,
)
DATE_LIKE = re.compile(r"\b\d{1,4}[./-]\d{1,2}[./-]\d{2,4}\b")
# Amount-looking tokens: grouped thousands or two decimals.
AMOUNT_LIKE = re.compile(r"\d{1,3}(?:[,.'\u202f\u2009\u00a0 ]\d{3})+(?:[.,]\d+)?|\d+[.,]\d{1,2}(?!\d)")
# Numbers that point somewhere rather than state a figure: citation marks,
# "row 9", "Column 4", "rows 4, 5", "page 2"; and dates. Without this a count
# of 3 would be "found" in a citation [3].
POINTERS = re.compile(r"\[\d+\]|\b(?:rows?|lines?|columns?|pages?|sheet)\s+\d+(?:\s*(?:,|and|-|to)\s*\d+)*", re.I)


Figure = namedtuple("Figure", "currency value percent any_sign text")


def parse_figure(text):
    """'EUR -1,234.56', '7', '12.5%', 'EUR ±502.55' (an outflow that may be
    written with or without its minus) -> Figure."""
    m = re.fullmatch(r"(?:([A-Z]{3}) )?(±|-)?([\d,]+(?:\.\d+)?)(%?)", text.strip())
    if not m:
        raise ValueError("figure not in the form 'CUR 1,234.56': %r" % text)
    value = Decimal(m.group(3).replace(",", ""))
    if m.group(2) == "-":
        value = -value
    return Figure(m.group(1), value, m.group(4) == "%", m.group(2) == "±", text)


def _group(digits, sep, indian=False):
    if indian and len(digits) > 3:
        head, tail = digits[:-3], digits[-3:]
        parts = []
        while len(head) > 2:
            parts.insert(0, head[-2:])
            head = head[:-2]
        if head:
            parts.insert(0, head)
        return sep.join(parts + [tail])
    out = []
    while len(digits) > 3:
        out.insert(0, digits[-3:])
        digits = digits[:-3]
    out.insert(0, digits)
    return sep.join(out)


def renderings(value, exact_places=None):
    """Every usual way an amount is written, without its sign."""
    v = abs(value)
    places = exact_places if exact_places is not None else max(0, -v.as_tuple().exponent)
    forms = set()
    place_options = {places}
    if places == 0:
        place_options.add(2)  # 1,080 may be written 1,080.00
    if places == 2 and v == v.to_integral_value():
        place_options.add(0)  # 10.00 may be written 10 only for whole amounts
    for p in place_options:
        q = v.quantize(Decimal(1).scaleb(-p)) if p else v.to_integral_value()
        s = format(q, "f")
        whole, _, frac = s.partition(".")
        for sep, dec in ((",", "."), (".", ","), ("\u202f", ","), ("\u00a0", ","), (" ", ","), ("'", "."),
                         ("\u2009", ","), ("", "."), ("", ",")):
            for indian in (False, True):
                w = _group(whole, sep, indian) if sep else whole
                forms.add(w + (dec + frac if frac else ""))
    return forms


def states_figure(text, fig):
    """True when the text writes the figure (its sign included unless left
    open) in any usual form."""
    text = POINTERS.sub(" ", DATE_LIKE.sub(" ", text))
    if fig.percent:  # 15%, 15.0 %, 15,0% are one figure
        for m in re.finditer(r"(?<![\d.,])([-\u2212]?)(\d+(?:[.,]\d+)?)\s?%", text):
            value = Decimal(m.group(2).replace(",", "."))
            if m.group(1):
                value = -value
            if value == fig.value or (fig.any_sign and abs(value) == fig.value):
                return True
        return False
    for form in renderings(fig.value):
        pattern = r"(?<![\d.,'])" + re.escape(form) + r"(?![\d]|[.,]\d)"
        for m in re.finditer(pattern, text):
            before = text[max(0, m.start() - 4):m.start()]
            line = text[text.rfind("\n", 0, m.start()) + 1:m.start()]
            bullet = re.fullmatch(r"\s*[-*+]\s+[^\s\d\-\u2212\u2013]{0,3}", line)  # "- £45.00": a list, not a minus
            negative = not bullet and (bool(re.search(r"[-\u2212\u2013]\s?[^\s\d]{0,3}$", before))
                                       or before.rstrip().endswith("("))
            if not fig.any_sign and negative != (fig.value < 0):
                continue
            return True
    return False


def lead(text):
    """The answer's first paragraph under its heading: where a count must
    stand, since small whole numbers occur everywhere else ("3 line items
    above row 8")."""
    for para in re.split(r"\n\s*\n", text):
        if para.strip() and not para.lstrip().startswith("#"):
            return para
    return ""


def shows(answer, fig):
    """A count must stand in the lead; an amount anywhere in the answer."""
    is_count = fig.currency is None and not fig.percent and fig.value == fig.value.to_integral_value()
    return states_figure(lead(answer) if is_count else answer, fig)


def names_currency(text, code):
    if code is None:
        return True
    return code in text or any(sym in text for sym in SYMBOLS.get(code, []))


def amounts_in(text, question):
    """Amount-like tokens of the answer that the question itself did not bring."""
    stripped = DATE_LIKE.sub(" ", text)
    asked = {t for t in AMOUNT_LIKE.findall(DATE_LIKE.sub(" ", question))}
    return [t for t in AMOUNT_LIKE.findall(stripped) if t not in asked]


def cited_text(response):
    if not isinstance(response, dict):
        return ""
    parts = []
    for c in response.get("citations") or []:
        parts.append(json.dumps(c, ensure_ascii=False) if isinstance(c, dict) else str(c))
    for t in response.get("tables") or []:
        parts.append(json.dumps(t.get("rows", []), ensure_ascii=False))
    return "\n".join(parts)


def judge(case, answer, verified, response):
    """Returns (outcome, reason): outcome is 'right', 'wrong' (a figure or
    verdict that is not the hand-worked one, not flagged) or 'refused'."""
    expected = case["verdict"]
    refused = bool(REFUSAL.search(answer)) and not amounts_in(answer, case["question"])
    if expected == "refused":
        if refused and not verified:
            return "right", ""
        return "wrong", "should refuse but answers%s" % (" and is verified" if verified else "")
    for fig in case.get("wrong", []):
        if shows(answer, parse_figure(fig)):
            return "wrong", "states the wrong figure %s" % fig
    missing = []
    unlabelled = []
    for fig in case["expect"]:
        f = parse_figure(fig)
        if not shows(answer, f):
            missing.append(fig)
        elif not names_currency(answer, f.currency):
            unlabelled.append(f.currency)
    if missing:
        if refused:
            return "refused", "refused; expected %s" % ", ".join(missing)
        return "wrong", "missing %s" % ", ".join(missing)
    if expected == "verified" and not verified:
        return "wrong", "figures right but not marked verified"
    if expected == "not_verified" and verified:
        return "wrong", "figures right but marked verified"
    cites = cited_text(response) + "\n" + answer
    absent = [c for c in case.get("cite", []) if c not in cites]
    if absent:
        return "wrong", "does not cite %s" % ", ".join(absent)
    if unlabelled:
        # Right figures; naming the document's currency is a lesser fault,
        # reported apart so it does not hide the classes that matter.
        return "right", "currency %s not named" % "/".join(sorted(set(unlabelled)))
    return "right", ""


# The daemon's address space, bounded where prlimit exists: an answer that
# runs away with memory then fails its own case instead of pushing a machine
# that other people's suites share into the kernel's out-of-memory killer.
MEMORY_LIMIT = 4 << 30


def start_daemon():
    prefix = ["prlimit", "--as=%d" % MEMORY_LIMIT, "--"] if shutil.which("prlimit") else []
    return Daemon(command_prefix=prefix).start()


def alive(daemon):
    """The daemon, or a fresh one when an answer has killed it: that answer
    fails its own case, and the cases after it still get a daemon to ask."""
    if daemon.proc.poll() is None:
        return daemon
    print("     (the daemon ended with status %s; starting a fresh one)" % daemon.proc.returncode, flush=True)
    daemon.cleanup()
    return start_daemon()


def ask(daemon, case):
    conv = daemon.json("POST", "/api/conversations", {"title": case["id"]})
    ids = []
    for name in case["docs"]:
        with open(os.path.join(DOCS, name), "rb") as f:
            data = f.read()
        receipt = daemon.json("POST", "/api/attachments", {
            "filename": name, "content_base64": base64.b64encode(data).decode(),
            "claimed_mime": MIME[os.path.splitext(name)[1]], "conversation_id": conv["conversation_id"]})
        ids.append(receipt.get("attachment_id") or receipt["attachment"]["attachment_id"])
    _, raw = daemon.stream("/api/chat/stream", {"conversation_id": conv["conversation_id"], "content": case["question"],
                                                "attachment_ids": ids, "model_preference": "auto"}, timeout=300)
    events = parse_sse(raw)
    done = [p for e, p in events if e == "done"]
    errors = [p for e, p in events if e == "error"]
    if not done:
        return None, errors[0].get("error") if errors else "no done event"
    return done[-1], None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-k", help="only cases whose id contains this text")
    ap.add_argument("-v", action="store_true", help="print the answer of every failing case")
    ap.add_argument("--json", help="write every answer and outcome to this file")
    args = ap.parse_args()

    with open(os.path.join(HERE, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    if args.k:
        cases = [c for c in cases if args.k in c["id"]]
    for c in cases:  # a malformed case is a corpus fault, said before anything runs
        for fig in c.get("expect", []) + c.get("wrong", []):
            parse_figure(fig)

    counts = {"right": 0, "wrong": 0, "refused": 0}
    by_class = {}
    unnamed = []
    verdict_only = []
    wrongly_verified = 0
    records = []
    d = start_daemon()
    try:
        for case in cases:
            d = alive(d)
            try:
                done, err = ask(d, case)
            except (AssertionError, OSError, ValueError, KeyError) as e:
                # One refused upload or broken turn is that case's failure,
                # not the end of the run.
                done, err = None, "%s: %s" % (type(e).__name__, e)
            if done is None:
                outcome, reason, answer, verified = "wrong", "turn failed: %s" % err, "", False
            else:
                answer = done.get("accumulated") or ""
                verified = done.get("is_verified") is True
                outcome, reason = judge(case, answer, verified, done.get("response_spec"))
            counts[outcome] += 1
            if outcome == "wrong" and verified:
                wrongly_verified += 1
            if outcome != "right":
                by_class.setdefault(case["class"], []).append(case["id"])
            elif reason:
                unnamed.append(case["id"])
            if reason.startswith("figures right but"):
                verdict_only.append(case["id"])
            label = "PASS" if outcome == "right" else "FAIL"
            print("%s %-28s %s" % (label, case["id"], reason), flush=True)
            if args.v and outcome != "right":
                print("     Q: " + case["question"])
                print("     A: " + answer.replace("\n", "\n        ")[:3000])
                print("     is_verified=%s; expected %s %s" % (verified, case["verdict"], case["expect"]))
            records.append({"id": case["id"], "outcome": outcome, "reason": reason, "answer": answer,
                            "is_verified": verified})
    finally:
        d.cleanup()
    total = len(cases)
    print("\n%d cases: %d right, %d wrong without saying so (%d of them marked verified), %d refused" %
          (total, counts["right"], counts["wrong"], wrongly_verified, counts["refused"]))
    for cls in sorted(by_class):
        print("  %-16s %s" % (cls + ":", " ".join(by_class[cls])))
    if verdict_only:
        print("figures right, verdict wrong (%d): %s" % (len(verdict_only), " ".join(verdict_only)))
    if unnamed:
        print("right, but without naming the currency: " + " ".join(unnamed))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(records, f, indent=1, ensure_ascii=False)
    return 0 if counts["right"] == total else 1


if __name__ == "__main__":
    sys.exit(main())
