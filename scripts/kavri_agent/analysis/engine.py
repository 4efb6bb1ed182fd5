"""The grounded analysis engine: one turn from question and attachments to an
answer. It reads the documents (`readers`), profiles their tables
(`profiling`), checks every stated figure and reconciles documents
(`checks`), answers questions over the tables (`questions`), summarises a
document (`summaries`) and words the result (`wording`); stored answers are
rewritten by `refining`.

Every figure in an answer is one the engine read or recomputed from the
documents; a question it cannot ground is answered by saying what is
missing. A calculation is marked verified only when the engine's own
arithmetic agrees with the figure it checks, in that figure's currency.

`analyse(prompt, attachments, progress=..., cancelled=...)` is the entry
point; its `Analysis` is plain data, so it crosses a process boundary."""

import collections
import contextlib
import gc
import os
import re
from decimal import Decimal

from . import checks, money, query, questions, readers, summaries
from .figures import parse_date
from .money import fmt
from .profiling import doc_profiles
from .refining import REFINE_ACTIONS, refine  # noqa: F401  (the refine endpoint's entry)
from .wording import Citations, md_name, method_note, plural, quote, ref

RECONCILE_WORDS = re.compile(r"reconcil|\bmatch|tie[ -]?out|\btie\b|compar|against|discrepanc|"
                             r"variance|\bagree|\bdiffer(ence)?s?\b", re.I)
CHECK_WORDS = re.compile(r"verif|check|recalc|recomput|\bfoot|add(s)? up|correct|accurate|\bright\b|"
                         r"trial balance|balance", re.I)
SUMMARY_WORDS = re.compile(r"\bsummar(y|ise|ize|ising|izing)\b|\boverview\b|\bgist\b|\bbrief\s+me\b|"
                           r"\bwhat\s+is\s+(this|in\s+(this|the))\b|\bdescribe\b", re.I)
STOPWORDS = set("""a an the and or of to in on for with from by at is are was were be been this that these those
what which who whom how why when where does do did can could should would will please me my our your their it its
i we you they them us show tell give find list check verify total totals sum reconcile document documents file
files attached attachment attachments about there here any all each per vs versus against""".split())


class Stage:
    READING = "Reading attachments..."
    EXTRACTING = "Extracting figures..."
    CALCULATING = "Calculating totals..."
    VERIFYING = "Verifying arithmetic..."
    WRITING = "Writing answer..."


class Analysis:
    """What a turn answers: the markdown text, the structured parts and the
    verified flag, plus the plain facts a local model may narrate."""

    def __init__(self):
        self.heading = ""
        self.body = ""
        self.tables = []
        self.calculations = []
        self.figures = []  # computed figures that check nothing stated (a question's total, a plain sum)
        self.citations = []
        self.is_verified = False
        self.kind = "overview"
        self.facts = []
        self.documents = []

    @property
    def text(self):
        return self.heading + self.body

    def response_spec(self):
        # Only checks of a stated figure go in `calculations`: the page shows
        # the first as a reconciliation card, which reads a figure without a
        # stated counterpart as balanced. Computed figures travel beside them.
        return {"tables": self.tables, "calculations": self.calculations, "figures": self.figures,
                "citations": self.citations,
                "classification": "FINANCIAL_RECONCILIATION" if self.kind == "reconciliation"
                else "DOCUMENT_ANALYSIS", "analysis_kind": self.kind, "documents": self.documents}


# -- intent and heading ---------------------------------------------------------------

# What a prompt asks for, by its verbs: checking, reconciling, summarising.
# A check may be asked as a question ("is this invoice correct?", "do the
# debits equal the credits?", "does the total row add up?").
CHECK_ASKED = re.compile(
    r"\b(verif(?!ikat)\w*|check\w*|tie[ -]?out|tick and tie|foot\w*|cross[ -]?foot\w*|recalc\w*|recomput\w*|validat\w*|"
    r"^\s*audit|audit\s+(?:the|this|these|those|that|my|our|all|every)|prüf\w*|v[ée]rifi(?!kat)\w*|controll\w*|comprueb\w*|comprobar|controleer\w*)\b|"
    r"\b(add|adds|sum|sums)\s+up\b|\b(do|does|did)\b.{0,60}\b(equal|balance)\b|"
    r"\b(is|are)\b.{0,60}\b(correct|right|accurate|wrong)\b|\bdo(es)?\b.{0,60}\bagree\b|"
    # "Is the moms 25% on every line?": a rate asked of each line is a check.
    r"\b(is|are)\b.{0,40}\d\s*%\s*(on|of|for|in)\s+(every|each|all)\b", re.I)
# A check verb that opens a question of its own: "check which invoices are unpaid".
CHECK_AS_QUESTION = re.compile(r"\b(check|verify|see|find out)\s+(which|what|how\s+many|how\s+much|who|whether\s+any|"
                               r"if\s+any)\b", re.I)
RECONCILE_ASKED = re.compile(r"\b(reconcil\w*|match\w*|compar\w*|abgleich\w*|rapproch\w*|concili\w*)\b", re.I)
# Asked of two documents, these ask which items one lacks: a reconciliation.
ONE_SIDED = re.compile(r"(\bnot\s+in|n[’']t\s+in|\bmissing\s+from|\bonly\s+in|\bunmatched|\bnot\s+matched|"
                       r"(?:\bnot|n[’']t)\s+(?:on|in)\s+(?:the|our|their|my|your))\b", re.I)
# A cheque as a way of paying is no request to check anything.
PAYMENT_BY_CHECK = re.compile(r"\b(?:by|per|via|with|in)\s+(?:check|cheque)s?\b|\b(?:check|cheque)s?\s+(?:#|no\b|"
                              r"number|paid|payments?|written|issued|cleared)|"
                              # "the largest check we wrote", "which checks did we write": the noun
                              r"\b(?:which|what|largest|biggest|smallest|highest|lowest|last|first|many|uncleared|"
                              r"unpresented|voided|bounced|outstanding)\s+(?:\w+\s+)?(?:check|cheque)s?\b|"
                              r"\b(?:check|cheque)s?\s+(?:did|do|does|were|was|we|wrote|dated|payable|numbered)\b", re.I)
SEVERAL = re.compile(r"\b(and|then|also|plus)\b|[;,]", re.I)


def intents(prompt, attachments):
    """Every kind of work a prompt asks for, in the order it asks: checks
    (verify, check, tie out, foot), a reconciliation (reconcile, match,
    compare), a summary, a question for the grammar; several at once are
    each answered in one reply."""
    text = prompt or ""
    if not attachments:
        return ["missing"]
    if not text.strip():
        return ["reconciliation" if len(attachments) >= 2 else "totals"]
    found = []
    m = RECONCILE_ASKED.search(text) or (ONE_SIDED.search(text) if len(attachments) >= 2 else None)
    if m and not (len(attachments) < 2 and CHECK_ASKED.search(text)):
        found.append((m.start(), "reconciliation"))
    elif RECONCILE_WORDS.search(text) and len(attachments) >= 2 and not questions.AGGREGATES[0][1].search(text):
        found.append((RECONCILE_WORDS.search(text).start(), "reconciliation"))
    m = SUMMARY_WORDS.search(text)
    if m:
        found.append((m.start(), "summary"))
    m = CHECK_ASKED.search(PAYMENT_BY_CHECK.sub(lambda x: " " * len(x.group(0)), text))
    if m and not CHECK_AS_QUESTION.search(text) and not any(k == "reconciliation" and at <= m.start()
                                                            for at, k in found if not SEVERAL.search(text)):
        found.append((m.start(), "totals"))
    found.sort()
    kinds = [k for _, k in found]
    rest = _question_clauses(text)
    if not kinds:
        # Nothing asks to check, reconcile or summarise: a prompt that names
        # anything at all ("Net sales for the North region", "northwind
        # traders owed") is a question for the grammar, whatever its first
        # word; the grammar says plainly what it could not find. Only a
        # prompt with nothing to look up gets the overview.
        if questions.looks_like_question(text) or _names_something(text):
            kinds.append("question")
    elif SEVERAL.search(text) and rest and questions.looks_like_question(rest) and _asks_a_figure(rest):
        kinds.append("question")
    return kinds or ["overview"]


# Words that carry no request: greetings, thanks, pointers at the upload.
COURTESY = set("""hi hello hey thanks thank ok okay here go have look take see new upload uploaded just sent
cheers dear team""".split())


def _names_something(prompt):
    return any(w.lower() not in STOPWORDS and w.lower() not in COURTESY
               for w in re.findall(r"[^\W_]+", prompt or ""))


def _question_clauses(prompt):
    clauses = re.split(r"[;,.]|\b(?:and|then|also|plus)\b", prompt or "")
    kept = [c for c in clauses if c.strip() and not (CHECK_ASKED.search(c) or RECONCILE_ASKED.search(c)
                                                     or SUMMARY_WORDS.search(c))]
    return " ".join(c.strip() for c in kept)


def question_part(prompt):
    """The clauses of a prompt that ask a question, when it also asks for a
    check, a reconciliation or a summary: those clauses go to the grammar."""
    return _question_clauses(prompt) or prompt


def _asks_a_figure(text):
    """Does a clause ask for a figure of its own ("what is…", "tell me the
    gross total…"), not only name what a check covers ("the grand total")?"""
    return bool(re.match(r"\s*(how\s+(much|many)|what|which|who|whose|total\s+of|sum\s+of|count|largest|smallest|"
                         r"average|top\s+\d+|list|show|tell|give|find)\b", text, re.I))


def intent(prompt, attachments):
    """What a prompt asks first, known before any document is read."""
    return intents(prompt, attachments)[0]


def heading_for(kind, names):
    """The first line of an answer, known before any document is read."""
    if kind == "missing":
        return "### No documents to work from\n\n"
    if kind == "reconciliation" and len(names) >= 2:
        return "### Reconciliation: %s against %s\n\n" % (md_name(names[0]), md_name(names[1]))
    if kind == "reconciliation":
        return "### Reconciliation of %s\n\n" % md_name(names[0])
    if kind == "totals":
        return "### Total verification: %s\n\n" % ", ".join(md_name(n) for n in names)
    if kind == "summary":
        return "### Summary: %s\n\n" % ", ".join(md_name(n) for n in names)
    if kind == "question":
        return "### Answer from %s\n\n" % ", ".join(md_name(n) for n in names)
    return "### Document review: %s\n\n" % ", ".join(md_name(n) for n in names)


# -- reading -----------------------------------------------------------------------------

# The last documents read in this process, with their table profiles: a
# follow-up question on the same upload neither reads nor profiles it again.
# Keyed by what identifies the bytes on disk; uploads are never rewritten.
_RECENT = collections.OrderedDict()
RECENT_DOCUMENTS = 2


def _file_key(att):
    try:
        st = os.stat(att["file_path"])
    except (OSError, KeyError, TypeError):
        return None
    return (att["file_path"], att["filename"], att.get("mime_type", ""), att.get("attachment_id"), st.st_size,
            st.st_mtime_ns, st.st_ino)


def _profiles_of(doc):
    for key, (cached_doc, profiles) in _RECENT.items():
        if cached_doc is doc:
            if profiles is None:
                profiles = doc_profiles(doc)
                _RECENT[key] = (doc, profiles)
            return profiles
    return doc_profiles(doc)


def load_documents(attachments, progress=None):
    docs = []
    problems = []
    for att in attachments:
        key = _file_key(att)
        if key is not None and key in _RECENT:
            _RECENT.move_to_end(key)
            docs.append(_RECENT[key][0])
            continue
        try:
            doc = readers.read_document(att["file_path"], att["filename"], att.get("mime_type", ""),
                                        att["attachment_id"])
        except readers.ReadError as err:
            problems.append((att["filename"], str(err)))
            continue
        except OSError as err:
            problems.append((att["filename"], "could not be opened (%s)" % err.strerror))
            continue
        docs.append(doc)
        if key is not None:
            _RECENT[key] = (doc, None)
            while len(_RECENT) > RECENT_DOCUMENTS:
                _RECENT.popitem(last=False)
    return docs, problems


def overview_rows(doc, profile):
    if profile is not None:
        t = profile.table
        totals = profile.totals()
        # Distinct cells first: a register repeats its dates many times.
        dc = profile.date_col
        cells = set(t.column(dc)) if dc is not None else set()
        dates = [d for d in map(parse_date, cells) if d]
        span = "%s to %s" % (min(dates).isoformat(), max(dates).isoformat()) if dates else "—"
        col = profile.id_col
        ids = 0
        if col is not None:
            # One set of the identifiers, counted as it stands: a register's
            # identifiers are all distinct, and a copy of the set without
            # the blank would double what the count holds.
            distinct = set(t.column(col))
            ids = len(distinct) - ("" in distinct)
            del distinct
        return [doc.name, "%d rows × %d columns" % (len(t.rows), len(t.columns)), str(len(profile.items)),
                totals.text(), span, str(ids) if ids else "—"]
    pages = len(doc.pages)
    lines = [line for page in doc.pages for line in page.splitlines()]
    dec = money.text_decimal(lines)
    found = [a for line in lines for a in money.amounts_in_line(line, dec)]
    totals = money.Totals()
    dates = [d for d in (parse_date(line) for line in lines) if d]
    span = "%s to %s" % (min(dates).isoformat(), max(dates).isoformat()) if dates else "—"
    return [doc.name, "%d page%s of text" % (pages, "" if pages == 1 else "s"), str(len(found)),
            totals.text() if totals.by else "—", span, "—"]


def keyword_hits(prompt, docs, cites, limit=6):
    words = [w for w in re.findall(r"[A-Za-z0-9][A-Za-z0-9&.-]{2,}", prompt or "")
             if w.lower() not in STOPWORDS]
    if not words:
        return None, []
    hits = []
    for doc in docs:
        for table in doc.tables:
            for i, row in enumerate(table.rows):
                low = " ".join(row).lower()
                if any(w.lower() in low for w in words):
                    hits.append((doc, table, i, None, " ".join(row)))
                    if len(hits) >= 50:
                        break
        if not doc.tables:
            for pno, page in enumerate(doc.pages, start=1):
                for ln, line in enumerate(page.splitlines()):
                    if line.strip() and any(w.lower() in line.lower() for w in words):
                        hits.append((doc, None, ln, pno, line.strip()))
    lines = []
    for doc, table, i, pno, text in hits[:limit]:
        if table is not None:
            n = cites.add("%s row %d" % (doc.name, table.row_numbers[i]), doc, ", ".join(c for c in table.rows[i] if c),
                          page=table.page, row=table.row_numbers[i])
            where = "row %d" % table.row_numbers[i]
        else:
            n = cites.add("%s %s %d" % (doc.name, "page" if doc.has_pages else "line",
                                        pno if doc.has_pages else i + 1), doc, text,
                          page=pno if doc.has_pages else None)
            where = ("page %d" % pno) if doc.has_pages else ("line %d" % (i + 1))
        lines.append("- %s, %s: “%s”%s" % (md_name(doc.name), where, quote(text), ref(n)))
    return words, lines


# -- the turn ------------------------------------------------------------------------------

@contextlib.contextmanager
def _bulk_allocation():
    """Pauses the cycle collector while a turn builds and scans large tables.
    A register's rows are hundreds of thousands of small lists and every
    collection would walk all of them, several times over while they are
    made; none of them is part of a cycle, so nothing is lost by leaving
    the collector to its next run after the turn (reference counting frees
    them as usual)."""
    paused = gc.isenabled()
    if paused:
        gc.disable()
    try:
        yield
    finally:
        if paused:
            if not gc.get_freeze_count():
                # Everything the turn made would otherwise sit in the
                # youngest generation and be walked, all of it, by the
                # first collection after the turn. Freezing and thawing
                # moves it to the oldest generation as it stands, to be
                # looked at by the next full collection instead.
                gc.freeze()
                gc.unfreeze()
            gc.enable()


def prepare(attachments):
    """Reads and profiles `attachments` ahead of a question, into this
    process's recent documents, and returns the paths it now holds. A file
    that cannot be read is left for the turn to report."""
    with _bulk_allocation():
        docs, _ = load_documents(attachments)
        for d in docs:
            for p in _profiles_of(d):
                if p.usable and p.items:
                    # The tables a question queries, loaded into SQLite
                    # while the user writes it.
                    query.schema_of(p)
    return recent_files()


def recent_files():
    """The upload paths whose documents this process keeps at hand."""
    return [key[0] for key in _RECENT]


def analyse(prompt, attachments, progress=lambda stage: None, cancelled=lambda: False):
    """Runs the whole analysis for one turn. `attachments` are store records
    (filename, file_path, mime_type, attachment_id)."""
    with _bulk_allocation():
        return _analyse(prompt, attachments, progress, cancelled)


def _analyse(prompt, attachments, progress, cancelled):
    result = Analysis()
    names = [a["filename"] for a in attachments]
    kinds = intents(prompt, attachments)
    kind = kinds[0]
    result.kind = kind
    result.heading = heading_for(kind, names)
    if kind == "missing":
        result.body = missing_answer(prompt)
        return result
    progress(Stage.READING)
    docs, problems = load_documents(attachments)
    result.documents = [{"name": d.name, "kind": d.kind, "attachment_id": d.attachment_id,
                         "tables": len(d.tables), "pages": len(d.pages)} for d in docs]
    if cancelled():
        return result
    progress(Stage.EXTRACTING)
    all_profiles = {id(d): _profiles_of(d) for d in docs}
    profiles = {}
    for d in docs:
        good = [p for p in all_profiles[id(d)] if p.usable and p.items]
        profiles[id(d)] = good[0] if good else None
    cites = Citations()
    parts = []
    if problems:
        parts.append("\n".join("- %s could not be read: %s." % (md_name(n), why) for n, why in problems))
    if not docs:
        parts.append("None of the attached documents could be read, so there is nothing I can compute. "
                     "Attach CSV, TSV, JSON, TXT, MD, XLSX, DOCX or text PDF files.")
        result.body = "\n\n".join(parts) + "\n"
        return result
    if cancelled():
        return result
    progress(Stage.CALCULATING)
    calcs = []
    findings_of = {}
    tabular = [d for d in docs if profiles[id(d)] is not None]
    question_calcs = []
    mapped = True
    unanswered = False
    if "question" in kinds:
        asked = prompt if len(kinds) == 1 else question_part(prompt)
        opening = CHECK_AS_QUESTION.search(asked)
        if opening:
            asked = asked[opening.start(2):]  # "check which invoices…" asks "which invoices…"
        # Every sheet of a workbook is a table the question may be about.
        got = questions.answer(asked, [q for d in tabular for q in all_profiles[id(d)] if q.usable and q.items],
                               cites)
        if got is None:
            unanswered = True
            words, lines = keyword_hits(prompt, docs, cites)
            if lines:
                parts.append("None of the documents holds a table I can compute over; where they mention %s:\n%s" % (
                    ", ".join("“%s”" % quote(w) for w in words[:5]), "\n".join(lines)))
            else:
                parts.append("None of the attached documents holds a table with amounts, so I cannot answer that "
                             "from them. Attach the register or ledger the question is about.")
        else:
            q_parts, q_tables, question_calcs, facts, mapped = got
            parts.extend(q_parts)
            result.tables.extend(q_tables)
            result.facts.extend(facts)
    if "reconciliation" in kinds:
        if len(tabular) >= 2:
            pa, pb = profiles[id(tabular[0])], profiles[id(tabular[1])]
            rc, tables, findings, facts = checks.reconcile(pa, pb, cites, prompt)
            calcs.extend(rc)
            result.tables.extend(tables)
            parts.extend(findings)
            result.facts.extend(facts)
            if len(tabular) > 2:
                parts.append("Only the first two tabular documents were reconciled; %s %s not part of it." % (
                    ", ".join(md_name(d.name) for d in tabular[2:]), "is" if len(tabular) == 3 else "are"))
        elif len(tabular) == 1 and checks.payout_rows(profiles[id(tabular[0])]):
            # A processor's export reconciles within itself: its payouts
            # against the lines they pay out (checked with its totals below).
            parts.append("%s holds its own payouts: each is reconciled with the lines it pays out." % (
                md_name(tabular[0].name)))
            kinds = ["totals" if k == "reconciliation" else k for k in kinds]
            kind = result.kind = kinds[0]
        else:
            have = ", ".join(md_name(d.name) for d in tabular) or "none"
            parts.append("A reconciliation needs two documents with line items and amounts (for example an "
                         "invoice register and a ledger export). Documents with usable line items: %s. "
                         "Attach the document to reconcile against; until then, here is what each document "
                         "states." % have)
            kinds = ["totals" if k == "reconciliation" else k for k in kinds]
            kind = result.kind = kinds[0]
    if cancelled():
        return result
    progress(Stage.VERIFYING)
    for doc in docs:
        # Every sheet of a workbook is checked, not only its largest table.
        tables = [q for q in all_profiles[id(doc)] if q.usable and (q.items or q.stated)]
        tables.sort(key=lambda q: doc.tables.index(q.table))
        findings_of[id(doc)] = []
        if profiles[id(doc)] is None:
            c, f = checks.verify_text(doc, cites)
            calcs.extend(c)
            findings_of[id(doc)].extend(f)
            continue
        for q in tables:
            c, f = checks.verify_table(q, cites, subject=checks.asked_subject(prompt) if kinds == ["totals"] else None,
                                       rate=checks.asked_rate(prompt) if kinds == ["totals"] else None)
            calcs.extend(c)
            findings_of[id(doc)].extend(f)
    all_findings = [f for doc in docs for f in findings_of[id(doc)]]
    if "summary" in kinds:
        doc = summaries.pick(prompt, docs)
        parts.extend(summaries.summarise(doc, profiles[id(doc)], findings_of[id(doc)], cites))
        others = [d for d in docs if d is not doc and findings_of[id(d)]]
        for d in others:
            parts.append("**Checks in %s:**\n%s" % (md_name(d.name), "\n".join("- " + f for f in findings_of[id(d)])))
    elif kinds == ["question"]:
        # A question that could not be read gets its one-line reply and the
        # columns, never the stated-total checks in place of an answer.
        if all_findings and mapped:
            parts.append("**Stated totals, recomputed:**\n" + "\n".join("- " + f for f in all_findings))
    elif all_findings:
        parts.append("**Stated totals, recomputed:**\n" + "\n".join("- " + f for f in all_findings))
    elif "totals" in kinds:
        sums = []
        for doc in docs:
            p = profiles[id(doc)]
            if p is None:
                continue
            totals = money.Totals()
            for i, a in p.items:
                totals.add(a, p.row_currency(i))
            sums.append("- %s: %s in %s add up to %s%s; the document states no total to check against." % (
                md_name(doc.name), plural(len(p.items), "line item"), p.amount_label(), totals.text(),
                " (each currency on its own)" if not totals.single else ""))
            for c, v in sorted(totals.by.items()):
                result.figures.append({"label": "%s sum of %s%s" % (doc.name, p.amount_label(), (" (%s)" % c) if c and
                                                             not totals.single else ""),
                              "calculated_value": money.as_number(v), "expected_total": money.as_number(v),
                              "formula_applied": "sum of %d line items" % len(p.items), "currency": c,
                              "expected_label": "Sum of line items", "source_document": doc.name})
        parts.append("\n".join(sums) if sums else "I found no amounts with a stated total in the documents.")
    if kind == "overview" or (kind == "totals" and not calcs and not result.figures):
        words, lines = keyword_hits(prompt, docs, cites)
        if lines:
            parts.append("**Where the documents mention %s:**\n%s" % (
                ", ".join("“%s”" % quote(w) for w in words[:5]), "\n".join(lines)))
        elif words:
            parts.append("I could not find %s in the attached documents, so I cannot answer that from them. "
                         "Attach the document that holds it, or ask about the figures these documents "
                         "contain." % ", ".join("“%s”" % quote(w) for w in words[:5]))
    result.tables.append({
        "title": "Documents read",
        "columns": ["Document", "Content", "Amounts", "Sum of amounts", "Dates", "Identifiers"],
        "alignment": ["left", "left", "right", "right", "left", "right"],
        "rows": [overview_rows(d, profiles[id(d)]) for d in docs],
    })
    for doc in docs:
        notes = list(doc.notes)
        for p in all_profiles[id(doc)]:
            notes.extend(n for n in p.notes if n not in notes)
        for note in notes:
            parts.append("%s: %s." % (md_name(doc.name), note))
        for t in doc.tables:
            if t.truncated:
                parts.append("%s: only the first %d rows of %s were read." % (
                    md_name(doc.name), readers.MAX_ROWS, md_name(t.name)))
        if profiles[id(doc)] is None and doc.tables and not doc.notes:
            parts.append("%s: no column of its tables reads as amounts, so none of its figures could be used." % (
                md_name(doc.name)))
    if not mapped and kinds == ["question"]:
        calcs = []  # nothing was answered, so nothing is offered as checked
        # (a check asked beside the question still stands on its own)
    result.figures = question_calcs + result.figures
    result.calculations = calcs
    result.citations = cites.items
    checked = [c for c in calcs if (c.get("stated_value") is not None or c.get("not_verifiable"))
               and c.get("in_verdict", True)]
    result.is_verified = bool(checked) and all(c.get("is_verified") is True for c in checked)
    if kind == "overview":
        # Nothing was asked to be checked: the stated totals an overview
        # happens to recompute do not make its reply a verified answer.
        result.is_verified = False
    if "question" in kinds and (len(kinds) == 1 or question_calcs) and not (
            question_calcs and all(c.get("stated") == "checked" for c in question_calcs)):
        # A question's figures are computed from rows: a stated total
        # agreeing elsewhere in the file does not vouch for them. Only an
        # answer that is the document's own figure, checked, is verified.
        result.is_verified = False
    if "question" in kinds and (unanswered or not mapped):
        # A check asked beside a question vouches only for what it checked:
        # a question left unanswered leaves the reply as a whole unverified.
        result.is_verified = False
    progress(Stage.WRITING)
    parts.append(method_note(result, docs))
    result.body = "\n\n".join(p for p in parts if p) + "\n"
    for c in calcs:
        cur = c.get("currency", "")
        result.facts.append("%s: recomputed %s, stated %s, variance %s" % (
            c["label"], _fact(c.get("calculated_value"), cur), _fact(c.get("stated_value"), cur),
            _fact(c.get("variance"), cur)))
    return result


def _fact(value, cur):
    return fmt(Decimal(str(value)), cur) if value is not None else "not computed"


def missing_answer(prompt):
    return ("This engagement has no documents attached, and I only answer with figures I can read and "
            "recompute from your documents; I will not estimate them.\n\n"
            "To get an answer, attach the documents the question is about, for example:\n"
            "- an invoice register and a ledger export (CSV, XLSX) to reconcile them;\n"
            "- an invoice or statement (PDF, DOCX, TXT) to check its stated totals;\n"
            "- any table (CSV, TSV, JSON, MD) to total and summarise it.\n")
