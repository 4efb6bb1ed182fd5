#!/usr/bin/env python3
"""Start-up benchmark of `kavri`: python3 bench/startup.py [BUILD_DIR] [RUNS]

Times the start of the test build of `kavri` (the shipped program with
automation allowed, which also reports its page loads) until the entry page's
load has finished, against `kavri_startup_bare`, a bare WebKitGTK window
program loading the same embedded page from memory. Runs alternate, each
program gets one untimed warm-up, and the medians of RUNS (default 10) are
compared. It also prints the proportional memory (PSS) of the UI, web and
network processes of `kavri` once its page has loaded.

Targets: start-up <= 1.15x the bare program; PSS <= 320 MB. Printed, never
asserted. Like the host end-to-end suites it runs in private namespaces
under Xvfb, with a stand-in daemon on 8765 so the start-up's daemon step is
the usual single health probe.
"""

import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import run_e2e  # noqa: E402  (namespaces and loopback, shared with the suites)
from harness import FakeDaemon, HostEnv  # noqa: E402

START_RUN_TARGET = 1.15
PSS_TARGET_MB = 320


def descendants(pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def alive(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def start_once(program: Path, env: dict, measure_memory: bool):
    """Seconds from spawn to load-finished, and the PSS by process then."""
    started = time.monotonic()
    proc = subprocess.Popen(
        [str(program)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True
    )
    elapsed = None
    memory = {}
    try:
        deadline = started + 60
        for line in proc.stderr:
            if " load-finished " in line:
                stamp_us = int(line.split(" load-finished ", 1)[1].split()[0])
                elapsed = stamp_us / 1e6 - started
                break
            if time.monotonic() > deadline:
                break
        if elapsed is not None and measure_memory:
            time.sleep(1.0)  # let the page settle after its load event
            for pid in descendants(proc.pid):
                memory[f"{process_name(pid)}[{pid}]"] = pss_kib(pid)
    finally:
        family = descendants(proc.pid)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        # The web and network processes leave with their parent; wait for
        # them so runs do not overlap.
        deadline = time.monotonic() + 5
        while any(alive(p) for p in family) and time.monotonic() < deadline:
            time.sleep(0.02)
    if elapsed is None:
        raise RuntimeError(f"{program.name} never reported its page load")
    return elapsed, memory


def bench(build: Path, runs: int) -> int:
    kavri = build / "bin" / "kavri_testbuild"
    bare = build / "bin" / "kavri_startup_bare"
    for p in (kavri, bare):
        if not p.exists():
            print(f"missing {p}; build the targets kavri_testbuild and kavri_startup_bare")
            return 1

    env = HostEnv()
    with FakeDaemon():
        # Warm-up: creates the database and the profile, and warms caches.
        start_once(kavri, env.env, False)
        start_once(bare, env.env, False)
        times = {"kavri": [], "bare": []}
        memory = []
        bare_memory = {}
        for i in range(runs):
            t, m = start_once(bare, env.env, i == runs - 1)
            times["bare"].append(t)
            if m:
                bare_memory = m
            t, m = start_once(kavri, env.env, i == runs - 1)
            times["kavri"].append(t)
            if m:
                memory = m
    env.cleanup()

    k, b = statistics.median(times["kavri"]), statistics.median(times["bare"])
    ratio = k / b
    print(f"start-up to load-finished, median of {runs} runs:")
    print(f"  kavri {k * 1000:7.1f} ms   bare WebKitGTK {b * 1000:7.1f} ms")
    print(f"  ratio {ratio:.3f}x (target <= {START_RUN_TARGET}x) {'OK' if ratio <= START_RUN_TARGET else 'OVER'}")
    total_mb = sum(memory.values()) / 1024
    print("memory after load (PSS):")
    for name, kib in sorted(memory.items()):
        print(f"  {name:32s} {kib / 1024:7.1f} MB")
    print(f"  total {total_mb:.1f} MB, {total_mb / PSS_TARGET_MB:.3f}x the target of {PSS_TARGET_MB} MB "
          f"{'OK' if total_mb <= PSS_TARGET_MB else 'OVER'}")
    print(f"  (the bare program: {sum(bare_memory.values()) / 1024:.1f} MB)")
    return 0


def main() -> int:
    args = [a for a in sys.argv[1:]]
    build = Path(args[0]).resolve() if args else ROOT / "build"
    runs = int(args[1]) if len(args) > 1 else 10
    stage = os.environ.get("KAVRI_E2E_STAGE")
    me = [sys.executable, str(Path(__file__).resolve()), str(build), str(runs)]
    if stage is None:
        env = dict(os.environ)
        if run_e2e.can_isolate():
            env["KAVRI_E2E_STAGE"] = "isolated"
            return subprocess.call(
                ["unshare", "--net", "--pid", "--fork", "--mount-proc", "--", *me], env=env
            )
        env["KAVRI_E2E_STAGE"] = "shared"
        return subprocess.call(me, env=env)
    if os.environ.get("KAVRI_E2E_DISPLAY") is None:
        if stage == "isolated":
            run_e2e.loopback_up()
        env = dict(os.environ, KAVRI_E2E_DISPLAY="1")
        cmd = ["xvfb-run", "-a", "-s", run_e2e.XVFB_SERVER_ARGS, "dbus-run-session", "--", *me]
        return subprocess.call(cmd, env=env)
    return bench(build, runs)


if __name__ == "__main__":
    sys.exit(main())
