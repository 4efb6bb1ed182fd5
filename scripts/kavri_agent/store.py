"""The daemon's own SQLite store (write-ahead journal): conversations and
their messages, uploaded attachments, artifact records and tasks.

Every statement binds its values; no text from a request ever becomes SQL.
Writes are serialised by one lock so concurrent turns never meet "database
is locked"; reads run side by side on pooled connections. A commit is durable
against a killed process (WAL with synchronous NORMAL), so a user's message
stored when a turn starts survives a crash of the daemon mid-answer.

Files and records: a file is written whole (a `.part` name renamed into
place) before the record that names it is committed, and a conversation's
records are deleted before its files. A crash at any point therefore
leaves at most files no record names, and `sweep_unreferenced` removes those
at start. An upload to a conversation that was deleted is refused in the
same transaction that would record it.

A full disk: writes raise `DiskFull` (the HTTP layer answers 507 "The disk
is full"). A small reserve file kept in the data folder is given up when a
deletion finds the disk full, so deleting always works and frees space.

Artifact API (used by the deliverable writers):
    add_artifact(record, file_path, extra=None) -> stored record
        Call it once the file is complete on disk. `record` is an `Artifact`
        wire record; `artifact_id` is issued when missing, `file_path` and
        `created_at` are set here. `extra` is private JSON (never sent by the
        list/get endpoints), e.g. the slides of a deck.
    get_artifact(artifact_id) -> record or None
    get_artifact_extra(artifact_id) -> dict or None
    artifact_file(artifact_id) -> absolute path of the daemon's own file, or None
    list_artifacts(task_id=None) -> records, newest first
"""

import errno
import json
import os
import queue
import secrets
import sqlite3
import threading
import time
from contextlib import contextmanager

SCHEMA = """
CREATE TABLE IF NOT EXISTS conversations (
    conversation_id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL UNIQUE,
    conversation_id TEXT NOT NULL
        REFERENCES conversations(conversation_id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    timestamp REAL NOT NULL,
    classification TEXT,
    is_verified INTEGER,
    task_id TEXT,
    attachments TEXT,
    metadata TEXT
);
CREATE INDEX IF NOT EXISTS messages_by_conversation ON messages(conversation_id, seq);
CREATE TABLE IF NOT EXISTS attachments (
    attachment_id TEXT PRIMARY KEY,
    conversation_id TEXT,
    task_id TEXT,
    filename TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    stored_name TEXT NOT NULL,
    created_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS attachments_by_conversation ON attachments(conversation_id, created_at);
CREATE TABLE IF NOT EXISTS artifacts (
    artifact_id TEXT PRIMARY KEY,
    task_id TEXT,
    conversation_id TEXT,
    record TEXT NOT NULL,
    file_path TEXT NOT NULL,
    extra TEXT,
    created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS deleted_conversations (
    conversation_id TEXT PRIMARY KEY,
    deleted_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
    task_id TEXT PRIMARY KEY,
    conversation_id TEXT,
    record TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
"""

SQL_INSERT_CONVERSATION = (
    "INSERT INTO conversations (conversation_id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)")
SQL_LIST_CONVERSATIONS = (
    "SELECT conversation_id, title, created_at, updated_at FROM conversations "
    "ORDER BY updated_at DESC, created_at DESC")
SQL_GET_CONVERSATION = (
    "SELECT conversation_id, title, created_at, updated_at FROM conversations WHERE conversation_id = ?1")
SQL_RENAME_CONVERSATION = "UPDATE conversations SET title = ?2, updated_at = ?3 WHERE conversation_id = ?1"
SQL_TOUCH_CONVERSATION = "UPDATE conversations SET updated_at = ?2 WHERE conversation_id = ?1"
SQL_DELETE_CONVERSATION = "DELETE FROM conversations WHERE conversation_id = ?1"
SQL_COUNT_CONVERSATIONS = "SELECT COUNT(*) FROM conversations"
SQL_ENSURE_CONVERSATION = (
    "INSERT OR IGNORE INTO conversations (conversation_id, title, created_at, updated_at) "
    "SELECT ?1, ?2, ?3, ?3 WHERE NOT EXISTS "
    "(SELECT 1 FROM deleted_conversations WHERE conversation_id = ?1)")
SQL_MARK_DELETED = (
    "INSERT OR REPLACE INTO deleted_conversations (conversation_id, deleted_at) VALUES (?1, ?2)")
SQL_WAS_DELETED = "SELECT 1 FROM deleted_conversations WHERE conversation_id = ?1"
MESSAGE_COLUMNS = ("message_id, conversation_id, role, content, timestamp, classification, "
                   "is_verified, task_id, attachments, metadata")
SQL_INSERT_MESSAGE = (
    "INSERT INTO messages (" + MESSAGE_COLUMNS + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
SQL_UPDATE_MESSAGE = (
    "UPDATE messages SET content = ?2, classification = ?3, is_verified = ?4, metadata = ?5 "
    "WHERE message_id = ?1")
SQL_MESSAGES_OF = "SELECT " + MESSAGE_COLUMNS + " FROM messages WHERE conversation_id = ?1 ORDER BY seq"
SQL_ALL_MESSAGES = "SELECT " + MESSAGE_COLUMNS + " FROM messages ORDER BY seq"
SQL_GET_MESSAGE = "SELECT " + MESSAGE_COLUMNS + " FROM messages WHERE message_id = ?1"
SQL_TASKS_OF = "SELECT DISTINCT task_id FROM messages WHERE conversation_id = ?1 AND task_id IS NOT NULL ORDER BY seq"
SQL_ALL_TASK_LINKS = "SELECT conversation_id, task_id FROM messages WHERE task_id IS NOT NULL ORDER BY seq"
SQL_INSERT_ATTACHMENT = (
    "INSERT INTO attachments (attachment_id, conversation_id, task_id, filename, mime_type, size_bytes, "
    "sha256, stored_name, created_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 "
    "WHERE NOT EXISTS (SELECT 1 FROM deleted_conversations WHERE conversation_id = ?2)")
SQL_ALL_STORED_NAMES = "SELECT stored_name FROM attachments"
SQL_ALL_ARTIFACT_FILES = "SELECT file_path FROM artifacts"
ATTACHMENT_COLUMNS = ("attachment_id, conversation_id, task_id, filename, mime_type, size_bytes, sha256, "
                      "stored_name, created_at")
SQL_GET_ATTACHMENT = "SELECT " + ATTACHMENT_COLUMNS + " FROM attachments WHERE attachment_id = ?1"
SQL_ATTACHMENTS_OF = (
    "SELECT " + ATTACHMENT_COLUMNS + " FROM attachments WHERE conversation_id = ?1 ORDER BY created_at, rowid")
SQL_LINK_ATTACHMENT = (
    "UPDATE attachments SET conversation_id = ?2 WHERE attachment_id = ?1 AND conversation_id IS NULL")
SQL_DELETE_ATTACHMENTS_OF = "DELETE FROM attachments WHERE conversation_id = ?1"
SQL_INSERT_ARTIFACT = (
    "INSERT INTO artifacts (artifact_id, task_id, conversation_id, record, file_path, extra, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
SQL_GET_ARTIFACT = "SELECT record, file_path, extra FROM artifacts WHERE artifact_id = ?1"
SQL_LIST_ARTIFACTS = "SELECT record FROM artifacts ORDER BY created_at DESC, rowid DESC"
SQL_LIST_ARTIFACTS_OF_TASK = (
    "SELECT record FROM artifacts WHERE task_id = ?1 ORDER BY created_at DESC, rowid DESC")
SQL_PUT_TASK = (
    "INSERT INTO tasks (task_id, conversation_id, record, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) "
    "ON CONFLICT(task_id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at")
SQL_GET_TASK = "SELECT record FROM tasks WHERE task_id = ?1"
# A record SQLite cannot read as JSON (one an older daemon stored with NaN)
# is passed over, not allowed to fail the query: health and start-up count
# on these two.
TASK_STATUS = "CASE WHEN json_valid(record) THEN json_extract(record, '$.status') END"
SQL_TASKS_WITH_STATUS = "SELECT record FROM tasks WHERE " + TASK_STATUS + " = ?1"
SQL_COUNT_ACTIVE_TASKS = ("SELECT COUNT(*) FROM tasks WHERE " + TASK_STATUS
                          + " IN ('PENDING', 'AWAITING_APPROVAL', 'RUNNING')")


# A parsed copy of an upload is kept beside it under this suffix (workers.py).
PARSE_CACHE_SUFFIX = ".parsed"


# Kept free for deletions: the journal of a deletion needs a few pages
# even on a full disk.
RESERVE_BYTES = 4 * 1024 * 1024
RESERVE_NAME = "reserve.bin"


class DiskFull(Exception):
    """The disk (or the user's quota) is full."""

    def __init__(self):
        super().__init__("The disk is full")


class ConversationGone(Exception):
    """The conversation was deleted."""


def is_disk_full(err):
    if isinstance(err, OSError):
        return err.errno in (errno.ENOSPC, getattr(errno, "EDQUOT", errno.ENOSPC))
    if isinstance(err, sqlite3.Error):
        return getattr(err, "sqlite_errorcode", None) == 13 or "disk is full" in str(err).lower()
    return False


# The crash tests name a write point here to have the daemon killed there;
# unset, as always outside them, every point is passed.
CRASH_AT = os.environ.get("KAVRI_DAEMON_CRASH_AT", "")


def crash_point(name):
    if CRASH_AT and CRASH_AT == name:
        import signal
        os.kill(os.getpid(), getattr(signal, "SIGKILL", signal.SIGTERM))


def new_id(prefix):
    """Identifiers need no escaping in a URL path: prefix, "_", hex."""
    return prefix + "_" + secrets.token_hex(8)


def _loads(text, default):
    if text is None:
        return default
    try:
        return json.loads(text)
    except ValueError:
        return default


def _dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


class Store:
    def __init__(self, path, uploads_dir):
        self.path = os.fspath(path)
        self.uploads_dir = os.fspath(uploads_dir)
        self._write_lock = threading.Lock()
        self._pool = queue.LifoQueue()
        # Counts committed writes. With the token of this run it names a
        # state of the store: list replies carry it as their ETag.
        self.version = 0
        self.run_token = secrets.token_hex(4)
        self.reserve_path = os.path.join(os.path.dirname(os.path.abspath(self.path)), RESERVE_NAME)
        with self._connection() as conn:
            conn.executescript(SCHEMA)
        self.keep_reserve()

    # -- connections -------------------------------------------------------

    def _open(self):
        conn = sqlite3.connect(self.path, timeout=10, check_same_thread=False, isolation_level=None)
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("PRAGMA synchronous=NORMAL")
        conn.execute("PRAGMA foreign_keys=ON")
        conn.execute("PRAGMA busy_timeout=10000")
        return conn

    @contextmanager
    def _connection(self):
        try:
            conn = self._pool.get_nowait()
        except queue.Empty:
            conn = self._open()
        try:
            yield conn
        finally:
            if self._pool.qsize() < 16:
                self._pool.put(conn)
            else:
                conn.close()

    @contextmanager
    def _write(self):
        try:
            with self._write_lock, self._connection() as conn:
                conn.execute("BEGIN IMMEDIATE")
                try:
                    yield conn
                    conn.execute("COMMIT")
                except BaseException:
                    if conn.in_transaction:
                        conn.execute("ROLLBACK")
                    raise
                self.version += 1
        except sqlite3.Error as err:
            if is_disk_full(err):
                raise DiskFull() from err
            raise

    # -- the reserve ----------------------------------------------------------

    def keep_reserve(self):
        """Makes the reserve file when it is missing and the disk has room
        for it; a full disk only leaves it missing for now."""
        if os.path.exists(self.reserve_path):
            return True
        partial = self.reserve_path + ".part"
        try:
            with open(partial, "wb") as f:
                block = b"\0" * 65536
                for _ in range(RESERVE_BYTES // len(block)):
                    f.write(block)
                f.flush()
                os.fsync(f.fileno())
            os.replace(partial, self.reserve_path)
            return True
        except OSError:
            try:
                os.remove(partial)
            except OSError:
                pass
            return False

    def _give_up_reserve(self):
        try:
            os.remove(self.reserve_path)
            return True
        except OSError:
            return False

    # -- files no record names ------------------------------------------------

    def sweep_unreferenced(self, artifacts_dir):
        """Removes uploads, parsed copies and deliverables that no record
        names: what a crash between writing a file and recording it, or
        between deleting records and their files, left behind. Returns the
        paths removed."""
        with self._connection() as conn:
            stored = {r[0] for r in conn.execute(SQL_ALL_STORED_NAMES)}
            artifacts = {os.path.abspath(r[0]) for r in conn.execute(SQL_ALL_ARTIFACT_FILES)}
        kept = stored | {n + PARSE_CACHE_SUFFIX for n in stored}
        removed = []
        candidates = []
        try:
            candidates += [os.path.join(self.uploads_dir, n) for n in os.listdir(self.uploads_dir) if n not in kept]
        except OSError:
            pass
        for root, _, files in os.walk(artifacts_dir):
            candidates += [p for p in (os.path.abspath(os.path.join(root, n)) for n in files) if p not in artifacts]
        for path in candidates:
            try:
                if os.path.isfile(path) and not os.path.islink(path):
                    os.remove(path)
                    removed.append(path)
            except OSError:
                pass
        return removed

    def change_tag(self):
        """Changes whenever anything stored changes, also across restarts."""
        return "%s-%d" % (self.run_token, self.version)

    def checkpoint(self):
        with self._write_lock, self._connection() as conn:
            conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")

    # -- conversations -----------------------------------------------------

    def create_conversation(self, title, conversation_id=None, now=None):
        now = time.time() if now is None else now
        cid = conversation_id or new_id("conv")
        with self._write() as conn:
            conn.execute(SQL_INSERT_CONVERSATION, (cid, title, now))
        return self.get_conversation(cid)

    def ensure_conversation(self, conversation_id, title):
        """Creates the conversation under the given id when it was never
        known (the page makes ids of its own while offline); a deleted one
        stays deleted. Returns True when it was created."""
        now = time.time()
        with self._write() as conn:
            cur = conn.execute(SQL_ENSURE_CONVERSATION, (conversation_id, title, now))
            return cur.rowcount == 1

    def was_deleted(self, conversation_id):
        """True for an id whose conversation was deleted (and not made anew)."""
        with self._connection() as conn:
            return conn.execute(SQL_WAS_DELETED, (conversation_id,)).fetchone() is not None

    def conversation_exists(self, conversation_id):
        with self._connection() as conn:
            return conn.execute(SQL_GET_CONVERSATION, (conversation_id,)).fetchone() is not None

    def get_conversation(self, conversation_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_CONVERSATION, (conversation_id,)).fetchone()
            if row is None:
                return None
            messages = [self._message(r) for r in conn.execute(SQL_MESSAGES_OF, (conversation_id,))]
            tasks = [r[0] for r in conn.execute(SQL_TASKS_OF, (conversation_id,))]
        return self._conversation(row, messages, tasks)

    def list_conversations(self):
        with self._connection() as conn:
            conn.execute("BEGIN")
            try:
                rows = conn.execute(SQL_LIST_CONVERSATIONS).fetchall()
                messages = conn.execute(SQL_ALL_MESSAGES).fetchall()
                links = conn.execute(SQL_ALL_TASK_LINKS).fetchall()
            finally:
                conn.execute("COMMIT")
        by_conv = {}
        for r in messages:
            by_conv.setdefault(r[1], []).append(self._message(r))
        tasks = {}
        for cid, tid in links:
            seen = tasks.setdefault(cid, [])
            if tid not in seen:
                seen.append(tid)
        return [self._conversation(r, by_conv.get(r[0], []), tasks.get(r[0], [])) for r in rows]

    def count_conversations(self):
        with self._connection() as conn:
            return conn.execute(SQL_COUNT_CONVERSATIONS).fetchone()[0]

    def rename_conversation(self, conversation_id, title):
        with self._write() as conn:
            cur = conn.execute(SQL_RENAME_CONVERSATION, (conversation_id, title, time.time()))
            if cur.rowcount == 0:
                return None
        return self.get_conversation(conversation_id)

    def delete_conversation(self, conversation_id):
        """Deletes the conversation, its messages and its uploaded files;
        on a full disk too (the reserve and the parsed copies, which are
        derived, make room for the deletion's journal)."""
        with self._connection() as conn:
            stored = [r[0] for r in conn.execute(
                "SELECT stored_name FROM attachments WHERE conversation_id = ?1", (conversation_id,))]
        try:
            deleted = self._delete_records(conversation_id)
        except DiskFull:
            self._give_up_reserve()
            for name in stored:
                self._remove_upload(name + PARSE_CACHE_SUFFIX)
            deleted = self._delete_records(conversation_id)
        if not deleted:
            return False
        crash_point("conversation-deleted")
        for name in stored:
            self._remove_upload(name)
            self._remove_upload(name + PARSE_CACHE_SUFFIX)
        self.keep_reserve()
        return True

    def _delete_records(self, conversation_id):
        with self._write() as conn:
            cur = conn.execute(SQL_DELETE_CONVERSATION, (conversation_id,))
            if cur.rowcount == 0:
                return False
            conn.execute(SQL_DELETE_ATTACHMENTS_OF, (conversation_id,))
            conn.execute(SQL_MARK_DELETED, (conversation_id, time.time()))
        return True

    def _remove_upload(self, name):
        try:
            os.remove(os.path.join(self.uploads_dir, name))
        except OSError:
            pass

    @staticmethod
    def _conversation(row, messages, tasks):
        return {
            "conversation_id": row[0],
            "title": row[1],
            "created_at": row[2],
            "updated_at": row[3],
            "messages": messages,
            "tasks": tasks,
        }

    # -- messages ----------------------------------------------------------

    def add_message(self, conversation_id, role, content, *, classification=None, is_verified=None,
                    task_id=None, attachments=None, metadata=None, message_id=None, timestamp=None):
        mid = message_id or new_id("msg")
        ts = time.time() if timestamp is None else timestamp
        with self._write() as conn:
            conn.execute(SQL_INSERT_MESSAGE, (
                mid, conversation_id, role, content, ts, classification,
                None if is_verified is None else int(bool(is_verified)), task_id,
                None if attachments is None else _dumps(attachments),
                None if metadata is None else _dumps(metadata)))
            conn.execute(SQL_TOUCH_CONVERSATION, (conversation_id, ts))
        return self.get_message(mid)

    def update_message(self, message_id, content, classification, is_verified, metadata):
        with self._write() as conn:
            conn.execute(SQL_UPDATE_MESSAGE, (
                message_id, content, classification, int(bool(is_verified)), _dumps(metadata)))
        return self.get_message(message_id)

    def get_message(self, message_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_MESSAGE, (message_id,)).fetchone()
        return None if row is None else self._message(row)

    def messages_of(self, conversation_id):
        with self._connection() as conn:
            return [self._message(r) for r in conn.execute(SQL_MESSAGES_OF, (conversation_id,))]

    @staticmethod
    def _message(row):
        msg = {
            "message_id": row[0],
            "conversation_id": row[1],
            "role": row[2],
            "content": row[3],
            "timestamp": row[4],
        }
        if row[5] is not None:
            msg["classification"] = row[5]
        if row[6] is not None:
            msg["is_verified"] = bool(row[6])
        if row[7] is not None:
            msg["task_id"] = row[7]
        attachments = _loads(row[8], None)
        if attachments is not None:
            msg["attachments"] = attachments
        metadata = _loads(row[9], None)
        if metadata is not None:
            msg["metadata"] = metadata
        return msg

    # -- attachments -------------------------------------------------------

    def add_attachment(self, attachment_id, conversation_id, task_id, filename, mime_type, size_bytes,
                       sha256, stored_name):
        now = time.time()
        with self._write() as conn:
            cur = conn.execute(SQL_INSERT_ATTACHMENT, (attachment_id, conversation_id, task_id, filename, mime_type,
                                                       size_bytes, sha256, stored_name, now))
            if cur.rowcount == 0:
                raise ConversationGone(conversation_id)
        return self.get_attachment(attachment_id)

    def get_attachment(self, attachment_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_ATTACHMENT, (attachment_id,)).fetchone()
        return None if row is None else self._attachment(row)

    def attachments_of(self, conversation_id):
        with self._connection() as conn:
            return [self._attachment(r) for r in conn.execute(SQL_ATTACHMENTS_OF, (conversation_id,))]

    def link_attachment(self, attachment_id, conversation_id):
        with self._write() as conn:
            conn.execute(SQL_LINK_ATTACHMENT, (attachment_id, conversation_id))

    def _attachment(self, row):
        return {
            "attachment_id": row[0],
            "conversation_id": row[1],
            "task_id": row[2],
            "filename": row[3],
            "mime_type": row[4],
            "size_bytes": row[5],
            "sha256": row[6],
            "file_path": os.path.join(self.uploads_dir, row[7]),
            "created_at": row[8],
        }

    # -- artifacts ---------------------------------------------------------

    def add_artifact(self, record, file_path, extra=None):
        rec = dict(record)
        rec["artifact_id"] = rec.get("artifact_id") or new_id("art")
        rec["file_path"] = os.path.abspath(os.fspath(file_path))
        rec.setdefault("created_at", time.time())
        with self._write() as conn:
            conn.execute(SQL_INSERT_ARTIFACT, (
                rec["artifact_id"], rec.get("task_id"), rec.get("conversation_id"), _dumps(rec),
                rec["file_path"], None if extra is None else _dumps(extra), rec["created_at"]))
        return rec

    def get_artifact(self, artifact_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_ARTIFACT, (artifact_id,)).fetchone()
        return None if row is None else _loads(row[0], None)

    def get_artifact_extra(self, artifact_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_ARTIFACT, (artifact_id,)).fetchone()
        return None if row is None else _loads(row[2], None)

    def artifact_file(self, artifact_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_ARTIFACT, (artifact_id,)).fetchone()
        return None if row is None else row[1]

    def list_artifacts(self, task_id=None):
        with self._connection() as conn:
            if task_id is None:
                rows = conn.execute(SQL_LIST_ARTIFACTS).fetchall()
            else:
                rows = conn.execute(SQL_LIST_ARTIFACTS_OF_TASK, (task_id,)).fetchall()
        return [r for r in (_loads(row[0], None) for row in rows) if r is not None]

    # -- tasks -------------------------------------------------------------

    def put_task(self, record):
        with self._write() as conn:
            conn.execute(SQL_PUT_TASK, (record["task_id"], record.get("conversation_id"), _dumps(record),
                                        time.time()))
        return record

    def get_task(self, task_id):
        with self._connection() as conn:
            row = conn.execute(SQL_GET_TASK, (task_id,)).fetchone()
        return None if row is None else _loads(row[0], None)

    def tasks_with_status(self, status):
        with self._connection() as conn:
            rows = conn.execute(SQL_TASKS_WITH_STATUS, (status,)).fetchall()
        return [t for t in (_loads(r[0], None) for r in rows) if t is not None]

    def count_active_tasks(self):
        with self._connection() as conn:
            return conn.execute(SQL_COUNT_ACTIVE_TASKS).fetchone()[0]
