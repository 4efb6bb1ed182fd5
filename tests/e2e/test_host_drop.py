"""Files dragged from the desktop onto the window: the framework takes them
(and reports them as its own event) and the page's drop targets receive
nothing; a file whose name is not text is named in a message instead."""

import os
import subprocess
import time
import unittest

from harness import HostEnv, HostWindow, press_in_window, wait_until, windows_titled, x11_window_of

PAGE_PROBE = """
    const done = arguments[0];
    const internals = window.__KAVRI_INTERNALS__;
    window.__pageSaw = [];
    window.__frameworkSaw = [];
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.addEventListener(type, (e) => { window.__pageSaw.push(type); e.preventDefault(); }, true);
    }
    const id = internals.transformCallback((e) => window.__frameworkSaw.push(e.payload));
    internals.invoke('plugin:event|listen', {event: 'kavri://drag-drop', handler: id}).then(() => done(true));
"""


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def drag(from_xy, to_xy, steps=15):
    xdotool("mousemove", "--sync", str(from_xy[0]), str(from_xy[1]))
    xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        x = from_xy[0] + (to_xy[0] - from_xy[0]) * i // steps
        y = from_xy[1] + (to_xy[1] - from_xy[1]) * i // steps
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.03)
    time.sleep(0.3)
    xdotool("mouseup", "1")


class DroppedFiles(unittest.TestCase):
    def test_the_framework_takes_dropped_files_and_the_page_sees_nothing(self):
        source_program = os.environ.get("KAVRI_E2E_DRAG_SOURCE")
        if not source_program:
            self.skipTest("KAVRI_E2E_DRAG_SOURCE is not set")
        env = HostEnv()
        files = [env.root / "invoice 1.pdf", env.root / "contract.docx"]
        # A Latin-1 export on a UTF-8 system: no text names it.
        latin1 = env.root / os.fsdecode(b"r\xe9sum\xe9.pdf")
        for f in [*files, latin1]:
            f.write_bytes(b"content")
        with HostWindow(env) as w:
            self.assertTrue(w.execute_async(PAGE_PROBE))
            source = subprocess.Popen(
                [source_program, "1290", "890", *map(str, files), str(latin1)], env=env.env
            )
            try:
                x11_window_of(source.pid)
                time.sleep(0.3)
                drag((1340, 940), (640, 420))
                w.wait_for("window.__frameworkSaw.length > 0", 10)
                event = w.execute("return window.__frameworkSaw[0]")
                self.assertEqual(event["paths"], [str(f) for f in files])
                self.assertEqual(w.execute("return window.__pageSaw"), [])
                # The file left out is not left out silently.
                press_in_window("^Dropped files$", "Return")
                wait_until("the message closes", lambda: not windows_titled("^Dropped files$"), 10)
                self.assertEqual(w.execute("return window.__frameworkSaw.length"), 1)
            finally:
                source.terminate()
                source.wait(timeout=10)
        env.cleanup()


if __name__ == "__main__":
    unittest.main()
