"""How the test command counts a stage and when it calls it green
(run_report.py): which failures count as Wine failing to start a process,
how GoogleTest and runner results inside ctest's output are counted, and
the skip policy under CI=true."""

import io
import os
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_report  # noqa: E402

GTEST_OK = """Running main() from gtest_main.cc
Note: Google Test filter = A.b
[==========] Running 1 test from 1 test suite.
[ RUN      ] A.b
[       OK ] A.b (3 ms)
[==========] 1 test from 1 test suite ran. (3 ms total)
[  PASSED  ] 1 test.
"""

GTEST_SKIP = """Running main() from gtest_main.cc
[ RUN      ] W.links
C:\\src\\t.cpp(12): Skipped
this system makes no symbolic links
[  SKIPPED ] W.links (1 ms)
[  PASSED  ] 0 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] W.links
"""

GTEST_TWO_ONE_FAILED = """Running main() from gtest_main.cc
[ RUN      ] M.one
[       OK ] M.one (1 ms)
[ RUN      ] M.two
t.cpp:3: Failure
[  FAILED  ] M.two (1 ms)
[  FAILED  ] 1 test, listed below:
[  FAILED  ] M.two
"""

ALLOW = [run_report.Allowed("windows", "W.links", "Wine 8 makes no symbolic links")]


def junit(cases) -> str:
    body = "".join(
        f'<testcase name="{name}" status="{status}"><system-out>{out}</system-out></testcase>'
        for name, status, out in cases
    )
    return f'<?xml version="1.0"?><testsuite tests="{len(cases)}">{body}</testsuite>'


def second_runs(path: Path) -> dict:
    return {name: (status, out) for name, status, out in run_report.junit_cases(path)}


class WineStartFailures(unittest.TestCase):
    def test_only_a_program_that_never_spoke_counts(self):
        cases = [
            ("empty output (ended at once, or hung until the time-out)", "fail", "", True),
            ("only Wine speaks", "fail", "wine: could not load kernel32.dll, status c0000135\n", True),
            ("Wine's debug channel", "fail", "0024:err:module:import_dll Library x not found\n", True),
            ("the program started and failed", "fail", GTEST_TWO_ONE_FAILED, False),
            ("gtest's first line only, then a hang", "fail", "Running main() from gtest_main.cc\n", False),
            ("a test's own words", "fail", "assertion failed somewhere\n", False),
            ("a Wine line beside the program's words", "fail", "wine: x\nexpected 1, got 2\n", False),
            ("passed with empty output", "run", "", False),
            ("skipped", "notrun", "", False),
        ]
        for what, status, output, expected in cases:
            with self.subTest(what):
                self.assertEqual(run_report.wine_failed_to_start(status, output), expected)


class CountingCtestOutput(unittest.TestCase):
    def count(self, status, output, name="ctest.name", stage="windows"):
        return run_report.counts_of_output(stage, name, status, output, ALLOW)

    def test_gtest_results_inside_each_ctest_test(self):
        c = self.count("run", GTEST_OK)
        self.assertEqual((c.run, c.passed, c.failed, c.skipped), (1, 1, 0, []))

        c = self.count("fail", GTEST_TWO_ONE_FAILED)
        self.assertEqual((c.run, c.passed, c.failed), (2, 1, 1))

        c = self.count("notrun", GTEST_SKIP)
        self.assertEqual((c.run, c.passed, c.failed), (1, 0, 0))
        self.assertEqual(
            c.skipped, [{"name": "W.links", "reason": "Wine 8 makes no symbolic links", "allowed": True}]
        )

    def test_a_skip_off_the_list_keeps_its_own_message(self):
        c = self.count("notrun", GTEST_SKIP, stage="c++")
        self.assertEqual(
            c.skipped,
            [{"name": "W.links", "reason": "this system makes no symbolic links", "allowed": False}],
        )

    def test_a_process_that_failed_after_passing_inside_is_a_failure(self):
        # A crash on the way out, or a time-out after the last line.
        c = self.count("fail", GTEST_OK)
        self.assertEqual((c.run, c.passed, c.failed), (1, 0, 1))

    def test_runner_records_and_plain_ctest_tests(self):
        record = run_report.RESULT_TAG + (
            ' {"run": 5, "passed": 4, "failed": 0,'
            ' "skipped": [{"name": "t", "reason": "r", "allowed": true}]}'
        )
        c = self.count("run", "noise\n" + record + "\n")
        self.assertEqual((c.run, c.passed, c.failed, len(c.skipped)), (5, 4, 0, 1))
        c = self.count("fail", "Segmentation fault\n" + record + "\n")
        self.assertEqual(c.failed, 1, "ctest's failure stands even when the runner saw none")

        self.assertEqual(self.count("run", "fine\n").passed, 1)
        self.assertEqual(self.count("fail", "bad\n").failed, 1)
        skipped = self.count("notrun", "", name="X").skipped
        self.assertEqual([(s["name"], s["allowed"]) for s in skipped], [("X", False)])


class StageVerdict(unittest.TestCase):
    def verdict(self, counts, ci):
        with mock.patch.dict(os.environ, {"CI": "true" if ci else ""}):
            return run_report.verdict(counts, "stage", out=io.StringIO())

    def test_ci_fails_unexplained_skips_only(self):
        allowed = {"name": "a", "reason": "r", "allowed": True}
        unexplained = {"name": "b", "reason": "r", "allowed": False}
        cases = [
            ("all passed", run_report.Counts(2, 2, 0, []), True, True),
            ("a failure", run_report.Counts(2, 1, 1, []), False, False),
            ("nothing ran", run_report.Counts(0, 0, 0, []), False, False),
            ("an allowed skip", run_report.Counts(2, 1, 0, [allowed]), True, True),
            ("an unexplained skip", run_report.Counts(2, 1, 0, [unexplained]), True, False),
        ]
        for what, counts, outside_ci, under_ci in cases:
            with self.subTest(what):
                self.assertEqual(self.verdict(counts, ci=False), outside_ci)
                self.assertEqual(self.verdict(counts, ci=True), under_ci)


class WholeStage(unittest.TestCase):
    def test_a_wine_start_failure_counts_by_its_second_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            first = Path(tmp) / "first.xml"
            again = Path(tmp) / "again.xml"
            first.write_text(junit([("A.b", "fail", ""), ("M.x", "run", GTEST_OK.replace("A.b", "M.x"))]))
            again.write_text(junit([("A.b", "run", GTEST_OK)]))
            cases = list(run_report.junit_cases(first))
            names = [n for n, status, out in cases if run_report.wine_failed_to_start(status, out)]
            self.assertEqual(names, ["A.b"])
            counts = run_report.count_ctest("windows", first, second_runs(again))
            self.assertEqual(counts.wine_retried, ["A.b"])
            self.assertEqual(counts.failed, 0)
            # Failing again on its second run is a failure.
            again.write_text(junit([("A.b", "fail", "")]))
            counts = run_report.count_ctest("windows", first, second_runs(again))
            self.assertEqual(counts.failed, 1)

    def test_allowlist_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = Path(tmp) / "good.txt"
            good.write_text("# comment\n\nwindows | Win32*.Links | no links\n")
            entries = run_report.load_allowlist(good)
            self.assertTrue(entries[0].matches("windows", "Win32PathGuard.Links"))
            self.assertFalse(entries[0].matches("c++", "Win32PathGuard.Links"))
            self.assertFalse(entries[0].matches("windows", "Win32PathGuard.LinksMore"))
            bad = Path(tmp) / "bad.txt"
            bad.write_text("windows | no reason\n")
            with self.assertRaises(ValueError):
                run_report.load_allowlist(bad)
        # The real list reads, and every entry has its reason.
        self.assertTrue(all(e.reason for e in run_report.load_allowlist()))


if __name__ == "__main__":
    unittest.main()
