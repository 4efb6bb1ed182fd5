"""Deliverable endpoints: a deliverable's bytes, its slides, opening it on
the desktop, and making one from a request.

Only files the daemon registered itself are served or opened: an id is
looked up in the store, and the file it maps to must lie in the daemon's
artifacts folder. Nothing from a request ever becomes a path.
"""

import mimetypes
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.parse

from . import deliverables
from .routes import ID_PATTERN, ApiError, file_reply, json_reply, route
from .store import DiskFull, is_disk_full

# How long the open call waits for the desktop opener's verdict; an opener
# still running after this has handed the file to an application.
OPENER_WAIT = 5.0
MAX_PROMPT_CHARS = 20000

_EXT_MIME = {ext: mime for ext, _, mime in deliverables.FORMATS.values()}


def _own_file(req):
    """The record and file of an artifact this daemon issued, else 404."""
    artifact_id = req.params["artifact_id"]
    record = req.app.store.get_artifact(artifact_id)
    if record is None:
        raise ApiError(404, "Artifact not found")
    path = req.app.store.artifact_file(artifact_id)
    if not path:
        raise ApiError(404, "The artifact has no file")
    real = os.path.realpath(path)
    folder = os.path.realpath(req.app.artifacts_dir)
    try:
        inside = os.path.commonpath([real, folder]) == folder
    except ValueError:  # another drive
        inside = False
    if not inside or not os.path.isfile(real):
        raise ApiError(404, "The artifact's file is not available")
    return record, real


def _mime_of(record, path):
    """The file's real type, never JSON: a JSON content type would make the
    page take the bytes for an error reply."""
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    if ext in _EXT_MIME:
        return _EXT_MIME[ext]
    candidates = [record.get("mime_type"), mimetypes.guess_type(path)[0]]
    for mime in candidates:
        if isinstance(mime, str) and re.fullmatch(r"[\w.+-]+/[\w.+-]+", mime) and "json" not in mime.lower():
            return mime
    return "application/octet-stream"


def _disposition(kind, filename):
    name = filename if isinstance(filename, str) and filename.strip() else "deliverable"
    fallback = re.sub(r"[^A-Za-z0-9._ -]", "_", name)[:150] or "deliverable"
    encoded = urllib.parse.quote(name[:150], safe="")
    return f"{kind}; filename=\"{fallback}\"; filename*=UTF-8''{encoded}"


@route("GET", "/api/artifacts/{artifact_id}/content")
def content(req):
    record, path = _own_file(req)
    mime = _mime_of(record, path)
    inline = req.query.get("inline") == "1" and mime == "application/pdf"
    headers = {
        "X-Content-Type-Options": "nosniff",
        "Content-Disposition": _disposition("inline" if inline else "attachment", record.get("filename")),
        "Cache-Control": "no-store",
    }
    return file_reply(path, deliverables.content_type(mime), headers=headers)


@route("GET", "/api/artifacts/{artifact_id}/slides")
def slides(req):
    record, path = _own_file(req)
    if not path.lower().endswith(".pptx"):
        return json_reply({"slides": []})
    try:
        deck = deliverables.read_slides(path)
    except deliverables.DeckError as e:
        raise ApiError(500, f"The slide deck could not be read: {e}")
    return json_reply({"slides": deck})


def _open_on_desktop(path):
    """Hands one file to the desktop's own opener, without a shell.
    Returns None on success, else the reason it failed."""
    if os.name == "nt":
        try:
            os.startfile(path)  # the Windows shell's association for the file
        except OSError as e:
            return f"The file could not be opened: {e}"
        return None
    name = "open" if sys.platform == "darwin" else "xdg-open"
    program = shutil.which(name)
    if not program:
        return f"No desktop opener ({name}) was found on PATH"
    try:
        # An argument list, no shell: the path is one argument, whatever it holds.
        proc = subprocess.Popen(
            [program, path],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            close_fds=True,
            start_new_session=True,
        )
    except OSError as e:
        return f"The desktop opener could not be started: {e}"
    try:
        code = proc.wait(OPENER_WAIT)
    except subprocess.TimeoutExpired:
        threading.Thread(target=proc.wait, daemon=True).start()  # reap it when it ends
        return None
    return None if code == 0 else f"The desktop opener failed (exit status {code})"


@route("POST", "/api/artifacts/{artifact_id}/open")
def open_artifact(req):
    req.json()
    _, path = _own_file(req)
    failure = _open_on_desktop(path)
    if failure:
        return json_reply({"success": False, "message": failure}, 500)
    return json_reply({"success": True})


def _payload_content(prompt, payload):
    """(answer text, ResponseSpec, title) from a generate request's data."""
    text, response_spec, title = "", {}, None
    if isinstance(payload, dict):
        for key in ("markdown", "content", "text"):
            if isinstance(payload.get(key), str) and payload[key].strip():
                text = payload[key]
                break
        response_spec = {k: payload[k] for k in ("tables", "calculations", "citations") if k in payload}
        if isinstance(payload.get("title"), str) and payload["title"].strip():
            title = payload["title"].strip()[:200]
    elif isinstance(payload, list) and payload:
        if all(isinstance(r, dict) for r in payload):
            columns = []
            for r in payload:
                columns.extend(str(k) for k in r if str(k) not in columns)
            rows = [[r.get(c, "") for c in columns] for r in payload]
            response_spec = {"tables": [{"title": "Data", "columns": columns, "rows": rows}]}
        elif all(isinstance(r, list) for r in payload) and len(payload[0]) > 0:
            response_spec = {"tables": [{"title": "Data", "columns": [str(c) for c in payload[0]], "rows": payload[1:]}]}
        else:
            text = "\n".join(f"- {v}" for v in payload)
    elif isinstance(payload, str):
        text = payload
    elif payload is not None:
        text = str(payload)
    if not text.strip() and not response_spec:
        text = prompt
    if title is None:
        first = prompt.strip().splitlines()[0] if prompt.strip() else ""
        title = first[:80] or None
    return text, response_spec, title


@route("POST", "/api/artifacts/generate")
def generate(req):
    body = req.json_object()
    prompt = body.get("prompt")
    if not isinstance(prompt, str) or not prompt.strip():
        raise ApiError(400, "prompt must be a non-empty text")
    if len(prompt) > MAX_PROMPT_CHARS:
        raise ApiError(400, f"prompt is longer than {MAX_PROMPT_CHARS} characters")
    artifact_type = body.get("artifact_type")
    output_format = body.get("output_format")
    task_id = body.get("task_id")
    max_tokens = body.get("max_tokens")
    for key, value in (("artifact_type", artifact_type), ("output_format", output_format)):
        if value is not None and not isinstance(value, str):
            raise ApiError(400, f"{key} must be a text")
    if task_id is not None and (not isinstance(task_id, str) or not ID_PATTERN.fullmatch(task_id)):
        raise ApiError(400, "task_id must be 1 to 64 letters, digits, '_' or '-'")
    if max_tokens is not None and (isinstance(max_tokens, bool) or not isinstance(max_tokens, int) or max_tokens < 1):
        raise ApiError(400, "max_tokens must be a positive whole number")

    if output_format:
        if deliverables.format_for(output_format) is None:
            known = ", ".join(sorted({f for f in deliverables.FORMATS}))
            raise ApiError(400, f"Unsupported output_format {output_format!r}; use one of {known}")
        kinds = deliverables.choose_kinds("", None, output_format)
    elif artifact_type:
        kind = deliverables.kind_for_type(artifact_type)
        if kind is None:
            raise ApiError(400, f"Unsupported artifact_type {artifact_type!r}; "
                                "use REPORT, TEXT_REPORT, DOCX, PDF, CSV, XLSX or PPTX")
        kinds = [kind]
    else:
        kinds = ["markdown"]

    text, response_spec, title = _payload_content(prompt, body.get("data_payload"))
    try:
        made = deliverables.produce(kinds, text, response_spec, req.app.artifacts_dir, title=title)
    except OSError as e:
        if is_disk_full(e):
            raise DiskFull() from e
        raise ApiError(500, f"The deliverable could not be written: {e}")
    records = []
    for d in made:
        record = d.artifact_fields()
        if task_id:
            record["task_id"] = task_id
        records.append(req.app.store.add_artifact(record, d.path, {"slides": d.slides} if d.slides else None))
    reply = dict(records[0])
    if len(records) > 1:
        reply["related_artifact_ids"] = [r["artifact_id"] for r in records[1:]]
    return json_reply(reply)
