"""The deliverable endpoints on the real daemon: files made by
`/api/artifacts/generate` are served with their true type and hash and open
in real readers, slides come from the deck, the desktop opener gets exactly
the registered file, and ids the daemon did not issue are refused."""

import csv
import hashlib
import io
import json
import os
import shutil
import sqlite3
import stat
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if os.path.join(ROOT, "scripts") not in sys.path:
    sys.path.insert(0, os.path.join(ROOT, "scripts"))

from kavri_agent import deliverables  # noqa: E402
from tests.daemon.support import PAGE_ORIGIN, Daemon  # noqa: E402
from tests.daemon.test_deliverables import LIBREOFFICE, NO_LIBREOFFICE, convert_with_libreoffice, pdf_text  # noqa: E402

PAYLOAD = {
    "title": "Q3 Vendor Reconciliation",
    "markdown": "## Summary\n\nThe ledger and the statement differ by **125.50**.\n\n- Two invoices unmatched\n",
    "tables": [{"title": "Unmatched invoices", "columns": ["Invoice", "Amount"],
                "rows": [["INV-1001", "100.00"], ["INV-1002", "25.50"]]}],
    "calculations": [{"calculated_value": "4,874.50", "stated_value": 5000, "formula_applied": "ledger sum"}],
    "citations": [{"label": "S-1", "source_document": "statement.pdf", "page_number": 1, "excerpt": "Balance 5,000.00"}],
}

# output_format -> (artifact_type, served Content-Type, extension)
FORMATS = {
    "markdown": ("REPORT", "text/markdown; charset=utf-8", ".md"),
    "docx": ("DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"),
    "pdf": ("PDF", "application/pdf", ".pdf"),
    "csv": ("CSV", "text/csv; charset=utf-8", ".csv"),
    "xlsx": ("XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"),
    "pptx": ("PPTX", "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"),
}

OPENER = """#!/usr/bin/env python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "calls.log"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
try:
    code = int(open(os.path.join(here, "status")).read())
except OSError:
    code = 0
sys.exit(code)
"""


class ArtifactEndpointsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kavri-artifact-api-")
        # A recording desktop opener, found first on PATH.
        cls.bin = os.path.join(cls.tmp, "bin")
        os.mkdir(cls.bin)
        opener = os.path.join(cls.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER)
        os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR)
        env = {"PATH": cls.bin + os.pathsep + os.environ.get("PATH", "")}
        cls.d = Daemon(env=env).start()
        cls.records = {}
        for fmt in FORMATS:
            cls.records[fmt] = cls.d.json("POST", "/api/artifacts/generate", {
                "prompt": "Reconcile the vendor ledger", "output_format": fmt, "task_id": "task_recon_1",
                "data_payload": PAYLOAD,
            })

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def calls(self):
        try:
            with open(os.path.join(self.bin, "calls.log")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def content(self, artifact_id, query=""):
        # The page's inspector reads the content with a plain GET and no header.
        conn = self.d.connection()
        try:
            conn.request("GET", f"/api/artifacts/{artifact_id}/content{query}", headers={"Origin": PAGE_ORIGIN})
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    def test_served_bytes_are_the_recorded_file(self):
        artifacts_dir = os.path.realpath(os.path.join(self.d.data_dir, "artifacts"))
        for fmt, (atype, ctype, ext) in FORMATS.items():
            with self.subTest(fmt):
                rec = self.records[fmt]
                self.assertEqual(rec["artifact_type"], atype)
                self.assertEqual(rec["filename"], "Q3_Vendor_Reconciliation" + ext)
                self.assertEqual(rec["task_id"], "task_recon_1")
                self.assertEqual(rec["financial_summary"], {"expected": 4874.5, "stated": 5000, "variance": 125.5})
                self.assertEqual(os.path.dirname(os.path.realpath(rec["file_path"])), artifacts_dir)
                self.assertEqual(self.d.json("GET", f"/api/artifacts/{rec['artifact_id']}"), rec)

                status, headers, body = self.content(rec["artifact_id"])
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], ctype)
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["content-disposition"],
                                 f"attachment; filename=\"Q3_Vendor_Reconciliation{ext}\"; "
                                 f"filename*=UTF-8''Q3_Vendor_Reconciliation{ext}")
                self.assertEqual(headers["access-control-allow-origin"], PAGE_ORIGIN)
                self.assertEqual(hashlib.sha256(body).hexdigest(), rec["content_hash"])
                self.assertEqual(len(body), rec["size_bytes"])
        listed = self.d.json("GET", "/api/artifacts?task_id=task_recon_1")
        self.assertEqual({r["artifact_id"] for r in listed}, {r["artifact_id"] for r in self.records.values()})

    def test_inline_is_for_pdf_display_only(self):
        for fmt, disposition in (("pdf", "inline"), ("docx", "attachment"), ("markdown", "attachment")):
            with self.subTest(fmt):
                status, headers, body = self.content(self.records[fmt]["artifact_id"], "?inline=1")
                self.assertEqual(status, 200)
                self.assertTrue(headers["content-disposition"].startswith(disposition + ";"))
                self.assertEqual(hashlib.sha256(body).hexdigest(), self.records[fmt]["content_hash"])

    def test_served_files_open_in_real_readers(self):
        served = {}
        for fmt in FORMATS:
            _, _, body = self.content(self.records[fmt]["artifact_id"])
            path = os.path.join(self.tmp, "served-" + fmt + FORMATS[fmt][2])
            with open(path, "wb") as f:
                f.write(body)
            served[fmt] = path
        text = " ".join(pdf_text(served["pdf"]).split())
        for needle in ("Q3 Vendor Reconciliation", "INV-1002", "4,874.50", "5,000.00", "125.50", "DISCREPANCY"):
            self.assertIn(needle, text)
        with open(served["csv"], encoding="utf-8-sig", newline="") as f:
            self.assertEqual(list(csv.reader(f)), [["Invoice", "Amount"], ["INV-1001", "100.00"], ["INV-1002", "25.50"]])
        with open(served["markdown"], encoding="utf-8") as f:
            self.assertIn("| INV-1002 | 25.50 |", f.read())
        if not LIBREOFFICE:
            self.skipTest(NO_LIBREOFFICE)
        office = [served[f] for f in ("docx", "xlsx", "pptx")]
        converted = convert_with_libreoffice(office, os.path.join(self.tmp, "converted"))
        for src, pdf in converted.items():
            with self.subTest(os.path.basename(src)):
                self.assertTrue(os.path.exists(pdf))
                flat = " ".join(pdf_text(pdf).split())
                self.assertIn("INV-1002", flat)
                self.assertIn("125.50", flat)

    def test_slides_are_those_of_the_deck(self):
        deck = self.records["pptx"]
        reply = self.d.json("GET", f"/api/artifacts/{deck['artifact_id']}/slides")
        _, _, body = self.content(deck["artifact_id"])
        path = os.path.join(self.tmp, "deck.pptx")
        with open(path, "wb") as f:
            f.write(body)
        self.assertEqual(reply["slides"], deliverables.read_slides(path))
        titles = [s["title"] for s in reply["slides"]]
        self.assertEqual(titles[:2], ["Q3 Vendor Reconciliation", "Reconciliation & Variance Analysis"])
        self.assertIn("Unmatched invoices", titles)
        self.assertEqual(reply["slides"][1]["financial_summary"],
                         {"expected": 4874.5, "stated": 5000, "variance": 125.5, "currency": ""})
        # A deliverable that is not a deck has no slides.
        other = self.d.json("GET", f"/api/artifacts/{self.records['pdf']['artifact_id']}/slides")
        self.assertEqual(other, {"slides": []})

    def test_open_hands_the_registered_file_to_the_desktop_opener(self):
        rec = self.records["docx"]
        before = len(self.calls())
        reply = self.d.json("POST", f"/api/artifacts/{rec['artifact_id']}/open", {})
        self.assertEqual(reply, {"success": True})
        calls = self.calls()[before:]
        self.assertEqual(calls, [[os.path.realpath(rec["file_path"])]])

        with open(os.path.join(self.bin, "status"), "w") as f:
            f.write("3")
        try:
            status, _, reply = self.d.request("POST", f"/api/artifacts/{rec['artifact_id']}/open", {})
        finally:
            os.unlink(os.path.join(self.bin, "status"))
        self.assertEqual(status, 500)
        self.assertFalse(reply["success"])
        self.assertIn("exit status 3", reply["message"])

    def test_ids_it_did_not_issue_are_refused(self):
        ids = ["art_0000000000000000", "generate", "..", "%2e%2e", "art_1%2F..%2F..%2Fetc%2Fpasswd",
               "art_1/../../etc/passwd", "a" * 65]
        before = len(self.calls())
        for artifact_id in ids:
            for method, suffix in (("GET", "content"), ("GET", "slides"), ("POST", "open")):
                with self.subTest(method=method, suffix=suffix, artifact_id=artifact_id):
                    status, headers, reply = self.d.request(
                        method, f"/api/artifacts/{artifact_id}/{suffix}", {} if method == "POST" else None)
                    self.assertEqual(status, 404)
                    self.assertTrue(headers["content-type"].startswith("application/json"))
                    self.assertTrue(reply["message"])
                    self.assertIsNot(reply.get("success"), True)
        self.assertEqual(len(self.calls()), before)

    def test_records_pointing_outside_the_artifacts_folder_are_refused(self):
        # A record whose file is not one of the daemon's own (a damaged or
        # altered store) is not served and not opened.
        outside = os.path.join(self.tmp, "outside.pdf")
        with open(outside, "wb") as f:
            f.write(b"%PDF-1.4 not ours")
        gone = self.d.json("POST", "/api/artifacts/generate", {"prompt": "gone", "output_format": "pdf"})
        os.unlink(gone["file_path"])
        db = sqlite3.connect(os.path.join(self.d.data_dir, "daemon.db"), timeout=10)
        with db:
            for artifact_id, path in (("art_outside", outside), ("art_link", os.path.join(self.d.data_dir, "artifacts", "link.pdf"))):
                record = {"artifact_id": artifact_id, "artifact_type": "PDF", "filename": "x.pdf",
                          "mime_type": "application/pdf", "file_path": path}
                db.execute("INSERT INTO artifacts (artifact_id, task_id, conversation_id, record, file_path, extra, created_at)"
                           " VALUES (?, NULL, NULL, ?, ?, NULL, ?)", (artifact_id, json.dumps(record), path, time.time()))
        db.close()
        os.symlink(outside, os.path.join(self.d.data_dir, "artifacts", "link.pdf"))
        before = len(self.calls())
        for artifact_id in ("art_outside", "art_link", gone["artifact_id"]):
            for method, suffix in (("GET", "content"), ("POST", "open"), ("GET", "slides")):
                with self.subTest(artifact_id=artifact_id, suffix=suffix):
                    status, _, reply = self.d.request(method, f"/api/artifacts/{artifact_id}/{suffix}",
                                                      {} if method == "POST" else None)
                    self.assertEqual(status, 404)
                    self.assertIn("not available", reply["message"])
        self.assertEqual(len(self.calls()), before)

    def test_generate_refuses_bad_requests(self):
        cases = {
            "no prompt": {"output_format": "pdf"},
            "empty prompt": {"prompt": "   "},
            "prompt not text": {"prompt": 42},
            "unknown format": {"prompt": "x", "output_format": "html"},
            "unknown type": {"prompt": "x", "artifact_type": "HOLOGRAM"},
            "format not text": {"prompt": "x", "output_format": ["pdf"]},
            "task id with a path": {"prompt": "x", "task_id": "../../x"},
            "max_tokens below one": {"prompt": "x", "max_tokens": 0},
            "max_tokens not a number": {"prompt": "x", "max_tokens": "many"},
            "body not an object": ["prompt"],
        }
        before = set(os.listdir(os.path.join(self.d.data_dir, "artifacts")))
        for name, body in cases.items():
            with self.subTest(name):
                status, _, reply = self.d.request("POST", "/api/artifacts/generate", body)
                self.assertEqual(status, 400)
                self.assertTrue(reply["message"])
        status, _, reply = self.d.request("POST", "/api/artifacts/generate", raw_body=b"{not json")
        self.assertEqual(status, 400)
        self.assertEqual(set(os.listdir(os.path.join(self.d.data_dir, "artifacts"))), before)

    def test_generate_defaults_and_kinds(self):
        plain = self.d.json("POST", "/api/artifacts/generate", {"prompt": "Board summary\nmore lines"})
        self.assertEqual((plain["artifact_type"], plain["filename"]), ("REPORT", "Board_summary.md"))
        _, _, body = self.content(plain["artifact_id"])
        self.assertEqual(body.decode("utf-8"), "# Board summary\n\nBoard summary more lines\n")
        report = self.d.json("POST", "/api/artifacts/generate", {"prompt": "Full report", "artifact_type": "REPORT"})
        related = [self.d.json("GET", f"/api/artifacts/{i}") for i in report["related_artifact_ids"]]
        self.assertEqual([report["artifact_type"]] + [r["artifact_type"] for r in related], ["REPORT", "DOCX", "PDF"])
        rows = self.d.json("POST", "/api/artifacts/generate", {
            "prompt": "Ledger", "output_format": "csv",
            "data_payload": [{"id": "A-1", "amount": 10.5}, {"id": "A-2", "amount": 3, "note": "late"}]})
        _, _, body = self.content(rows["artifact_id"])
        self.assertEqual(list(csv.reader(io.StringIO(body.decode("utf-8-sig")))),
                         [["id", "amount", "note"], ["A-1", "10.5", ""], ["A-2", "3", "late"]])


if __name__ == "__main__":
    unittest.main()
