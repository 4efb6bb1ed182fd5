"""The daemon started without standard streams, as a windowed program started
from Explorer starts it on Windows: its standard output and error are the
null device, open for writing, and it serves and ends as usual."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from tests.daemon.support import ROOT, SCRIPT

HEALTH = b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
SHUTDOWN = b"POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, request, timeout=2.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request % port)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


class MissingStandardStreamsTest(unittest.TestCase):
    def setUp(self):
        self.data_dir = tempfile.mkdtemp(prefix="kavri-daemon-streams-")
        self.addCleanup(shutil.rmtree, self.data_dir, True)
        self.port = free_port()
        env = dict(os.environ, KAVRI_DAEMON_DATA_DIR=self.data_dir, KAVRI_DAEMON_MODEL_SERVER="http://127.0.0.1:9")
        # The shell closes descriptors 0, 1 and 2 before it becomes Python, so
        # the interpreter starts with sys.stdin, sys.stdout and sys.stderr None.
        self.proc = subprocess.Popen(
            ["sh", "-c", 'exec "$0" "$@" <&- >&- 2>&-', sys.executable, SCRIPT, "127.0.0.1", str(self.port)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=ROOT)
        self.addCleanup(self._end)

    def _end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def _access_mode(self, fd):
        with open("/proc/%d/fdinfo/%d" % (self.proc.pid, fd)) as info:
            for line in info:
                if line.startswith("flags:"):
                    return int(line.split()[1], 8) & os.O_ACCMODE
        self.fail("no flags for descriptor %d" % fd)

    def _wait_healthy(self, timeout=15.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.assertIsNone(self.proc.poll(), "the daemon ended without its streams")
            try:
                reply = exchange(self.port, HEALTH)
                if b"200 OK" in reply and b"HEALTHY" in reply:
                    return reply
            except OSError:
                pass
            time.sleep(0.1)
        self.fail("the daemon never answered its health probe")

    def test_serves_with_the_null_device_as_its_streams_and_ends_with_status_0(self):
        self._wait_healthy()
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (self.proc.pid, fd)), os.devnull,
                             "descriptor %d" % fd)
        # Output and errors can be written (SQLite alone would hold those
        # descriptors with the null device opened for reading only).
        for fd in (1, 2):
            self.assertIn(self._access_mode(fd), (os.O_WRONLY, os.O_RDWR), "descriptor %d" % fd)
        # Requests that make it write to its streams (a refusal is logged) are
        # answered, and it is still there afterwards.
        reply = exchange(self.port, b"GET /api/health HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1."), reply[:80])
        self._wait_healthy()
        exchange(self.port, SHUTDOWN)
        self.assertEqual(self.proc.wait(15), 0)


class EnsureStandardStreamsTest(unittest.TestCase):
    """The same mend inside one process: each missing stream becomes the null
    device, usable like any stream; a present one is left alone."""

    def test_missing_streams_become_usable_present_ones_stay(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))
        self.addCleanup(sys.path.remove, os.path.dirname(SCRIPT))
        import desktop_daemon

        saved = (sys.stdin, sys.stdout, sys.stderr)
        self.addCleanup(self._restore, saved)
        sys.stdin, sys.stdout = None, None
        desktop_daemon.ensure_standard_streams()
        mended = (sys.stdin, sys.stdout)
        self.addCleanup(lambda: [stream.close() for stream in mended])
        self.assertEqual(sys.stdin.read(), "")
        print("a line nobody reads", flush=True)
        self.assertIs(sys.stderr, saved[2])

    @staticmethod
    def _restore(saved):
        sys.stdin, sys.stdout, sys.stderr = saved


if __name__ == "__main__":
    unittest.main()
