#!/usr/bin/env python3
"""Runs host end-to-end test files: python3 run_e2e.py test_a.py [test_b.py ...]

Stage 1 moves the run into private network, process and mount namespaces
when the system allows it (as root it does): port 8765, any daemon the host
starts, and every process of the run then belong to the run alone and end
with it. Stage 2 starts Xvfb and a private session bus. Stage 3 runs the
files with unittest and ends with the line "e2e-host: N run, N passed, N
failed, N skipped" and the KAVRI-RESULT record the test command reads. Each
skip is named with its reason; under CI=true a skip that
tests/skip_allowlist.txt does not name (stage "host end-to-end") fails the
run.
"""

import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
# -r: no autorepeat. The server repeats a key whose release comes later than
# its repeat delay, and on a busy machine a synthetic key typed into a
# dialog can be released that late: "/tmp" would arrive as "/tmpppp".
XVFB_SERVER_ARGS = "-screen 0 1400x1000x24 -r"
STAGE = "host end-to-end"


def loopback_up() -> None:
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14s", b"lo", 0, bytes(14))
        flags = struct.unpack("16sH14s", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14s", b"lo", flags | iff_up, bytes(14)))


def can_isolate() -> bool:
    if shutil.which("unshare") is None:
        return False
    probe = subprocess.run(
        ["unshare", "--net", "--pid", "--fork", "--mount-proc", "true"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    return probe.returncode == 0


def main() -> int:
    args = sys.argv[1:]
    stage = os.environ.get("KAVRI_E2E_STAGE")
    me = [sys.executable, str(Path(__file__).resolve())]

    if stage is None:
        env = dict(os.environ)
        if can_isolate():
            env["KAVRI_E2E_STAGE"] = "isolated"
            cmd = ["unshare", "--net", "--pid", "--fork", "--mount-proc", "--", *me, *args]
        else:
            print("e2e-host: no private namespaces here; running on the shared network", flush=True)
            env["KAVRI_E2E_STAGE"] = "shared"
            cmd = [*me, *args]
        return subprocess.call(cmd, env=env)

    if os.environ.get("KAVRI_E2E_DISPLAY") is None:
        if stage == "isolated":
            loopback_up()
        env = dict(os.environ, KAVRI_E2E_DISPLAY="1", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        cmd = ["xvfb-run", "-a", "-s", XVFB_SERVER_ARGS, "dbus-run-session", "--", *me, *args]
        return subprocess.call(cmd, env=env)

    sys.path.insert(0, str(HERE))
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    for name in args or sorted(p.name for p in HERE.glob("test_*.py")):
        suite.addTests(loader.loadTestsFromName(Path(name).stem))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.path.insert(0, str(HERE.parent))
    import run_report

    counts = run_report.counts_of_unittest(STAGE, result)
    ok = run_report.verdict(counts, "e2e-host")
    print(run_report.RESULT_TAG + " " + counts.as_json(), flush=True)
    return 0 if ok and result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
