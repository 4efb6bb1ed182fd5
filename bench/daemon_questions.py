"""Benchmark: the question layer on the real daemon. A 250,000-row invoice
register is attached and "total of unpaid invoices over 10,000" is asked
three times. Prints the time to the first `token` event and to `done`
(medians) and their ratios to the targets (300 ms and 2 s; a ratio at or
below 1.0 meets it), with the answer's figure and the rows it used, and the
first run on its own with its ratio: only that one reads and profiles the
register (a fresh worker process, the parse and the column profiles).

    python3 bench/daemon_questions.py [ROWS]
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


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 250000
    data, expected, count = register(rows)
    with Daemon() as d:
        cid = d.json("POST", "/api/conversations", {"title": "Bench"})["conversation_id"]
        ids = [d.upload("register.csv", data, cid)["attachment_id"]]
        runs = []
        for _ in range(3):
            marks = {}
            start = time.perf_counter()

            def on_event(name, payload):
                if name not in marks:
                    marks[name] = time.perf_counter() - start

            events, _ = d.stream("/api/chat/stream", {"conversation_id": cid, "content": PROMPT,
                                                       "attachment_ids": ids, "model_preference": "auto"},
                                 on_event=on_event)
            assert events[-1][0] == "done", events[-1]
            runs.append((marks["token"], marks["done"]))
        first = sorted(r[0] for r in runs)[1]
        done = sorted(r[1] for r in runs)[1]
        calc = events[-1][1]["response_spec"]["figures"][0]
        print("question over %d rows: %r -> %.2f (expected %.2f over %d rows)" % (
            rows, PROMPT, calc["calculated_value"], expected, count))
        print("time to first token: %.3f s (ratio to 0.300 s target: %.2f)" % (first, first / FIRST_TOKEN_TARGET))
        print("time to done:        %.3f s (ratio to 2.0 s target: %.2f)" % (done, done / DONE_TARGET))
        print("first (cold) run, which reads and profiles the register: first token %.3f s, done %.3f s "
              "(ratio to 2.0 s target: %.2f)" % (runs[0][0], runs[0][1], runs[0][1] / DONE_TARGET))
        print("runs (first token, done): %s" % ", ".join("(%.3f, %.3f)" % r for r in runs))


if __name__ == "__main__":
    main()
