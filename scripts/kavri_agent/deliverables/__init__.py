"""Deliverable files of an answer: report, workpaper and slide deck.

Everything is written with the standard library: the Office formats are zip
packages of XML, the PDF comes from a small writer of our own.

Use at the end of a turn::

    from kavri_agent import deliverables

    kinds = deliverables.choose_kinds(prompt)            # e.g. ["report"]
    made = deliverables.produce(kinds, answer_text, response_spec, out_dir,
                                title=None)
    for d in made:                                        # primary first
        record = d.artifact_fields()   # artifact_type, filename, mime_type,
                                       # size_bytes, content_hash, file_path,
                                       # and financial_summary when the
                                       # answer reconciles figures
        ...store the record; d.slides holds a deck's Slide records

`kinds` names what to make, in order; each entry is a kind or one format:

    "report"     -> markdown, DOCX and PDF of the same content
    "workpaper"  -> CSV and XLSX
    "deck"       -> PPTX
    "markdown", "docx", "pdf", "csv", "xlsx", "pptx" -> that format alone

`choose_kinds(prompt, artifact_type=None, output_format=None)` picks them
from a request: an explicit output format or artifact type wins ("TEXT_REPORT"
is the markdown alone, "REPORT" all three report formats); else what the
prompt asks for ("make a slide deck", "put it in a spreadsheet", "write a
report"); else a report. `format_for(output_format)` and `kind_for_type(artifact_type)` tell
which format or kind a request's word names (None for words they do not know).

`answer_text` is the answer's markdown; `response_spec` is the
`ResponseSpec` object of the chat stream (or None). Files are written into
`out_dir` under names this module makes up (a random hex stem and the
format's extension); nothing of the answer or of a request becomes a path.
Each file is written to a temporary name, flushed to disk and renamed into
place, so it is complete before `produce` returns: store the records only
after it returns and a record never points at a partial file.
`Deliverable.filename` is the display name offered to the user (a slug of
the title), never a path. Raises `OSError` when the folder cannot be written
(no half-written file is left behind) and `ValueError` for an unknown kind.

`read_slides(path)` returns the `Slide` records of a deck made here (what
the slides endpoint serves); `content_type(mime_type)` the header value to
serve a deliverable with.
"""

import hashlib
import os
import re
import uuid
from dataclasses import dataclass, field

from . import docx, pdf, plain, pptx, xlsx
from .document import build_document, slug
from .pptx import DeckError, read_slides

__all__ = [
    "Deliverable",
    "DeckError",
    "FORMATS",
    "KINDS",
    "choose_kinds",
    "format_for",
    "kind_for_type",
    "content_type",
    "produce",
    "read_slides",
]

# format -> (extension, artifact_type, mime_type)
FORMATS = {
    "markdown": ("md", "REPORT", "text/markdown"),
    "docx": ("docx", "DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
    "pdf": ("pdf", "PDF", "application/pdf"),
    "csv": ("csv", "CSV", "text/csv"),
    "xlsx": ("xlsx", "XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
    "pptx": ("pptx", "PPTX", "application/vnd.openxmlformats-officedocument.presentationml.presentation"),
}

KINDS = {
    "report": ["markdown", "docx", "pdf"],
    "workpaper": ["csv", "xlsx"],
    "deck": ["pptx"],
}


@dataclass
class Deliverable:
    format: str
    path: str
    filename: str
    artifact_type: str
    mime_type: str
    size_bytes: int
    sha256: str
    financial_summary: object = None  # {"expected", "stated", "variance"} or None
    slides: list = field(default_factory=list)  # a deck's Slide records

    def artifact_fields(self):
        """The `Artifact` keys this file decides."""
        fields = {
            "artifact_type": self.artifact_type,
            "filename": self.filename,
            "mime_type": self.mime_type,
            "size_bytes": self.size_bytes,
            "content_hash": self.sha256,
            "file_path": self.path,
        }
        if self.financial_summary is not None:
            fields["financial_summary"] = self.financial_summary
        return fields


def content_type(mime_type):
    """Header value for serving: text types say they are UTF-8."""
    return f"{mime_type}; charset=utf-8" if mime_type.startswith("text/") else mime_type


_FORMAT_WORDS = {
    "markdown": "markdown", "md": "markdown", "text": "markdown", "txt": "markdown",
    "docx": "docx", "word": "docx", "pdf": "pdf", "csv": "csv",
    "xlsx": "xlsx", "excel": "xlsx", "pptx": "pptx", "ppt": "pptx", "powerpoint": "pptx",
}

# A kind is asked for when its word follows a word that asks for an output
# ("make a deck", "put it in a spreadsheet", "as a PDF report"); the same word
# describing an attached document ("compare these spreadsheets") is not a
# request.
_ASK = (r"(?:\b(?:make|create|build|generate|produce|prepare|compile|export|draft|write|give|save|turn|convert|put|need|want)\b"
        r"|\b(?:into|as|in)\s+(?:an?|one)\b)[^.?!\n]{0,60}?\b")
_PROMPT_KINDS = (
    ("report", re.compile(_ASK + r"(report|memo|briefing note|docx|word document|pdf)\b", re.I)),
    ("workpaper", re.compile(_ASK + r"(work ?papers?|spreadsheets?|excel|xlsx|csv|workbooks?)\b", re.I)),
    ("deck", re.compile(_ASK + r"(slides?|slide ?decks?|deck|presentations?|powerpoint|pptx)\b", re.I)),
)


def format_for(output_format):
    """The format an output format word names ("markdown", "pdf", "excel",
    ...), or None when it names none."""
    return _FORMAT_WORDS.get((output_format or "").strip().lower())


_TYPE_WORDS = (
    (("PPT", "PRESENTATION", "DECK", "SLIDE"), "deck"),
    (("XLSX", "EXCEL", "SPREADSHEET", "WORKPAPER"), "workpaper"),
    (("CSV",), "csv"),
    (("PDF",), "pdf"),
    (("DOCX", "WORD"), "docx"),
    (("TEXT", "MARKDOWN"), "markdown"),
    (("REPORT",), "report"),
)


def kind_for_type(artifact_type):
    """The kind an artifact type asks for ("PPTX" -> "deck"), or None."""
    atype = (artifact_type or "").strip().upper()
    if atype:
        for words, kind in _TYPE_WORDS:
            if any(w in atype for w in words):
                return kind
    return None


def choose_kinds(prompt="", artifact_type=None, output_format=None):
    """What to make for a request, in order (see the module text)."""
    fmt = format_for(output_format)
    if fmt:
        return [fmt]
    kind = kind_for_type(artifact_type)
    if kind:
        return [kind]
    kinds = [kind for kind, pattern in _PROMPT_KINDS if pattern.search(prompt or "")]
    return kinds or ["report"]


def _formats(kinds):
    out = []
    for kind in kinds:
        if kind in KINDS:
            names = KINDS[kind]
        elif kind in FORMATS:
            names = [kind]
        else:
            raise ValueError(f"unknown deliverable kind: {kind!r}")
        out.extend(n for n in names if n not in out)
    return out


def _write_atomically(out_dir, ext, data):
    final = os.path.join(out_dir, f"{uuid.uuid4().hex}.{ext}")
    tmp = os.path.join(out_dir, f".{uuid.uuid4().hex}.tmp")
    try:
        with open(tmp, "xb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, final)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return final


def produce(kinds, answer_text, response_spec, out_dir, title=None):
    """Writes the deliverables of one answer and describes them, primary
    first (see the module text)."""
    formats = _formats(kinds)
    doc = build_document(answer_text, response_spec, title)
    os.makedirs(out_dir, exist_ok=True)
    made = []
    try:
        _produce_into(made, formats, doc, out_dir)
    except BaseException:
        # All or nothing: files of this answer already written go again.
        for d in made:
            try:
                os.unlink(d.path)
            except OSError:
                pass
        raise
    return made


def _produce_into(made, formats, doc, out_dir):
    stem = slug(doc.title)
    for fmt in formats:
        ext, artifact_type, mime = FORMATS[fmt]
        slides = []
        if fmt == "markdown":
            data = plain.render_markdown(doc).encode("utf-8")
        elif fmt == "docx":
            data = docx.render(doc)
        elif fmt == "pdf":
            data = pdf.render(doc)
        elif fmt == "csv":
            data = plain.render_csv(doc)
        elif fmt == "xlsx":
            data = xlsx.render(doc)
        else:
            slides = pptx.build_slides(doc)
            data = pptx.render(doc, slides)
        path = _write_atomically(out_dir, ext, data)
        made.append(
            Deliverable(
                format=fmt,
                path=path,
                filename=f"{stem}.{ext}",
                artifact_type=artifact_type,
                mime_type=mime,
                size_bytes=len(data),
                sha256=hashlib.sha256(data).hexdigest(),
                financial_summary=doc.reconciliation.summary() if doc.reconciliation else None,
                slides=slides,
            )
        )
