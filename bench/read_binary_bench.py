#!/usr/bin/env python3
"""read_binary_file of a 20 MB file through the real window: the time the
page needs to receive the bytes (invoke until the array is in hand) against
the time the page needs to JSON.parse the same reply text alone. A second
row makes 1,000 back-to-back calls for a 1 MiB file and counts the answers:
every call must be answered with the file's bytes, none lost or rejected.

Usage: KAVRI_TESTBUILD=path/to/kavri_testbuild python3 read_binary_bench.py
Env: SIZE_MB (default 20), RUNS (default 9). Runs itself under Xvfb and a
private session bus."""

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

PAGE_SCRIPT = """
const [path, runs, done] = arguments;
(async () => {
  const host = window.__KAVRI_INTERNALS__;
  const receive = [];
  const parse = [];
  let length = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const bytes = await host.invoke('read_binary_file', { path });
    const t1 = performance.now();
    receive.push(t1 - t0);
    length = bytes.length;
    const text = JSON.stringify(bytes);  // the reply's own text: compact numbers
    const t2 = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - t2);
  }
  return { receive, parse, length };
})().then(done, (e) => done(String(e)));
"""


BACK_TO_BACK = """
const [path, calls, size, first, last, done] = arguments;
(async () => {
  const host = window.__KAVRI_INTERNALS__;
  let answered = 0, wrong = 0, rejected = 0;
  const t0 = performance.now();
  for (let i = 0; i < calls; i++) {
    try {
      const bytes = await host.invoke('read_binary_file', { path });
      answered++;
      if (bytes.length !== size || bytes[0] !== first || bytes[size - 1] !== last) wrong++;
    } catch (e) {
      rejected++;
    }
  }
  return { answered, wrong, rejected, ms: performance.now() - t0 };
})().then(done, (e) => done(String(e)));
"""


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def measure() -> int:
    from harness import HostEnv, HostWindow

    size = int(float(os.environ.get("SIZE_MB", "20")) * 1024 * 1024)
    runs = int(os.environ.get("RUNS", "9"))
    env = HostEnv()
    try:
        target = env.root / "attachment.pdf"
        target.write_bytes(os.urandom(size))
        with HostWindow(env, timeout=600) as w:
            w.execute_async(PAGE_SCRIPT, str(target), 1)  # warm both paths
            got = w.execute_async(PAGE_SCRIPT, str(target), runs)
            burst = burst_row(env, w)
        if not isinstance(got, dict):
            print(f"read_binary_file failed in the page: {got}")
            return 1
        if got["length"] != size:
            print(f"the page received {got['length']} bytes, not {size}")
            return 1
        receive = median(got["receive"])
        parse = median(got["parse"])
        ratio = receive / parse
        print(
            f"read_binary_file of {size / 1048576:.0f} MB through the window (medians of {runs}): "
            f"page receives the bytes in {receive:.1f} ms; JSON.parse of the same reply text "
            f"alone {parse:.1f} ms; ratio {ratio:.3f}x (target <= 1.5x)"
        )
        return 0 if ratio <= 1.5 and burst else 1
    finally:
        env.cleanup()


def burst_row(env, w) -> bool:
    calls = int(os.environ.get("CALLS", "1000"))
    size = 1024 * 1024
    target = env.root / "invoice.pdf"
    data = os.urandom(size)
    target.write_bytes(data)
    try:
        got = w.execute_async(BACK_TO_BACK, str(target), calls, size, data[0], data[-1])
    except Exception as error:  # the window went away with the program
        print(f"{calls} back-to-back read_binary_file of 1 MiB: the window was lost ({error}); "
              f"the program's exit status: {w.exit_code(timeout=5)}")
        return False
    if not isinstance(got, dict):
        print(f"back-to-back read_binary_file failed in the page: {got}")
        return False
    lost = calls - got["answered"] - got["rejected"]
    print(
        f"{calls} back-to-back read_binary_file of 1 MiB through the window: "
        f"{got['answered']} answered ({got['wrong']} with wrong bytes), {got['rejected']} rejected, "
        f"{lost} lost; {got['ms'] / 1000:.1f} s in all, {got['ms'] / calls:.1f} ms a call "
        f"(target: all answered, none lost); the program "
        f"{'still runs' if w.exit_code(timeout=0) is None else 'ended'}"
    )
    return got["answered"] == calls and got["wrong"] == 0 and w.exit_code(timeout=0) is None


def main() -> int:
    if "--inner" in sys.argv:
        return measure()
    env = dict(os.environ, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", "dbus-run-session", "--",
           sys.executable, str(Path(__file__).resolve()), "--inner"]
    return subprocess.call(cmd, env=env)


if __name__ == "__main__":
    sys.exit(main())
