#!/usr/bin/env python3
"""What the test command counts and when it calls a run green.

Every runner ends with one line that the summary table reads:

    KAVRI-RESULT {"run": N, "passed": N, "failed": N, "skipped": [...], "wine_retried": [...]}

where each skip is {"name", "reason", "allowed"}. A skip is allowed when a
line of tests/skip_allowlist.txt names its stage and test; under CI=true any
other skip fails the run (`unexplained`).

Commands:
  run_report.py ctest STAGE JUNIT [--retried JUNIT2] [--listing-retried]
      Counts a ctest run from its JUnit file: the GoogleTest results inside
      each test's output, a runner's own KAVRI-RESULT line, or else the ctest
      test itself. JUNIT2 holds the second run of the tests that Wine failed
      to start the first time; their second result counts. With
      --listing-retried the whole run was made again because Wine failed to
      list the tests; that counts as one retry. Prints the stage's
      KAVRI-STAGE line; exit status 1 when a test failed, none ran, or a
      skip is unexplained under CI=true.
  run_report.py wine-start-failures JUNIT
      Prints the names of the failed tests whose process Wine never got to
      start (see wine_failed_to_start), one a line.
  run_report.py table INDEX
      Prints the summary table of a test command's stages (see test-all.sh).
"""

from __future__ import annotations

import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
ALLOWLIST = HERE / "skip_allowlist.txt"
RESULT_TAG = "KAVRI-RESULT"
STAGE_TAG = "KAVRI-STAGE"


def under_ci() -> bool:
    return os.environ.get("CI", "").strip().lower() in ("true", "1", "yes")


# --- the allow-list


@dataclass(frozen=True)
class Allowed:
    stage: str
    pattern: str
    reason: str

    def matches(self, stage: str, name: str) -> bool:
        if stage != self.stage:
            return False
        regex = ".*".join(re.escape(part) for part in self.pattern.split("*"))
        return re.fullmatch(regex, name) is not None


def load_allowlist(path: Path = ALLOWLIST) -> list[Allowed]:
    entries = []
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split("|")]
        if len(parts) != 3 or not all(parts):
            raise ValueError(f"{path}:{number}: expected 'stage | test | reason': {raw!r}")
        entries.append(Allowed(*parts))
    return entries


@dataclass
class Counts:
    run: int = 0
    passed: int = 0
    failed: int = 0
    skipped: list[dict] = field(default_factory=list)
    wine_retried: list[str] = field(default_factory=list)

    def add(self, other: "Counts") -> None:
        self.run += other.run
        self.passed += other.passed
        self.failed += other.failed
        self.skipped += other.skipped
        self.wine_retried += other.wine_retried

    def unexplained(self) -> list[dict]:
        return [s for s in self.skipped if not s["allowed"]]

    def as_json(self) -> str:
        return json.dumps(
            {
                "run": self.run,
                "passed": self.passed,
                "failed": self.failed,
                "skipped": self.skipped,
                "wine_retried": self.wine_retried,
            }
        )

    @staticmethod
    def from_json(text: str) -> "Counts":
        data = json.loads(text)
        return Counts(
            data.get("run", 0),
            data.get("passed", 0),
            data.get("failed", 0),
            list(data.get("skipped", [])),
            list(data.get("wine_retried", [])),
        )


def judge_skip(stage: str, name: str, message: str, allowlist: list[Allowed] | None = None) -> dict:
    """A skip with the allow-list's reason when it names the test, else with
    the test's own message."""
    for entry in load_allowlist() if allowlist is None else allowlist:
        if entry.matches(stage, name):
            return {"name": name, "reason": entry.reason, "allowed": True}
    return {"name": name, "reason": message.strip() or "no reason given", "allowed": False}


def counts_of_unittest(stage: str, result) -> Counts:
    """The counts of a unittest result. A failure or skip in a module's or a
    class's set-up stands for no test of its own in testsRun, so it is
    counted as one more test run."""
    import unittest

    problems = result.failures + result.errors + [(t, r) for t, r in result.skipped]
    holders = sum(1 for test, _ in problems if not isinstance(test, unittest.TestCase))
    counts = Counts(run=result.testsRun + holders)
    counts.failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    counts.skipped = [judge_skip(stage, test.id(), reason) for test, reason in result.skipped]
    counts.passed = counts.run - counts.failed - len(counts.skipped)
    return counts


def verdict(counts: Counts, label: str, out=sys.stdout) -> bool:
    """Prints the skips and the closing line; True when the run counts as
    passed: something ran, nothing failed, and (under CI) no skip is
    unexplained."""
    for skip in counts.skipped:
        mark = "allowed" if skip["allowed"] else "NOT ON THE ALLOW-LIST"
        print(f"{label}: skipped {skip['name']}: {skip['reason']} ({mark})", file=out)
    ok = counts.failed == 0 and counts.run > 0
    if counts.run == 0:
        print(f"{label}: no test ran", file=out)
    unexplained = counts.unexplained()
    if unexplained and under_ci():
        print(
            f"{label}: {len(unexplained)} skip(s) not on tests/skip_allowlist.txt; "
            "under CI=true that fails the run",
            file=out,
        )
        ok = False
    print(
        f"{label}: {counts.run} run, {counts.passed} passed, {counts.failed} failed, "
        f"{len(counts.skipped)} skipped",
        file=out,
    )
    return ok


# --- ctest results

GTEST_LINE = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([A-Za-z_][\w/]*\.[\w/]+)(?: \(|$)")
GTEST_START = re.compile(r"^(Running main\(\) from |\[==========\] |\[ RUN +\] )", re.M)
# What Wine itself says when it cannot bring a process up (its own messages,
# or lines of its debug channels); the test program never got to speak.
WINE_LINE = re.compile(r"^(wine(server)?[: ]|wine client error|[0-9a-f]{4}:(err|fixme|warn):)")


def gtest_skip_message(output: str, name: str) -> str:
    """The text GTEST_SKIP() printed for `name`: between its "[ RUN ]" line
    and its "[  SKIPPED ]" line, less the "file:line: Skipped" header."""
    block = re.search(
        r"^\[ RUN +\] " + re.escape(name) + r"\n(.*?)^\[  SKIPPED \] " + re.escape(name),
        output,
        re.M | re.S,
    )
    if not block:
        return ""
    header = re.compile(r"(:\d+:|\(\d+\):) Skipped$")  # file:line or file(line)
    lines = [l for l in block.group(1).splitlines() if not header.search(l)]
    return " ".join(l.strip() for l in lines if l.strip())


def with_process_failure(counts: Counts, status: str) -> Counts:
    """A ctest test that failed counts at least one failure."""
    if status == "fail" and counts.failed == 0:
        if counts.passed > 0:
            counts.passed -= 1
        else:
            counts.run += 1
        counts.failed += 1
    return counts


def counts_of_output(stage: str, ctest_name: str, status: str, output: str, allowlist) -> Counts:
    counts = Counts()
    runner_lines = [l for l in output.splitlines() if l.startswith(RESULT_TAG + " ")]
    if runner_lines:
        for line in runner_lines:
            counts.add(Counts.from_json(line[len(RESULT_TAG) + 1 :]))
        # ctest may know of a failure the runner could not report (a crash,
        # a time-out after its last line).
        return with_process_failure(counts, status)

    results: dict[str, str] = {}
    for line in output.splitlines():
        m = GTEST_LINE.match(line)
        if m:
            verdict_word, name = m.groups()
            rank = {"OK": 0, "SKIPPED": 1, "FAILED": 2}
            if rank[verdict_word] >= rank.get(results.get(name, "OK"), 0):
                results[name] = verdict_word
    if results:
        for name, word in sorted(results.items()):
            counts.run += 1
            if word == "OK":
                counts.passed += 1
            elif word == "FAILED":
                counts.failed += 1
            else:
                counts.skipped.append(
                    judge_skip(stage, name, gtest_skip_message(output, name), allowlist)
                )
        # Passed inside, yet the process failed (a crash on the way out, a
        # time-out after the last line).
        return with_process_failure(counts, status)

    counts.run = 1
    if status == "run":
        counts.passed = 1
    elif status == "notrun":
        counts.skipped.append(judge_skip(stage, ctest_name, "not run", allowlist))
    else:
        counts.failed = 1
    return counts


def junit_cases(path: Path):
    root = ElementTree.parse(path).getroot()
    for case in root.iter("testcase"):
        out = case.find("system-out")
        yield case.get("name", ""), case.get("status", "fail"), (out.text or "") if out is not None else ""


def wine_failed_to_start(status: str, output: str) -> bool:
    """A failed test whose program never said a word of its own: its output
    is empty (Wine ended it at once, or it hung in start-up until ctest's
    time-out) or holds nothing but Wine's own messages."""
    if status != "fail" or GTEST_START.search(output):
        return False
    lines = [l for l in output.splitlines() if l.strip()]
    return all(WINE_LINE.match(l) for l in lines)


def count_ctest(stage: str, junit: Path, replaced: dict[str, tuple[str, str]] | None = None) -> Counts:
    """The stage's counts; `replaced` holds the second run of tests that were
    run again because Wine failed to start them the first time."""
    allowlist = load_allowlist()
    total = Counts()
    for name, status, output in junit_cases(junit):
        if replaced and name in replaced:
            status, output = replaced[name]
            total.wine_retried.append(name)
        total.add(counts_of_output(stage, name, status, output, allowlist))
    return total


def main_ctest(args: list[str]) -> int:
    stage, junit = args[0], Path(args[1])
    replaced = {}
    listing_retried = "--listing-retried" in args
    if "--retried" in args:
        retry_junit = Path(args[args.index("--retried") + 1])
        replaced = {name: (status, out) for name, status, out in junit_cases(retry_junit)}
    if not junit.exists():
        print(f"{stage}: ctest wrote no results ({junit})")
        print(STAGE_TAG + " " + Counts(failed=1, run=0).as_json())
        return 1
    counts = count_ctest(stage, junit, replaced)
    if listing_retried:
        counts.wine_retried.insert(0, "(listing the tests)")
    for name in counts.wine_retried:
        print(f"{stage}: run again because Wine failed to start it: {name}")
    ok = verdict(counts, stage)
    print(STAGE_TAG + " " + counts.as_json())
    return 0 if ok else 1


def main_wine_failures(args: list[str]) -> int:
    for name, status, output in junit_cases(Path(args[0])):
        if wine_failed_to_start(status, output):
            print(name)
    return 0


# --- the summary table


def stage_counts(log: Path) -> Counts | None:
    if not log.exists():
        return None
    text = log.read_text(encoding="utf-8", errors="replace")
    stage_lines = [l for l in text.splitlines() if l.startswith(STAGE_TAG + " ")]
    if stage_lines:
        return Counts.from_json(stage_lines[-1][len(STAGE_TAG) + 1 :])
    result_lines = [l for l in text.splitlines() if l.startswith(RESULT_TAG + " ")]
    if not result_lines:
        return None
    total = Counts()
    for line in result_lines:
        total.add(Counts.from_json(line[len(RESULT_TAG) + 1 :]))
    return total


def main_table(args: list[str]) -> int:
    """INDEX holds one line per stage: name, verdict, seconds, log file
    (separated by tabs)."""
    rows = []
    notes = []
    for line in Path(args[0]).read_text(encoding="utf-8").splitlines():
        name, outcome, seconds, log = line.split("\t")
        counts = stage_counts(Path(log))
        if counts is None:
            rows.append([name, outcome, "-", "-", "-", "-", "-", f"{int(seconds)} s"])
            continue
        unexplained = len(counts.unexplained())
        skipped = str(len(counts.skipped)) + (f" ({unexplained} unexplained)" if unexplained else "")
        rows.append(
            [
                name,
                outcome,
                str(counts.run),
                str(counts.passed),
                str(counts.failed),
                skipped,
                str(len(counts.wine_retried)),
                f"{int(seconds)} s",
            ]
        )
        for skip in counts.skipped:
            mark = "allowed" if skip["allowed"] else "NOT allowed"
            notes.append(f"  {name}: {skip['name']}: {skip['reason']} ({mark})")
        for retried in counts.wine_retried:
            notes.append(f"  {name}: {retried}: run again because Wine failed to start it")
    header = ["stage", "result", "run", "passed", "failed", "skipped", "retried (Wine)", "time"]
    widths = [max(len(r[i]) for r in [header, *rows]) for i in range(len(header))]

    def fmt(row: list[str]) -> str:
        # Names and verdicts to the left, figures to the right.
        return "  ".join(
            c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(row, widths))
        ).rstrip()

    print(fmt(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(fmt(r))
    if notes:
        print("Skipped and retried tests:")
        for n in notes:
            print(n)
    return 0


def main() -> int:
    command, args = sys.argv[1], sys.argv[2:]
    if command == "ctest":
        return main_ctest(args)
    if command == "wine-start-failures":
        return main_wine_failures(args)
    if command == "table":
        return main_table(args)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
