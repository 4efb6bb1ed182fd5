"""Benchmark: the question layer on the real daemon. A 250,000-row invoice
register is attached and "total of unpaid invoices over 10,000" is asked
three times. Prints the time to the first `token` event and to `done`
(medians) and their ratios to the targets (300 ms and 2 s; a ratio at or
below 1.0 meets it), with the answer's figure and the rows it used, and the
first run on its own with its ratio: it is asked the moment the upload is
stored, so it waits for the register's background read and profiling. Then
a second register is attached and its first question is sent after a
pause, as a user types it: the time a user meets.

    python3 bench/daemon_questions.py [ROWS] [PAUSE_SECONDS]
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402

FIRST_TOKEN_TARGET = 0.300
DONE_TARGET = 2.0
PROMPT = "total of unpaid invoices over 10,000"
TYPING_PAUSE = 4.0  # seconds between attaching a file and sending the question


def register(rows, seed=11):
    rnd = random.Random(seed)
    lines = ["Invoice No,Invoice Date,Vendor,Status,Amount"]
    expected = 0
    count = 0
    for i in range(rows):
        cents = rnd.randint(10000, 5000000)
        status = "Unpaid" if rnd.random() < 0.3 else "Paid"
        if status == "Unpaid" and cents > 1000000:
            expected += cents
            count += 1
        lines.append("INV-%07d,2025-%02d-%02d,Vendor %d,%s,\"%s\"" % (
            i, 1 + i % 12, 1 + i % 28, i % 1500, status, "{:,.2f}".format(cents / 100)))
    return "\n".join(lines).encode(), expected / 100, count


def ask(d, cid, ids):
    marks = {}
    start = time.perf_counter()

    def on_event(name, payload):
        if name not in marks:
            marks[name] = time.perf_counter() - start

    events, _ = d.stream("/api/chat/stream", {"conversation_id": cid, "content": PROMPT,
                                               "attachment_ids": ids, "model_preference": "auto"},
                         on_event=on_event)
    assert events[-1][0] == "done", events[-1]
    return (marks["token"], marks["done"]), events


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 250000
    pause = float(sys.argv[2]) if len(sys.argv) > 2 else TYPING_PAUSE
    data, expected, count = register(rows)
    with Daemon() as d:
        cid = d.json("POST", "/api/conversations", {"title": "Bench"})["conversation_id"]
        ids = [d.upload("register.csv", data, cid)["attachment_id"]]
        runs = []
        for _ in range(3):
            marks, events = ask(d, cid, ids)
            runs.append(marks)
        first = sorted(r[0] for r in runs)[1]
        done = sorted(r[1] for r in runs)[1]
        calc = events[-1][1]["response_spec"]["figures"][0]
        print("question over %d rows: %r -> %.2f (expected %.2f over %d rows)" % (
            rows, PROMPT, calc["calculated_value"], expected, count))
        print("time to first token: %.3f s (ratio to 0.300 s target: %.2f)" % (first, first / FIRST_TOKEN_TARGET))
        print("time to done:        %.3f s (ratio to 2.0 s target: %.2f)" % (done, done / DONE_TARGET))
        print("first question asked the moment the upload is stored (it waits for the upload's background "
              "read): first token %.3f s, done %.3f s (ratio to 2.0 s target: %.2f)" % (
                  runs[0][0], runs[0][1], runs[0][1] / DONE_TARGET))
        print("runs (first token, done): %s" % ", ".join("(%.3f, %.3f)" % r for r in runs))
        # The way a user meets it: another register attached, a question
        # typed for a few seconds, then sent.
        other, expected, count = register(rows, seed=12)
        cid = d.json("POST", "/api/conversations", {"title": "Bench 2"})["conversation_id"]
        ids = [d.upload("register-2.csv", other, cid)["attachment_id"]]
        time.sleep(pause)
        (token, done), events = ask(d, cid, ids)
        calc = events[-1][1]["response_spec"]["figures"][0]
        assert abs(calc["calculated_value"] - expected) < 0.005, (calc["calculated_value"], expected)
        print("first question on a new register asked %.1f s after its upload: first token %.3f s, done %.3f s "
              "(ratio to 2.0 s target: %.2f)" % (pause, token, done, done / DONE_TARGET))


if __name__ == "__main__":
    main()
