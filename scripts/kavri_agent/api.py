"""The daemon's plain JSON endpoints: health and shutdown, models and
capabilities, conversations, attachments, artifact records, hardware, and
placeholders for the endpoints that other modules own."""

import binascii
import hashlib
import mimetypes
import os
import re
import threading
import time

from . import hardware, validate
from .routes import ApiError, Reply, dumps_strict, json_reply, route
from .store import ConversationGone, DiskFull, crash_point, is_disk_full, new_id

MAX_UPLOAD_BYTES = 64 * 1024 * 1024
DEFAULT_TITLE = "New Investigation"
MAX_TITLE = 500
# Uploads are stored under their id; the extension is kept only when it is
# one of these, so what readers and the host's file policy see is known.
KEPT_EXTENSIONS = {"csv", "tsv", "txt", "md", "json", "xlsx", "xls", "docx", "pdf", "png", "jpg",
                   "jpeg", "tiff", "bmp", "html"}
WHITESPACE = re.compile(r"\s")
BASE64_TEXT = re.compile(r"[A-Za-z0-9+/]*={0,2}")
MIME_PATTERN = re.compile(r"^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,127}$")


# -- health and lifetime ---------------------------------------------------

@route("GET", "/api/health")
def health(req):
    app = req.app
    names = app.models.cached_local_names()
    # `status` first: a reader that sees only the start of the reply still
    # finds "HEALTHY".
    report = {
        "status": "HEALTHY",
        "air_gapped": True,
        "service_ready": not app.stopping.is_set(),
        "active_tasks_count": app.turns.count() + app.store.count_active_tasks(),
        "conversations_count": app.store.count_conversations(),
        "model_health": {
            "backend_name": "kavri-grounded-engine",
            "is_available": True,
            "discovered_models": [m["model_id"] for m in app.models.list()],
            "active_sessions": app.events.count(),
        },
        "local_model_server": {"available": bool(names), "models": names},
        "uptime_seconds": round(time.time() - app.started_at, 3),
    }
    return json_reply(report)


@route("POST", "/api/shutdown")
def shutdown(req):
    reply = json_reply({"success": True})
    reply.after = req.app.shutdown
    return reply


# -- models and capabilities -----------------------------------------------

@route("GET", "/api/models")
def models(req):
    return json_reply(req.app.models.list())


@route("GET", "/api/interaction/models")
def interaction_models(req):
    listed = req.app.models.list()
    return json_reply({
        "models": listed,
        "default_model": "auto",
        "routing": {
            "auto": "figures from the grounded engine; narrative by a local model server when one answers",
        },
    })


CAPABILITIES = [
    ("cap_reconciliation_audit", "Document Reconciliation",
     "Matches the records of two attached documents by identifier and amount, lists unmatched items and "
     "computes the variance of their totals.",
     ["table_reader", "record_matcher", "variance_calculator"]),
    ("cap_total_verification", "Stated Total Verification",
     "Recomputes every total a document states from its own line items and marks it verified only when "
     "the arithmetic agrees.",
     ["math_verifier"]),
    ("cap_document_extraction", "Document Extraction",
     "Reads CSV, TSV, JSON, text, markdown, XLSX, DOCX and PDF text and finds amounts, totals, dates and "
     "identifiers with their page or row.",
     ["csv_reader", "xlsx_reader", "docx_reader", "pdf_text_reader"]),
]


@route("GET", "/api/capabilities")
def capabilities(req):
    return json_reply([
        {"capability_id": cid, "name": name, "version": "1.0.0", "description": desc, "status": "ACTIVE",
         "is_validated": True, "permitted_tools": tools}
        for cid, name, desc, tools in CAPABILITIES
    ])


@route("GET", "/api/diagnostics/hardware")
def hardware_report(req):
    return json_reply(hardware.report())


# -- conversations ---------------------------------------------------------

def _conversation_or_404(store, conversation_id):
    conv = store.get_conversation(conversation_id)
    if conv is None:
        raise ApiError(404, "Conversation not found")
    return conv


class ListCache:
    """The JSON of a list reply, built once per state of the store: a page
    polling every few seconds gets a 304 for an unchanged list, and many
    pages asking at once share one build."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = {}

    def get(self, key, tag, build):
        with self._lock:
            entry = self._entries.get(key)
            if entry is not None and entry[0] == tag:
                return entry[1]
            body = dumps_strict(build()).encode("utf-8", "replace")
            if len(self._entries) > 64:
                self._entries.clear()
            self._entries[key] = (tag, body)
            return body


_lists = ListCache()


def _etag_matches(header, etag):
    """If-None-Match with the weak comparison that GET allows."""
    if header is None:
        return False
    if header.strip() == "*":
        return True
    bare = etag[2:] if etag.startswith("W/") else etag
    for candidate in header.split(","):
        candidate = candidate.strip()
        if candidate.startswith("W/"):
            candidate = candidate[2:]
        if candidate == bare:
            return True
    return False


def cached_list_reply(req, key, build):
    """A list reply with a strong ETag from the store's change counter;
    `If-None-Match` with that tag answers 304 without building anything."""
    tag = req.app.store.change_tag()  # read before the data: the tag never claims newer data
    etag = '"%s-%s"' % (key[0], hashlib.sha256(("%r|%s" % (key, tag)).encode("utf-8")).hexdigest()[:20])
    headers = {"ETag": etag, "Cache-Control": "no-cache"}
    if _etag_matches(req.headers.get("If-None-Match"), etag):
        return Reply(304, headers)
    headers["Content-Type"] = "application/json; charset=utf-8"
    return Reply(200, headers, _lists.get(key, tag, build))


def _answering(conv, running):
    """The record with whether an answer is being written in it now: a page
    loaded while one runs did not start it and learns of it only here."""
    conv["is_answering"] = conv["conversation_id"] in running
    return conv


@route("GET", "/api/conversations")
def list_conversations(req):
    # Read before the store: a turn that has ended by then has stored its answer.
    running = req.app.turns.running_keys()
    return cached_list_reply(req, ("conversations", tuple(sorted(running))),
                             lambda: [_answering(c, running) for c in req.app.store.list_conversations()])


@route("POST", "/api/conversations")
def create_conversation(req):
    body = req.json_object()
    title = validate.text(body, "title", default=DEFAULT_TITLE, max_len=MAX_TITLE)
    return json_reply(req.app.store.create_conversation(title))


@route("GET", "/api/conversations/{conversation_id}")
def get_conversation(req):
    running = req.app.turns.running_keys()
    return json_reply(_answering(_conversation_or_404(req.app.store, req.params["conversation_id"]), running))


@route("PATCH", "/api/conversations/{conversation_id}")
def rename_conversation(req):
    body = req.json_object()
    title = validate.text(body, "title", required=True, max_len=MAX_TITLE)
    running = req.app.turns.running_keys()
    conv = req.app.store.rename_conversation(req.params["conversation_id"], title)
    if conv is None:
        raise ApiError(404, "Conversation not found")
    return json_reply(_answering(conv, running))


@route("DELETE", "/api/conversations/{conversation_id}")
def delete_conversation(req):
    cid = req.params["conversation_id"]
    if req.app.turns.running(cid):
        raise ApiError(409, "An answer is still being written in this conversation; cancel it first")
    paths = [a["file_path"] for a in req.app.store.attachments_of(cid)]
    if not req.app.store.delete_conversation(cid):
        raise ApiError(404, "Conversation not found")
    # A read of its uploads begun at upload stops with them.
    req.app.workers.forget(paths)
    return json_reply({"success": True})


# -- attachments -----------------------------------------------------------

def _extension(filename):
    base = filename.replace("\\", "/").rsplit("/", 1)[-1]
    if "." not in base.strip("."):
        return ""
    ext = base.rsplit(".", 1)[1].lower()
    return ext if ext in KEPT_EXTENSIONS else ""


def decode_base64(text):
    """Strict Base64 of an ASCII text, without copying it first."""
    try:
        return binascii.a2b_base64(text, strict_mode=True)
    except TypeError:  # an interpreter before 3.11
        if not BASE64_TEXT.fullmatch(text):
            raise ValueError("not Base64")
        return binascii.a2b_base64(text)


@route("POST", "/api/attachments")
def upload_attachment(req):
    app = req.app
    body = req.json_object()
    filename = validate.text(body, "filename", required=True, max_len=255, allow_empty=False)
    if "\x00" in filename:
        raise ApiError(400, "Field 'filename' must not contain NUL characters")
    encoded = validate.text(body, "content_base64", required=True, max_len=1 << 30)
    claimed = validate.text(body, "claimed_mime", default="", max_len=255)
    task_id = validate.identifier(body, "task_id")
    conversation_id = validate.identifier(body, "conversation_id")
    if conversation_id is not None and app.store.was_deleted(conversation_id):
        raise ApiError(404, "Conversation %s does not exist" % conversation_id)
    # Large uploads are copied as little as possible: white space is only
    # removed when there is some, and the text is decoded where it lies.
    compact = "".join(encoded.split()) if WHITESPACE.search(encoded) else encoded
    del encoded
    if len(compact) // 4 * 3 - compact[-2:].count("=") > MAX_UPLOAD_BYTES:
        raise ApiError(413, "Attachment too large (at most 64 MiB)")
    try:
        if len(compact) % 4:
            raise ValueError("length")
        data = decode_base64(compact)
    except (binascii.Error, ValueError):
        raise ApiError(400, "Field 'content_base64' is not valid Base64")
    del compact
    if len(data) > MAX_UPLOAD_BYTES:
        raise ApiError(413, "Attachment too large (at most 64 MiB)")
    ext = _extension(filename)
    if MIME_PATTERN.match(claimed or ""):
        mime = claimed.lower()
    else:
        mime = mimetypes.guess_type("x." + ext)[0] if ext else None
        mime = mime or "application/octet-stream"
    attachment_id = new_id("att")
    stored_name = attachment_id + ("." + ext if ext else "")
    final = os.path.join(app.uploads_dir, stored_name)
    partial = final + ".part"
    fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            crash_point("upload-writing")
            os.fsync(f.fileno())
        os.replace(partial, final)
        crash_point("upload-written")
    except BaseException as err:
        try:
            os.remove(partial)
        except OSError:
            pass
        if is_disk_full(err):
            raise DiskFull() from err
        raise
    # The file is whole before its record; a crash between the two leaves
    # a file no record names, which the next start removes.
    try:
        record = app.store.add_attachment(attachment_id, conversation_id, task_id, filename, mime, len(data),
                                          hashlib.sha256(data).hexdigest(), stored_name)
    except BaseException as err:
        try:
            os.remove(final)
        except OSError:
            pass
        if isinstance(err, ConversationGone):  # deleted while the file was written
            raise ApiError(404, "Conversation %s does not exist" % conversation_id)
        raise
    # Read and profiled now, in a worker, while the user writes the question.
    app.workers.prepare([record])
    receipt = {
        "attachment_id": attachment_id,
        "filename": filename,
        "original_filename": filename,
        "mime_type": mime,
        "size_bytes": len(data),
        "sha256": record["sha256"],
        "conversation_id": conversation_id,
        "task_id": task_id,
        "created_at": record["created_at"],
    }
    return json_reply({**receipt, "attachment": dict(receipt)})


# -- artifact records ------------------------------------------------------

@route("GET", "/api/artifacts")
def list_artifacts(req):
    task_id = req.query.get("task_id")
    if task_id is not None and task_id != "":
        return cached_list_reply(req, ("artifacts", task_id), lambda: req.app.store.list_artifacts(task_id))
    return cached_list_reply(req, ("artifacts",), req.app.store.list_artifacts)


@route("GET", "/api/artifacts/{artifact_id}")
def get_artifact(req):
    record = req.app.store.get_artifact(req.params["artifact_id"])
    if record is None:
        raise ApiError(404, "Artifact not found")
    return json_reply(record)


# -- placeholders for endpoints other modules own ---------------------------

def _artifact_placeholder(req):
    if req.app.store.get_artifact(req.params["artifact_id"]) is None:
        raise ApiError(404, "Artifact not found")
    raise ApiError(404, "This artifact's file cannot be served by this daemon")


def _artifact_open_placeholder(req):
    req.json()
    if req.app.store.get_artifact(req.params["artifact_id"]) is None:
        return json_reply({"success": False, "message": "Artifact not found"}, 404)
    return json_reply({"success": False, "message": "Opening files is not available in this daemon"}, 404)


def _unavailable(req):
    req.json()
    raise ApiError(404, "Not available in this daemon")


route("GET", "/api/artifacts/{artifact_id}/content", default=True)(_artifact_placeholder)
route("GET", "/api/artifacts/{artifact_id}/slides", default=True)(_artifact_placeholder)
route("POST", "/api/artifacts/{artifact_id}/open", default=True)(_artifact_open_placeholder)
route("POST", "/api/artifacts/generate", default=True)(_unavailable)
route("GET", "/api/model-hub/status", default=True)(_unavailable)
for _action in ("download", "pause", "resume", "rollback"):
    route("POST", "/api/model-hub/" + _action, default=True)(_unavailable)
