"""The analysis worker pool and the parse cache: a turn's analysis in another
process, cancelled work ended, a dead worker reported, parsed documents
reused only for the same bytes and the same code."""

import json
import multiprocessing
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

from tests.daemon.support import ROOT

if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent import workers  # noqa: E402
from kavri_agent.analysis import readers  # noqa: E402
from tests.daemon import hostile  # noqa: E402


def write_csv(path, rows, amount_of=lambda i: "%d.%02d" % (i, i % 100)):
    with open(path, "w") as f:
        f.write("Invoice,Date,Amount\n")
        for i in range(rows):
            f.write("INV-%07d,2025-01-%02d,%s\n" % (i, i % 28 + 1, amount_of(i)))


def record(path, attachment_id):
    return {"attachment_id": attachment_id, "filename": os.path.basename(path), "file_path": path,
            "mime_type": "text/csv", "size_bytes": os.path.getsize(path)}


class PoolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kavri-workers-")
        cls.big = os.path.join(cls.dir, "big.csv")
        write_csv(cls.big, 600_000)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.pool = workers.AnalysisPool(1)
        self.addCleanup(self.pool.close)

    def test_cancelled_analysis_ends_its_process(self):
        # A deadline already past when the cancel is sent: the worker cannot
        # answer it in time, whatever the machine's load, so it is ended.
        grace = workers.CANCEL_GRACE
        workers.CANCEL_GRACE = -1.0
        self.addCleanup(setattr, workers, "CANCEL_GRACE", grace)
        started = threading.Event()
        labels = []

        def progress(label):
            labels.append(label)
            started.set()

        result = self.pool.analyse("Check the totals", [record(self.big, "att_big")], progress=progress,
                                   cancelled=started.is_set)
        self.assertTrue(labels, "progress came back from the worker")
        self.assertIsNone(result)
        self.assertEqual(self.pool.stopped, 1)
        self.assertEqual(multiprocessing.active_children(), [], "the worker's process was ended")
        # The pool goes on with a fresh worker.
        small = os.path.join(self.dir, "small.csv")
        write_csv(small, 5)
        self.assertIsNotNone(self.pool.analyse("Check the totals", [record(small, "att_small")]))
        self.assertEqual(self.pool.started, 2)

    def test_result_that_arrives_after_the_cancel_is_dropped(self):
        # A grace long enough for the worker to finish: its answer comes after
        # the user pressed Stop and must not be shown; the worker stays.
        grace = workers.CANCEL_GRACE
        workers.CANCEL_GRACE = 120.0
        self.addCleanup(setattr, workers, "CANCEL_GRACE", grace)
        small = os.path.join(self.dir, "cancel-small.csv")
        write_csv(small, 50)
        started = threading.Event()
        result = self.pool.analyse("Check the totals", [record(small, "att_cancel_small")],
                                   progress=lambda label: started.set(), cancelled=started.is_set)
        self.assertTrue(started.is_set(), "progress came back from the worker")
        self.assertIsNone(result)
        self.assertEqual(self.pool.stopped, 0, "a worker that answered is kept")
        self.assertIsNotNone(self.pool.analyse("Check the totals", [record(small, "att_cancel_small")]))
        self.assertEqual(self.pool.started, 1)

    def test_worker_that_dies_is_reported(self):
        started = threading.Event()
        outcome = {}

        def run():
            try:
                outcome["result"] = self.pool.analyse("Check the totals", [record(self.big, "att_big")],
                                                      progress=lambda label: started.set())
            except workers.WorkerError as err:
                outcome["error"] = err

        t = threading.Thread(target=run)
        t.start()
        self.assertTrue(started.wait(30))
        for child in multiprocessing.active_children():
            os.kill(child.pid, signal.SIGKILL)
        t.join(60)
        self.assertIn("stopped unexpectedly", str(outcome.get("error")))

    def test_worker_that_grew_large_is_ended_when_idle(self):
        small = os.path.join(self.dir, "small.csv")
        write_csv(small, 5)
        for name, value in (("RECYCLE_PEAK_BYTES", 0), ("BIG_WORKER_IDLE_SECONDS", 2.0)):
            self.addCleanup(setattr, workers, name, getattr(workers, name))
            setattr(workers, name, value)
        self.assertIsNotNone(self.pool.analyse("Check the totals", [record(small, "att_small")]))
        # Kept for a follow-up first, then ended.
        self.assertEqual(len(multiprocessing.active_children()), 1)
        deadline = time.monotonic() + 20
        while multiprocessing.active_children() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(multiprocessing.active_children(), [])
        self.assertEqual(self.pool.stopped, 1)

    def test_parse_cache_reused_for_same_bytes_only(self):
        path = os.path.join(self.dir, "ledger.csv")
        write_csv(path, 200)
        att = record(path, "att_ledger")
        first = self.pool.analyse("Check the totals", [att])
        cache = path + workers.CACHE_SUFFIX
        self.assertTrue(wait_for(lambda: os.path.exists(cache)), "the parse is written once the worker is idle")
        stamp = os.stat(cache).st_mtime_ns
        second = self.pool.analyse("Check the totals", [att])
        self.assertEqual(os.stat(cache).st_mtime_ns, stamp, "the cached parse was used, not rewritten")
        self.assertEqual(second.body, first.body)
        # Same size, other bytes: read afresh.
        write_csv(path, 200, amount_of=lambda i: "%d.%02d" % (i + 1, i % 100))
        third = self.pool.analyse("Check the totals", [att])
        self.assertNotEqual(third.body, first.body)
        self.assertTrue(wait_for(lambda: os.stat(cache).st_mtime_ns != stamp))
        # A torn cache file costs a parse, not a wrong answer.
        with open(cache, "wb") as f:
            f.write(b"\x80\x05garbage")
        self.assertEqual(self.pool.analyse("Check the totals", [att]).body, third.body)


def wait_for(condition, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class PrepareTest(unittest.TestCase):
    """An upload read and profiled ahead of its question, in the worker the
    question is then given to."""

    PROMPT = "total of amounts over 50"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-prepare-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pool = workers.AnalysisPool(2)
        self.addCleanup(self.pool.close)

    def expected(self, att):
        from kavri_agent.analysis import engine
        return engine.analyse(self.PROMPT, [att]).body

    def test_start_runs_the_workers_before_any_question(self):
        self.pool.start().join(30)
        self.assertEqual(self.pool.started, 2)
        self.assertEqual([w.alive() for w in self.pool._idle], [True, True])
        small = os.path.join(self.dir, "small.csv")
        write_csv(small, 5)
        self.assertIsNotNone(self.pool.analyse(self.PROMPT, [record(small, "att_small")]))
        self.assertEqual(self.pool.started, 2, "the question used a started worker")

    def test_question_after_preparation_does_not_read_again(self):
        path = os.path.join(self.dir, "ledger.csv")
        write_csv(path, 300)
        att = record(path, "att_ledger")
        self.pool.prepare([att]).join(60)
        self.assertEqual(self.pool.prepared, 1)
        cache = path + workers.CACHE_SUFFIX
        self.assertTrue(wait_for(lambda: os.path.exists(cache)), "the preparation read the file")
        # Any read of the file goes through the parse cache and writes it
        # again, once its worker is idle; with the cache gone, a question
        # that read would leave one.
        os.remove(cache)
        result = self.pool.analyse(self.PROMPT, [att])
        self.assertFalse(wait_for(lambda: os.path.exists(cache), 4 * workers.CACHE_WRITE_IDLE_SECONDS + 2),
                         "the question read the file again")
        self.assertEqual(result.body, self.expected(att))
        self.assertIn("Rows used", result.body)

    def test_question_during_preparation_waits_for_it(self):
        self.pool.start().join(30)
        path = os.path.join(self.dir, "register.csv")
        write_csv(path, 300_000)
        att = record(path, "att_register")
        self.pool.prepare([att])
        # Asked at once: were it not to wait, it would take the other idle
        # worker and read the file there too.
        result = self.pool.analyse(self.PROMPT, [att])
        self.assertIsNotNone(result)
        self.assertEqual(self.pool.prepared, 1)
        held = sorted(len(w.held) for w in self.pool._idle)
        self.assertEqual(held, [0, 1], "only one worker read the register")
        self.assertEqual(self.pool.started, 2)

    def test_large_upload_read_ahead_is_kept_until_asked(self):
        for name, value in (("RECYCLE_PEAK_BYTES", 0), ("BIG_WORKER_IDLE_SECONDS", 0.5),
                            ("PREPARED_IDLE_SECONDS", 30.0)):
            self.addCleanup(setattr, workers, name, getattr(workers, name))
            setattr(workers, name, value)
        path = os.path.join(self.dir, "ledger.csv")
        write_csv(path, 50)
        att = record(path, "att_ledger")
        self.pool.prepare([att]).join(60)
        time.sleep(1.5)  # three times the window of a worker after a question
        self.assertEqual(self.pool.stopped, 0, "the upload read ahead is still held")
        self.assertIsNotNone(self.pool.analyse(self.PROMPT, [att]))
        # Once asked, the usual window applies.
        self.assertTrue(wait_for(lambda: self.pool.stopped == 1, 20))

    def test_failed_preparation_costs_nothing(self):
        cases = [
            ("random bytes as a PDF", "broken.pdf", "application/pdf", os.urandom(4000)),
            ("a file gone before it is read", "gone.csv", "text/csv", None),
        ]
        for label, name, mime, data in cases:
            with self.subTest(label):
                path = os.path.join(self.dir, name)
                att = {"attachment_id": "att_" + name.split(".")[0], "filename": name, "file_path": path,
                       "mime_type": mime, "size_bytes": len(data or b"")}
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                self.pool.prepare([att]).join(60)
                result = self.pool.analyse("Check the totals", [att])
                self.assertIn("could not be", result.body)
                from kavri_agent.analysis import engine
                self.assertEqual(result.body, engine.analyse("Check the totals", [att]).body)


class BudgetTest(unittest.TestCase):
    """A file whose reading passes the time or memory budget is that file's
    "could not be read"; the other files of the turn are answered, the
    worker is replaced and the pool goes on."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kavri-budget-")
        cls.big = os.path.join(cls.dir, "big.csv")
        write_csv(cls.big, 600_000)
        cls.small = os.path.join(cls.dir, "small.csv")
        # INV-0000000..4 of 0.00, 1.01, 2.02, 3.03, 4.04: 10.10 in all.
        write_csv(cls.small, 5)
        # A journal export of 30 MB: its parse takes about 700 MB.
        cls.journal = os.path.join(cls.dir, "journal.json")
        with open(cls.journal, "w") as f:
            json.dump({"entries": [{"Entry": "JE-%07d" % i, "Account": "6100", "Amount": "%d.50" % (i % 1000)}
                                   for i in range(500_000)]}, f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        # Each case reads the files itself, not a parse an earlier case left.
        for name in os.listdir(self.dir):
            if name.endswith(workers.CACHE_SUFFIX):
                os.remove(os.path.join(self.dir, name))

    def attachments(self):
        return [record(self.big, "att_big"), record(self.small, "att_small")]

    def test_time_budget(self):
        for name, value in (("READ_SECONDS", 0.25), ("CANCEL_GRACE", 0.5)):
            self.addCleanup(setattr, workers, name, getattr(workers, name))
            setattr(workers, name, value)
        pool = workers.AnalysisPool(1)
        self.addCleanup(pool.close)
        result = pool.analyse("Check the totals", self.attachments())
        self.assertIn("big.csv` could not be read: it took longer than 0.25 seconds to read", result.body)
        self.assertIn("10.10", result.body)
        self.assertEqual(pool.stopped, 1, "the worker reading past its budget was ended")
        # A later turn is told at once, without reading the file again.
        again = pool.analyse("Check the totals", self.attachments())
        self.assertIn("it took longer than 0.25 seconds to read", again.body)
        self.assertEqual(pool.stopped, 1)

    def test_read_started_at_upload_is_bounded_and_cancellable(self):
        self.addCleanup(setattr, workers, "READ_SECONDS", workers.READ_SECONDS)
        workers.READ_SECONDS = 0.25
        pool = workers.AnalysisPool(1)
        self.addCleanup(pool.close)
        pool.prepare([record(self.big, "att_big")]).join(60)
        self.assertEqual(pool.stopped, 1)
        result = pool.analyse("Check the totals", [record(self.big, "att_big")])
        self.assertIn("it took longer than 0.25 seconds to read", result.body)
        # Forgotten (its conversation deleted) while it is read: the read
        # stops well before its budget.
        workers.READ_SECONDS = 600.0
        pool.forget([self.big])
        reading = pool.prepare([record(self.big, "att_big")])
        self.assertTrue(wait_for(lambda: pool._busy == 1, 30), "the read began")
        pool.forget([self.big])
        reading.join(60)
        self.assertFalse(reading.is_alive())
        self.assertEqual(pool.prepared, 0)
        self.assertEqual(pool.stopped, 2)

    def test_job_budget(self):
        for name, value in (("JOB_SECONDS", 0.25), ("READ_SECONDS", 600.0)):
            self.addCleanup(setattr, workers, name, getattr(workers, name))
            setattr(workers, name, value)
        pool = workers.AnalysisPool(1)
        self.addCleanup(pool.close)
        with self.assertRaises(workers.WorkerError) as caught:
            pool.analyse("Check the totals", self.attachments())
        self.assertIn("The analysis took longer than 0.25 seconds", str(caught.exception))
        self.assertEqual(pool.stopped, 1, "the worker past its budget was ended")
        workers.JOB_SECONDS = 600.0
        self.assertIn("10.10", pool.analyse("Check the totals", [record(self.small, "att_small")]).body)

    def test_memory_budget(self):
        pool = workers.AnalysisPool(1, memory_budget=300 * 1024 * 1024)
        self.addCleanup(pool.close)
        journal = dict(record(self.journal, "att_journal"), mime_type="application/json")
        result = pool.analyse("Check the totals", [journal, record(self.small, "att_small")])
        self.assertIn("journal.json` could not be read: it is too large to read within the 300 MB", result.body)
        self.assertIn("10.10", result.body)
        self.assertEqual(pool.stopped, 1, "the worker that ran out of memory is not kept")
        self.assertIsNotNone(pool.analyse("Check the totals", [record(self.small, "att_small")]))


class HostileReadingTest(unittest.TestCase):
    """Each hostile file is read in bounded work: refused with its reason,
    or read as far as the limits allow and said to be cut short."""

    def test_hostile_files(self):
        folder = tempfile.mkdtemp(prefix="kavri-hostile-")
        self.addCleanup(shutil.rmtree, folder, True)
        # What each readable one must give (the PDFs are read without
        # `pdftotext`, by the daemon's own reader).
        readable = {
            "padded.xlsx": lambda doc: (doc.tables[0].truncated,
                                        len(doc.tables[0].rows) * 16_384 <= readers.MAX_CELLS + 16_384),
            "unnumbered.xlsx": lambda doc: (len(doc.tables[0].rows) == 30_000,
                                            list(doc.tables[0].row_numbers)[-1] == 30_001,
                                            doc.tables[0].rows[-1][0] == "INV-30001"),
            "dicts.pdf": lambda doc: (doc.pages == [], "no text layer" in " ".join(doc.notes)),
        }
        for label, filename, mime, build, told in hostile.HOSTILE:
            with self.subTest(label):
                path = os.path.join(folder, filename)
                with open(path, "wb") as f:
                    f.write(build())
                with unittest.mock.patch.object(readers.shutil, "which", return_value=None):
                    if told is None:
                        self.assertTrue(all(readable[filename](readers.read_document(path, filename, mime))))
                    else:
                        with self.assertRaises(readers.ReadError) as caught:
                            readers.read_document(path, filename, mime)
                        self.assertIn(told, str(caught.exception))

    def test_any_failure_of_a_reader_is_that_files_reason(self):
        def raising(err):
            def read(*args):
                raise err
            return read

        cases = [
            ("out of memory", MemoryError(), "it is too large to read within the 1 GB the analysis may use", True),
            ("too deep", RecursionError(), "it is nested too deeply to read", False),
            ("a fault of the reader", KeyError("sheet"), "the reader failed on it (KeyError)", False),
            ("its own reason", readers.ReadError("not valid JSON"), "not valid JSON", False),
        ]
        for label, err, reason, retire in cases:
            with self.subTest(label):
                workers._job.update(retire=False, unreadable={}, announce=None)
                with self.assertRaises(readers.ReadError) as caught:
                    workers.guarded_read(raising(err), readers, "/data/a.xlsx", "a.xlsx")
                self.assertEqual(str(caught.exception), reason)
                self.assertEqual(workers._job["retire"], retire, "a worker that ran out of memory is ended")
        # A file the pool marked is not read at all.
        workers._job.update(retire=False, unreadable={"/data/a.xlsx": "it took longer than 60 seconds to read"})
        with self.assertRaises(readers.ReadError) as caught:
            workers.guarded_read(raising(AssertionError("read")), readers, "/data/a.xlsx", "a.xlsx")
        self.assertEqual(str(caught.exception), "it took longer than 60 seconds to read")
        workers._job.update(retire=False, unreadable={})
        with self.assertRaises(OSError):
            workers.guarded_read(raising(FileNotFoundError(2, "gone")), readers, "/data/a.xlsx", "a.xlsx")

    def test_cell_limit_cuts_a_table_short_at_a_whole_row(self):
        limit = readers.MAX_CELLS
        self.addCleanup(setattr, readers, "MAX_CELLS", limit)
        readers.MAX_CELLS = 50
        rows = [["Invoice", "Amount"]] + [["INV-%d" % i, "%d.00" % i] for i in range(1, 41)]
        # 50 cells are 25 rows of two, counted from the first row under the header.
        table = readers.table_from_rows("register", rows)
        self.assertEqual(table.rows, [("INV-%d" % i, "%d.00" % i) for i in range(1, 26)])
        self.assertTrue(table.truncated)
        table = readers.table_from_rows("register", rows[:26])
        self.assertEqual(len(table.rows), 25)
        self.assertFalse(table.truncated)


def health_within(d, seconds=1.0):
    """True once the daemon answers health within `seconds`; tried again
    (each try given the same time) until a generous deadline."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        started = time.monotonic()
        try:
            status, _, _ = d.request("GET", "/api/health", timeout=seconds)
        except OSError:
            continue
        if status == 200 and time.monotonic() - started <= seconds:
            return True
    return False


# A supplier register beside each hostile file: the turn goes on with it.
# 1,250.00 + 980.40 + 2,004.10 = 4,234.50, its stated total.
GOOD_REGISTER = (b"Invoice,Supplier,Amount\nINV-101,Nordwind GmbH,1250.00\nINV-102,Acme Ltd,980.40\n"
                 b"INV-103,Kowalski Sp. z o.o.,2004.10\nTotal,,4234.50\n")


class HostileDaemonTest(unittest.TestCase):
    """Each hostile file attached beside a good register, on the real
    daemon without `pdftotext`: the user is told what is wrong with that
    file, the register is checked, a later turn of the conversation works,
    and health answers within a second."""

    def test_hostile_attachments(self):
        from tests.daemon.support import Daemon
        with Daemon(env={"PATH": "/nonexistent"}) as d:
            for label, filename, mime, build, told in hostile.HOSTILE:
                with self.subTest(label):
                    cid = d.json("POST", "/api/conversations", {"title": label})["conversation_id"]
                    bad = d.upload(filename, build(), cid, mime)
                    good = d.upload("suppliers.csv", GOOD_REGISTER, cid)
                    ids = [bad["attachment_id"], good["attachment_id"]]
                    for prompt in ("Check the totals", "Verify the stated total of suppliers.csv"):
                        events = d.turn(cid, prompt, ids)
                        self.assertEqual(events[-1][0], "done", events[-1])
                        text = events[-1][1]["accumulated"]
                        if told is None:
                            self.assertNotIn("could not be read", text)
                        else:
                            self.assertRegex(text, r"`%s` could not be read: [^\n]*%s" % (
                                re.escape(filename), re.escape(told)))
                        self.assertIn("4,234.50", text)
                        self.assertTrue(health_within(d), "health answers within a second")


class DaemonPrepareTest(unittest.TestCase):
    def test_upload_is_read_before_the_question(self):
        from tests.daemon.support import Daemon
        with Daemon() as d:
            self.assertTrue(wait_for(lambda: len(self._children(d)) >= workers.ANALYSIS_WORKERS, 30),
                            "the analysis workers start with the daemon")
            cid = d.json("POST", "/api/conversations", {"title": "Prepared"})["conversation_id"]
            lines = ["Invoice No,Status,Amount"] + ["INV-%04d,%s,%d.00" % (i, "Unpaid" if i % 3 else "Paid", i * 10)
                                                  for i in range(1, 401)]
            att = d.upload("register.csv", "\n".join(lines).encode(), cid)
            uploads = os.path.join(d.data_dir, "uploads")
            cached = lambda: [n for n in os.listdir(uploads) if n.endswith(workers.CACHE_SUFFIX)]
            self.assertTrue(wait_for(lambda: cached(), 30), "the upload was read without a question")
            for name in cached():
                os.remove(os.path.join(uploads, name))
            events = d.turn(cid, "total of unpaid invoices over 3,000", [att["attachment_id"]])
            self.assertEqual(events[-1][0], "done", events[-1])
            figure = events[-1][1]["response_spec"]["figures"][0]["calculated_value"]
            # Unpaid: i not divisible by 3, amount i*10 > 3,000 -> i in 301..400.
            self.assertAlmostEqual(figure, sum(i * 10 for i in range(301, 401) if i % 3))
            self.assertFalse(wait_for(cached, 4 * workers.CACHE_WRITE_IDLE_SECONDS + 2),
                             "the question read the upload again")

    @staticmethod
    def _children(d):
        found = set()
        for task in os.listdir("/proc/%d/task" % d.proc.pid):
            try:
                with open("/proc/%d/task/%s/children" % (d.proc.pid, task)) as f:
                    found.update(f.read().split())
            except OSError:
                pass
        return found


class CacheKeyTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-cache-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "a.csv")
        with open(self.path, "w") as f:
            f.write("Invoice,Amount\nINV-1,10.00\n")
        self.calls = []

    def read(self, path, name, mime_type, attachment_id):
        self.calls.append((name, mime_type, attachment_id))
        return {"parsed": name, "n": len(self.calls)}

    def test_key_parts(self):
        saved = workers._code_digest
        self.addCleanup(setattr, workers, "_code_digest", saved)
        get = workers.cached_read_document
        first = get(self.read, self.path, "a.csv", "text/csv", "att_1")
        self.assertEqual(get(self.read, self.path, "a.csv", "text/csv", "att_1"), first)
        self.assertEqual(len(self.calls), 1)
        cases = [
            ("another name", ("b.csv", "text/csv", "att_1")),
            ("another type", ("b.csv", "text/plain", "att_1")),
            ("another id", ("b.csv", "text/plain", "att_2")),
        ]
        for label, args in cases:
            with self.subTest(label):
                before = len(self.calls)
                get(self.read, self.path, *args)
                self.assertEqual(len(self.calls), before + 1)
        # Other code (an engine or reader change) never gets an old parse.
        get(self.read, self.path, "b.csv", "text/plain", "att_2")
        before = len(self.calls)
        workers._code_digest = "changed"
        get(self.read, self.path, "b.csv", "text/plain", "att_2")
        self.assertEqual(len(self.calls), before + 1)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])

    def test_parse_written_later_as_it_was_read_and_only_beside_its_upload(self):
        cache = self.path + workers.CACHE_SUFFIX
        unwritten = []
        doc = workers.cached_read_document(self.read, self.path, "a.csv", "text/csv", "att_1", unwritten=unwritten)
        self.assertFalse(os.path.exists(cache), "nothing written while the job runs")
        doc["typed"] = "added by the analysis after the read"
        workers.write_unwritten(unwritten)
        self.assertEqual(unwritten, [])
        self.assertEqual(workers.cached_read_document(self.read, self.path, "a.csv", "text/csv", "att_1"),
                         {"parsed": "a.csv", "n": 1})
        self.assertEqual(len(self.calls), 1, "the later read came from the written parse")
        # An upload deleted (with its conversation) before its parse was
        # written leaves no parse behind.
        os.remove(cache)
        workers.cached_read_document(self.read, self.path, "a.csv", "text/csv", "att_2", unwritten=unwritten)
        os.remove(self.path)
        workers.write_unwritten(unwritten)
        self.assertEqual(os.listdir(self.dir), [])

    def test_reader_errors_are_not_cached(self):
        def failing(*args):
            self.calls.append(args)
            raise ValueError("unreadable")

        for _ in range(2):
            with self.assertRaises(ValueError):
                workers.cached_read_document(failing, self.path, "a.csv", "text/csv", "att_1")
        self.assertEqual(len(self.calls), 2)
        self.assertFalse(os.path.exists(self.path + workers.CACHE_SUFFIX))



class CacheFormatTest(unittest.TestCase):
    """The parse cache holds data only: what is read back is what was
    written, a file altered after writing is not used, and nothing in the
    file can make the worker run code."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavri-cache-format-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "register.csv")
        with open(self.path, "w") as f:
            f.write("Rechnung;Datum;Betrag\nRE-1;05.01.2026;1.234,50\nRE-2;06.01.2026;-80,00\nSumme;;1.154,50\n")
        self.reads = 0

    def read(self, path, name, mime_type, attachment_id):
        self.reads += 1
        return readers.read_document(path, name, mime_type, attachment_id)

    def test_values_come_back_as_written(self):
        import datetime
        from array import array
        from decimal import Decimal
        cases = [
            ("decimal keeps its exponent and sign", Decimal("-0.00")),
            ("decimal of many places", Decimal("1234567890.123456789")),
            ("date", datetime.date(2026, 2, 28)),
            ("date and time", datetime.datetime(2026, 1, 5, 9, 30)),
            ("tuple inside a list", [("RE-1", Decimal("1234.50")), ("RE-2", None)]),
            ("dict with number keys", {2: "row two", 10: "row ten"}),
            ("dict whose key looks like a tag", {"$dec": "not a decimal", "x": [1]}),
            ("dict with tuple keys", {("Status", "Unpaid"): 3}),
            ("non-finite float", [float("inf"), float("-inf")]),
            ("range of row numbers", range(2, 250_002)),
            ("array of row numbers", array("q", [2, 3, 7, 11])),
            ("set", {"EUR", "CHF"}),
            ("empty containers", [[], {}, ()]),
            ("booleans stay booleans", [True, False, 1, 0]),
        ]
        for label, value in cases:
            with self.subTest(label):
                back = workers.decode_value(json.dumps(workers.encode_value(value), allow_nan=False))
                self.assertEqual(back, value)
                self.assertEqual(type(back), type(value))
                if isinstance(value, list):
                    self.assertEqual([type(v) for v in back], [type(v) for v in value])
        nan = workers.decode_value(json.dumps(workers.encode_value(float("nan"))))
        self.assertNotEqual(nan, nan)

    def test_document_comes_back_whole(self):
        doc = workers.cached_read_document(self.read, self.path, "register.csv", "text/csv", "att_1")
        back = workers.cached_read_document(self.read, self.path, "register.csv", "text/csv", "att_1")
        self.assertEqual(self.reads, 1, "the second read came from the cache")
        self.assertIsInstance(back, readers.Document)
        self.assertEqual((back.name, back.kind, back.attachment_id, back.pages, back.notes),
                         (doc.name, doc.kind, doc.attachment_id, doc.pages, doc.notes))
        for table, again in zip(doc.tables, back.tables, strict=True):
            self.assertIsInstance(again, readers.Table)
            self.assertEqual((again.columns, again.rows, list(again.row_numbers), again.truncated),
                             (table.columns, table.rows, list(table.row_numbers), table.truncated))
            self.assertEqual(again.column(2), ["1.234,50", "-80,00", "1.154,50"])
        # The typed model of the tables (dataclasses of plain values) comes
        # back equal too, for when it is kept with the parse.
        from kavri_agent.analysis import table as typed
        model = typed.typed_tables(doc)
        self.assertEqual(workers.decode_value(json.dumps(workers.encode_value(model), allow_nan=False)), model)

    def test_classes_outside_the_analysis_package_are_not_written_or_read(self):
        with self.assertRaises(workers.CacheFormatError):
            workers.encode_value(unittest.TestCase())
        cases = [
            ("a module not loaded", {"$obj": "kavri_agent.analysis.nonexistent:Thing", "state": {}}),
            ("a class outside the package", {"$obj": "subprocess:Popen", "state": {"args": "true"}}),
            ("a function of the package", {"$obj": "kavri_agent.analysis.readers:read_document", "state": {}}),
            ("a class imported into the package", {"$obj": "kavri_agent.analysis.readers:Decimal", "state": {}}),
        ]
        for label, value in cases:
            with self.subTest(label):
                with self.assertRaises(workers.CacheFormatError):
                    workers.decode_value(json.dumps(value))

    def test_altered_or_foreign_cache_is_not_used(self):
        doc = workers.cached_read_document(self.read, self.path, "register.csv", "text/csv", "att_1")
        cache = self.path + workers.CACHE_SUFFIX
        with open(cache, "rb") as f:
            head, body = f.read().split(b"\n", 1)
        marker = os.path.join(self.dir, "ran")
        import pickle

        class Payload:
            def __reduce__(self):
                return (open, (marker, "w"))

        cases = [
            # The same key over another figure: the digest no longer holds.
            ("figure edited, key kept", head + b"\n" + body.replace(b"1.234,50", b"9.234,50")),
            ("body cut short", head + b"\n" + body[:-10]),
            ("body grown", head + b"\n" + body + b" "),
            ("a pickle that would run code", pickle.dumps(workers.PARSE_CACHE_FORMAT) + pickle.dumps(Payload())),
            ("a pickle after a valid key line", head + b"\n" + pickle.dumps(Payload())),
            ("no line break", b"x" * (workers.MAX_KEY_LINE + 10)),
        ]
        for label, data in cases:
            with self.subTest(label):
                with open(cache, "wb") as f:
                    f.write(data)
                before = self.reads
                again = workers.cached_read_document(self.read, self.path, "register.csv", "text/csv", "att_1")
                self.assertEqual(self.reads, before + 1, "the file was read again")
                self.assertEqual(again.tables[0].rows, doc.tables[0].rows)
                self.assertFalse(os.path.exists(marker))
                # And the cache is whole again.
                workers.cached_read_document(self.read, self.path, "register.csv", "text/csv", "att_1")
                self.assertEqual(self.reads, before + 1)


if __name__ == "__main__":
    unittest.main()
