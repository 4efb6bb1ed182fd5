"""Benchmark: a reconciliation of two attached CSVs of 50,000 rows each on the
real daemon. Prints the time to the first `token` event and to `done`, and
their ratios to the targets (300 ms and 3 s; a ratio at or below 1.0 meets it).

    python3 bench/daemon_reconcile.py [ROWS]
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tests.daemon.support import Daemon  # noqa: E402

FIRST_TOKEN_TARGET = 0.300
DONE_TARGET = 3.0


def fixtures(rows, seed=7):
    rnd = random.Random(seed)
    register = ["Invoice No,Date,Customer,Amount"]
    ledger = ["Reference,Posted,Description,Debit,Credit"]
    for i in range(rows):
        amount = rnd.randint(100, 500000) / 100
        day = 1 + i % 28
        register.append("INV-%07d,2025-03-%02d,Customer %d,\"%s\"" % (i, day, i % 977, "{:,.2f}".format(amount)))
        if i % 500 == 7:
            continue  # missing from the ledger
        if i % 700 == 3:
            amount += 12.5  # posted with a different amount
        ledger.append("INV%07d,2025-03-%02d,Receivable %d,%.2f," % (i, day, i, amount))
    for j in range(rows // 1000):
        ledger.append("INV9%06d,2025-03-28,Unmatched receivable,%.2f," % (j, rnd.randint(100, 9999) / 100))
    return "\n".join(register).encode(), "\n".join(ledger).encode()


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    register, ledger = fixtures(rows)
    with Daemon() as d:
        cid = d.json("POST", "/api/conversations", {"title": "Bench"})["conversation_id"]
        ids = [d.upload("register.csv", register, cid)["attachment_id"],
               d.upload("ledger.csv", ledger, cid)["attachment_id"]]
        runs = []
        for _ in range(3):
            marks = {}
            start = time.perf_counter()

            def on_event(name, payload):
                if name not in marks:
                    marks[name] = time.perf_counter() - start

            events, _ = d.stream("/api/chat/stream", {"conversation_id": cid, "content": "Reconcile these",
                                                       "attachment_ids": ids, "model_preference": "auto"},
                                 on_event=on_event)
            assert events[-1][0] == "done", events[-1]
            runs.append((marks["token"], marks["done"]))
        first = sorted(r[0] for r in runs)[1]
        done = sorted(r[1] for r in runs)[1]
        calc = events[-1][1]["response_spec"]["calculations"][0]
        print("reconciliation of 2 x %d rows: variance %s, %d matched, %d differ, %d/%d unmatched" % (
            rows, calc["variance"], calc["matched_count"], calc["mismatched_count"],
            calc["only_in_first_count"], calc["only_in_second_count"]))
        print("time to first token: %.3f s (ratio to 0.300 s target: %.2f)" % (first, first / FIRST_TOKEN_TARGET))
        print("time to done:        %.3f s (ratio to 3.0 s target: %.2f)" % (done, done / DONE_TARGET))


if __name__ == "__main__":
    main()
