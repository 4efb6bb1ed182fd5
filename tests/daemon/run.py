"""Runs the daemon's unittest suites and ends with the closing lines the test
command reads: "daemon: N run, N passed, N failed, N skipped" and the
KAVRI-RESULT record. Each skip is named with its reason; under CI=true a skip
that tests/skip_allowlist.txt does not name fails the run."""

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAGE = "daemon"


def main() -> int:
    sys.path.insert(0, ROOT)
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    import run_report

    pattern = sys.argv[1] if len(sys.argv) > 1 else "test_*.py"
    suite = unittest.defaultTestLoader.discover(
        os.path.join(ROOT, "tests", "daemon"), pattern=pattern, top_level_dir=ROOT
    )
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    counts = run_report.counts_of_unittest(STAGE, result)
    sys.stdout.flush()
    ok = run_report.verdict(counts, STAGE)
    print(run_report.RESULT_TAG + " " + counts.as_json(), flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
