"""Chat turns: the streamed answer (`POST /api/chat/stream`), cancel, refine,
the non-streamed message endpoint, tasks that wait for the user's consent,
and the event feed endpoint.

A turn stores the user's message (with its attachments) when it starts,
computes the grounded analysis, streams the answer as `token` events that
each carry the whole answer so far, stores the final agent message and only
then sends `done`. Every stream ends with `done` or `error`. Nothing stored
ever carries `is_streaming: true`."""

import hmac
import re
import secrets
import threading
import time
import traceback

from . import validate
from .analysis import engine
from .analysis.figures import numbers_in_text
from .models import ENGINE_MODEL_ID
from .routes import ApiError, json_reply, route, sse_reply
from .store import DiskFull, crash_point, new_id

CANCEL_NOTE = "*(Generation cancelled by user)*"
STRAY_NOTE = ("*(The local model's narrative stops here: its next sentence used a figure that is not in the "
              "documents.)*")
# A sentence ends at a full stop, question or exclamation mark followed by
# white space (not the point of 165.01), or at a line break.
SENTENCE_END = re.compile(r"[.!?]+[\"')\]*]*\s+|\n\s*")
CHUNK_WORDS = 3
CHUNK_DELAY = 0.008         # seconds between token events of the engine's own text
MAX_STREAM_SECONDS = 0.6    # the engine's text never takes longer than this to stream


def log(text):
    import sys
    try:
        print("[desktop_daemon] " + text, file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


class Turn:
    def __init__(self, key):
        self.key = key
        self.cancel_event = threading.Event()
        self.done_event = threading.Event()

    def cancelled(self):
        return self.cancel_event.is_set()


class TurnRegistry:
    """At most one running turn per conversation; cancel finds it by id."""

    def __init__(self):
        self._lock = threading.Lock()
        self._turns = {}

    def start(self, key):
        with self._lock:
            if key in self._turns:
                return None
            turn = Turn(key)
            self._turns[key] = turn
            return turn

    def finish(self, turn):
        with self._lock:
            if self._turns.get(turn.key) is turn:
                del self._turns[turn.key]
        turn.done_event.set()

    def cancel(self, key):
        with self._lock:
            turn = self._turns.get(key)
        if turn is None:
            return None
        turn.cancel_event.set()
        return turn

    def running(self, key):
        with self._lock:
            return key in self._turns

    def running_keys(self):
        with self._lock:
            return frozenset(self._turns)

    def count(self):
        with self._lock:
            return len(self._turns)

    def cancel_all(self):
        with self._lock:
            turns = list(self._turns.values())
        for t in turns:
            t.cancel_event.set()

    def wait_idle(self, timeout):
        end = time.time() + timeout
        with self._lock:
            turns = list(self._turns.values())
        for t in turns:
            t.done_event.wait(max(0.0, end - time.time()))


# -- the turn ------------------------------------------------------------------

class ChatFailure(Exception):
    """A chat-level failure: an `error` event in a 200 stream."""


def cancelled_analysis():
    """What a turn holds when its analysis was stopped before it produced
    anything: an empty result, which the cancelled path never reads."""
    result = engine.Analysis()
    result.kind = "missing"
    return result


def title_for(content):
    text = content or ""
    return text[:32] if text.strip() else "Investigation"


class TurnRunner:
    """One chat turn from stored question to stored answer."""

    def __init__(self, app, conversation_id, content, attachment_ids, model_preference, task_id=None):
        self.app = app
        self.conversation_id = conversation_id
        self.content = content or ""
        self.attachment_ids = attachment_ids
        self.model_preference = model_preference if isinstance(model_preference, str) else "auto"
        self.task_id = task_id or new_id("task")
        self.turn = None
        self.accumulated = ""
        self.user_message = None
        self.agent_message = None
        self.records = []
        self.written_by = []

    # Checks that need nothing stored; a failure here leaves no trace.
    def prepare(self):
        # An id the page made offline is created by the turn; one the user
        # deleted stays deleted.
        if self.app.store.was_deleted(self.conversation_id):
            raise ChatFailure("Conversation %s does not exist" % self.conversation_id)
        if not self.content.strip() and not self.attachment_ids:
            raise ChatFailure("Type a question or attach a document to start.")
        records = []
        for aid in self.attachment_ids:
            rec = self.app.store.get_attachment(aid)
            if rec is None:
                raise ChatFailure("Attachment %s is not known to the daemon; attach the file again." % aid)
            records.append(rec)
        self.turn = self.app.turns.start(self.conversation_id)
        if self.turn is None:
            raise ChatFailure("An answer is already being written in this conversation; wait for it or stop it.")
        return records

    def event(self, label, event_type="TURN_STAGE"):
        self.app.events.publish(event_type, self.task_id, label, conversation_id=self.conversation_id)

    def run(self, emit):
        """emit(event, data) -> bool (False once the client has gone)."""
        store = self.app.store
        client = {"alive": True}

        def send(event, data):
            if client["alive"] and not emit(event, data):
                client["alive"] = False

        try:
            records = self.records = self.prepare()
        except ChatFailure as err:
            send("error", {"error": str(err), "conversation_id": self.conversation_id})
            return None
        try:
            store.ensure_conversation(self.conversation_id, title_for(self.content))
            for rec in records:
                if rec["conversation_id"] != self.conversation_id:
                    store.link_attachment(rec["attachment_id"], self.conversation_id)
            items = [{"name": r["filename"], "size": r["size_bytes"], "type": r["mime_type"],
                      "attachment_id": r["attachment_id"]} for r in records]
            self.user_message = store.add_message(
                self.conversation_id, "user", self.content, classification="USER_INPUT",
                attachments=items, metadata={"attachments": items} if items else None)
            self.event("Reading the question...", "TURN_STARTED")
            return self._answer(send)
        except DiskFull as err:
            # Nothing more can be stored; the user's message may be kept.
            send("error", {"error": str(err), "conversation_id": self.conversation_id, "disk_full": True})
            return None
        except Exception as err:  # our fault: keep the user's message, say so, end the stream
            log("Turn failed:\n" + traceback.format_exc())
            text = (self.accumulated + "\n\n" if self.accumulated else "") + \
                "The answer could not be completed: an internal error occurred (%s)." % type(err).__name__
            try:
                self.agent_message = store.add_message(
                    self.conversation_id, "agent", text, classification="CONVERSATIONAL", is_verified=False,
                    task_id=self.task_id, metadata={"is_streaming": False, "is_error": True,
                                                    "model": ENGINE_MODEL_ID})
            except Exception:
                pass
            send("error", {"error": "The daemon could not complete the answer (%s)." % type(err).__name__,
                           "conversation_id": self.conversation_id})
            return None
        finally:
            self.app.turns.finish(self.turn)
            self.app.events.publish("TURN_FINISHED", self.task_id, None, conversation_id=self.conversation_id)

    def _stream_text(self, send, text, paced=True):
        """Sends `text` after what was already sent, a few words per event."""
        pieces = re.findall(r"\S+\s*|\s+", text)
        if not pieces:
            return True
        chunk = max(CHUNK_WORDS, -(-len(pieces) // max(1, int(MAX_STREAM_SECONDS / CHUNK_DELAY))))
        for start in range(0, len(pieces), chunk):
            if self.turn.cancelled():
                return False
            delta = "".join(pieces[start:start + chunk])
            self.accumulated += delta
            send("token", {"delta": delta, "accumulated": self.accumulated})
            if paced:
                time.sleep(CHUNK_DELAY)
        return True

    def _answer(self, send):
        store = self.app.store
        attachments = store.attachments_of(self.conversation_id)
        # A file of another conversation named on this turn is read here
        # and stays that conversation's (listed on the message, used, not
        # moved).
        own = {a["attachment_id"] for a in attachments}
        attachments += [r for r in self.records if r["attachment_id"] not in own]
        kind = engine.intent(self.content, attachments)
        heading = engine.heading_for(kind, [a["filename"] for a in attachments])
        # The heading is known before anything is read: the user sees the
        # answer begin at once, however large the documents are.
        self.accumulated = heading
        send("token", {"delta": heading, "accumulated": heading})
        analysis = self.app.workers.analyse(self.content, attachments, progress=self.event,
                                            cancelled=self.turn.cancelled) or cancelled_analysis()
        model = self.app.models.route(self.model_preference)
        used_model = ENGINE_MODEL_ID
        # Who wrote which part of the answer, as spans of its text.
        self.written_by = [{"model": ENGINE_MODEL_ID, "start": 0, "end": len(self.accumulated)}]
        if not self.turn.cancelled():
            # The engine's grounded text goes first; a local model's
            # narrative may follow it, a checked sentence at a time.
            self._stream_text(send, analysis.body)
            self.written_by[0]["end"] = len(self.accumulated)
            if model is not None and analysis.kind != "missing" and analysis.facts and not self.turn.cancelled():
                if self._narrate(send, model, analysis):
                    used_model = model
        if self.turn.cancelled():
            return self._store_cancelled(send, used_model)
        response_spec = analysis.response_spec()
        response_spec["task_id"] = self.task_id
        response_spec["model"] = used_model
        response_spec["metadata"] = {"task_id": self.task_id, "conversation_id": self.conversation_id}
        artifact = self._deliverables(response_spec, analysis)
        if artifact is not None:
            response_spec["metadata"]["artifact_result"] = artifact
            response_spec["metadata"]["artifact_id"] = artifact["artifact_id"]
        metadata = {"model": used_model, "written_by": self.written_by, "response_spec": response_spec,
                    "is_streaming": False}
        if artifact is not None:
            metadata["artifact_result"] = artifact
        self.agent_message = store.add_message(
            self.conversation_id, "agent", self.accumulated,
            classification="TASK_VERIFIED" if analysis.is_verified else "CONVERSATIONAL",
            is_verified=analysis.is_verified, task_id=self.task_id, metadata=metadata)
        send("done", {
            "conversation_id": self.conversation_id,
            "message_id": self.agent_message["message_id"],
            "finish_reason": "completed",
            "accumulated": self.accumulated,
            "is_verified": analysis.is_verified,
            "response_spec": response_spec,
            "model": used_model,
        })
        return self.agent_message

    def _store_cancelled(self, send, used_model=ENGINE_MODEL_ID):
        # Only text the user was shown is kept: the narrative's released
        # sentences, never what the model wrote after them.
        text = (self.accumulated + "\n\n" + CANCEL_NOTE) if self.accumulated else CANCEL_NOTE
        metadata = {"is_streaming": False, "is_cancelled": True, "model": used_model}
        if self.written_by:
            metadata["written_by"] = self.written_by
        self.agent_message = self.app.store.add_message(
            self.conversation_id, "agent", text, classification="CONVERSATIONAL", is_verified=False,
            task_id=self.task_id, metadata=metadata)
        send("error", {"error": "Generation cancelled by user", "conversation_id": self.conversation_id})
        return self.agent_message

    def _narrate(self, send, model, analysis):
        """Has the local model write a narrative after the grounded text.
        Each sentence is shown only once it is complete and every number in
        it is one of the engine's (or the question's); the first sentence
        with a number of its own ends the narrative there, with a note.
        Returns True when any of the model's text was shown."""
        self.event("Writing with %s..." % model)
        facts = "\n".join("- " + f for f in analysis.facts)
        messages = [
            {"role": "system", "content": (
                "You are a careful financial analyst. Write two or three short paragraphs that explain the "
                "findings below to the user. Use only the figures listed; never introduce, round or "
                "estimate any other number. Do not use tables.")},
            {"role": "user", "content": "Question: %s\n\nGrounded findings:\n%s" % (self.content, facts)},
        ]
        allowed = set(numbers_in_text(analysis.body + "\n" + facts + "\n" + self.content))
        span = {"model": model, "start": len(self.accumulated), "end": len(self.accumulated)}
        state = {"stray": False, "pending": "", "released": False}

        def release(sentence):
            if not sentence.strip():
                state["pending"] += sentence
                return True
            if any(n not in allowed for n in numbers_in_text(sentence)):
                state["stray"] = True
                return False
            if not state["released"]:
                sentence = "\n\n" + sentence.lstrip()
                state["released"] = True
            delta = state["pending"] + sentence
            state["pending"] = ""
            self.accumulated += delta
            span["end"] = len(self.accumulated)
            send("token", {"delta": delta, "accumulated": self.accumulated})
            return True

        buffer = ""
        try:
            for piece in self.app.models.chat_stream(model, messages, lambda: self.turn.cancelled() or state["stray"]):
                buffer += piece
                while not state["stray"]:
                    end = SENTENCE_END.search(buffer)
                    if end is None:
                        break
                    sentence, buffer = buffer[:end.end()], buffer[end.end():]
                    release(sentence)
                if state["stray"]:
                    break
        except (OSError, ValueError) as err:
            # What was released was checked; the rest is not shown.
            log("Local model failed (%s); its narrative ends there." % err)
            buffer = ""
        if not state["stray"] and not self.turn.cancelled() and buffer.strip():
            release(buffer)  # the last sentence, without its full stop
        if state["stray"]:
            note = "\n\n" + STRAY_NOTE
            self.accumulated += note
            send("token", {"delta": note, "accumulated": self.accumulated})
        if state["released"]:
            self.written_by.append(span)
        return state["released"]

    def _deliverables(self, response_spec, analysis):
        """Writes the answer's deliverable files when the deliverable writers
        are installed; a failure there costs the deliverable, never the
        answer."""
        module = self.app.extensions.get("kavri_agent.deliverables")
        if module is None or analysis.kind == "missing" or not analysis.documents:
            return None
        try:
            kinds = module.choose_kinds(self.content)
        except Exception:
            log("Deliverable kinds could not be chosen:\n" + traceback.format_exc())
            return None
        self.event("Preparing deliverables...")
        title = analysis.heading.strip().lstrip("#").strip().replace("`", "") or None
        try:
            made = module.produce(kinds, self.accumulated, response_spec, self.app.artifacts_dir, title=title)
        except Exception:
            log("Deliverable could not be made:\n" + traceback.format_exc())
            return None
        crash_point("deliverable-written")
        first = None
        for item in made:
            record = dict(item.artifact_fields())
            record["task_id"] = self.task_id
            record["conversation_id"] = self.conversation_id
            record["validation"] = {
                "is_valid": bool(analysis.is_verified),
                "reason": "Every stated total agrees with its recomputation" if analysis.is_verified
                else "Not every stated figure agrees with its recomputation",
            }
            extra = {"slides": item.slides} if getattr(item, "slides", None) else None
            stored = self.app.store.add_artifact(record, item.path, extra)
            first = first or stored
        return first


# -- endpoints ---------------------------------------------------------------------

def _turn_from_body(req, conversation_id=None):
    body = req.json_object()
    cid = conversation_id or validate.identifier(body, "conversation_id", required=True)
    content = validate.text(body, "content", default="", max_len=200_000)
    attachment_ids = validate.identifier_list(body, "attachment_ids")
    pref = body.get("model_preference")
    if pref is not None and not isinstance(pref, str):
        raise ApiError(400, "Field 'model_preference' must be a text")
    return TurnRunner(req.app, cid, content, attachment_ids, pref or "auto")


@route("POST", "/api/chat/stream")
def chat_stream(req):
    runner = _turn_from_body(req)
    return sse_reply(lambda stream: runner.run(stream.send))


@route("POST", "/api/conversations/{conversation_id}/messages")
def send_message(req):
    runner = _turn_from_body(req, req.params["conversation_id"])
    events = []
    runner.run(lambda event, data: events.append((event, data)) or True)
    for event, data in events:
        if event == "error":
            status = 409 if runner.user_message is None and "already" in data["error"] else 400
            if runner.user_message is None and data["error"].endswith("does not exist"):
                status = 404
            if runner.user_message is not None:
                status = 500
            if data.get("disk_full"):
                status = 507
            raise ApiError(status, data["error"])
    return json_reply({"conversation_id": runner.conversation_id, "user_message": runner.user_message,
                       "agent_message": runner.agent_message})


@route("POST", "/api/chat/cancel")
def chat_cancel(req):
    body = req.json_object()
    cid = validate.identifier(body, "conversation_id", required=True)
    turn = req.app.turns.cancel(cid)
    if turn is None:
        return json_reply({"success": True, "cancelled": False, "conversation_id": cid})
    # Answer once the turn has stored its cancelled message.
    turn.done_event.wait(5.0)
    return json_reply({"success": True, "cancelled": True, "conversation_id": cid})


@route("POST", "/api/chat/refine")
def chat_refine(req):
    app = req.app
    body = req.json_object()
    cid = validate.identifier(body, "conversation_id", required=True)
    action = validate.text(body, "action", required=True, max_len=40)
    if action not in engine.REFINE_ACTIONS:
        raise ApiError(400, "Field 'action' must be one of " + ", ".join(engine.REFINE_ACTIONS))
    instruction = validate.text(body, "instruction", max_len=2000)
    if not app.store.conversation_exists(cid):
        raise ApiError(404, "Conversation not found")
    turn = app.turns.start(cid)
    if turn is None:
        raise ApiError(409, "An answer is still being written in this conversation")
    try:
        source = None
        for msg in reversed(app.store.messages_of(cid)):
            meta = msg.get("metadata") or {}
            # Refinements are rewritten from the answer itself, never from
            # an earlier rewrite, so repeated refining does not drift.
            if msg.get("role") != "user" and not meta.get("is_error") and not meta.get("is_cancelled") \
                    and not meta.get("refine_action"):
                source = msg
                break
        if source is None:
            raise ApiError(409, "There is no answer to refine yet")
        task_id = source.get("task_id") or new_id("task")
        app.events.publish("REFINE_STARTED", task_id, "Refining (%s)..." % action, conversation_id=cid)
        text = engine.refine(action, source, instruction)
        meta = dict(source.get("metadata") or {})
        meta.update({"is_streaming": False, "refined_from": source["message_id"], "refine_action": action})
        meta.pop("artifact_result", None)
        stored = app.store.add_message(
            cid, "agent", text, classification=source.get("classification") or "CONVERSATIONAL",
            is_verified=bool(source.get("is_verified")), task_id=task_id, metadata=meta)
        app.events.publish("REFINE_FINISHED", task_id, None, conversation_id=cid)
        return json_reply(stored)
    finally:
        app.turns.finish(turn)


@route("GET", "/api/events")
def event_feed(req):
    task_id = req.query.get("task_id") or None
    hub = req.app.events
    return sse_reply(lambda stream: hub.serve(stream, task_id))


# -- tasks -----------------------------------------------------------------------------

ACTIVE = ("AWAITING_APPROVAL", "RUNNING")
_task_lock = threading.Lock()


def _task_or_404(store, task_id):
    task = store.get_task(task_id)
    if task is None:
        raise ApiError(404, "Task not found")
    return task


def _public(task):
    return {k: v for k, v in task.items() if not k.startswith("_")}


@route("POST", "/api/tasks")
def submit_task(req):
    app = req.app
    body = req.json_object()
    objective = validate.text(body, "objective", required=True, max_len=20_000, allow_empty=False)
    cid = validate.identifier(body, "conversation_id")
    context = validate.obj(body, "initial_context")
    permissions = validate.array(body, "permissions")
    if cid is not None:
        app.store.ensure_conversation(cid, title_for(objective))
    count = len(app.store.attachments_of(cid)) if cid else 0
    now = time.time()
    task = {
        "task_id": new_id("task"), "status": "AWAITING_APPROVAL", "objective": objective,
        "conversation_id": cid, "initial_context": context, "permissions": permissions,
        "approval_request": {
            "reason_required": "Approve reading the %d document%s attached to this engagement to work on: %s" % (
                count, "" if count == 1 else "s", objective[:200]),
            "step_id": "step_read_documents",
            "nonce": secrets.token_urlsafe(18),
        },
        "failure_reason": None, "created_at": now, "updated_at": now,
    }
    app.store.put_task(task)
    app.events.publish("TASK_AWAITING_APPROVAL", task["task_id"], None, conversation_id=cid)
    return json_reply(_public(task))


@route("GET", "/api/tasks/{task_id}")
def get_task(req):
    return json_reply(_public(_task_or_404(req.app.store, req.params["task_id"])))


def _check_approval(task, body):
    step_id = validate.text(body, "step_id", required=True, max_len=200)
    nonce = validate.text(body, "nonce", required=True, max_len=200)
    pending = task.get("approval_request")
    if task["status"] != "AWAITING_APPROVAL" or not pending:
        raise ApiError(409, "The task is not waiting for approval (status %s)" % task["status"])
    if step_id != pending["step_id"] or not hmac.compare_digest(nonce.encode(), pending["nonce"].encode()):
        raise ApiError(409, "The approval does not match the pending step")


@route("POST", "/api/tasks/{task_id}/approve")
def approve_task(req):
    app = req.app
    body = req.json_object()
    notes = validate.text(body, "decision_notes", default="Approved by user", max_len=2000)
    with _task_lock:
        task = _task_or_404(app.store, req.params["task_id"])
        _check_approval(task, body)
        task.update({"status": "RUNNING", "approval_request": None, "decision_notes": notes,
                     "updated_at": time.time()})
        app.store.put_task(task)
    threading.Thread(target=_run_task, args=(app, dict(task)), daemon=True).start()
    return json_reply(_public(task))


def _run_task(app, task):
    task_id = task["task_id"]
    cid = task.get("conversation_id")
    try:
        if cid is None:
            cid = app.store.create_conversation(task["objective"][:32] or "Investigation")["conversation_id"]
        runner = TurnRunner(app, cid, task["objective"], [], ENGINE_MODEL_ID, task_id=task_id)
        events = []
        runner.run(lambda e, d: events.append((e, d)) or True)
        error = next((d["error"] for e, d in events if e == "error"), None)
        with _task_lock:
            current = app.store.get_task(task_id) or task
            if current["status"] != "RUNNING":
                return
            current.update({"conversation_id": cid, "updated_at": time.time()})
            if error:
                current.update({"status": "FAILED", "failure_reason": error})
            else:
                current.update({"status": "COMPLETED",
                                "result_message_id": runner.agent_message["message_id"],
                                "is_verified": bool(runner.agent_message.get("is_verified"))})
            app.store.put_task(current)
    except Exception as err:
        log("Task failed:\n" + traceback.format_exc())
        with _task_lock:
            current = app.store.get_task(task_id) or task
            current.update({"status": "FAILED", "failure_reason": "Internal error (%s)" % type(err).__name__,
                            "updated_at": time.time()})
            app.store.put_task(current)
    app.events.publish("TASK_FINISHED", task_id, None, conversation_id=cid)


@route("POST", "/api/tasks/{task_id}/reject")
def reject_task(req):
    app = req.app
    body = req.json_object()
    reason = validate.text(body, "reason", default="Rejected by user", max_len=2000)
    with _task_lock:
        task = _task_or_404(app.store, req.params["task_id"])
        _check_approval(task, body)
        task.update({"status": "REJECTED", "approval_request": None, "failure_reason": reason,
                     "updated_at": time.time()})
        app.store.put_task(task)
    app.events.publish("TASK_REJECTED", task["task_id"], None)
    return json_reply(_public(task))


@route("POST", "/api/tasks/{task_id}/cancel")
def cancel_task(req):
    app = req.app
    body = req.json_object()
    reason = validate.text(body, "reason", default="User requested cancellation", max_len=2000)
    with _task_lock:
        task = _task_or_404(app.store, req.params["task_id"])
        if task["status"] not in ACTIVE:
            raise ApiError(409, "The task has already ended (status %s)" % task["status"])
        if task["status"] == "RUNNING" and task.get("conversation_id"):
            app.turns.cancel(task["conversation_id"])
        task.update({"status": "CANCELLED", "approval_request": None, "failure_reason": reason,
                     "updated_at": time.time()})
        app.store.put_task(task)
    app.events.publish("TASK_CANCELLED", task["task_id"], None)
    return json_reply(_public(task))


def register(app):
    """Tasks that were running when the daemon last stopped cannot finish."""
    for task in app.store.tasks_with_status("RUNNING"):
        task.update({"status": "FAILED", "failure_reason": "The daemon stopped before the task finished",
                     "updated_at": time.time()})
        app.store.put_task(task)
